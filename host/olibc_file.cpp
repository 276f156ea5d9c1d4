// File tests, key-value files and reading a file line by line.
#include "orvo_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "fd_read.h"

namespace {

// The span [*b, *e) without surrounding white space.
void Trim(const char** b, const char** e) {
  while (*b < *e && std::isspace(static_cast<unsigned char>(**b))) ++*b;
  while (*e > *b && std::isspace(static_cast<unsigned char>((*e)[-1]))) --*e;
}

// Opens a file that a reader below takes in: read-only, close-on-exec, and
// without blocking, so that a FIFO planted at the path cannot hang the
// caller; anything but a regular file (a FIFO, a device such as /dev/zero, a
// directory) is refused with EINVAL, and a file larger than
// OLIBC_FILE_MAX_SIZE with EFBIG. A final symbolic link is followed: these
// files are read with the ids of whoever may change them (a user's own
// preference files with the user's ids, root's files as root), so a link
// reaches nothing the reader could not open itself.
int OpenRegular(const char* path) {
  const int fd = orvo::OpenRegularFile(path, orvo::FinalLink::kFollow);
  if (fd < 0) return -1;
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (known && st.st_size <= static_cast<off_t>(OLIBC_FILE_MAX_SIZE)) return fd;
  const int err = known ? EFBIG : errno;
  close(fd);
  errno = err;
  return -1;
}

// Reads a regular file one line at a time, holding at most one line and one
// read's worth of bytes: a line longer than OLIBC_FILE_MAX_LINE, or more than
// OLIBC_FILE_MAX_SIZE bytes in all (a file that grows while it is read),
// ends the reading with EFBIG.
class LineReader {
 public:
  LineReader() = default;
  ~LineReader() {
    if (m_fd >= 0) close(m_fd);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool Open(const char* path) {
    m_fd = OpenRegular(path);
    return m_fd >= 0;
  }

  // The next line, without its "\n", in `line`: 1 for a line, 0 at the end of
  // the file, -1 on failure (errno set).
  int Next(std::string& line) {
    for (;;) {
      const size_t nl = m_pending.find('\n', m_scanned);
      if (nl != std::string::npos) {
        if (nl - m_start > OLIBC_FILE_MAX_LINE) return TooLarge();
        line.assign(m_pending, m_start, nl - m_start);
        m_start = m_scanned = nl + 1;
        return 1;
      }
      m_scanned = m_pending.size();
      const size_t len = m_pending.size() - m_start;
      if (len > OLIBC_FILE_MAX_LINE) return TooLarge();
      if (m_eof) {
        if (len == 0) return 0;
        line.assign(m_pending, m_start, len);
        m_start = m_scanned = m_pending.size();
        return 1;
      }
      // Only the unfinished line is kept while reading on.
      m_pending.erase(0, m_start);
      m_scanned -= m_start;
      m_start = 0;
      if (!Fill()) return -1;
    }
  }

 private:
  static int TooLarge() {
    errno = EFBIG;
    return -1;
  }

  // Appends the next bytes of the file to m_pending; false on a read error
  // or past the size limit.
  bool Fill() {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(m_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        m_eof = true;
        return true;
      }
      m_total += static_cast<size_t>(n);
      if (m_total > OLIBC_FILE_MAX_SIZE) {
        errno = EFBIG;
        return false;
      }
      m_pending.append(buf, static_cast<size_t>(n));
      return true;
    }
  }

  int m_fd = -1;
  std::string m_pending;  // bytes read; those from m_start on not handed out yet
  size_t m_start = 0;     // where the next line begins in m_pending
  size_t m_scanned = 0;   // m_pending up to here holds no "\n" after m_start
  size_t m_total = 0;     // bytes read from the file so far
  bool m_eof = false;
};

}  // namespace

extern "C" {

// Anything stat can reach counts, directories included, and symbolic links are followed. A failure
// of any kind, such as a denied search permission, also gives 0.
int OLIBCFileExist(const char* path) {
  if (path == nullptr) return 0;
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}

int OLIBCFileGetKeyValue(const char* path, const char* key, char* value,
                         size_t size, int flags) {
  if (path == nullptr || key == nullptr || value == nullptr || size == 0 ||
      flags != 0 || *key == '\0') {
    errno = EINVAL;
    return -1;
  }
  LineReader r;
  if (!r.Open(path)) return -1;
  const size_t key_len = std::strlen(key);
  std::string line;
  int got;
  while ((got = r.Next(line)) > 0) {
    const char* b = line.data();
    const char* e = line.data() + line.size();
    Trim(&b, &e);
    if (b == e || *b == '#') continue;
    const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
    if (eq == nullptr) continue;
    const char* kb = b;
    const char* ke = eq;
    Trim(&kb, &ke);
    if (static_cast<size_t>(ke - kb) != key_len || std::memcmp(kb, key, key_len) != 0)
      continue;
    const char* vb = eq + 1;
    const char* ve = e;
    Trim(&vb, &ve);
    if (ve - vb >= 2 && *vb == '"' && ve[-1] == '"') {
      ++vb;
      --ve;
    }
    const size_t len = static_cast<size_t>(ve - vb);
    if (len >= size || std::memchr(vb, '\0', len) != nullptr) {
      errno = len >= size ? ERANGE : EINVAL;
      return -1;
    }
    std::memcpy(value, vb, len);
    value[len] = '\0';
    return 1;
  }
  return got < 0 ? -1 : 0;
}

int OLIBCFileReadLines(const char* path, OLIBCSzList** list) {
  if (path == nullptr || list == nullptr || *list == nullptr) {
    errno = EINVAL;
    return -1;
  }
  LineReader r;
  if (!r.Open(path)) return -1;
  int added = 0;
  std::string line;
  int got;
  while ((got = r.Next(line)) > 0) {
    // A line holding a NUL byte is kept up to it, as a C text.
    if (OLIBCSzListPush(list, line.c_str()) < 0) return -1;
    ++added;
  }
  return got < 0 ? -1 : added;
}

}  // extern "C"
