// Internal names of the login functions: the prompts the one-shot login
// answers and the request header the device-info accessor reads.
#pragma once

#include "pam_conf.h"

namespace ORVO {
namespace authpam {

// Echo-off prompts answered by the one-shot login.
constexpr const char kPasswordPrompt[] = "Password: ";
constexpr const char kOtpPrompt[] = "Enter 6-digit code:";

// The relay service's token header as the web server's CGI environment
// gives it, and the longest header still taken as a relay login.
constexpr const char kRelayTokenHeader[] = "HTTP_HOPLINE_TOKEN";
constexpr size_t kRelayTokenHeaderMax = 1023;

// What the relay mark in "env" holds when set by the device-info accessor.
constexpr const char kRelayMarkYes[] = "yes";

}  // namespace authpam
}  // namespace ORVO
