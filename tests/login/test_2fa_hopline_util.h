// Helpers of the two-factor probe and relay check tests: running a check in a
// forked child (to change its ids for real) and reading the process's ids.
#pragma once

#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "in_child.h"
#include "syslog_capture.h"

namespace orvo_test {

// Removes the given capabilities from the calling process's effective and
// permitted sets (for good: run it in a child). False when that fails.
inline bool DropCapabilities(std::initializer_list<int> caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : caps) {
    data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    data[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// "real,effective,saved" user ids, then the same for the group ids.
inline std::string Ids() {
  uid_t r, e, s;
  gid_t gr, ge, gs;
  getresuid(&r, &e, &s);
  getresgid(&gr, &ge, &gs);
  return "uid=" + std::to_string(r) + "," + std::to_string(e) + "," + std::to_string(s) +
         " gid=" + std::to_string(gr) + "," + std::to_string(ge) + "," + std::to_string(gs);
}

// The captured log, one "priority text" line per message.
inline std::string LogText() {
  std::string out;
  for (const auto& l : SyslogLines()) out += std::to_string(l.priority) + " " + l.text + "\n";
  return out;
}

// Drops the supplementary groups and sets real, effective and saved ids
// (groups first, while still root).
inline bool SetIds(uid_t r, uid_t e, uid_t s, gid_t gr, gid_t ge, gid_t gs) {
  return setgroups(0, nullptr) == 0 && setresgid(gr, ge, gs) == 0 && setresuid(r, e, s) == 0;
}

}  // namespace orvo_test
