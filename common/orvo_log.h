// Diagnostics of the library. Every message goes to syslog; the library never
// calls openlog, so messages carry the calling process's ident and facility.
//
// A source file names its unit before it includes this header:
//   #define ORVO_LOG_UNIT "auth_pam"
//   #include "orvo_log.h"
// All functions keep errno as they found it.
#pragma once

#include <syslog.h>

namespace orvo {

// Check-failure form:
//   "%s:%d (euid=%u)(pid=%d)(%s)(%s:%d)(%s)Failed [%s], err=%s\n\n"
// "!!Failed" when errno is EACCES; without the first "(%s)" when errno is 0.
void LogCheckFailure(const char* unit, int line, const char* expr, int err);

// Short check form: "%s:%d (euid=%u)(%s) %s", or "%s:%d (euid=%u) %s" when
// errno is 0.
void LogShortCheck(const char* unit, int line, const char* text, int err);

// Noise-call form: "%s:%d Failed [%s], noise_err=%s".
void LogNoiseFailure(const char* unit, int line, const char* call,
                     const char* noise_err);

// PAM-call form: "%s:%d (euid=%u)(pid=%d)(%s)" followed by the formatted call
// text, or without "(%s)" when err is 0.
void LogPamFailure(const char* unit, int line, int err, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// A message in its own words, at the given priority (facility may be or-ed in).
void LogRaw(int priority, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace orvo

#ifndef ORVO_LOG_UNIT
#error "define ORVO_LOG_UNIT before including orvo_log.h"
#endif

#define ORVO_LOG_CHECK(expr) \
  ::orvo::LogCheckFailure(ORVO_LOG_UNIT, __LINE__, (expr), errno)
#define ORVO_LOG_SHORT(text) \
  ::orvo::LogShortCheck(ORVO_LOG_UNIT, __LINE__, (text), errno)
#define ORVO_LOG_NOISE(call, noise_err) \
  ::orvo::LogNoiseFailure(ORVO_LOG_UNIT, __LINE__, (call), (noise_err))
#define ORVO_LOG_PAM(saved_errno, ...) \
  ::orvo::LogPamFailure(ORVO_LOG_UNIT, __LINE__, (saved_errno), __VA_ARGS__)
#define ORVO_LOG_RAW(priority, ...) ::orvo::LogRaw((priority), __VA_ARGS__)

#include <cerrno>
