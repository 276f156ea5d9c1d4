#include "file_publish.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fd_write.h"

namespace orvo {
namespace {

// Attempts at a free temporary name before giving up.
constexpr int kNameAttempts = 16;
constexpr size_t kSuffixLength = 6;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<folder>/.<name>." followed by kSuffixLength random letters and digits.
std::string RandomTemporaryName(const std::string& path) {
  static const char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char rnd[kSuffixLength] = {};
  if (getrandom(rnd, sizeof(rnd), 0) != static_cast<ssize_t>(sizeof(rnd)))
    randombytes_buf(rnd, sizeof(rnd));
  std::string name = FolderOf(path) + "/." + NameOf(path) + ".";
  for (unsigned char r : rnd) name += kChars[r % (sizeof(kChars) - 1)];
  return name;
}

// Makes the folder's entries durable (a published name, a removed one). The
// file is published whatever this gives, so errno stays as it was.
void SyncFolder(const std::string& folder) {
  const int saved = errno;
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) fsync(dir.get());
  errno = saved;
}

// An unnamed file is linked into its folder through /proc/self/fd, which
// needs no privilege; without /proc the file gets a temporary name instead.
bool CanLinkUnnamed() {
  struct stat st;
  return stat("/proc/self/fd", &st) == 0;
}

// Gives the new file exactly `mode`. The umask applied when it was created,
// so the mode is set again only when the umask took bits away: a file that
// was created with its mode needs no second call.
bool SetMode(int fd, mode_t mode) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return (st.st_mode & 07777) == mode || fchmod(fd, mode) == 0;
}

// A file system without no-replace renames says EINVAL (or, on old kernels,
// ENOSYS).
bool NoReplaceUnsupported(int err) { return err == EINVAL || err == ENOSYS; }

}  // namespace

PendingFile::~PendingFile() { RemoveTemporary(); }

bool PendingFile::Open(const std::string& path, mode_t mode) {
  RemoveTemporary();
  m_fd.Reset();
  m_path = path;
  m_failed = Step::kNone;
  m_owner_failed = false;
  const std::string folder = FolderOf(path);
  if (CanLinkUnnamed()) {
    m_fd.Reset(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!m_fd.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return Fail(Step::kOpen);
  }
  m_unnamed = m_fd.valid();
  if (!m_unnamed) {
    // No unnamed files here: a new file under a temporary name instead.
    std::string temp = folder + "/." + NameOf(path) + ".XXXXXX";
    m_fd.Reset(mkostemp(&temp[0], O_CLOEXEC));
    if (!m_fd.valid()) return Fail(Step::kOpen);
    m_temp = temp;
  }
  if (!SetMode(m_fd.get(), mode)) return Fail(Step::kOpen);
  return true;
}

bool PendingFile::Write(const void* data, size_t size) {
  return WriteAll(m_fd.get(), data, size) || Fail(Step::kWrite);
}

bool PendingFile::Publish(PublishMode how) {
  if (!m_unnamed) ApplyOwner();  // a named file can change hands at once
  if (fsync(m_fd.get()) != 0) return Fail(Step::kSync);
  if (m_unnamed) {
    // An unnamed file is given its name while it is still open.
    if (!Place(how)) return Fail(Step::kPublish);
    m_fd.Reset();
  } else {
    if (!m_fd.Close()) return Fail(Step::kClose);
    if (!Place(how)) return Fail(Step::kPublish);
  }
  SyncFolder(FolderOf(m_path));
  return true;
}

bool PendingFile::Place(PublishMode how) {
  if (m_unnamed) {
    if (how == PublishMode::kNoReplace) {
      if (!LinkUnnamed(m_path)) return false;
      ApplyOwner();
      return true;
    }
    // Replacing takes a name of its own first, then a rename over the path.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      const std::string temp = RandomTemporaryName(m_path);
      if (LinkUnnamed(temp)) {
        m_temp = temp;
        break;
      }
      if (errno != EEXIST) return false;
    }
    if (m_temp.empty()) return false;
    ApplyOwner();
  }
  int placed;
  if (how == PublishMode::kReplace) {
    placed = rename(m_temp.c_str(), m_path.c_str());
  } else {
    placed = renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE);
    if (placed != 0 && NoReplaceUnsupported(errno)) {
      // A hard link publishes as atomically and fails the same way when the
      // name is taken; the temporary name then goes.
      placed = link(m_temp.c_str(), m_path.c_str());
      if (placed == 0) RemoveTemporary();
    }
  }
  if (placed != 0) return false;
  m_temp.clear();
  return true;
}

bool PendingFile::LinkUnnamed(const std::string& name) {
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", m_fd.get());
  if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  return false;
}

// Changes the owner once the file has a name; for a file already synced the
// change is synced too. Errno stays as it was.
void PendingFile::ApplyOwner() {
  if (!m_owner.set) return;
  const int saved = errno;
  m_owner_failed = fchown(m_fd.get(), m_owner.uid, m_owner.gid) != 0;
  if (!m_owner_failed && m_unnamed) fsync(m_fd.get());
  errno = saved;
}

bool PendingFile::Fail(Step step) {
  const int saved = errno;
  m_failed = step;
  RemoveTemporary();
  m_fd.Reset();
  errno = saved;
  return false;
}

void PendingFile::RemoveTemporary() {
  if (m_temp.empty()) return;
  const int saved = errno;
  unlink(m_temp.c_str());
  m_temp.clear();
  errno = saved;
}

}  // namespace orvo
