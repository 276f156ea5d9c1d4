// Small helpers shared by the fuzz targets: whole-file writes and reads that
// abort the run when they fail (a harness fault, never a finding), and the
// C-locale white-space trim the host layer's text functions apply.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_util {

inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz harness: %s failed\n", what);
    std::abort();
  }
}

// Replaces path (a new inode each time) with exactly these bytes and mode.
inline void WriteBytes(const char* path, const void* data, size_t size, mode_t mode) {
  unlink(path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  Require(fd >= 0, "open for writing");
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    Require(n > 0, "write");
    p += n;
    size -= static_cast<size_t>(n);
  }
  Require(fchmod(fd, mode) == 0, "chmod");
  close(fd);
}

inline std::string ReadBytes(const char* path) {
  std::string text;
  FILE* f = std::fopen(path, "rb");
  Require(f != nullptr, "open for reading");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace fuzz_util
