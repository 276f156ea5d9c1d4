// Whether two-factor sign-in is on for a user.
#define ORVO_LOG_UNIT "2fa"
#include "orvo_log.h"

#include "2fa.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "login.h"
#include "orvo_host.h"

namespace {

const char kPreferenceRoot[] = "/var/packages/Lockmere/etc/preference/";
const char kMethodFile[] = "/method.config";

// The stored name becomes one folder name in the path: it must not be able
// to name another folder.
bool SafeFolderName(const char* name) {
  return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
         std::strchr(name, '/') == nullptr;
}

}  // namespace

extern "C" int Orvo2faIsEnabled(const char* user) {
  char name[493];
  std::memset(name, 0, sizeof name);
  std::snprintf(name, sizeof name, "%s", user);
  if (ORVOUserLoginNameConvert(0, name, sizeof name) == -1 || !SafeFolderName(name)) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d Get realname failed", ORVO_LOG_UNIT, __LINE__);
    return 0;
  }
  const std::string path = std::string(kPreferenceRoot) + name + kMethodFile;

  char mode[1024];
  char status[1024];
  std::memset(mode, 0, sizeof mode);
  std::memset(status, 0, sizeof status);

  IF_RUN_AS2(user) {
    if (!OLIBCFileExist(path.c_str())) return ORVOUserOTPEnabled(user) == 1 ? 1 : 0;
    if (OLIBCFileGetKeyValue(path.c_str(), "mode", mode, sizeof mode, 0) <= 0) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d Get signin mode failed", ORVO_LOG_UNIT, __LINE__);
      return 0;
    }
    if (OLIBCFileGetKeyValue(path.c_str(), "status", status, sizeof status, 0) <= 0) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d Get signin mode failed", ORVO_LOG_UNIT, __LINE__);
      return 0;
    }
  } else {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d Grant to %s failed", ORVO_LOG_UNIT, __LINE__, user);
    return 0;
  }
  // The guard has put the caller's ids back; compare with them.
  if (std::strcmp(mode, "two-factor") != 0) return 0;
  return std::strcmp(status, "on") == 0 ? 1 : 0;
}
