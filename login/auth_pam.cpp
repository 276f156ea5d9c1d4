// The PAM login sequence, its conversation callback, the one-shot logins and
// the record accessors.
#define ORVO_LOG_UNIT "auth_pam"
#include "orvo_log.h"

#include "auth_pam.h"

#include <security/pam_appl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "owners.h"

namespace {

using ORVO::PamConf;
using namespace ORVO::pamconf;
using namespace ORVO::authpam;

// The answer array being built for PAM: its texts (passwords among them)
// are wiped and freed, and the array freed, unless it is handed to PAM.
class Answers {
 public:
  explicit Answers(int count)
      : m_count(count),
        m_answers(static_cast<struct pam_response*>(
            // One record at least, so that zero messages still get an array.
            std::calloc(count > 0 ? static_cast<size_t>(count) : 1,
                        sizeof(struct pam_response)))) {}
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;
  ~Answers() {
    if (m_answers == nullptr) return;
    for (int i = 0; i < m_count; ++i) {
      if (m_answers[i].resp) {
        orvo::Wipe(m_answers[i].resp, std::strlen(m_answers[i].resp));
        std::free(m_answers[i].resp);
      }
    }
    std::free(m_answers);
  }

  bool valid() const { return m_answers != nullptr; }
  struct pam_response& operator[](int i) { return m_answers[i]; }

  // Hands the array to PAM, which frees it.
  struct pam_response* Release() {
    struct pam_response* answers = m_answers;
    m_answers = nullptr;
    return answers;
  }

 private:
  const int m_count;
  struct pam_response* m_answers;
};

// Answers the modules from the record: echo-off prompts with the stored
// answer for the prompt text, echo-on prompts with the user; error and
// information texts are collected in the record.
int PamConvCallback(int num_msg, const struct pam_message** msg,
                    struct pam_response** resp, void* appdata_ptr) {
  PamConf* conf = static_cast<PamConf*>(appdata_ptr);
  if (!resp || !conf || num_msg < 0) return PAM_CONV_ERR;
  if (num_msg > 0 && !msg) return PAM_CONV_ERR;
  Answers answers(num_msg);
  if (!answers.valid()) return PAM_CONV_ERR;

  for (int i = 0; i < num_msg; ++i) {
    const struct pam_message* m = msg[i];
    const int style = m ? m->msg_style : -1;
    answers[i].resp = nullptr;
    answers[i].resp_retcode = 0;
    switch (style) {
      case PAM_PROMPT_ECHO_ON: {
        answers[i].resp = strdup(conf->GetUser().c_str());
        break;
      }
      case PAM_PROMPT_ECHO_OFF: {
        // A prompt without text matches no stored prompt.
        std::string answer = m->msg ? conf->GetConvMsgResp(m->msg) : std::string();
        answers[i].resp = strdup(answer.c_str());
        orvo::Wipe(answer);
        break;
      }
      case PAM_ERROR_MSG:
        if (m->msg) conf->SetErrorMsg(m->msg);
        break;
      case PAM_TEXT_INFO:
        if (m->msg) conf->SetTextInfo(m->msg);
        break;
      default:
        return PAM_CONV_ERR;
    }
  }
  *resp = answers.Release();
  return PAM_SUCCESS;
}

bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Hands one "name=value" pair to the PAM environment. libpam and libc take C
// texts, so a NUL byte in the name or the value would cut the pair there:
// PAM would set, or remove, another name or a shortened value than the
// record holds, while the process environment got something else again. Such
// a pair is refused (errno EINVAL), as PAM refuses a name it cannot take.
int PutPamEnv(pam_handle_t* pamh, const std::string& env) {
  if (HoldsNul(env)) {
    errno = EINVAL;
    return PAM_BAD_ITEM;
  }
  return pam_putenv(pamh, env.c_str());
}

// Steps of a login from pam_start on. Leaves the handle (when one exists)
// and the status for pam_end to the caller, and returns the login's result.
int RunLogin(int& step, PamConf& conf, const struct pam_conv& conv,
             pam_handle_t** pamh, int& end_status) {
  step = 0;
  const std::string user = conf.GetUser();
  const int fail = user.empty() ? PAM_USER_UNKNOWN : PAM_AUTH_ERR;
  const std::string service = conf.GetService();

  int rc = pam_start(service.c_str(), user.c_str(), &conv, pamh);
  if (rc != PAM_SUCCESS) {
    const int saved_errno = errno;
    ORVO_LOG_PAM(saved_errno, "pam_start: conf=%s, %s\n", service.c_str(),
                 pam_strerror(*pamh, rc));
    end_status = rc;
    return fail;
  }

  const Json::Value& env_list = conf.ListEnv();
  const std::vector<std::string> names =
      env_list.isObject() ? env_list.getMemberNames() : std::vector<std::string>();
  for (const std::string& key : names) {
    const std::string value = conf.GetEnv(key);
    const std::string env = key + "=" + value;
    if (PAM_SUCCESS != PutPamEnv(*pamh, env)) {
      ORVO_LOG_CHECK("PAM_SUCCESS != pam_putenv(pamh, env.c_str())");
      end_status = 0;
      return fail;
    }
    if (0 != setenv(key.c_str(), value.c_str(), 1)) {
      ORVO_LOG_CHECK("0 != setenv(key.c_str(), value.c_str(), 1)");
      end_status = 0;
      return fail;
    }
  }

  const std::string rhost = conf.GetRHost();
  rc = pam_set_item(*pamh, PAM_RHOST, rhost.c_str());
  if (rc != PAM_SUCCESS) {
    const int saved_errno = errno;
    ORVO_LOG_PAM(saved_errno, "pam_set_item(PAM_RHOST): %s\n",
                 pam_strerror(*pamh, rc));
    end_status = rc;
    return fail;
  }

  step = 1;
  const int auth = pam_authenticate(*pamh, PAM_SILENT);
  conf.SetResult(auth);

  // A record that named no user learns the one the modules settled on,
  // whatever authentication gave.
  if (conf.GetUser().empty()) {
    const void* item = nullptr;
    if (pam_get_item(*pamh, PAM_USER, &item) == PAM_SUCCESS && item &&
        *static_cast<const char*>(item) != '\0') {
      conf.SetUser(static_cast<const char*>(item));
    }
  }

  if (auth != PAM_SUCCESS && auth != PAM_CRED_UNAVAIL &&
      auth != PAM_NO_MODULE_DATA) {
    end_status = auth;
    return auth;
  }

  step = 2;
  const int acct = pam_acct_mgmt(*pamh, PAM_SILENT);
  if (acct != PAM_SUCCESS) {
    end_status = acct;
    return acct;
  }
  end_status = 0;
  if (auth != PAM_SUCCESS) {
    // Passed, but on credentials or module data that authentication lacked.
    step = 1;
    return auth;
  }
  const char* state = pam_getenv(*pamh, kEnvLoginState);
  if (state) conf.SetEnv(kEnvLoginState, state);
  return PAM_SUCCESS;
}

// Removes "orvo-otp-type" from the process environment when the one-shot
// login leaves, by whatever path.
class OtpTypeUnset {
 public:
  OtpTypeUnset() = default;
  ~OtpTypeUnset() { unsetenv(ORVO_OTP_PARAM_TYPE); }
  OtpTypeUnset(const OtpTypeUnset&) = delete;
  OtpTypeUnset& operator=(const OtpTypeUnset&) = delete;
};

int CopyOut(const std::string& value, char* buf, int size) {
  if (value.empty()) return 0;
  if (size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", value.c_str());
  return 1;
}

}  // namespace

extern "C" {

ORVO_EXPORT int OrvoPAMLogin_V3(int* pStep, ORVO::PamConf* conf) {
  struct pam_conv conv = {PamConvCallback, conf};
  pam_handle_t* pamh = nullptr;
  int end_status = 0;
  int result = PAM_AUTH_ERR;

  if (!pStep) {
    ORVO_LOG_CHECK("!pStep");
  } else {
    result = RunLogin(*pStep, *conf, conv, &pamh, end_status);
  }

  // The record's pairs (and a login state just copied in) leave the process
  // environment on every path, also those the process had before.
  const Json::Value& env_list = conf->ListEnv();
  if (env_list.isObject()) {
    for (const std::string& key : env_list.getMemberNames()) {
      // A name holding a NUL byte was never set; cut at the NUL it would
      // name another variable.
      if (!HoldsNul(key)) unsetenv(key.c_str());
    }
  }

  if (pamh) {
    const int rc = pam_end(pamh, end_status);
    if (rc != PAM_SUCCESS) {
      const int saved_errno = errno;
      // The handle is gone; libpam's error texts do not need one.
      ORVO_LOG_PAM(saved_errno, "pam_end: %s\n", pam_strerror(nullptr, rc));
    }
  }
  return result;
}

ORVO_EXPORT int OrvoPAMLogin_V2(int* pStep, const char* user,
                                const char* password, const char* otpCode,
                                int otpByConv, const char* trustDeviceId,
                                const char* deviceToken,
                                const char* deviceAgent,
                                const char* relayToken, const char* rhost,
                                const char* service, void* reserved) {
  (void)reserved;
  OtpTypeUnset unset_otp_type;
  ORVO::PamConf conf(service);
  conf.SetUser(user)
      .SetAuthTok(password)
      .SetRHost(rhost)
      .SetConvMsgResp(kPasswordPrompt, password);
  if (trustDeviceId) conf.SetEnv(kEnvTrustDeviceId, trustDeviceId);
  if (otpCode) conf.SetConvMsgResp(kOtpPrompt, otpCode);
  conf.SetEnv(kEnvDeviceToken, deviceToken ? deviceToken : "");
  if (deviceAgent && *deviceAgent) conf.SetEnv(kEnvDeviceAgent, deviceAgent);
  if (relayToken && *relayToken) conf.SetEnv(kEnvRelayToken, relayToken);

  if (otpByConv) {
    if (0 > setenv(ORVO_OTP_PARAM_TYPE, ORVO_OTP_PARAM_TYPE_GET_BY_CONV, 1)) {
      ORVO_LOG_CHECK("0 > setenv(ORVO_OTP_PARAM_TYPE, ORVO_OTP_PARAM_TYPE_GET_BY_CONV, 1)");
      return PAM_AUTH_ERR;
    }
  } else {
    if (0 > setenv(ORVO_OTP_PARAM_TYPE, ORVO_OTP_PARAM_TYPE_SKIP_CHECK, 1)) {
      ORVO_LOG_CHECK("0 > setenv(ORVO_OTP_PARAM_TYPE, ORVO_OTP_PARAM_TYPE_SKIP_CHECK, 1)");
      return PAM_AUTH_ERR;
    }
  }
  return OrvoPAMLogin_V3(pStep, &conf);
}

ORVO_EXPORT int OrvoPAMLogin(int* pStep, const char* user, const char* password,
                             const char* otpCode, int otpByConv,
                             const char* trustDeviceId, const char* rhost,
                             const char* service, void* reserved) {
  return OrvoPAMLogin_V2(pStep, user, password, otpCode, otpByConv,
                         trustDeviceId, nullptr, nullptr, nullptr, rhost,
                         service, reserved);
}

ORVO_EXPORT void OrvoPAMLoginSetUser(ORVO::PamConf* conf, const char* user) {
  conf->SetUser(user);
}

ORVO_EXPORT void OrvoPAMLoginSetDeviceInfo(ORVO::PamConf* conf,
                                           const char* deviceToken,
                                           const char* deviceAgent,
                                           const char* rhost) {
  // Only the header's length matters; its text goes nowhere.
  const char* header = getenv(kRelayTokenHeader);
  const size_t header_len = header ? strnlen(header, kRelayTokenHeaderMax + 1) : 0;

  if (rhost && *rhost) conf->SetRHost(rhost);
  if (deviceToken && *deviceToken) {
    conf->SetEnv(kEnvDeviceToken, deviceToken);
    conf->SetEnv(kEnvTrustDeviceId, deviceToken);
  }
  if (deviceAgent && *deviceAgent) conf->SetEnv(kEnvDeviceAgent, deviceAgent);

  if (header_len >= 1 && header_len <= kRelayTokenHeaderMax) {
    conf->SetEnv(kEnvRelayToken, kRelayMarkYes);
  } else if (isConnectionFromRelayServer()) {
    conf->SetEnv(kEnvRelayToken, kRelayMarkYes);
  }
}

ORVO_EXPORT int OrvoPAMLoginGetState(ORVO::PamConf* conf, char* buf, int size) {
  return CopyOut(conf->GetEnv(kEnvLoginState), buf, size);
}

ORVO_EXPORT int OrvoPAMLoginGetUser(ORVO::PamConf* conf, char* buf, int size) {
  return CopyOut(conf->GetUser(), buf, size);
}

}  // extern "C"
