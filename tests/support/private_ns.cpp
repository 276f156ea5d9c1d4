/*
 * Gives the test process its own view of the system folders and offers small file helpers for
 * working in it. EnterPrivateRoot detaches the mounts, puts a tmpfs on /run and then lays the
 * overlays, whose upper layers need that tmpfs. Setup failures end the process with status 2,
 * whereas the helpers report through their return value or ignore the error.
 */
#include "private_ns.h"

#include <dirent.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvo_test {
namespace {

// Set once the whole setup has succeeded; a later call then returns before it could stack a second
// set of mounts.
bool g_entered = false;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "private namespace: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

void Overlay(const std::string& scratch, const char* target) {
  // Drops the leading slash: "/usr" becomes "usr", and its upper layer "/run/.orvo-ns/usr.upper".
  const std::string name = std::string(target).substr(1);
  const std::string upper = scratch + "/" + name + ".upper";
  // Overlayfs requires the work folder to be empty and on the same file system as the upper one.
  const std::string work = scratch + "/" + name + ".work";
  if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0)
    Die("mkdir overlay dirs");
  const std::string opts = "lowerdir=" + std::string(target) +
                           ",upperdir=" + upper + ",workdir=" + work;
  // The overlay is mounted over its own lower folder: the old content shows through, and changes
  // go to the upper layer.
  if (mount("overlay", target, "overlay", 0, opts.c_str()) != 0)
    Die(target);
}

}  // namespace

void EnterPrivateRoot() {
  if (g_entered) return;
  if (geteuid() != 0) {
    std::fprintf(stderr, "private namespace: tests must run as root\n");
    std::exit(2);
  }
  if (unshare(CLONE_NEWNS) != 0) Die("unshare(CLONE_NEWNS)");
  // A new namespace inherits shared propagation, so without this step the mounts below could
  // spread back to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    Die("make / private");
  // A fresh /run, which also holds the overlays' upper layers (in a hidden
  // folder), so nothing of the test run is left on the host. /tmp stays the
  // host's: the build tree and the test data may live there.
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) Die("/run tmpfs");
  const char* scratch = "/run/.orvo-ns";
  if (mkdir(scratch, 0700) != 0) Die("mkdir scratch");
  Overlay(scratch, "/usr");
  Overlay(scratch, "/var");
  Overlay(scratch, "/etc");
  g_entered = true;
}

bool MountTmpfs(const std::string& dir, const std::string& options) {
  std::error_code ec;
  // The error is not looked at here; if the folder is missing, the mount fails and gives false.
  std::filesystem::create_directories(dir, ec);
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// MNT_DETACH takes the mount out of the tree at once, even while files on it are still open.
bool Unmount(const std::string& dir) { return umount2(dir.c_str(), MNT_DETACH) == 0; }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bool WriteFile(const std::string& path, const std::string& text, int mode) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  // Closing flushes the buffered text, so a write error such as a full tmpfs is seen by good()
  // below.
  out.close();
  // chmod sets the exact mode, whatever the umask, and also on a file that already existed.
  return out.good() && chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool CanMakeUnnamedFile(const std::string& dir) {
  // The file never gets a name, so closing the descriptor is enough to make it vanish.
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::set<std::string> FolderEntries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

}  // namespace orvo_test
