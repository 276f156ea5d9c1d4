// Interposes syslog(3) for the test binary: the library's calls land here
// instead of the system log. The executable's definitions win symbol lookup
// over libc's for the shared library too.
#include "syslog_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvo_test {
namespace {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}
std::vector<SyslogLine>& Lines() {
  static std::vector<SyslogLine> lines;
  return lines;
}

void Capture(int priority, const char* fmt, va_list ap) {
  char buf[8192];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  std::lock_guard<std::mutex> lock(Mutex());
  Lines().push_back({priority, buf});
  if (std::getenv("ORVO_TEST_SHOW_SYSLOG")) std::fprintf(stderr, "syslog[%d]: %s\n", priority, buf);
}

}  // namespace

std::vector<SyslogLine> SyslogLines() {
  std::lock_guard<std::mutex> lock(Mutex());
  return Lines();
}

void ClearSyslog() {
  std::lock_guard<std::mutex> lock(Mutex());
  Lines().clear();
}

bool SyslogContains(const std::string& needle) {
  for (const SyslogLine& line : SyslogLines())
    if (line.text.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace orvo_test

extern "C" {

__attribute__((visibility("default"))) void vsyslog(int priority, const char* fmt, va_list ap) {
  orvo_test::Capture(priority, fmt, ap);
}

__attribute__((visibility("default"))) void syslog(int priority, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  orvo_test::Capture(priority, fmt, ap);
  va_end(ap);
}

__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int, const char* fmt, va_list ap) {
  orvo_test::Capture(priority, fmt, ap);
}

__attribute__((visibility("default"))) void __syslog_chk(int priority, int, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  orvo_test::Capture(priority, fmt, ap);
  va_end(ap);
}

}  // extern "C"
