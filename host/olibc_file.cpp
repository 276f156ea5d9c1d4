// File tests, key-value files and reading a file line by line.
#include "orvo_host.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The span [*b, *e) without surrounding white space.
void Trim(const char** b, const char** e) {
  while (*b < *e && std::isspace(static_cast<unsigned char>(**b))) ++*b;
  while (*e > *b && std::isspace(static_cast<unsigned char>((*e)[-1]))) --*e;
}

// Owns the stream and the buffer that getline allocates and grows, so every early return below
// releases both.
struct LineReader {
  FILE* f = nullptr;
  char* line = nullptr;
  size_t cap = 0;
  ~LineReader() {
    std::free(line);
    if (f != nullptr) std::fclose(f);
  }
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

// Returns 1 when found, 0 when no line has the key, -1 with errno on failure. The first matching
// line decides, and value is written only on 1. For example, ` port = "22" ` yields 22 for port
// and needs a size of at least 3.
int OLIBCFileGetKeyValue(const char* path, const char* key, char* value,
                         size_t size, int flags) {
  if (path == nullptr || key == nullptr || value == nullptr || size == 0 ||
      flags != 0 || *key == '\0') {
    errno = EINVAL;
    return -1;
  }
  LineReader r;
  r.f = std::fopen(path, "re");
  if (r.f == nullptr) return -1;
  const size_t key_len = std::strlen(key);
  ssize_t n;
  while ((n = getline(&r.line, &r.cap, r.f)) >= 0) {
    const char* b = r.line;
    const char* e = r.line + n;
    Trim(&b, &e);
    if (b == e || *b == '#') continue;
    // The first '=' splits the line, so a=b=c gives a the value b=c.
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
    // Requiring two characters keeps a lone quote from being stripped twice. Blanks inside the
    // quotes survive, as trimming came first.
    if (ve - vb >= 2 && *vb == '"' && ve[-1] == '"') {
      ++vb;
      --ve;
    }
    const size_t len = static_cast<size_t>(ve - vb);
    // A value that doesn't fit with its terminator, or that holds a NUL, is refused rather than
    // cut short.
    if (len >= size || std::memchr(vb, '\0', len) != nullptr) {
      errno = len >= size ? ERANGE : EINVAL;
      return -1;
    }
    std::memcpy(value, vb, len);
    value[len] = '\0';
    return 1;
  }
  // getline returns -1 both at the end and on a read error; ferror tells them apart.
  if (std::ferror(r.f)) return -1;
  return 0;
}

// Appends to a list the caller has already created and returns the number of lines added. On
// failure, lines pushed earlier are not taken back.
int OLIBCFileReadLines(const char* path, OLIBCSzList** list) {
  if (path == nullptr || list == nullptr || *list == nullptr) {
    errno = EINVAL;
    return -1;
  }
  LineReader r;
  r.f = std::fopen(path, "re");
  if (r.f == nullptr) return -1;
  int added = 0;
  ssize_t n;
  while ((n = getline(&r.line, &r.cap, r.f)) >= 0) {
    // The last line may lack a newline, so it is removed only if present.
    if (n > 0 && r.line[n - 1] == '\n') r.line[n - 1] = '\0';
    if (OLIBCSzListPush(list, r.line) < 0) return -1;
    ++added;
  }
  if (std::ferror(r.f)) return -1;
  return added;
}

}  // extern "C"
