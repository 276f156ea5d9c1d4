// Whether the current web request came through a relay server.
#define ORVO_LOG_UNIT "hopline"
#include "orvo_log.h"

#include "hopline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "login.h"
#include "orvo_host.h"

namespace {

// The built-in list: the loopback address, then the relay servers.
const char* const kDefaultHoplineIpList[] = {"127.0.0.1", ORVO_HOPLINE_RELAY_ADDRESSES nullptr};
static_assert(sizeof kDefaultHoplineIpList / sizeof kDefaultHoplineIpList[0] == 27,
              "the built-in list holds the loopback address and 25 relay servers");

const char* ErrText(int err, char* buf, size_t size) { return strerror_r(err, buf, size); }

// Writes a new cache beside the old one and puts it in place only when every
// line has reached the disk, so readers see the old cache or the whole new
// one, never a part. The temporary file is removed unless it was committed.
class CacheWriter {
 public:
  CacheWriter() = default;
  CacheWriter(const CacheWriter&) = delete;
  CacheWriter& operator=(const CacheWriter&) = delete;
  ~CacheWriter() {
    if (m_file != nullptr) std::fclose(m_file);
    if (!m_tmp.empty() && !m_committed) unlink(m_tmp.c_str());
  }

  bool Open() {
    std::string tmpl = SZF_HOPLINE_IP_LIST ".XXXXXX";
    const int fd = mkostemp(&tmpl[0], O_CLOEXEC);
    if (fd >= 0) {
      m_tmp = tmpl;
      m_file = fdopen(fd, "w");
      if (m_file == nullptr) close(fd);
    }
    if (m_file == nullptr) {
      char err[256];
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to open hop line cache file (%s)", ORVO_LOG_UNIT,
                   __LINE__, ErrText(errno, err, sizeof err));
      return false;
    }
    return true;
  }

  bool Write(const char* line) { return std::fprintf(m_file, "%s\n", line) >= 0; }

  // Mode 0600, owner and group 1. A failure is logged and writing goes on.
  void SetModeAndOwner() {
    if (fchmod(fileno(m_file), 0600) != 0)
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to chmod for hop line ip list", ORVO_LOG_UNIT, __LINE__);
    if (fchown(fileno(m_file), kHoplineCacheOwner, kHoplineCacheGroup) != 0)
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to chown for hop line ip list", ORVO_LOG_UNIT, __LINE__);
  }

  // Flushes, syncs and closes the file and renames it over the cache.
  bool Commit() {
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file) && fsync(fileno(m_file)) == 0;
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (ok && rename(m_tmp.c_str(), SZF_HOPLINE_IP_LIST) == 0) m_committed = true;
    return m_committed;
  }

 private:
  std::string m_tmp;
  FILE* m_file = nullptr;
  bool m_committed = false;
};

// Reads the next line of the program's output, with its line end, into
// *text. A read that a signal interrupts is taken up again, so a signal
// arriving while the program runs neither ends the output early nor cuts a
// line short. False at the end of the output or when reading fails.
bool ReadOutputLine(FILE* out, std::string* text, char** buf, size_t* cap) {
  text->clear();
  for (;;) {
    errno = 0;
    const ssize_t n = getdelim(buf, cap, '\n', out);
    if (n > 0) text->append(*buf, static_cast<size_t>(n));
    if (n > 0 && (*buf)[n - 1] == '\n') return true;
    if (std::ferror(out) && errno == EINTR) {
      std::clearerr(out);
      continue;
    }
    return !text->empty();
  }
}

// Reads the region names from the first "text =" line of the program's
// output: the text between its first two double quotes, split at commas.
int ParseRegionLine(FILE* out, OLIBCSzList** regions) {
  OLIBCSzList* pieces = OLIBCSzListAlloc(1024);
  OLIBCSzList* names = OLIBCSzListAlloc(1024);
  char* line = nullptr;
  size_t cap = 0;
  int ret = -1;
  do {
    if (pieces == nullptr || names == nullptr) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d OOM parameters", ORVO_LOG_UNIT, __LINE__);
      break;
    }
    bool found = false;
    std::string text;
    while (ReadOutputLine(out, &text, &line, &cap)) {
      if (std::strstr(text.c_str(), "text =") != nullptr) {
        found = true;
        break;
      }
    }
    if (!found) {
      ret = 0;
      break;
    }
    if (OLIBCStrSep(text.c_str(), "\"", &pieces) < 0) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to strsep", ORVO_LOG_UNIT, __LINE__);
      break;
    }
    if (pieces->nItem < 2) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d line is not sufficient (%d)", ORVO_LOG_UNIT, __LINE__,
                   pieces->nItem);
      break;
    }
    const char* quoted = OLIBCSzListGet(pieces, 1);
    if (quoted == nullptr) break;
    if (OLIBCStrSep(quoted, ",", &names) < 0) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to strsep", ORVO_LOG_UNIT, __LINE__);
      break;
    }
    ret = 0;
    for (int i = 0; i < names->nItem; ++i) {
      if (OLIBCSzListPush(regions, names->pszItem[i]) < 0) {
        ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to OLIBCSzListPush()", ORVO_LOG_UNIT, __LINE__);
        ret = -1;
        break;
      }
    }
  } while (false);
  OLIBCSzListFree(pieces);
  OLIBCSzListFree(names);
  std::free(line);
  return ret;
}

// Appends the relay service's region host names to *regions.
int GetHoplineRegionList(OLIBCSzList** regions) {
  FILE* out = OLIBCPopen(SZF_HOPLINE_NSLOOKUP, "r", "-q=TXT", ORVO_HOPLINE_REGION_HOST,
                         static_cast<char*>(nullptr));
  if (out == nullptr) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to popen nslookup", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  const int ret = ParseRegionLine(out, regions);
  OLIBCPclose(out);
  return ret;
}

// Rebuilds the cache from the region list: the loopback address, then the
// addresses of every region host. 0 on success, -1 on failure (the old cache
// is then left as it was).
int RefreshHoplineIpList() {
  CacheWriter cache;
  if (!cache.Open()) return -1;
  if (!cache.Write("127.0.0.1")) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to write hop line cache file", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  OLIBCSzList* regions = OLIBCSzListAlloc(1024);
  if (regions == nullptr) {
    OLIBCErrSetEx(0x200, ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  if (GetHoplineRegionList(&regions) == -1) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to get hop line region list", ORVO_LOG_UNIT, __LINE__);
    OLIBCSzListFree(regions);
    return -1;
  }
  for (int i = 0; i < regions->nItem; ++i) {
    ORVONetIPEntry addrs[kHoplineMaxAddrsPerHost];
    int n = ORVONetLookupIP(regions->pszItem[i], addrs, kHoplineMaxAddrsPerHost, 1);
    if (n > kHoplineMaxAddrsPerHost) n = kHoplineMaxAddrsPerHost;
    for (int j = 0; j < n; ++j) {
      if (!cache.Write(addrs[j].szAddr)) {
        ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to write hop line cache file", ORVO_LOG_UNIT,
                     __LINE__);
        OLIBCSzListFree(regions);
        return -1;
      }
    }
  }
  cache.SetModeAndOwner();
  OLIBCSzListFree(regions);
  if (!cache.Commit()) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to write hop line cache file", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  return 0;
}

// Writes the built-in list as the cache.
bool WriteDefaultHoplineIpList() {
  CacheWriter cache;
  if (!cache.Open()) return false;
  for (const char* const* p = kDefaultHoplineIpList; *p != nullptr; ++p) {
    if (!cache.Write(*p)) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to write hop line default cache file", ORVO_LOG_UNIT,
                   __LINE__);
      return false;
    }
  }
  cache.SetModeAndOwner();
  if (!cache.Commit()) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to write hop line default cache file", ORVO_LOG_UNIT,
                 __LINE__);
    return false;
  }
  return true;
}

bool CacheIsFresh() {
  if (!OLIBCFileExist(SZF_HOPLINE_IP_LIST)) return false;
  struct stat st;
  if (stat(SZF_HOPLINE_IP_LIST, &st) != 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to stat hop line ip cache", ORVO_LOG_UNIT, __LINE__);
    return false;
  }
  const int64_t age = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(st.st_mtime);
  return age <= kHoplineCacheMaxAge;
}

// The check itself, run with effective uid 0 where that could be had.
int CheckServerName() {
  if (!CacheIsFresh() && RefreshHoplineIpList() == -1 && !WriteDefaultHoplineIpList()) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to create default hop line ip list", ORVO_LOG_UNIT,
                 __LINE__);
    return 0;
  }
  OLIBCSzList* list = OLIBCSzListAlloc(512);
  if (list == nullptr) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to allocate memory", ORVO_LOG_UNIT, __LINE__);
    return 0;
  }
  int result = 0;
  const char* server_name = nullptr;
  if (OLIBCFileReadLines(SZF_HOPLINE_IP_LIST, &list) < 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to get hop line ip list", ORVO_LOG_UNIT, __LINE__);
  } else if ((server_name = getenv("SERVER_NAME")) == nullptr) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to get SERVER_NAME enviroment", ORVO_LOG_UNIT, __LINE__);
  } else {
    for (int i = 0; i < list->nItem; ++i) {
      OLIBCStrTrimSpace(list->pszItem[i], 0);
      if (std::strcmp(list->pszItem[i], server_name) == 0) {
        result = 1;
        break;
      }
    }
  }
  OLIBCSzListFree(list);
  return result;
}

}  // namespace

int isConnectionFromRelayServer() {
  if (ORVOSystemdEnableStatusGet(HOPLINE_DAEMON_UNIT) != 1) return 0;
  const uid_t saved = geteuid();
  if (seteuid(0) != 0) {
    // Go on under the process's own effective uid.
  }
  const int result = CheckServerName();
  if (saved != static_cast<uid_t>(-1) && seteuid(saved) != 0) {
    // Nothing more can be done here.
  }
  return result;
}
