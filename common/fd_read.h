// Opening a file that the library only reads.
#pragma once

#include <cstddef>
#include <string>

namespace orvo {

// Whether a symbolic link as the last component of a path is followed.
enum class FinalLink { kRefuse, kFollow };

// Opens `path` read-only for a file the library reads whole: a final symbolic
// link is not followed (unless `link` says so), the open never blocks (a FIFO
// planted at the path cannot hang the caller), a terminal never becomes the
// caller's controlling terminal, the descriptor is close-on-exec, and
// anything but a regular file is refused. Returns the descriptor, or -1 with
// errno set (ELOOP for a refused link, EINVAL for a file that is not
// regular).
int OpenRegularFile(const char* path, FinalLink link = FinalLink::kRefuse);

// Reads from `fd` up to the end of the file into `out` (replaced only on
// success), resuming after EINTR; the descriptor stays open. False with errno
// set on a read error.
bool ReadAll(int fd, std::string& out);

// Reads exactly `size` bytes from `fd` into `out`, resuming after short reads
// and EINTR; the descriptor stays open. False on a read error (errno set) or
// when the file ends first (errno 0); `out` may then hold a part.
bool ReadFull(int fd, void* out, size_t size);

// Opens `path` with OpenRegularFile and reads it whole into `out` (replaced
// only on success). False with errno set.
bool ReadRegularFile(const char* path, std::string& out,
                     FinalLink link = FinalLink::kRefuse);

}  // namespace orvo
