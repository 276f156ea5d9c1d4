// Account names, preference folders and the one-time-password setting.
#include "orvo_host.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// Maps login names to stored account names and reads a setting from the user's preference folder.
// ValidName comes first because a name becomes a path component here; StoredName then settles the
// letter case. ORVOUserPreferenceDirGet uses the name as given, so ORVOUserOTPEnabled converts it
// before asking for the folder.
const char kPreferenceRoot[] = "/usr/orvo/etc/preference/";
const char kOtpFile[] = "/otp.config";

// A name that can stand as one path component and one account name.
bool ValidName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    // As unsigned values, bytes from 0x80 up, as in UTF-8 names, pass the check; as negative chars
    // they would count as below 0x20.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

size_t LookupBufferSize() {
  const long s = sysconf(_SC_GETPW_R_SIZE_MAX);
  return s > 0 ? static_cast<size_t>(s) : 16384;
}

// The stored account name for `name`: the exact account when there is one,
// otherwise the first account whose name differs only in letter case, or
// `name` itself when no account matches.
std::string StoredName(const char* name) {
  std::vector<char> buf(LookupBufferSize());
  struct passwd pw;
  struct passwd* found = nullptr;
  for (;;) {
    const int rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &found);
    if (rc != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  // pw_name points into buf, so the name must be copied into the returned string before buf is
  // destroyed.
  if (found != nullptr) return found->pw_name;

  std::string result = name;
  setpwent();
  for (;;) {
    const int rc = getpwent_r(&pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) break;
    if (strcasecmp(found->pw_name, name) == 0) {
      result = found->pw_name;
      break;
    }
  }
  endpwent();
  return result;
}

}  // namespace

extern "C" {

int ORVOUserLoginNameConvert(int flags, char* name, size_t size) {
  // memchr confirms a NUL within size bytes before ValidName walks the text, which has no bound of
  // its own.
  if (flags != 0 || name == nullptr || size == 0 ||
      std::memchr(name, '\0', size) == nullptr || !ValidName(name)) {
    errno = EINVAL;
    return -1;
  }
  const int saved = errno;
  const std::string stored = StoredName(name);
  // This check precedes the copy, so on failure the caller's name is unchanged. A stored "bob"
  // needs a size of at least 4.
  if (!ValidName(stored.c_str()) || stored.size() >= size) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(name, stored.c_str(), stored.size() + 1);
  // The lookups may change errno even when the call succeeds, so the earlier value is put back.
  errno = saved;
  return 0;
}

int ORVOUserPreferenceDirGet(const char* user, char* buf, size_t size) {
  if (buf == nullptr || !ValidName(user)) {
    errno = EINVAL;
    return -1;
  }
  // The prefix has 25 characters, so "bob" gives 28 and needs a buffer of at least 29 bytes; a
  // size equal to need leaves no room for the NUL.
  const size_t need = sizeof(kPreferenceRoot) - 1 + std::strlen(user);
  if (need >= size) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(buf, kPreferenceRoot, sizeof(kPreferenceRoot) - 1);
  std::memcpy(buf + sizeof(kPreferenceRoot) - 1, user, std::strlen(user) + 1);
  return 0;
}

int ORVOUserOTPEnabled(const char* user) {
  if (!ValidName(user)) {
    errno = EINVAL;
    return -1;
  }
  const std::string stored = StoredName(user);
  std::vector<char> dir(sizeof(kPreferenceRoot) + stored.size() + 1);
  if (ORVOUserPreferenceDirGet(stored.c_str(), dir.data(), dir.size()) != 0) return -1;
  const std::string path = std::string(dir.data()) + kOtpFile;
  // A missing file means off, whereas a failed read of an existing one gives -1 below.
  if (!OLIBCFileExist(path.c_str())) return 0;
  char value[64] = {0};
  const int rc = OLIBCFileGetKeyValue(path.c_str(), "enabled", value, sizeof value, 0);
  if (rc < 0) return -1;
  return rc > 0 && std::strcmp(value, "yes") == 0 ? 1 : 0;
}

}  // extern "C"
