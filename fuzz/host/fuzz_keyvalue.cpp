// Arbitrary bytes as a file of "key=value" lines. Looks up "mode", "status"
// and the key of the file's first line with the 1024-byte buffer the
// two-factor probe uses (and with buffers just large enough and one byte too
// small), reads the file line by line and trims every line, and checks each
// answer against a plain parse of the format written out below.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvo_host.h"

#include "fuzz_util.h"

namespace {

std::string g_dir;
std::string g_path;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "host file check failed: %s\n", what);
    std::abort();
  }
}

void RemoveScratch() {
  if (!g_path.empty()) unlink(g_path.c_str());
  if (!g_dir.empty()) rmdir(g_dir.c_str());
}

// The file's lines with their "\n" cut off; a last line without one counts.
std::vector<std::string> RawLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

struct Lookup {
  int result;         // 1 found, 0 not found, -1 refused
  std::string value;  // when found
};

// The readers' limits: a file larger than OLIBC_FILE_MAX_SIZE is refused
// whole, and reading stops with a refusal at the first line longer than
// OLIBC_FILE_MAX_LINE (without its "\n").
bool FileTooLarge(const std::string& text) { return text.size() > OLIBC_FILE_MAX_SIZE; }
bool LineTooLong(const std::string& raw) { return raw.size() > OLIBC_FILE_MAX_LINE; }

// The format: lines of "key=value"; white space around the line, the key and
// the value does not count; empty lines and lines starting with '#' are
// skipped, as are lines without '='; the first '=' splits; a value in double
// quotes loses them; the first line with the key decides. A value that does
// not fit in the buffer with its NUL, or that holds a NUL byte, is refused.
Lookup Expected(const std::string& text, const std::string& key, size_t size) {
  if (FileTooLarge(text)) return {-1, ""};
  for (const std::string& raw : RawLines(text)) {
    if (LineTooLong(raw)) return {-1, ""};
    const std::string line = fuzz_util::Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (fuzz_util::Trim(line.substr(0, eq)) != key) continue;
    std::string value = fuzz_util::Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.size() >= size || value.find('\0') != std::string::npos) return {-1, ""};
    return {1, value};
  }
  return {0, ""};
}

// One lookup in a heap buffer of exactly `size` bytes (so a write past it is
// caught), first filled with a marker byte.
void CheckLookup(const std::string& text, const std::string& key, size_t size) {
  std::unique_ptr<char[]> buf(new char[size]);
  std::memset(buf.get(), 0x5a, size);
  const int got = OLIBCFileGetKeyValue(g_path.c_str(), key.c_str(), buf.get(), size, 0);
  const Lookup want = Expected(text, key, size);
  Check(got == want.result, "result differs from the format");
  if (got == 1) {
    const void* nul = std::memchr(buf.get(), '\0', size);
    Check(nul != nullptr, "value not NUL-terminated within the buffer");
    Check(std::string(buf.get()) == want.value, "value differs from the format");
    // Nothing written beyond the value and its NUL.
    for (size_t i = want.value.size() + 1; i < size; ++i)
      Check(buf[i] == 0x5a, "bytes beyond the value were written");
  }
}

// The key of the file's first line that has one, so a present key is tried
// whatever the file holds.
std::string FirstKey(const std::string& text) {
  for (const std::string& raw : RawLines(text)) {
    const std::string line = fuzz_util::Trim(raw);
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = fuzz_util::Trim(line.substr(0, eq));
    if (!key.empty() && key.find('\0') == std::string::npos) return key;
  }
  return "";
}

void CheckReadLines(const std::string& text) {
  OLIBCSzList* list = OLIBCSzListAlloc(512);
  Check(list != nullptr, "list");
  const int got = OLIBCFileReadLines(g_path.c_str(), &list);
  std::vector<std::string> want;
  bool refused = FileTooLarge(text);
  // An entry is a text: a NUL byte in a line ends it.
  for (const std::string& raw : RawLines(text)) {
    refused = refused || LineTooLong(raw);
    want.push_back(raw.substr(0, raw.find('\0')));
  }
  if (refused) {
    Check(got == -1, "a file past the limits was read");
    OLIBCSzListFree(list);
    return;
  }
  Check(got == static_cast<int>(want.size()), "line count");
  Check(list->nItem == got, "entries in the list");
  for (int i = 0; i < got; ++i) {
    Check(list->pszItem[i] != nullptr && want[i] == list->pszItem[i], "line text");
    const int len = OLIBCStrTrimSpace(list->pszItem[i], 0);
    const std::string trimmed = fuzz_util::Trim(want[i]);
    Check(len == static_cast<int>(trimmed.size()), "trimmed length");
    Check(trimmed == list->pszItem[i], "trimmed text");
  }
  OLIBCSzListFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                     "/fuzz-keyvalue.XXXXXX";
  Check(mkdtemp(&tmpl[0]) != nullptr, "mkdtemp");
  g_dir = tmpl;
  g_path = g_dir + "/method.config";
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_util::WriteBytes(g_path.c_str(), data, size, 0600);
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> keys = {"mode", "status"};
  const std::string first = FirstKey(text);
  if (!first.empty()) keys.push_back(first);
  for (const std::string& key : keys) {
    CheckLookup(text, key, 1024);
    const Lookup found = Expected(text, key, 1024);
    if (found.result == 1) {
      // The smallest buffer that holds the value, and one byte less.
      CheckLookup(text, key, found.value.size() + 1);
      if (!found.value.empty()) CheckLookup(text, key, found.value.size());
    }
  }
  CheckReadLines(text);
  return 0;
}
