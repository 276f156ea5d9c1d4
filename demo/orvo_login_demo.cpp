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

// Maps the numeric result of OrvoPAMLogin_V3 to its Linux-PAM constant name. Codes without a case
// share one fallback text, so the caller prints the number beside it.
const char* PamCodeName(int code) {
  switch (code) {
    case 0: return "PAM_SUCCESS";
    case 6: return "PAM_PERM_DENIED";
    case 7: return "PAM_AUTH_ERR";
    case 9: return "PAM_AUTHINFO_UNAVAIL";
    case 10: return "PAM_USER_UNKNOWN";
    case 13: return "PAM_ACCT_EXPIRED";
    case 15: return "PAM_CRED_UNAVAIL";
    case 18: return "PAM_NO_MODULE_DATA";
    case 19: return "PAM_CONV_ERR";
    default: return "another PAM code";
  }
}

// The fallback also covers -1, the value main gives step before the login call.
const char* StepName(int step) {
  switch (step) {
    case 0: return "stopped before authentication";
    case 1: return "authentication";
    case 2: return "account management";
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
    // Every option takes a value, so a last word standing alone is refused before its name is
    // looked at. The value is taken as it stands: "--password --otp" makes "--otp" the password.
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
  // An empty password is accepted as long as the option was given, hence the flag; an empty
  // service or user is not.
  if (service.empty() || user.empty() || !have_password) return Usage();

  // A record-based login, in the order the library's callers use.
  ORVO::PamConf conf;
  conf.SetService(service);
  OrvoPAMLoginSetUser(&conf, user.c_str());
  // Answers are stored under the prompt's text, including the trailing space here.
  conf.SetConvMsgResp("Password: ", password);
  if (have_otp) conf.SetConvMsgResp("Enter 6-digit code:", otp);
  // Options left out arrive as empty strings, not null pointers.
  OrvoPAMLoginSetDeviceInfo(&conf, token.c_str(), agent.c_str(), rhost.c_str());

  int step = -1;
  const int result = OrvoPAMLogin_V3(&step, &conf);

  std::printf("service: %s, user: %s\n", service.c_str(), user.c_str());
  std::printf("PAM result: %d (%s)\n", result, PamCodeName(result));
  std::printf("step: %d (%s)\n", step, StepName(step));
  std::printf("authentication result in the record: %d\n", conf.GetResult());
  PrintList("information messages of the modules", conf.ListConvTextInfo());
  PrintList("error messages of the modules", conf.ListConvErrorMsg());
  char buf[1024];
  // buf starts uninitialised, so it is printed only when the call reports success.
  if (OrvoPAMLoginGetState(&conf, buf, sizeof(buf))) {
    std::printf("login state: %s\n", buf);
  } else {
    std::printf("login state: (none)\n");
  }
  return result == 0 ? 0 : 1;
}
