// Enablement state of systemd units, as systemd records it on disk.
#include "orvo_host.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {
// Tells whether a unit is enabled by searching the "*.wants" folders on disk, without asking
// systemd. For the unit "foo", a link such as multi-user.target.wants/foo.service gives 1; if the
// system folder cannot be opened, the answer is 0.
const char kSystemDir[] = "/etc/systemd/system";

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), m = std::strlen(tail);
  return n > m && std::memcmp(s + n - m, tail, m) == 0;
}
}  // namespace

int ORVOSystemdEnableStatusGet(const std::string& unit) {
  if (unit.empty() || unit == "." || unit == ".." ||
      unit.find('/') != std::string::npos || unit.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  const std::string link = unit + ".service";
  DIR* dir = opendir(kSystemDir);
  if (dir == nullptr) return 0;
  int enabled = 0;
  while (const struct dirent* de = readdir(dir)) {
    if (!EndsWith(de->d_name, ".wants")) continue;
    const std::string path = std::string(kSystemDir) + "/" + de->d_name + "/" + link;
    struct stat st;
    // lstat looks at the link itself, so one whose target is gone still counts, while a regular
    // file does not.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      enabled = 1;
      break;
    }
  }
  closedir(dir);
  return enabled;
}
