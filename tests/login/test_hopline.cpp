// The relay-connection check, run for real inside private mount and network
// namespaces: the cache in /run, the unit link under /etc/systemd/system, a
// local DNS server (dnsmasq on loopback) answered through the real
// /usr/bin/nslookup and the system resolver.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hopline.h"
#include "login.h"
#include "orvo_host.h"
#include "deadline.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_2fa_hopline_util.h"

// Fault injection: the test's own definitions of a few host calls and of
// fchmod stand in front of the real ones (the library reaches them through
// the dynamic linker). Armed with a name and n, the n-th call of that function
// from then on fails once, as it would when memory runs out. fsync stands in
// front of the real one the same way, to record what the library syncs.
namespace {
const char* g_fail_name = nullptr;
int g_fail_countdown = 0;

bool FailNow(const char* name) {
  if (g_fail_name == nullptr || std::strcmp(name, g_fail_name) != 0) return false;
  if (--g_fail_countdown != 0) return false;
  g_fail_name = nullptr;
  return true;
}

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// While armed, every fsync call records what it synced.
struct Synced {
  dev_t dev;
  ino_t ino;
  bool folder;
};
std::vector<Synced>* g_synced = nullptr;
}  // namespace

extern "C" {
OLIBCSzList* OLIBCSzListAlloc(int initial) {
  static const auto real = Real<OLIBCSzList* (*)(int)>("OLIBCSzListAlloc");
  if (FailNow("OLIBCSzListAlloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(initial);
}
int OLIBCStrSep(const char* text, const char* separators, OLIBCSzList** list) {
  static const auto real =
      Real<int (*)(const char*, const char*, OLIBCSzList**)>("OLIBCStrSep");
  if (FailNow("OLIBCStrSep")) {
    errno = ENOMEM;
    return -1;
  }
  return real(text, separators, list);
}
int OLIBCSzListPush(OLIBCSzList** list, const char* text) {
  static const auto real = Real<int (*)(OLIBCSzList**, const char*)>("OLIBCSzListPush");
  if (FailNow("OLIBCSzListPush")) {
    errno = ENOMEM;
    return -1;
  }
  return real(list, text);
}
__attribute__((visibility("default"))) int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  struct stat st;
  if (g_synced != nullptr && fstat(fd, &st) == 0)
    g_synced->push_back({st.st_dev, st.st_ino, S_ISDIR(st.st_mode)});
  return real(fd);
}
__attribute__((visibility("default"))) int fchmod(int fd, mode_t mode) noexcept {
  static const auto real = Real<int (*)(int, mode_t)>("fchmod");
  if (FailNow("fchmod")) {
    errno = EPERM;
    return -1;
  }
  return real(fd, mode);
}
}  // extern "C"

namespace {

namespace fs = std::filesystem;
using orvo_test::InChild;
using orvo_test::ReadFile;
using orvo_test::SetIds;
using orvo_test::WriteFile;

const char kCache[] = SZF_HOPLINE_IP_LIST;
const char kUnitLink[] = "/etc/systemd/system/multi-user.target.wants/orvorelayd.service";
const char kDnsDir[] = "/var/tmp/hopline-dns";
const char kDnsAddr[] = "127.0.0.53";
// A name server that reads every query and never answers; the DNS server
// forwards the zone "slow.invalid" to it.
const char kSilentAddr[] = "127.0.0.2";
const char kSlowZone[] = "slow.invalid";
// What the tests' resolver set-up normally holds: short time-outs, so that a
// name the DNS server does not know costs little.
const std::string kResolvConf =
    std::string("nameserver ") + kDnsAddr + "\noptions timeout:1 attempts:1\n";
// How much longer than a time limit a test lets the check take: enough for
// a loaded machine running the sanitizer build.
constexpr std::chrono::seconds kLoadMargin{5};

// A time in whole milliseconds, so that failed comparisons read well.
long long Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
const char kFakeDir[] = "/var/tmp/hopline-fake";
const char* const kBuiltIn[] = {ORVO_HOPLINE_RELAY_ADDRESSES nullptr};

// Region hosts known to the DNS server, and their addresses.
const std::vector<std::string> kR1 = {"192.0.2.101", "192.0.2.102"};
std::vector<std::string> R3() {  // 17 addresses: one more than is taken
  std::vector<std::string> v;
  for (int i = 1; i <= 17; ++i) v.push_back("203.0.113." + std::to_string(i));
  return v;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> CacheLines() { return Lines(ReadFile(kCache)); }

std::vector<std::string> BuiltInCache() {
  std::vector<std::string> v{"127.0.0.1"};
  for (const char* const* p = kBuiltIn; *p != nullptr; ++p) v.push_back(*p);
  return v;
}

// Files in /run named after the cache, other than the cache itself (a
// left-over temporary file would show, hidden or not).
std::vector<std::string> OtherRunFiles() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/run")) {
    const std::string name = e.path().filename();
    const bool like_cache = name.rfind("hop_line", 0) == 0 || name.rfind(".hop_line", 0) == 0;
    if (like_cache && e.path() != kCache) out.push_back(name);
  }
  return out;
}

// Files in /run that process `pid` holds open and that have no name (a
// rebuild's new cache before it is put in place).
int UnnamedRunFilesOf(pid_t pid) {
  const std::string deleted = " (deleted)";
  int count = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(e.path(), link_ec);
    if (!link_ec && target.rfind("/run/", 0) == 0 && target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
      ++count;
  }
  return count;
}

// The local DNS server. Restarted for every TXT answer a test needs.
class Dns {
 public:
  // `txt`: what follows the name in dnsmasq's txt-record line; empty for no
  // TXT record.
  static void Start(const std::string& txt) {
    Stop();
    std::string hosts;
    for (const auto& a : kR1) hosts += a + " r1.hop.invalid\n";
    for (const auto& a : R3()) hosts += a + " r3.hop.invalid\n";
    ASSERT_TRUE(WriteFile(std::string(kDnsDir) + "/hosts", hosts));
    std::string conf = std::string("listen-address=") + kDnsAddr +
                       "\nbind-interfaces\nno-resolv\nno-hosts\nlocal=/invalid/\n"
                       "user=root\npid-file=\naddn-hosts=" + kDnsDir + "/hosts\n" +
                       "server=/" + kSlowZone + "/" + kSilentAddr + "\n";
    if (!txt.empty()) conf += std::string("txt-record=") + ORVO_HOPLINE_REGION_HOST + "," + txt + "\n";
    const std::string conf_path = std::string(kDnsDir) + "/dnsmasq.conf";
    ASSERT_TRUE(WriteFile(conf_path, conf));
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const std::string arg = "--conf-file=" + conf_path;
      execl("/usr/sbin/dnsmasq", "dnsmasq", "-k", arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    // Ready once it takes TCP connections on port 53.
    const bool up = orvo_test::WaitUntil(
        orvo_test::Deadline(orvo_test::kChildBudget), std::chrono::milliseconds(10), [] {
          const int s = socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in sa{};
          sa.sin_family = AF_INET;
          sa.sin_port = htons(53);
          inet_pton(AF_INET, kDnsAddr, &sa.sin_addr);
          const bool taken = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
          close(s);
          return taken;
        });
    ASSERT_TRUE(up) << "dnsmasq did not start";
  }
  static void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      orvo_test::WaitChild(pid_, nullptr);
      pid_ = 0;
    }
  }

 private:
  static pid_t pid_;
};
pid_t Dns::pid_ = 0;

// A name server that never answers: it takes every UDP query and TCP
// connection on port 53 of its address and drops them.
class SilentDns {
 public:
  static void Start() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    inet_pton(AF_INET, kSilentAddr, &sa.sin_addr);
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    ASSERT_GE(tcp, 0);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(tcp, 64), 0);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<pollfd> fds = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
      for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        char buf[4096];
        for (size_t i = 0; i < fds.size(); ++i) {
          if (fds[i].revents == 0) continue;
          if (fds[i].fd == tcp) {
            const int c = accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) fds.push_back({c, POLLIN, 0});
          } else if (recv(fds[i].fd, buf, sizeof buf, 0) == 0) {
            close(fds[i].fd);  // a closed connection
            fds[i].fd = -1;
          }
        }
      }
    }
    close(udp);
    close(tcp);
    ASSERT_GT(pid_, 0);
  }
  static void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      orvo_test::WaitChild(pid_, nullptr);
      pid_ = 0;
    }
  }

 private:
  static pid_t pid_;
};
pid_t SilentDns::pid_ = 0;

class HoplineEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(WriteFile("/etc/resolv.conf", kResolvConf));
    fs::create_directories(kDnsDir);
    SilentDns::Start();
  }
  void TearDown() override {
    Dns::Stop();
    SilentDns::Stop();
  }
};

class Hopline : public ::testing::Test {
 protected:
  void SetUp() override {
    unlink(kCache);
    for (const auto& f : OtherRunFiles()) orvo_test::RemoveTree("/run/" + f);
    EnableDaemon(true);
    setenv("SERVER_NAME", "198.51.100.99", 1);
    orvo_test::ClearSyslog();
  }
  void TearDown() override {
    unsetenv("SERVER_NAME");
    if (bound_) umount2("/usr/bin/nslookup", MNT_DETACH);
    bound_ = false;
    EXPECT_TRUE(WriteFile("/etc/resolv.conf", kResolvConf));
  }

  static void EnableDaemon(bool on) {
    unlink(kUnitLink);
    if (on) {
      fs::create_directories(fs::path(kUnitLink).parent_path());
      ASSERT_EQ(symlink("/lib/systemd/system/orvorelayd.service", kUnitLink), 0);
    }
  }

  // A cache with the given lines, its modification time `age` seconds ago.
  static void WriteCache(const std::string& text, long long age, int mode = 0600) {
    ASSERT_TRUE(WriteFile(kCache, text, mode));
    const timespec t[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, kCache, t, 0), 0);
  }

  // Puts a program of the test's own in place of /usr/bin/nslookup.
  void ReplaceNslookup(const std::string& script, int mode = 0755) {
    const std::string path = std::string(kFakeDir) + "/nslookup";
    ASSERT_TRUE(WriteFile(path, script, mode));
    ASSERT_EQ(mount(path.c_str(), "/usr/bin/nslookup", nullptr, MS_BIND, nullptr), 0);
    bound_ = true;
  }

  // Runs the check in a child, so that a check that overruns `budget` is
  // ended there, and gives back its result and log messages as
  // "result|message|...", and in *took the time it took.
  static std::string TimedCheck(orvo_test::SteadyClock::duration budget,
                                orvo_test::SteadyClock::duration* took) {
    const auto start = orvo_test::SteadyClock::now();
    const std::string got = InChild(
        [] {
          orvo_test::ClearSyslog();
          std::string out = std::to_string(isConnectionFromRelayServer());
          for (const auto& l : LogTexts()) out += "|" + l;
          return out;
        },
        budget);
    *took = orvo_test::SteadyClock::now() - start;
    return got;
  }

  // After a rebuild that failed for want of time, the cache written in its
  // place serves the next check as it is, without a new wait.
  static void ExpectNextCheckUsesTheCache() {
    struct stat before, after;
    ASSERT_EQ(stat(kCache, &before), 0);
    setenv("SERVER_NAME", kBuiltIn[0], 1);
    const auto start = orvo_test::SteadyClock::now();
    EXPECT_EQ(isConnectionFromRelayServer(), 1);
    EXPECT_LT(Ms(orvo_test::SteadyClock::now() - start), Ms(kHoplineRegionLookupBudget));
    ASSERT_EQ(stat(kCache, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtime, after.st_mtime);
  }

  static std::vector<std::string> LogTexts() {
    std::vector<std::string> out;
    for (const auto& l : orvo_test::SyslogLines()) {
      EXPECT_EQ(l.priority, LOG_ERR) << l.text;
      out.push_back(l.text.substr(l.text.find(' ') + 1));  // without "hopline:N "
      EXPECT_EQ(l.text.rfind("hopline:", 0), 0u) << l.text;
    }
    return out;
  }

  bool bound_ = false;
};

TEST_F(Hopline, DaemonNotEnabledTouchesNothing) {
  EnableDaemon(false);
  setenv("SERVER_NAME", "127.0.0.1", 1);
  EXPECT_EQ(isConnectionFromRelayServer(), 0);
  EXPECT_FALSE(fs::exists(kCache));
  WriteCache("127.0.0.1\n", 100000, 0644);
  struct stat before, after;
  ASSERT_EQ(stat(kCache, &before), 0);
  EXPECT_EQ(isConnectionFromRelayServer(), 0);
  ASSERT_EQ(stat(kCache, &after), 0);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadFile(kCache), "127.0.0.1\n");
  EXPECT_TRUE(orvo_test::SyslogLines().empty());
}

TEST_F(Hopline, CacheAge) {
  Dns::Start("\"r1.hop.invalid\"");
  struct Case {
    long long age;
    bool fresh;
  } cases[] = {{86400, true}, {86401, false}, {-3600, true}, {0, true}, {10 * 86400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    // The boundary cases hold only when the clock does not tick between
    // setting the time and the check; try again when it did, up to a
    // deadline (a loaded machine can make several tries straddle a tick).
    bool checked = false;
    for (const orvo_test::Deadline deadline(orvo_test::kChildBudget); !deadline.Passed();) {
      const time_t t0 = time(nullptr);
      WriteCache("127.0.0.1\n198.51.100.99\n", c.age);
      const int r = isConnectionFromRelayServer();
      if (time(nullptr) != t0) continue;
      checked = true;
      if (c.fresh) {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(ReadFile(kCache), "127.0.0.1\n198.51.100.99\n");
      } else {
        EXPECT_EQ(r, 0);
        std::vector<std::string> got = CacheLines();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], "127.0.0.1");
        std::sort(got.begin() + 1, got.end());
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), kR1);
      }
      break;
    }
    EXPECT_TRUE(checked) << "the clock ticked during every try";
  }
}

// The region list comes from a real TXT answer through nslookup.
TEST_F(Hopline, RefreshFromDns) {
  Dns::Start("\"r1.hop.invalid,r2.hop.invalid,r3.hop.invalid\"");
  setenv("SERVER_NAME", "203.0.113.5", 1);
  EXPECT_EQ(isConnectionFromRelayServer(), 1);
  const auto lines = CacheLines();
  ASSERT_EQ(lines.size(), 19u);  // loopback, 2 for r1, none for r2, 16 for r3
  EXPECT_EQ(lines[0], "127.0.0.1");
  std::vector<std::string> r1(lines.begin() + 1, lines.begin() + 3);
  std::sort(r1.begin(), r1.end());
  EXPECT_EQ(r1, kR1);
  const auto r3 = R3();
  const std::set<std::string> r3_all(r3.begin(), r3.end());
  const std::set<std::string> r3_got(lines.begin() + 3, lines.end());
  EXPECT_EQ(r3_got.size(), 16u);
  EXPECT_TRUE(std::includes(r3_all.begin(), r3_all.end(), r3_got.begin(), r3_got.end()));
  struct stat st;
  ASSERT_EQ(stat(kCache, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_gid, 1u);
  EXPECT_TRUE(OtherRunFiles().empty());
  EXPECT_TRUE(orvo_test::SyslogLines().empty());
}

TEST_F(Hopline, TxtAnswers) {
  struct Case {
    const char* txt;  // dnsmasq's form; empty: no TXT record
    std::vector<std::vector<std::string>> groups;  // addresses per region, in order
  } cases[] = {
      {"", {}},
      {"\"r2.hop.invalid\"", {}},
      {"\"r1.hop.invalid\"", {kR1}},
      {"\"r2.hop.invalid,r1.hop.invalid\"", {kR1}},
      {"\"r1.hop.invalid,,r1.hop.invalid\"", {kR1, kR1}},  // repeats are kept
      {"\" r1.hop.invalid\"", {}},  // pieces are not trimmed
      {"\"r1.hop.invalid\",\"r3.hop.invalid\"", {kR1}},  // the first string only
      {"\"\"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.txt);
    unlink(kCache);
    orvo_test::ClearSyslog();
    Dns::Start(c.txt);
    EXPECT_EQ(isConnectionFromRelayServer(), 0);
    const auto lines = CacheLines();
    size_t want = 1;
    for (const auto& g : c.groups) want += g.size();
    ASSERT_EQ(lines.size(), want);
    EXPECT_EQ(lines[0], "127.0.0.1");
    size_t at = 1;
    for (const auto& g : c.groups) {
      std::vector<std::string> got(lines.begin() + at, lines.begin() + at + g.size());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, g);
      at += g.size();
    }
    EXPECT_TRUE(orvo_test::SyslogLines().empty());
  }
}

// Program outputs that a DNS answer does not give, from a stand-in program.
TEST_F(Hopline, ProgramOutputs) {
  Dns::Start("");
  struct Case {
    const char* what;
    const char* output;
    size_t lines;  // of the cache; 26 is the built-in list
    std::vector<std::string> log;
  } cases[] = {
      {"no output", "", 1, {}},
      {"no text line", "Server:\\t\\t127.0.0.53\\n** server cannot find x: NXDOMAIN\\n", 1, {}},
      {"no quote", "x\\ttext = r1.hop.invalid\\n", 26,
       {"line is not sufficient (1)", "fail to get hop line region list"}},
      {"later text lines unread", "a text = \"r1.hop.invalid\"\\nb text = \"r3.hop.invalid\"\\n",
       3, {}},
      {"no line end", "text = \"r1.hop.invalid\"", 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(kCache);
    orvo_test::ClearSyslog();
    if (bound_) umount2("/usr/bin/nslookup", MNT_DETACH);
    ReplaceNslookup(std::string("#!/bin/sh\nprintf '") + c.output + "'\n");
    EXPECT_EQ(isConnectionFromRelayServer(), 0);
    EXPECT_EQ(LogTexts(), c.log);
    const auto lines = CacheLines();
    if (c.lines == 26) {
      EXPECT_EQ(lines, BuiltInCache());
    } else {
      ASSERT_EQ(lines.size(), c.lines);
      EXPECT_EQ(lines[0], "127.0.0.1");
    }
  }
}

// A signal that interrupts the read of the program's output (a handler
// installed without SA_RESTART) neither ends the output early nor cuts a line.
TEST_F(Hopline, SignalDuringProgramOutput) {
  Dns::Start("");
  struct sigaction sa {}, old {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  struct Case {
    const char* what;
    const char* script;
  } cases[] = {
      {"before the line", "sleep 0.4\necho 'text = \"r1.hop.invalid,r1.hop.invalid\"'\n"},
      {"within the line", "printf 'text = \"r1.hop.inv'\nsleep 0.4\necho 'alid,r1.hop.invalid\"'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(kCache);
    if (bound_) umount2("/usr/bin/nslookup", MNT_DETACH);
    ReplaceNslookup(std::string("#!/bin/sh\n") + c.script);
    const itimerval t{{0, 0}, {0, 150000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &t, nullptr), 0);
    EXPECT_EQ(isConnectionFromRelayServer(), 0);
    const auto lines = CacheLines();
    ASSERT_EQ(lines.size(), 5u);  // loopback, then r1's two addresses twice
    EXPECT_EQ(lines[0], "127.0.0.1");
  }
  sigaction(SIGALRM, &old, nullptr);
}

TEST_F(Hopline, RunsNslookupWithTheRegionHostOnly) {
  ReplaceNslookup(std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > ") + kFakeDir + "/args\n");
  EXPECT_EQ(isConnectionFromRelayServer(), 0);
  EXPECT_EQ(ReadFile(std::string(kFakeDir) + "/args"),
            std::string("-q=TXT\n") + ORVO_HOPLINE_REGION_HOST + "\n");
}

TEST_F(Hopline, BuiltInListWhenNslookupCannotRun) {
  ReplaceNslookup("#!/bin/sh\necho 'text = \"r1.hop.invalid\"'\n", 0644);  // not executable
  setenv("SERVER_NAME", kBuiltIn[24], 1);
  EXPECT_EQ(isConnectionFromRelayServer(), 1);
  EXPECT_EQ(CacheLines(), BuiltInCache());
  EXPECT_EQ(CacheLines().size(), 26u);
  struct stat st;
  ASSERT_EQ(stat(kCache, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_gid, 1u);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"fail to popen nslookup",
                                                  "fail to get hop line region list"}));
  EXPECT_TRUE(OtherRunFiles().empty());
}

TEST_F(Hopline, ServerNames) {
  struct Case {
    const char* name;  // null: not set
    int result;
  } cases[] = {
      {"127.0.0.1", 1},     {"192.0.2.50", 1},     {"198.51.100.7", 1},
      {"203.0.113.77", 1},  {" 192.0.2.50", 0},    {"192.0.2.50 ", 0},
      {"192.0.2.5", 0},     {"192.0.2.500", 0},    {"", 0},
      {"localhost", 0},     {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(unset)");
    // White space around the cached addresses does not matter.
    WriteCache("127.0.0.1\n  192.0.2.50 \t\n198.51.100.7\r\n\t203.0.113.77", 60);
    orvo_test::ClearSyslog();
    if (c.name != nullptr) {
      setenv("SERVER_NAME", c.name, 1);
    } else {
      unsetenv("SERVER_NAME");
    }
    EXPECT_EQ(isConnectionFromRelayServer(), c.result);
    EXPECT_EQ(geteuid(), 0u);
    if (c.name == nullptr) {
      EXPECT_EQ(LogTexts(), std::vector<std::string>{"fail to get SERVER_NAME enviroment"});
    } else {
      EXPECT_TRUE(orvo_test::SyslogLines().empty());
    }
  }
}

// A cache longer than the room its list starts with: the list grows while
// it is read, and the last address still counts.
TEST_F(Hopline, LongCacheIsReadWhole) {
  std::string text = "127.0.0.1\n";
  std::string last;
  for (int i = 0; i < 700; ++i) {
    last = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    text += last + "\n";
  }
  WriteCache(text, 60);
  setenv("SERVER_NAME", last.c_str(), 1);
  EXPECT_EQ(isConnectionFromRelayServer(), 1);
  EXPECT_TRUE(orvo_test::SyslogLines().empty());
}

TEST_F(Hopline, StaleCacheIsRebuiltBeforeServerNameIsRead) {
  Dns::Start("\"r1.hop.invalid\"");
  unsetenv("SERVER_NAME");
  WriteCache("127.0.0.1\n198.51.100.99\n", 90000);
  EXPECT_EQ(isConnectionFromRelayServer(), 0);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"fail to get SERVER_NAME enviroment"});
  EXPECT_EQ(CacheLines().size(), 3u);
}

TEST_F(Hopline, UnreadableCache) {
  // A folder where the cache should be: it exists, is "fresh", and cannot be
  // read as lines.
  ASSERT_EQ(mkdir(kCache, 0755), 0);
  EXPECT_EQ(isConnectionFromRelayServer(), 0);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"fail to get hop line ip list"});
  rmdir(kCache);
}

// A failed write never leaves a half-written cache: the old one stays and no
// temporary file is left behind.
TEST_F(Hopline, WriteFailureKeepsTheOldCache) {
  ReplaceNslookup("#!/bin/sh\necho 'x text = \"r1.hop.invalid\"'\n");
  Dns::Start("");
  ASSERT_TRUE(orvo_test::MountTmpfs("/run", "size=64k,mode=0755"));
  WriteCache("127.0.0.1\n198.51.100.99\n", 90000);
  // Fill the file system.
  {
    FILE* f = std::fopen("/run/filler", "w");
    ASSERT_NE(f, nullptr);
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  struct stat before;
  ASSERT_EQ(stat(kCache, &before), 0);
  EXPECT_EQ(isConnectionFromRelayServer(), 0);
  EXPECT_EQ(ReadFile(kCache), "127.0.0.1\n198.51.100.99\n");
  struct stat after;
  ASSERT_EQ(stat(kCache, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
  EXPECT_TRUE(OtherRunFiles().empty());
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"fail to write hop line cache file",
                                                  "fail to write hop line default cache file",
                                                  "fail to create default hop line ip list"}));
  orvo_test::Unmount("/run");
}

// The new cache reaches the disk before it is put in place, and its folder
// after that, so that a power cut leaves the old cache or the whole new one
// under the cache's name: for a cache rebuilt from the region list and for
// the built-in list.
TEST_F(Hopline, PublishedCacheSurvivesAPowerCut) {
  Dns::Start("\"r1.hop.invalid\"");
  struct Case {
    const char* what;
    bool nslookup_runs;
    size_t lines;
  } cases[] = {{"rebuilt from the region list", true, 3}, {"the built-in list", false, 26}};
  struct stat run;
  ASSERT_EQ(stat("/run", &run), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(kCache);
    if (!c.nslookup_runs) ReplaceNslookup("#!/bin/sh\n", 0644);  // not executable
    std::vector<Synced> synced;
    g_synced = &synced;
    isConnectionFromRelayServer();
    g_synced = nullptr;
    EXPECT_EQ(CacheLines().size(), c.lines);
    struct stat cache;
    ASSERT_EQ(stat(kCache, &cache), 0);
    const auto cache_synced =
        std::find_if(synced.begin(), synced.end(), [&](const Synced& s) {
          return !s.folder && s.dev == cache.st_dev && s.ino == cache.st_ino;
        });
    ASSERT_NE(cache_synced, synced.end()) << "the new cache was not synced";
    EXPECT_TRUE(std::any_of(cache_synced + 1, synced.end(), [&](const Synced& s) {
      return s.folder && s.dev == run.st_dev && s.ino == run.st_ino;
    })) << "/run was not synced after the new cache";
  }
}

// Steps that fail only when memory runs out (or the file system refuses the
// mode), each made to fail once: the messages, in order, what the cache then
// holds and the answer for SERVER_NAME "127.0.0.1" (1 whenever the cache can
// be read).
TEST_F(Hopline, FailedSteps) {
  Dns::Start("\"r1.hop.invalid\"");
  setenv("SERVER_NAME", "127.0.0.1", 1);
  struct Case {
    const char* fail;
    int nth;
    int result;
    std::vector<std::string> log;
    bool built_in;  // else the cache rebuilt from the region list
  } cases[] = {
      // The region list itself: recorded in the error register, not logged.
      {"OLIBCSzListAlloc", 1, 1, {}, true},
      {"OLIBCSzListAlloc", 2, 1, {"OOM parameters", "fail to get hop line region list"}, true},
      {"OLIBCSzListAlloc", 3, 1, {"OOM parameters", "fail to get hop line region list"}, true},
      {"OLIBCSzListAlloc", 4, 0, {"fail to allocate memory"}, false},
      {"OLIBCStrSep", 1, 1, {"fail to strsep", "fail to get hop line region list"}, true},
      {"OLIBCStrSep", 2, 1, {"fail to strsep", "fail to get hop line region list"}, true},
      {"OLIBCSzListPush", 1, 1,
       {"fail to OLIBCSzListPush()", "fail to get hop line region list"}, true},
      {"fchmod", 1, 1, {"fail to chmod for hop line ip list"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fail) + " #" + std::to_string(c.nth));
    unlink(kCache);
    OLIBCErrSetEx(0, nullptr, 0);
    orvo_test::ClearSyslog();
    g_fail_name = c.fail;
    g_fail_countdown = c.nth;
    EXPECT_EQ(isConnectionFromRelayServer(), c.result);
    EXPECT_EQ(g_fail_name, nullptr) << "the call was not made that often";
    g_fail_name = nullptr;
    EXPECT_EQ(LogTexts(), c.log);
    const char* unit = nullptr;
    int line = 0;
    const bool recorded = c.nth == 1 && std::strcmp(c.fail, "OLIBCSzListAlloc") == 0;
    EXPECT_EQ(OLIBCErrGet(&unit, &line), recorded ? 0x200 : 0);
    if (recorded) {
      EXPECT_STREQ(unit, "hopline");
      EXPECT_GT(line, 0);
    }
    const auto lines = CacheLines();
    if (c.built_in) {
      EXPECT_EQ(lines, BuiltInCache());
    } else {
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0], "127.0.0.1");
    }
    struct stat st;
    ASSERT_EQ(stat(kCache, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 1u);
    EXPECT_TRUE(OtherRunFiles().empty());
  }
}

// Root without the right to give files away: the owner cannot be set, which
// is logged, and the cache is written all the same.
TEST_F(Hopline, OwnerCannotBeSet) {
  Dns::Start("\"r1.hop.invalid\"");
  const std::string got = InChild([] {
    if (!orvo_test::DropCapabilities({CAP_CHOWN})) return std::string("capset failed");
    orvo_test::ClearSyslog();
    std::string out = std::to_string(isConnectionFromRelayServer());
    for (const auto& l : LogTexts()) out += "|" + l;
    return out;
  });
  EXPECT_EQ(got, "0|fail to chown for hop line ip list");
  EXPECT_EQ(CacheLines().size(), 3u);
  struct stat st;
  ASSERT_EQ(stat(kCache, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(OtherRunFiles().empty());
}

// A root caller without the capabilities that let it link a file it does
// not own (CAP_FOWNER, and read-write access through CAP_DAC_OVERRIDE) still
// publishes the cache: the file changes hands only once it has a name. (Such
// a caller cannot read the published cache, 0600 and owned by uid 1, but it
// no longer rebuilds it on every check.)
TEST_F(Hopline, CacheIsPublishedByRootWithoutOverrides) {
  Dns::Start("\"r1.hop.invalid\"");
  const std::string got = InChild([] {
    if (!orvo_test::DropCapabilities({CAP_FOWNER, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}))
      return std::string("capset failed");
    orvo_test::ClearSyslog();
    std::string out = std::to_string(isConnectionFromRelayServer());
    for (const auto& l : LogTexts()) out += "|" + l;
    return out;
  });
  EXPECT_EQ(got, "0|fail to get hop line ip list");
  EXPECT_EQ(CacheLines().size(), 3u);
  struct stat st;
  ASSERT_EQ(stat(kCache, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_gid, 1u);
  EXPECT_TRUE(OtherRunFiles().empty());
}

TEST_F(Hopline, CallersIds) {
  Dns::Start("\"r1.hop.invalid\"");
  const uid_t u = 4301;
  struct Case {
    const char* who;
    uid_t r, e, s;
    bool stale;
    int result;
    std::vector<std::string> log;
    bool rebuilt;
  } cases[] = {
      {"root, stale cache", 0, 0, 0, true, 0, {}, true},
      {"root real and saved, stale cache", 0, u, 0, true, 0, {}, true},
      {"root real and saved, fresh cache", 0, u, 0, false, 1, {}, false},
      // No way to uid 0: the check goes on under the caller's own uid.
      {"neither, fresh cache", u, u, u, false, 1, {}, false},
      {"neither, stale cache", u, u, u, true, 0,
       {"fail to open hop line cache file (Permission denied)",
        "fail to open hop line cache file (Permission denied)",
        "fail to create default hop line ip list"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    WriteCache("127.0.0.1\n198.51.100.99\n", c.stale ? 90000 : 10, 0644);
    const std::string got = InChild([&] {
      if (!SetIds(c.r, c.e, c.s, c.r, c.e, c.s)) return std::string("setids failed");
      const std::string before = orvo_test::Ids();
      orvo_test::ClearSyslog();
      std::string out = std::to_string(isConnectionFromRelayServer()) + "|";
      out += orvo_test::Ids() == before ? "ids kept" : "ids changed to " + orvo_test::Ids();
      for (const auto& l : LogTexts()) out += "|" + l;
      return out;
    });
    std::string want = std::to_string(c.result) + "|ids kept";
    for (const auto& l : c.log) want += "|" + l;
    EXPECT_EQ(got, want);
    const auto lines = CacheLines();
    if (c.rebuilt) {
      EXPECT_EQ(lines.size(), 3u);
      struct stat st;
      ASSERT_EQ(stat(kCache, &st), 0);
      EXPECT_EQ(st.st_uid, 1u);
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{"127.0.0.1", "198.51.100.99"}));
    }
  }
}

// ---- Time limits ---------------------------------------------------------

// The glibc resolver's own time-outs (5 s a try, two tries): far longer than
// the check's limits.
const std::string kSlowResolvConf = std::string("nameserver ") + kDnsAddr + "\n";

// A resolver that never answers holds the check only for the region query's
// time limit (nslookup alone waits about 15 s); the built-in list is then
// the cache, and the next check uses it instead of waiting again.
TEST_F(Hopline, SilentResolverBoundsTheQuery) {
  ASSERT_TRUE(WriteFile("/etc/resolv.conf", std::string("nameserver ") + kSilentAddr + "\n"));
  const auto limit =
      kHoplineRegionQueryBudget + std::chrono::milliseconds(OLIBC_PCLOSE_GRACE_MS);
  orvo_test::SteadyClock::duration took{};
  EXPECT_EQ(TimedCheck(limit + kLoadMargin, &took),
            "0|hop line region query timed out|fail to get hop line region list");
  EXPECT_GE(Ms(took), Ms(kHoplineRegionQueryBudget));
  EXPECT_LT(Ms(took), Ms(limit + kLoadMargin));
  EXPECT_EQ(CacheLines(), BuiltInCache());
  EXPECT_TRUE(OtherRunFiles().empty());
  ExpectNextCheckUsesTheCache();
}

// Query programs that outlive the query's time limit, each in its own way:
// the check returns in time, the program has been killed and reaped, and the
// built-in list is the cache.
TEST_F(Hopline, QueryProgramThatOutlivesItsTime) {
  const std::string pid_file = std::string(kFakeDir) + "/query.pid";
  struct Case {
    const char* what;
    const char* script;  // after the line that records the program's pid
  } cases[] = {
      {"writes nothing", "exec sleep 60\n"},
      {"writes without end", "exec yes 'Server: 127.0.0.53'\n"},
      {"stops within a line", "printf 'x\\ttext = \"r1.hop.inv'\nexec sleep 60\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(kCache);
    unlink(pid_file.c_str());
    if (bound_) umount2("/usr/bin/nslookup", MNT_DETACH);
    ReplaceNslookup("#!/bin/sh\necho $$ > " + pid_file + "\n" + c.script);
    const auto limit =
        kHoplineRegionQueryBudget + std::chrono::milliseconds(OLIBC_PCLOSE_GRACE_MS);
    const auto start = orvo_test::SteadyClock::now();
    const std::string got = InChild(
        [&] {
          orvo_test::ClearSyslog();
          std::string out = std::to_string(isConnectionFromRelayServer());
          const pid_t program = std::atoi(ReadFile(pid_file).c_str());
          // The program was this process's child: once reaped it is gone.
          out += program > 0 && kill(program, 0) != 0 && errno == ESRCH ? "|ended" : "|left";
          for (const auto& l : LogTexts()) out += "|" + l;
          return out;
        },
        limit + kLoadMargin);
    EXPECT_LT(Ms(orvo_test::SteadyClock::now() - start), Ms(limit + kLoadMargin));
    EXPECT_EQ(got, "0|ended|hop line region query timed out|fail to get hop line region list");
    EXPECT_EQ(CacheLines(), BuiltInCache());
  }
}

// Region hosts whose name server never answers: each lookup ends at its own
// time limit and adds nothing, and the hosts after them are still looked up.
TEST_F(Hopline, SlowRegionLookupsAddNothing) {
  ASSERT_TRUE(WriteFile("/etc/resolv.conf", kSlowResolvConf));
  Dns::Start(std::string("\"r1.hop.invalid,a.") + kSlowZone + ",b." + kSlowZone +
             ",r1.hop.invalid\"");
  const auto limit = 2 * kHoplineRegionLookupBudget;
  orvo_test::SteadyClock::duration took{};
  EXPECT_EQ(TimedCheck(limit + kLoadMargin, &took), "0");
  EXPECT_GE(Ms(took), Ms(limit));
  EXPECT_LT(Ms(took), Ms(limit + kLoadMargin));
  std::vector<std::string> lines = CacheLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "127.0.0.1");
  std::sort(lines.begin() + 1, lines.begin() + 3);
  std::sort(lines.begin() + 3, lines.end());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 3), kR1);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), kR1);
  EXPECT_TRUE(OtherRunFiles().empty());
}

// More slow region hosts than the whole rebuild's time allows: the rebuild
// fails at its limit and the built-in list is the cache, which the next
// check uses instead of waiting again.
TEST_F(Hopline, RebuildThatRunsOutOfTime) {
  ASSERT_TRUE(WriteFile("/etc/resolv.conf", kSlowResolvConf));
  std::string names;
  for (int i = 10; i < 22; ++i) names += "s" + std::to_string(i) + "." + kSlowZone + ",";
  Dns::Start("\"" + names + "r1.hop.invalid\"");
  orvo_test::SteadyClock::duration took{};
  EXPECT_EQ(TimedCheck(kHoplineRebuildBudget + kLoadMargin, &took),
            "0|hop line rebuild ran out of time");
  EXPECT_GE(Ms(took), Ms(kHoplineRebuildBudget));
  EXPECT_LT(Ms(took), Ms(kHoplineRebuildBudget + kLoadMargin));
  EXPECT_EQ(CacheLines(), BuiltInCache());
  EXPECT_TRUE(OtherRunFiles().empty());
  ExpectNextCheckUsesTheCache();
}

// ---- Temporaries of killed and concurrent rebuilds -------------------------

// Checks killed during a rebuild (as a web server's request time-out kills
// them) leave at most one temporary file in /run between them: a rebuild's
// new cache has no name until it is put in place.
TEST_F(Hopline, KilledRebuildsLeaveAtMostOneTemporary) {
  const std::string pid_file = std::string(kFakeDir) + "/query.pid";
  ReplaceNslookup("#!/bin/sh\necho $$ > " + pid_file + "\nexec sleep 60\n");
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    unlink(pid_file.c_str());
    const pid_t check = fork();
    ASSERT_GE(check, 0);
    if (check == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      isConnectionFromRelayServer();
      _exit(0);
    }
    // The query program runs: the rebuild's new cache is open.
    pid_t program = 0;
    const bool started = orvo_test::WaitUntil(
        orvo_test::Deadline(orvo_test::kChildBudget), std::chrono::milliseconds(10), [&] {
          const std::string text = ReadFile(pid_file);
          if (text.empty() || text.back() != '\n') return false;
          program = std::atoi(text.c_str());
          return program > 0;
        });
    kill(check, SIGTERM);
    int status = 0;
    EXPECT_TRUE(orvo_test::WaitChild(check, &status));
    if (program > 0) kill(program, SIGKILL);
    ASSERT_TRUE(started) << "the query program did not start";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const auto left = OtherRunFiles();
    EXPECT_LE(left.size(), 1u) << left.size() << " temporaries, the first " << left[0];
  }
  // A rebuild that runs to its end leaves none.
  umount2("/usr/bin/nslookup", MNT_DETACH);
  bound_ = false;
  Dns::Start("\"r1.hop.invalid\"");
  EXPECT_EQ(isConnectionFromRelayServer(), 0);
  EXPECT_EQ(CacheLines().size(), 3u);
  EXPECT_TRUE(OtherRunFiles().empty());
}

// A rebuild in another process keeps its new cache while a second check
// rebuilds beside it, and then puts its own cache in place.
TEST_F(Hopline, ConcurrentRebuildKeepsItsTemporary) {
  Dns::Start("");
  const std::string dir = kFakeDir;
  // The first run waits for "go" (the first check's rebuild); later runs
  // answer at once.
  unlink((dir + "/first").c_str());
  rmdir((dir + "/first").c_str());
  unlink((dir + "/go").c_str());
  unlink((dir + "/query.pid").c_str());
  ReplaceNslookup("#!/bin/sh\nif mkdir " + dir + "/first 2>/dev/null; then\n  echo $$ > " + dir +
                  "/query.pid\n  while [ ! -e " + dir +
                  "/go ]; do sleep 0.02; done\n"
                  "  echo 'text = \"r1.hop.invalid,r1.hop.invalid\"'\nelse\n"
                  "  echo 'text = \"r1.hop.invalid\"'\nfi\n");
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    orvo_test::ClearSyslog();
    const int r = isConnectionFromRelayServer();
    _exit(r == 0 && orvo_test::SyslogLines().empty() ? 0 : 1);
  }
  const bool started = orvo_test::WaitUntil(
      orvo_test::Deadline(orvo_test::kChildBudget), std::chrono::milliseconds(10),
      [&] { return !ReadFile(dir + "/query.pid").empty(); });
  EXPECT_TRUE(started);
  // The second check rebuilds while the first one's new cache is open; that
  // file has no name, so nothing but the cache shows in /run.
  EXPECT_EQ(isConnectionFromRelayServer(), 0);
  EXPECT_EQ(CacheLines().size(), 3u);
  EXPECT_EQ(UnnamedRunFilesOf(first), 1);
  EXPECT_TRUE(OtherRunFiles().empty());
  ASSERT_TRUE(WriteFile(dir + "/go", ""));
  int status = -1;
  EXPECT_TRUE(orvo_test::WaitChild(first, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(CacheLines().size(), 5u);  // the first check's: r1 twice
  EXPECT_TRUE(OtherRunFiles().empty());
}

// A private network namespace with its own loopback keeps the test's DNS
// server away from the host's.
void EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET)");
    std::exit(2);
  }
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) std::exit(2);
  ifr.ifr_flags |= IFF_UP;
  if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) std::exit(2);
  close(s);
}

}  // namespace

int main(int argc, char** argv) {
  orvo_test::EnterPrivateRoot();
  EnterPrivateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new HoplineEnv);
  return RUN_ALL_TESTS();
}
