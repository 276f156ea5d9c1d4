// The relay-connection check on arbitrary inputs, inside private mount and
// network namespaces (so it must run as root). Each input is split into
//   byte 0        flags: bits 0-1 == 3 stale cache (bit 2: no cache file at
//                 all), otherwise fresh with an age picked by bits 4-5;
//                 bit 3 leaves SERVER_NAME unset; bit 6 runs the check with
//                 effective uid 4301 (real and saved uid stay 0)
//   bytes 1-2     length of the cache's content (little-endian, clamped)
//   bytes 3-4     length of the region lookup program's output (clamped)
//   then          the cache's content, the program's output, and the rest as
//                 SERVER_NAME (up to a NUL byte).
// The program at /usr/bin/nslookup is replaced by a script that prints the
// output part; host names resolve through /etc/hosts only. The check must
// answer 0 or 1 as a plain reading of the cache says, put the effective uid
// back, leave a fresh cache alone, and rebuild a stale one as a regular file
// of mode 0600, owner 1:1, "127.0.0.1" first, holding exactly the addresses
// of the region names that the program's output gives (or the built-in list
// when that output cannot be read as a region list).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "hopline.h"
#include "login.h"
#include "orvo_host.h"
#include "private_ns.h"

#include "fuzz_util.h"

namespace {

namespace fs = std::filesystem;

const char kCache[] = SZF_HOPLINE_IP_LIST;
const char kOutput[] = "/run/fuzz-nslookup.out";
const char kUnitLink[] = "/etc/systemd/system/multi-user.target.wants/orvorelayd.service";
const char* const kBuiltIn[] = {"127.0.0.1", ORVO_HOPLINE_RELAY_ADDRESSES nullptr};
constexpr uid_t kOtherUid = 4301;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "relay check failed: %s\n", what);
    std::abort();
  }
}

std::string CText(const std::string& s) { return s.substr(0, s.find('\0')); }

// Lines as the program's output is read: each keeps its "\n"; a last line
// without one counts.
std::vector<std::string> LinesWithEnds(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Pieces between separators; adjacent separators give empty pieces, an
// empty text none.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t at = 0;
  for (;;) {
    const size_t p = text.find(sep, at);
    if (p == std::string::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, p - at));
    at = p + 1;
  }
}

// Whether the cache, read line by line and trimmed, names the server.
int Matches(const std::string& cache, const char* server_name) {
  if (server_name == nullptr) return 0;
  for (const std::string& line : LinesWithEnds(cache)) {
    std::string entry = line;
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    if (fuzz_util::Trim(CText(entry)) == server_name) return 1;
  }
  return 0;
}

// The cache a rebuild writes for this program output: the region names are
// the text between the first two double quotes of the first line holding
// "text =", split at commas; a line with no double quote gives the built-in
// list. A line is a text: a NUL byte in it ends it.
std::string ExpectedRebuild(const std::string& output) {
  std::string cache = "127.0.0.1\n";
  for (const std::string& raw : LinesWithEnds(output)) {
    const std::string line = CText(raw);
    if (line.find("text =") == std::string::npos) continue;
    const std::vector<std::string> pieces = Split(line, '"');
    if (pieces.size() < 2) {
      std::string builtin;
      for (const char* const* p = kBuiltIn; *p != nullptr; ++p) builtin += std::string(*p) + "\n";
      return builtin;
    }
    for (const std::string& region : Split(pieces[1], ',')) {
      ORVONetIPEntry addrs[16];
      const int n = ORVONetLookupIP(region.c_str(), addrs, 16, 1);
      for (int i = 0; i < n && i < 16; ++i) cache += std::string(addrs[i].szAddr) + "\n";
    }
    break;
  }
  return cache;
}

// Files in /run whose names begin like the cache's, other than the cache.
bool StrayCacheFiles() {
  for (const auto& e : fs::directory_iterator("/run")) {
    const std::string name = e.path().filename();
    if (name.rfind("hop_line", 0) == 0 && e.path() != kCache) return true;
  }
  return false;
}

void EnterPrivateNetwork() {
  Check(unshare(CLONE_NEWNET) == 0, "unshare(CLONE_NEWNET)");
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  Check(s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0, "loopback flags");
  ifr.ifr_flags |= IFF_UP;
  Check(ioctl(s, SIOCSIFFLAGS, &ifr) == 0, "loopback up");
  close(s);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvo_test::EnterPrivateRoot();
  EnterPrivateNetwork();
  // Host names come from /etc/hosts alone: no DNS traffic, no waiting.
  Check(orvo_test::WriteFile("/etc/nsswitch.conf",
                             "passwd: files\ngroup: files\nshadow: files\nhosts: files\n"),
        "nsswitch.conf");
  std::string hosts = "127.0.0.1 localhost\n192.0.2.101 r1.hop.invalid\n"
                      "192.0.2.102 r1.hop.invalid\n198.51.100.33 r2.hop.invalid\n";
  for (int i = 1; i <= 17; ++i) hosts += "203.0.113." + std::to_string(i) + " r3.hop.invalid\n";
  Check(orvo_test::WriteFile("/etc/hosts", hosts), "hosts");
  Check(orvo_test::WriteFile("/etc/host.conf", "multi on\n"), "host.conf");
  Check(orvo_test::WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\n"), "resolv.conf");
  fs::create_directories(fs::path(kUnitLink).parent_path());
  unlink(kUnitLink);
  Check(symlink("/lib/systemd/system/orvorelayd.service", kUnitLink) == 0, "unit link");
  // The region lookup program: prints what the input's second part holds.
  unlink(SZF_HOPLINE_NSLOOKUP);
  Check(orvo_test::WriteFile(SZF_HOPLINE_NSLOOKUP,
                             std::string("#!/bin/sh\nexec /bin/cat ") + kOutput + "\n", 0755),
        "nslookup stand-in");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t head[5] = {0, 0, 0, 0, 0};
  std::memcpy(head, data, size < 5 ? size : 5);
  const size_t body = size < 5 ? 0 : size - 5;
  const char* rest = reinterpret_cast<const char*>(data) + (size < 5 ? size : 5);
  const uint8_t flags = head[0];
  const size_t cache_len = std::min<size_t>(Le16(head + 1), body);
  const size_t output_len = std::min<size_t>(Le16(head + 3), body - cache_len);
  const std::string cache(rest, cache_len);
  const std::string output(rest + cache_len, output_len);
  const std::string server = CText(std::string(rest + cache_len + output_len,
                                               body - cache_len - output_len));
  const bool stale = (flags & 3) == 3;
  const bool missing = stale && (flags & 4) != 0;
  const bool unset = (flags & 8) != 0;
  const bool other_uid = (flags & 0x40) != 0;

  unlink(kCache);
  if (!missing) {
    fuzz_util::WriteBytes(kCache, cache.data(), cache.size(), 0644);
    static const long long kFreshAges[] = {0, 3600, 86000, -3600};
    const long long age = stale ? 86401 + 1000LL * (flags >> 4) : kFreshAges[(flags >> 4) & 3];
    const time_t t = time(nullptr) - age;
    const timespec times[2] = {{t, 0}, {t, 0}};
    Check(utimensat(AT_FDCWD, kCache, times, 0) == 0, "utimensat");
  }
  struct stat before {};
  if (!missing) Check(stat(kCache, &before) == 0, "stat before");
  fuzz_util::WriteBytes(kOutput, output.data(), output.size(), 0644);
  if (unset) {
    unsetenv("SERVER_NAME");
  } else {
    setenv("SERVER_NAME", server.c_str(), 1);
  }

  if (other_uid) Check(seteuid(kOtherUid) == 0, "seteuid to the caller's uid");
  const int result = isConnectionFromRelayServer();
  uid_t r, e, s;
  Check(getresuid(&r, &e, &s) == 0, "getresuid");
  if (other_uid) Check(seteuid(0) == 0, "seteuid back to root");
  Check(r == 0 && s == 0 && e == (other_uid ? kOtherUid : 0), "effective uid not put back");
  Check(result == 0 || result == 1, "result is neither 0 nor 1");

  struct stat after {};
  Check(lstat(kCache, &after) == 0, "no cache after the check");
  const std::string now = fuzz_util::ReadBytes(kCache);
  if (!stale) {
    Check(after.st_ino == before.st_ino && now == cache, "a fresh cache was changed");
  } else {
    Check(S_ISREG(after.st_mode), "rebuilt cache is not a regular file");
    Check((after.st_mode & 07777) == 0600, "rebuilt cache mode is not 0600");
    Check(after.st_uid == 1 && after.st_gid == 1, "rebuilt cache owner is not 1:1");
    Check(now.rfind("127.0.0.1\n", 0) == 0, "rebuilt cache does not start with 127.0.0.1");
    const std::string want = ExpectedRebuild(output);
    if (now != want)
      std::fprintf(stderr, "cache:\n%s--\nexpected:\n%s--\n", now.c_str(), want.c_str());
    Check(now == want, "rebuilt cache differs from the program's output");
  }
  Check(result == Matches(now, unset ? nullptr : server.c_str()), "result differs from the cache");
  Check(!StrayCacheFiles(), "a temporary cache file was left in /run");
  return 0;
}
