#define ORVO_LOG_UNIT "orvo_log"
#include "orvo_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace orvo {
namespace {

// Keeps errno across the formatting and the syslog call, so a caller that
// logs a failure can still report the errno it saw.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

std::string ErrorText(int err) {
  char buf[1024] = {0};
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof(buf));
  return text ? text : "";
}

}  // namespace

void LogCheckFailure(const char* unit, int line, const char* expr, int err) {
  ErrnoKeeper keep;
  const unsigned euid = geteuid();
  const int pid = getpid();
  const std::string text = ErrorText(err);
  const char* failed = (err == EACCES) ? "!!Failed" : "Failed";
  if (err != 0) {
    syslog(LOG_ERR, "%s:%d (euid=%u)(pid=%d)(%s)(%s:%d)(%s)%s [%s], err=%s\n\n",
           unit, line, euid, pid, text.c_str(), unit, line, text.c_str(),
           failed, expr, text.c_str());
  } else {
    syslog(LOG_ERR, "%s:%d (euid=%u)(pid=%d)(%s:%d)(%s)%s [%s], err=%s\n\n",
           unit, line, euid, pid, unit, line, text.c_str(), failed, expr,
           text.c_str());
  }
}

void LogShortCheck(const char* unit, int line, const char* text, int err) {
  ErrnoKeeper keep;
  const unsigned euid = geteuid();
  if (err != 0) {
    syslog(LOG_ERR, "%s:%d (euid=%u)(%s) %s", unit, line, euid,
           ErrorText(err).c_str(), text);
  } else {
    syslog(LOG_ERR, "%s:%d (euid=%u) %s", unit, line, euid, text);
  }
}

void LogNoiseFailure(const char* unit, int line, const char* call,
                     const char* noise_err) {
  ErrnoKeeper keep;
  syslog(LOG_ERR, "%s:%d Failed [%s], noise_err=%s", unit, line, call,
         noise_err ? noise_err : "");
}

void LogPamFailure(const char* unit, int line, int err, const char* fmt, ...) {
  ErrnoKeeper keep;
  // The call text holds names that callers choose (the service), so it is
  // sized to fit rather than cut.
  std::string call;
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  const int len = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (len > 0) {
    call.resize(static_cast<size_t>(len) + 1);
    vsnprintf(&call[0], call.size(), fmt, again);
    call.resize(static_cast<size_t>(len));
  }
  va_end(again);
  const unsigned euid = geteuid();
  const int pid = getpid();
  if (err != 0) {
    syslog(LOG_ERR, "%s:%d (euid=%u)(pid=%d)(%s)%s", unit, line, euid, pid,
           ErrorText(err).c_str(), call.c_str());
  } else {
    syslog(LOG_ERR, "%s:%d (euid=%u)(pid=%d)%s", unit, line, euid, pid, call.c_str());
  }
}

void LogRaw(int priority, const char* fmt, ...) {
  ErrnoKeeper keep;
  va_list ap;
  va_start(ap, fmt);
  vsyslog(priority, fmt, ap);
  va_end(ap);
}

}  // namespace orvo
