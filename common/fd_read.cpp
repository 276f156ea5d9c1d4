#include "fd_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvo {

int OpenRegularFile(const char* path, FinalLink link) {
  const int nofollow = link == FinalLink::kRefuse ? O_NOFOLLOW : 0;
  // O_NOCTTY: a terminal planted at the path is refused below, but opening
  // it must not make it the caller's controlling terminal first.
  const int fd = open(path, O_RDONLY | nofollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

namespace {

// One read, taken up again when a signal interrupts it.
ssize_t ReadSome(int fd, void* buf, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

bool ReadAll(int fd, std::string& out) {
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t n = ReadSome(fd, buf, sizeof(buf));
    if (n < 0) return false;
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  out.swap(data);
  return true;
}

bool ReadFull(int fd, void* out, size_t size) {
  unsigned char* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ReadSome(fd, p, size);
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadRegularFile(const char* path, std::string& out, FinalLink link) {
  const int fd = OpenRegularFile(path, link);
  if (fd < 0) return false;
  const bool ok = ReadAll(fd, out);
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

}  // namespace orvo
