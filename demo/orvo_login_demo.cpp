// Runs one PAM login through the library and prints its outcome: the PAM
// result, the login step, the modules' messages and the login state.
//
//   orvo-login-demo --service NAME --user NAME --password TEXT
//                   [--otp CODE] [--rhost HOST] [--device-token T]
//                   [--device-agent A]
#include <cstdio>
#include <cstring>
#include <string>

#include "login.h"

namespace {

// A PAM code with its name and what it means.
const char* PamCodeText(int code) {
  switch (code) {
    case 0: return "PAM_SUCCESS: the login is accepted";
    case 6: return "PAM_PERM_DENIED: permission denied";
    case 7: return "PAM_AUTH_ERR: authentication failed";
    case 9: return "PAM_AUTHINFO_UNAVAIL: the authentication service could not be reached";
    case 10: return "PAM_USER_UNKNOWN: no such user";
    case 13: return "PAM_ACCT_EXPIRED: the account has expired";
    case 15: return "PAM_CRED_UNAVAIL: the credentials could not be found";
    case 18: return "PAM_NO_MODULE_DATA: a module's data is missing";
    case 19: return "PAM_CONV_ERR: the conversation with the modules failed";
    default: return "another PAM code";
  }
}

// How far the login got (the login step).
const char* StepText(int step) {
  switch (step) {
    case 0: return "stopped before authentication";
    case 1: return "ended in authentication, the check of password and code";
    case 2: return "reached account management, the check that the account may log in now";
    default: return "?";
  }
}

void PrintList(const char* title, const Json::Value& list) {
  std::printf("%s:\n", title);
  // The type is tested as well as the size, because iterating a JSON object would walk its member
  // values as if they were messages.
  if (!list.isArray() || list.empty()) {
    std::printf("  (none)\n");
    return;
  }
  for (const Json::Value& msg : list) std::printf("  %s\n", msg.asString().c_str());
}

// Returns the exit status 2 so that main can end with it directly, apart from 0 and 1, which
// report a login's outcome.
int Usage() {
  std::fprintf(stderr,
               "usage: orvo-login-demo --service NAME --user NAME --password TEXT\n"
               "                       [--otp CODE] [--rhost HOST] [--device-token T]\n"
               "                       [--device-agent A]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string service, user, password, otp, rhost, token, agent;
  bool have_password = false, have_otp = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (opt == "--service") service = value;
    else if (opt == "--user") user = value;
    else if (opt == "--password") { password = value; have_password = true; }
    else if (opt == "--otp") { otp = value; have_otp = true; }
    else if (opt == "--rhost") rhost = value;
    else if (opt == "--device-token") token = value;
    else if (opt == "--device-agent") agent = value;
    else return Usage();
  }
  if (service.empty() || user.empty() || !have_password) return Usage();

  // A record-based login, in the order the library's callers use.
  ORVO::PamConf conf;
  conf.SetService(service);
  OrvoPAMLoginSetUser(&conf, user.c_str());
  conf.SetConvMsgResp("Password: ", password);
  if (have_otp) conf.SetConvMsgResp("Enter 6-digit code:", otp);
  OrvoPAMLoginSetDeviceInfo(&conf, token.c_str(), agent.c_str(), rhost.c_str());

  int step = -1;
  const int result = OrvoPAMLogin_V3(&step, &conf);

  std::printf("service: %s, user: %s\n", service.c_str(), user.c_str());
  std::printf("PAM result: %d (%s)\n", result, PamCodeText(result));
  std::printf("step: %d (%s)\n", step, StepText(step));
  std::printf("authentication result in the record: %d\n", conf.GetResult());
  PrintList("information messages of the modules", conf.ListConvTextInfo());
  PrintList("error messages of the modules", conf.ListConvErrorMsg());
  char buf[1024];
  if (OrvoPAMLoginGetState(&conf, buf, sizeof(buf))) {
    std::printf("login state: %s\n", buf);
  } else {
    std::printf("login state: (none)\n");
  }
  return result == 0 ? 0 : 1;
}
