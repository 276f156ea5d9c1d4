// Linking this into a test binary captures what the library sends to syslog.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvo_test {

struct SyslogLine {
  int priority;  // facility | level, as the library passed it
  std::string text;
};

// Every message logged since the last ClearSyslog(), oldest first.
std::vector<SyslogLine> SyslogLines();
void ClearSyslog();
// True when some captured message contains `needle`.
bool SyslogContains(const std::string& needle);

}  // namespace orvo_test
