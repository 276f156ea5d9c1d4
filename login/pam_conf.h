// Internal names of the login record: the member keys and the pair names that
// the login functions read and write.
#pragma once

#include "login.h"

namespace ORVO {
namespace pamconf {

constexpr const char kService[] = "service";
constexpr const char kRHost[] = "rhost";
constexpr const char kUser[] = "user";
constexpr const char kAuthTok[] = "authtok";
constexpr const char kOldAuthTok[] = "oldauthtok";
constexpr const char kResult[] = "result";
constexpr const char kEnv[] = "env";
constexpr const char kConvMsgResp[] = "conv_msg_resp";
constexpr const char kConvTextInfo[] = "conv_text_info";
constexpr const char kConvErrorMsg[] = "conv_error_msg";

// "env" pairs exchanged with the PAM modules.
constexpr const char kEnvLoginState[] = "orvo-login-state";
constexpr const char kEnvDeviceToken[] = "orvo-gatewise-device-token";
constexpr const char kEnvDeviceAgent[] = "orvo-gatewise-device-agent";
constexpr const char kEnvTrustDeviceId[] = "orvo-otp-trust-device-id";
constexpr const char kEnvRelayToken[] = "orvo-mirel-hltoken";

// Default code of "result" in a fresh record: PAM_AUTH_ERR.
constexpr int kDefaultResult = 7;

}  // namespace pamconf
}  // namespace ORVO
