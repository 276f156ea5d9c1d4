// Public interface of the PAM login library: the login record, the login
// functions, the two-factor probe and the relay-connection check.
//
// Never include this header together with <noise.h>: the exported function
// OrvoPAMLogin and the namespace OrvoPAMLogin of the encrypted channel share
// a name.
#pragma once

#ifndef ORVO_EXPORT
#define ORVO_EXPORT __attribute__((visibility("default")))
#endif

#include <json/json.h>

#include <map>
#include <string>

// ---- Login record and login functions ----

namespace ORVO {

// The login record: everything one PAM login needs from its caller and
// everything the login hands back, kept as one JSON object:
//
//   "service"        string   PAM service name               default "webui"
//   "rhost"          string   remote host of the request     default ""
//   "user"           string   login name                     default ""
//   "authtok"        string   the password as given          default ""
//   "oldauthtok"     string   a former password              default ""
//   "result"         integer  PAM code of the last auth step default 7
//   "env"            object   name -> value pairs handed to the PAM modules
//                             (and, after a full success, "orvo-login-state")
//                                                            default {}
//   "conv_msg_resp"  object   echo-off prompt text -> answer default {}
//   "conv_text_info" array    information messages of the modules  default []
//   "conv_error_msg" array    error messages of the modules        default []
//
// A record made by PamConf() holds all ten members with their defaults; one
// made from a service name holds only "service" (or nothing at all: a JSON
// null) and has no defaults to fill in.
//
// Members of another type than the table shows (a text from Deserialize may
// bring them) never make an operation fail: a getter reads a member it cannot
// convert as an empty text or 0, a non-object "env" or "conv_msg_resp" counts
// as empty, and a setter replaces such a member with one of the right type.
class ORVO_EXPORT PamConf {
 public:
  PamConf();
  // The record holds "service" when `service` is neither null nor empty.
  PamConf(const char* service);
  virtual ~PamConf();

  // Replaces this record's content with other's, carried through JSON text,
  // then fills in this record's own defaults for whatever other lacks.
  PamConf& operator=(const PamConf& other);

  // Adds every member of the defaults table that the record lacks; members
  // that exist are left as they are.
  void SetDefaults();

  PamConf& SetService(const std::string& service);
  PamConf& SetRHost(const std::string& rhost);
  PamConf& SetUser(const std::string& user);
  PamConf& SetAuthTok(const std::string& authtok);
  PamConf& SetOldAuthTok(const std::string& oldauthtok);
  std::string GetService() const;
  std::string GetRHost() const;
  std::string GetUser() const;
  std::string GetAuthTok() const;
  std::string GetOldAuthTok() const;

  void SetResult(int result);
  // "result" as an integer. A record without "result" gains the member,
  // holding null, and 0 is returned.
  int GetResult();

  // Stores the answer for an echo-off prompt; an empty prompt changes nothing.
  PamConf& SetConvMsgResp(const std::string& prompt, const std::string& answer);
  // The answer for a module's prompt text: that of the first stored prompt,
  // in ascending byte order, that begins with `prompt` (so "Password: " is
  // answered only by a stored prompt of at least that text, and a lookup of
  // any beginning of a stored prompt finds it). Empty when none matches.
  std::string GetConvMsgResp(const std::string& prompt) const;

  void SetErrorMsg(const std::string& msg);
  void SetTextInfo(const std::string& msg);
  void ClearErrorMsg();
  void ClearTextInfo();
  // The message lists (a JSON null when absent). The references stay valid
  // until the record is next changed.
  const Json::Value& ListConvErrorMsg() const;
  const Json::Value& ListConvTextInfo() const;

  PamConf& SetEnv(const std::string& name, const std::string& value);
  std::string GetEnv(const std::string& name) const;
  // The "env" object (a JSON null when absent or not an object).
  const Json::Value& ListEnv() const;

  // The record as JSON text ("null" for a record that is still empty).
  std::string Serialize() const;
  // Replaces the record with the JSON object in `text`; a text that does not
  // parse, or holds anything but an object or null, leaves the record as it
  // was. The defaults are filled in either way.
  void Deserialize(const std::string& text);

 private:
  Json::Value m_conf;
  std::map<std::string, Json::Value> m_defaults;
};

}  // namespace ORVO

// Name of the process environment variable that tells the PAM modules how
// the one-time code is to be had during OrvoPAMLogin_V2, and its two values.
#define ORVO_OTP_PARAM_TYPE "orvo-otp-type"
#define ORVO_OTP_PARAM_TYPE_GET_BY_CONV "orvo-otp-type-get-by-conv"
#define ORVO_OTP_PARAM_TYPE_SKIP_CHECK "orvo-otp-type-skip-check"

// Login step, written through pStep by the login functions:
//   0  the login stopped before authentication;
//   1  it stopped in authentication, or authentication gave PAM_CRED_UNAVAIL
//      or PAM_NO_MODULE_DATA and account management then passed;
//   2  it reached account management otherwise.
// Results are PAM codes: 0 on success; PAM_USER_UNKNOWN (10) when PAM could
// not be set up for a record without a user, PAM_AUTH_ERR (7) when it could
// not be set up otherwise or pStep is null; else the code of authentication
// or account management.
//
// Every login changes the process environment: each "env" pair of the record
// is set for the length of the call and each of their names is unset at the
// end, also a variable of that name that the process held before the call.
// Serialise logins with every other use of the environment.
extern "C" {

// Runs one PAM login for the record's user: starts PAM for the record's
// service, hands the "env" pairs to the modules (PAM environment and process
// environment), sets PAM_RHOST, authenticates and runs account management
// (both PAM_SILENT). The conversation answers echo-off prompts from
// "conv_msg_resp", echo-on prompts with the record's user, and appends the
// modules' messages to "conv_error_msg" and "conv_text_info". Afterwards the
// record holds "result" (the authentication code), the user PAM named when
// the record had none, and after a full success "orvo-login-state".
ORVO_EXPORT int OrvoPAMLogin_V3(int* pStep, ORVO::PamConf* conf);

// One-shot login from plain arguments on a record of its own. user, password
// and rhost must not be null; the others may. While it runs, the process
// environment holds ORVO_OTP_PARAM_TYPE (..._GET_BY_CONV when otpByConv is
// non-zero, else ..._SKIP_CHECK); it is removed on return, also when it was
// set before. A non-empty relayToken is handed to the modules as
// "orvo-mirel-hltoken" as it stands: whoever builds the call vouches for it.
// `reserved` is never read.
ORVO_EXPORT int OrvoPAMLogin_V2(int* pStep, const char* user,
                                const char* password, const char* otpCode,
                                int otpByConv, const char* trustDeviceId,
                                const char* deviceToken,
                                const char* deviceAgent,
                                const char* relayToken, const char* rhost,
                                const char* service, void* reserved);

// OrvoPAMLogin_V2 without device token, device agent and relay token.
ORVO_EXPORT int OrvoPAMLogin(int* pStep, const char* user,
                             const char* password, const char* otpCode,
                             int otpByConv, const char* trustDeviceId,
                             const char* rhost, const char* service,
                             void* reserved);

// Replaces the record's user; user must not be null.
ORVO_EXPORT void OrvoPAMLoginSetUser(ORVO::PamConf* conf, const char* user);

// Records the request's remote host and the client device's token and agent
// (each only when non-null and non-empty; the token goes under both
// "orvo-gatewise-device-token" and "orvo-otp-trust-device-id"), and sets
// "orvo-mirel-hltoken" to "yes" when the request came through the relay
// service. Caution: a relay token header (HTTP_HOPLINE_TOKEN) of 1 to 1023
// bytes is taken on its word, unchecked; only without one does the relay
// check decide. The header's text itself is stored nowhere.
ORVO_EXPORT void OrvoPAMLoginSetDeviceInfo(ORVO::PamConf* conf,
                                           const char* deviceToken,
                                           const char* deviceAgent,
                                           const char* rhost);

// Copy the login state ("env" pair "orvo-login-state") or the user into
// buf, at most size - 1 bytes and a NUL. They return 1 when the value is
// non-empty and 0 otherwise (buf untouched); nothing is written for a size of
// 0 or below. Caution: a value too long for buf is cut and 1 is still
// returned; callers that need the whole text pass a large enough buffer.
ORVO_EXPORT int OrvoPAMLoginGetState(ORVO::PamConf* conf, char* buf, int size);
ORVO_EXPORT int OrvoPAMLoginGetUser(ORVO::PamConf* conf, char* buf, int size);

}  // extern "C"

// ---- Relay check and two-factor probe ----

// Whether two-factor sign-in is on for `user` (not null): 1 when the user's
// sign-in preference file says mode "two-factor" and status "on", or, when the
// user has no such file, when one-time passwords are on for the user; 0
// otherwise. The file is read with the user's effective uid and gid.
//
// Risks for callers:
// - Every failure (unknown account, unreadable file, a name that cannot be
//   converted, a refused id switch) answers 0, the same as "two-factor off".
//   Only the log tells them apart; do not read 0 as "no second factor is
//   required" where a failure must deny the login.
// - While the probe runs, the effective uid and gid of the whole process (all
//   threads) are the user's; the supplementary groups stay the caller's, so
//   the reads may succeed through a group that the user is not in. Serialise
//   the probe with everything else that depends on the process's ids.
// - The process must be root, or have root as its real or saved uid, unless
//   its effective ids already are the user's.
extern "C" ORVO_EXPORT int Orvo2faIsEnabled(const char* user);

// Whether the current web request came through a relay server: 1 when the
// relay daemon is enabled and the CGI variable "SERVER_NAME" equals one of the
// addresses in the relay address cache (/run/hop_line_ip.list, rebuilt when
// older than a day); 0 otherwise and on every failure.
//
// Risks for callers:
// - "SERVER_NAME" comes from the web server, which usually takes it from the
//   request's Host header: a client that names a relay address (or
//   "127.0.0.1", always in the cache) as the host is taken to come through the
//   relay. Do not use the answer as proof of where a request came from.
// - The cache is built from DNS answers (the region list's TXT record and the
//   region hosts' addresses): whoever controls those answers controls which
//   server names count as relayed.
// - It sets the effective uid to 0 while it runs (process-wide) and may
//   rewrite the cache; do not run it alongside the two-factor probe.
ORVO_EXPORT int isConnectionFromRelayServer();
