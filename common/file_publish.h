// Publishing a file whole: every file the library owns is written under no
// name (or a temporary one) beside its place and then put there in one step,
// so a reader of the path sees the old file (or none) or the whole new one,
// never a part. Where the file system can make unnamed files, a writer that
// dies before publishing leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "owners.h"

namespace orvo {

// Whether publishing replaces a file (or link, or anything) at the path, or
// fails with EEXIST when something is there.
enum class PublishMode { kReplace, kNoReplace };

// One file being written for `path`. Until it is published it has no name
// (an O_TMPFILE file in the path's folder); on a file system that cannot
// make one, it has a temporary name "." + the file's name + ".XXXXXX" in the
// same folder (or without /proc). Either way it is created new (never an
// existing file, never through a link), and a file that is not published is
// removed when its owner's scope ends; only a named temporary can outlive a
// writer that is killed.
class PendingFile {
 public:
  // The step at which Open, Write or Publish failed, for the caller's own
  // messages.
  enum class Step { kNone, kOpen, kWrite, kSync, kClose, kPublish };

  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Creates the file for `path` with mode `mode` (set on the file itself, so
  // the umask does not apply). False with errno set.
  bool Open(const std::string& path, mode_t mode);

  // The descriptor, for writes, fchown and the like before publishing.
  int fd() const { return m_fd.get(); }

  // Writes all `size` bytes. False with errno set.
  bool Write(const void* data, size_t size);

  // Gives the file to `uid` and `gid` when it is published, once it has a
  // name: a process may link an unnamed file only while it owns it (or holds
  // CAP_FOWNER). A refused change does not stop the publishing;
  // owner_failed() tells.
  void SetOwner(uid_t uid, gid_t gid) {
    m_owner = {true, uid, gid};
  }
  bool owner_failed() const { return m_owner_failed; }

  // Syncs the file to disk, closes it, gives it its path as `how` says, and
  // syncs the folder so the new name survives a power cut. False with errno
  // set (EEXIST: kNoReplace found something at the path); the file is then
  // removed.
  bool Publish(PublishMode how);

  Step failed_step() const { return m_failed; }

 private:
  bool Fail(Step step);
  bool Place(PublishMode how);
  bool LinkUnnamed(const std::string& name);
  void ApplyOwner();
  void RemoveTemporary();

  std::string m_path;
  std::string m_temp;  // the temporary name, when the file has one
  UniqueFd m_fd;
  bool m_unnamed = false;
  Step m_failed = Step::kNone;
  struct {
    bool set;
    uid_t uid;
    gid_t gid;
  } m_owner = {false, 0, 0};
  bool m_owner_failed = false;
};

}  // namespace orvo
