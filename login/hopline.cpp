// Whether the current web request came through a relay server.
#define ORVO_LOG_UNIT "hopline"
#include "orvo_log.h"

#include "hopline.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "file_publish.h"
#include "login.h"
#include "orvo_host.h"
#include "owners.h"

namespace {

// The built-in list: the loopback address, then the relay servers.
const char* const kDefaultHoplineIpList[] = {"127.0.0.1", ORVO_HOPLINE_RELAY_ADDRESSES nullptr};
static_assert(sizeof kDefaultHoplineIpList / sizeof kDefaultHoplineIpList[0] == 27,
              "the built-in list holds the loopback address and 25 relay servers");

const char* ErrText(int err, char* buf, size_t size) { return strerror_r(err, buf, size); }

// ---- The host's text lists ----------------------------------------------

// A host text list, freed with its texts when its scope ends.
using SzListOwner = orvo::Owner<OLIBCSzList, OLIBCSzListFree>;

// Entry slots a new list starts with (lists grow as entries are added).
constexpr int kRegionListSlots = 1024;
constexpr int kCacheListSlots = 512;

// The owned list for a host call that adds entries: those calls take the
// address of the list pointer and may move the list to a larger block, so
// the call gets the pointer for its duration and the owner takes back what
// the call left there. Use it only as a call's argument:
//   OLIBCSzListPush(InOut(list), text)
class InOut {
 public:
  explicit InOut(SzListOwner& owner) : m_owner(owner), m_list(owner.release()) {}
  InOut(const InOut&) = delete;
  InOut& operator=(const InOut&) = delete;
  ~InOut() { m_owner.reset(m_list); }
  operator OLIBCSzList**() { return &m_list; }

 private:
  SzListOwner& m_owner;
  OLIBCSzList* m_list;
};

using Clock = std::chrono::steady_clock;

// What is left until `deadline`, in whole milliseconds rounded up (so that
// poll never wakes before it), as poll takes it; 0 once it has passed.
int MsUntil(Clock::time_point deadline) {
  using std::chrono::milliseconds;
  const Clock::duration left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::duration_cast<milliseconds>(left);
  if (ms < left) ms += milliseconds(1);
  return static_cast<int>(std::min<milliseconds::rep>(ms.count(), 1 << 30));
}

// Waits until fd can be read (or has an error or hang-up for read to
// report). False when the deadline passed first.
bool WaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    const int wait_ms = MsUntil(deadline);
    if (wait_ms == 0) return false;
    pollfd p = {fd, POLLIN, 0};
    const int n = poll(&p, 1, wait_ms);
    if (n > 0 || (n < 0 && errno != EINTR)) return true;
  }
}

// ---- Cache file ---------------------------------------------------------

// Writes a new cache beside the old one and puts it in place only when every
// line has reached the disk, so readers see the old cache or the whole new
// one, never a part. Until then the new file has no name, so a check killed
// during a rebuild leaves nothing behind; a cache that is not committed is
// removed when the writer's scope ends.
class CacheWriter {
 public:
  bool Open() {
    if (!m_file.Open(SZF_HOPLINE_IP_LIST, kHoplineCacheMode)) {
      char err[256];
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to open hop line cache file (%s)", ORVO_LOG_UNIT,
                   __LINE__, ErrText(errno, err, sizeof err));
      return false;
    }
    return true;
  }

  bool Write(const char* line) {
    const std::string text = std::string(line) + "\n";
    return m_file.Write(text.data(), text.size());
  }

  // Mode 0600, owner and group 1 (the owner is given when the file is
  // published). A failure is logged and writing goes on.
  void SetModeAndOwner() {
    if (fchmod(m_file.fd(), kHoplineCacheMode) != 0)
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to chmod for hop line ip list", ORVO_LOG_UNIT, __LINE__);
    m_file.SetOwner(kHoplineCacheOwner, kHoplineCacheGroup);
  }

  // Syncs the file, puts it in place over the cache and syncs the folder, so
  // that the new cache survives a power cut.
  bool Commit() {
    const bool published = m_file.Publish(orvo::PublishMode::kReplace);
    if (m_file.owner_failed())
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to chown for hop line ip list", ORVO_LOG_UNIT, __LINE__);
    return published;
  }

 private:
  orvo::PendingFile m_file;
};

// ---- Region list --------------------------------------------------------

// Reads a program's output line by line straight from its descriptor, never
// waiting past a deadline, whatever the program does (writes nothing, writes
// without end, stops in the middle of a line). A signal that interrupts a
// wait or a read neither ends the output early nor cuts a line short.
class OutputReader {
 public:
  enum Result { kLine, kEnd, kTimedOut };

  OutputReader(int fd, Clock::time_point deadline) : m_fd(fd), m_deadline(deadline) {}

  // The next line, with its line end (the last line may have none).
  Result Next(std::string* line) {
    for (;;) {
      const size_t nl = m_pending.find('\n', m_scanned);
      if (nl != std::string::npos) {
        line->assign(m_pending, 0, nl + 1);
        m_pending.erase(0, nl + 1);
        m_scanned = 0;
        return kLine;
      }
      m_scanned = m_pending.size();
      if (m_ended) {
        if (m_pending.empty()) return kEnd;
        line->swap(m_pending);
        m_pending.clear();
        m_scanned = 0;
        return kLine;
      }
      if (!Fill()) return kTimedOut;
    }
  }

 private:
  // Reads what the program has written; false when the deadline passed. The
  // end of the output, and a failed read, end the output.
  bool Fill() {
    char buf[4096];
    for (;;) {
      if (!WaitReadable(m_fd, m_deadline)) return false;
      const ssize_t n = read(m_fd, buf, sizeof buf);
      if (n > 0) {
        m_pending.append(buf, static_cast<size_t>(n));
        return true;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      m_ended = true;
      return true;
    }
  }

  const int m_fd;
  const Clock::time_point m_deadline;
  std::string m_pending;  // read, not yet handed out
  size_t m_scanned = 0;   // bytes of m_pending known to hold no line end
  bool m_ended = false;
};

// Reads the region names from the first "text =" line of the program's
// output: the text between its first two double quotes, split at commas.
int ParseRegionLine(OutputReader* out, SzListOwner& regions) {
  SzListOwner pieces(OLIBCSzListAlloc(kRegionListSlots));
  SzListOwner names(OLIBCSzListAlloc(kRegionListSlots));
  if (!pieces || !names) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d OOM parameters", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  std::string text;
  OutputReader::Result got;
  while ((got = out->Next(&text)) == OutputReader::kLine &&
         std::strstr(text.c_str(), "text =") == nullptr) {
  }
  if (got == OutputReader::kTimedOut) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d hop line region query timed out", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  if (got == OutputReader::kEnd) return 0;
  if (OLIBCStrSep(text.c_str(), "\"", InOut(pieces)) < 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to strsep", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  if (pieces->nItem < 2) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d line is not sufficient (%d)", ORVO_LOG_UNIT, __LINE__,
                 pieces->nItem);
    return -1;
  }
  const char* quoted = OLIBCSzListGet(pieces.get(), 1);
  if (quoted == nullptr) return -1;
  if (OLIBCStrSep(quoted, ",", InOut(names)) < 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to strsep", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  for (int i = 0; i < names->nItem; ++i) {
    if (OLIBCSzListPush(InOut(regions), names->pszItem[i]) < 0) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to OLIBCSzListPush()", ORVO_LOG_UNIT, __LINE__);
      return -1;
    }
  }
  return 0;
}

// Appends the relay service's region host names to `regions`, from a DNS
// query that must answer before `deadline`. Closing the pipe ends a query
// program that is still running.
int GetHoplineRegionList(SzListOwner& regions, Clock::time_point deadline) {
  FILE* out = OLIBCPopen(SZF_HOPLINE_NSLOOKUP, "r", "-q=TXT", ORVO_HOPLINE_REGION_HOST,
                         static_cast<char*>(nullptr));
  if (out == nullptr) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to popen nslookup", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  OutputReader reader(fileno(out), deadline);
  const int ret = ParseRegionLine(&reader, regions);
  OLIBCPclose(out);
  return ret;
}

// ---- Region host lookups ------------------------------------------------

// What a lookup child sends back: the lookup's result and its entries. It is
// smaller than PIPE_BUF, so one write sends it whole or not at all.
struct LookupReply {
  int count;
  ORVONetIPEntry addrs[kHoplineMaxAddrsPerHost];
};
static_assert(sizeof(LookupReply) <= PIPE_BUF, "a lookup reply fits one pipe write");

// The child's side of a lookup: looks the host up, sends the reply and ends.
// It dies with the process that started it, so a check killed during a
// lookup leaves nothing running.
[[noreturn]] void RunLookupChild(const char* host, int out, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  LookupReply reply{};
  reply.count = ORVONetLookupIP(host, reply.addrs, kHoplineMaxAddrsPerHost, 1);
  const ssize_t n = write(out, &reply, sizeof reply);
  _exit(n == static_cast<ssize_t>(sizeof reply) ? 0 : 1);
}

// Reads the whole reply before the deadline; false when time ran out or the
// child ended without sending it.
bool ReadReply(int fd, Clock::time_point deadline, LookupReply* reply) {
  char* const at = reinterpret_cast<char*>(reply);
  size_t done = 0;
  while (done < sizeof *reply) {
    if (!WaitReadable(fd, deadline)) return false;
    const ssize_t n = read(fd, at + done, sizeof *reply - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reaps a lookup child, killing it first when it still runs (its lookup ran
// out of time, or it has not yet ended after sending its reply).
void EndLookupChild(pid_t pid) {
  int status;
  pid_t r;
  while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r != 0) return;  // reaped, or no longer ours to reap
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Looks up a region host's addresses in a child process, so that a resolver
// that never answers holds the rebuild only until `deadline`: the system
// resolver's own time-outs are far longer and cannot be set per call. Fills
// addrs and returns how many (at most kHoplineMaxAddrsPerHost); 0 when the
// host has none, the lookup failed or its time ran out.
int LookupRegionHost(const char* host, ORVONetIPEntry* addrs, Clock::time_point deadline) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  orvo::UniqueFd from_child(fds[0]);
  orvo::UniqueFd to_parent(fds[1]);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    from_child.Reset();
    RunLookupChild(host, to_parent.get(), parent);
  }
  to_parent.Reset();
  LookupReply reply{};
  const bool got = pid > 0 && ReadReply(from_child.get(), deadline, &reply);
  from_child.Reset();
  if (pid > 0) EndLookupChild(pid);
  if (!got || reply.count <= 0) return 0;
  const int n = std::min(reply.count, kHoplineMaxAddrsPerHost);
  for (int i = 0; i < n; ++i) {
    addrs[i] = reply.addrs[i];
    addrs[i].szAddr[sizeof addrs[i].szAddr - 1] = '\0';
  }
  return n;
}

// Rebuilds the cache from the region list: the loopback address, then the
// addresses of every region host. 0 on success, -1 on failure (the old cache
// is then left as it was), also when the whole rebuild runs out of its time.
int RefreshHoplineIpList() {
  const Clock::time_point rebuild_end = Clock::now() + kHoplineRebuildBudget;
  CacheWriter cache;
  if (!cache.Open()) return -1;
  if (!cache.Write("127.0.0.1")) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to write hop line cache file", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  SzListOwner regions(OLIBCSzListAlloc(kRegionListSlots));
  if (!regions) {
    OLIBCErrSetEx(0x200, ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  if (GetHoplineRegionList(regions, std::min(Clock::now() + kHoplineRegionQueryBudget,
                                             rebuild_end)) == -1) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to get hop line region list", ORVO_LOG_UNIT, __LINE__);
    return -1;
  }
  for (int i = 0; i < regions->nItem; ++i) {
    ORVONetIPEntry addrs[kHoplineMaxAddrsPerHost];
    const int n = LookupRegionHost(
        regions->pszItem[i], addrs,
        std::min(Clock::now() + kHoplineRegionLookupBudget, rebuild_end));
    if (Clock::now() >= rebuild_end) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d hop line rebuild ran out of time", ORVO_LOG_UNIT, __LINE__);
      return -1;
    }
    for (int j = 0; j < n; ++j) {
      if (!cache.Write(addrs[j].szAddr)) {
        ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to write hop line cache file", ORVO_LOG_UNIT,
                     __LINE__);
        return -1;
      }
    }
  }
  cache.SetModeAndOwner();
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
  SzListOwner list(OLIBCSzListAlloc(kCacheListSlots));
  if (!list) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to allocate memory", ORVO_LOG_UNIT, __LINE__);
    return 0;
  }
  if (OLIBCFileReadLines(SZF_HOPLINE_IP_LIST, InOut(list)) < 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to get hop line ip list", ORVO_LOG_UNIT, __LINE__);
    return 0;
  }
  const char* server_name = getenv("SERVER_NAME");
  if (server_name == nullptr) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d fail to get SERVER_NAME enviroment", ORVO_LOG_UNIT, __LINE__);
    return 0;
  }
  for (int i = 0; i < list->nItem; ++i) {
    OLIBCStrTrimSpace(list->pszItem[i], 0);
    if (std::strcmp(list->pszItem[i], server_name) == 0) return 1;
  }
  return 0;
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
