// Session hash key file and session tokens, in a private mount namespace so
// the real key path is used, against PyJWT as the independent peer.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "in_child.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_orvojwt_util.h"
#include "tokens.h"

namespace {

// The files and folders that the process syncs while a test records them,
// as (device, inode) in the order of the calls. The library's fsync calls
// come here (see fsync below).
struct SyncLog {
  std::mutex mutex;
  bool recording = false;
  std::vector<std::pair<dev_t, ino_t>> synced;
};

SyncLog& Syncs() {
  static SyncLog* const log = new SyncLog();
  return *log;
}

}  // namespace

// Stands in front of libc's fsync for the whole test program (the library
// resolves it here first) and notes what each call syncs.
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  {
    SyncLog& log = Syncs();
    std::lock_guard<std::mutex> lock(log.mutex);
    struct stat st;
    if (log.recording && fstat(fd, &st) == 0) log.synced.emplace_back(st.st_dev, st.st_ino);
  }
  return real(fd);
}

namespace {

// Records the syncs of its scope.
class SyncRecording {
 public:
  SyncRecording() { Set(true); }
  ~SyncRecording() { Set(false); }
  SyncRecording(const SyncRecording&) = delete;
  SyncRecording& operator=(const SyncRecording&) = delete;

  // Where the path's file or folder was first synced at or after call
  // `from`; -1 when it was not.
  int IndexOf(const std::string& path, int from = 0) const {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    SyncLog& log = Syncs();
    std::lock_guard<std::mutex> lock(log.mutex);
    for (size_t i = static_cast<size_t>(from); i < log.synced.size(); ++i) {
      if (log.synced[i] == std::make_pair(st.st_dev, st.st_ino)) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  static void Set(bool on) {
    SyncLog& log = Syncs();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.recording = on;
    log.synced.clear();
  }
};

using Bytes = std::vector<unsigned char>;
using orvojwt_test::ParseJson;
using orvojwt_test::RunPython;
using orvojwt_test::ToHex;

// The path is fixed in the library, so the tests use it as it is. The fixture deletes this folder,
// which is acceptable only inside the private root that main() enters first.
const std::string kDir = "/usr/orvo/etc/private/session";
const std::string kKey = kDir + "/hash.key";

// Takes the size from the string, so binary keys and texts with a NUL inside are encoded whole.
std::string B64(const std::string& s) {
  return orvojwt::bin_to_base64(
      reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), s.size());
}

std::vector<std::string> DirEntries(const std::string& dir) {
  const std::set<std::string> names = orvo_test::FolderEntries(dir);
  return std::vector<std::string>(names.begin(), names.end());
}

bool LoggedAt(int level, const std::string& needle) {
  for (const auto& l : orvo_test::SyslogLines()) {
    // LOG_PRIMASK strips the facility bits and leaves the severity. Level and text must match on
    // the same line, which SyslogContains does not check.
    if ((l.priority & LOG_PRIMASK) == level && l.text.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Helpers in Python: PyJWT to sign and verify, hmac to build tokens with
// headers and claims texts that PyJWT will not write.
const char* kPeer = R"PY(
import base64, hashlib, hmac, json, sys
import jwt
def e(b): return base64.urlsafe_b64encode(b).rstrip(b"=").decode()
req = json.load(sys.stdin)
key = bytes.fromhex(req["key"])
out = {"checked": [], "made": {}}
for t in req.get("check", []):
    try:
        out["checked"].append(jwt.decode(t, key, algorithms=["HS256"]))
    except Exception as ex:
        out["checked"].append("refused: " + type(ex).__name__)
for name, spec in req.get("make", {}).items():
    k = bytes.fromhex(spec.get("key", req["key"]))
    if "claims" in spec:
        out["made"][name] = jwt.encode(spec["claims"], k, algorithm=spec["alg"],
                                       headers={"typ": "JWT"})
    else:
        signing = e(spec["header"].encode()) + "." + e(spec["payload"].encode())
        digest = getattr(hashlib, spec.get("digest", "sha256"))
        mac = hmac.new(k, signing.encode(), digest).digest()
        out["made"][name] = signing + "." + e(mac) + spec.get("suffix", "")
json.dump(out, sys.stdout)
)PY";

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key left by an earlier test would hide the creation path, so every test starts with an
    // empty folder and no key file.
    orvo_test::RemoveTree(kDir);
    ASSERT_EQ(system(("mkdir -p " + kDir).c_str()), 0);
    orvo_test::ClearSyslog();
  }
  // Reads the key from disk for the Python peer, so the library must have made the file before
  // this is called.
  static std::string KeyHex() {
    const std::string k = orvo_test::ReadFile(kKey);
    return ToHex(reinterpret_cast<const unsigned char*>(k.data()), k.size());
  }
};

TEST_F(Session, KeyFileCreatedOnceThenRead) {
  // With an empty umask the file gets exactly the mode that the library asks for. Under a usual
  // mask such as 077, a careless 0666 would also end up as 0600.
  const mode_t old_mask = umask(0);
  unsigned char* key = orvojwt::GetOrCreateSessionHashKey();
  umask(old_mask);
  ASSERT_NE(key, nullptr);
  // Copied out now because the buffer itself is wiped further down.
  const std::string first(reinterpret_cast<char*>(key), 32);
  struct stat st;
  ASSERT_EQ(stat(kKey.c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits as well as the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(orvo_test::ReadFile(kKey), first);
  // Only the key file: no temporary file left behind.
  EXPECT_EQ(DirEntries(kDir), std::vector<std::string>{"hash.key"});

  memset(key, 0, 32);  // the next call must read the file again
  key = orvojwt::GetOrCreateSessionHashKey();
  ASSERT_NE(key, nullptr);
  // Both a returned cached buffer, now all zero, and a newly made key would fail this comparison.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), first);

  const std::string text = orvojwt::get_key();
  // 32 bytes are 256 bits; at 6 bits per character that rounds up to 43 without padding.
  ASSERT_EQ(text.size(), 43u);
  unsigned char bin[32];
  ASSERT_EQ(orvojwt::base64_to_bin(text, bin, 32), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bin), 32), first);
}

// A new key file reaches the disk whole and under its name: the file is
// synced before it is published and its folder after, so that a power cut
// loses neither the key's bytes nor the name that holds them.
TEST_F(Session, NewKeyFileAndItsFolderAreSynced) {
  const SyncRecording syncs;
  ASSERT_NE(orvojwt::GetOrCreateSessionHashKey(), nullptr);
  const int file = syncs.IndexOf(kKey);
  EXPECT_GE(file, 0) << "the key file was not synced";
  EXPECT_GT(syncs.IndexOf(kDir, file + 1), file) << "its folder was not synced after it";
}

// Existing key files of various lengths: short files are no key, and the
// library never rewrites them.
TEST_F(Session, ExistingKeyFiles) {
  struct Case {
    size_t size;
    // 32 bytes is the limit: 31 is refused, and of a 40-byte file only the first 32 bytes count.
    bool usable;
  } cases[] = {{0, false}, {1, false}, {31, false}, {32, true}, {40, true}};
  for (const auto& c : cases) {
    std::string content;
    for (size_t i = 0; i < c.size; ++i) content += static_cast<char>(i * 7 + 1);
    ASSERT_TRUE(orvo_test::WriteFile(kKey, content, 0600));
    orvo_test::ClearSyslog();
    // All three entry points run before the checks, because each of them has to cope with an
    // unusable file in its own way.
    unsigned char* key = orvojwt::GetOrCreateSessionHashKey();
    const std::string sig = orvojwt::sign(Json::Value(Json::objectValue));
    const std::string text = orvojwt::get_key();
    if (c.usable) {
      ASSERT_NE(key, nullptr) << c.size;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), content.substr(0, 32));
      EXPECT_FALSE(sig.empty());
      EXPECT_EQ(text, B64(content.substr(0, 32)));
      EXPECT_TRUE(orvojwt::verify(sig).isObject());
    } else {
      EXPECT_EQ(key, nullptr) << c.size;
      EXPECT_EQ(sig, "") << c.size;
      EXPECT_EQ(text, "") << c.size;
      // The token is malformed too, but the log lines checked next show that the missing key was
      // noticed.
      EXPECT_TRUE(orvojwt::verify("a.b.c").isNull()) << c.size;
      EXPECT_TRUE(orvo_test::SyslogContains("cannot read session hash key")) << c.size;
      EXPECT_TRUE(orvo_test::SyslogContains("GetOrCreateSessionHashKey failed")) << c.size;
      EXPECT_TRUE(LoggedAt(LOG_DEBUG, "GetOrCreateSessionHashKey failed")) << c.size;
    }
    // A missing file is replaced by a new key, but a short one is left alone, even the empty one.
    EXPECT_EQ(orvo_test::ReadFile(kKey), content) << c.size;
  }
}

TEST_F(Session, MissingFolder) {
  // Undoes what SetUp prepared: here the folder itself is missing, not just the key.
  orvo_test::RemoveTree(kDir);
  EXPECT_EQ(orvojwt::GetOrCreateSessionHashKey(), nullptr);
  EXPECT_TRUE(orvo_test::SyslogContains("orvo-jwt:"));
  EXPECT_TRUE(orvo_test::SyslogContains("open file failed. No such file or directory"));
  EXPECT_EQ(orvojwt::sign(Json::Value(Json::objectValue)), "");
  EXPECT_EQ(orvojwt::get_key(), "");
  struct stat st;
  EXPECT_NE(stat(kDir.c_str(), &st), 0);  // no folder is made
}

// A full disk: the key that could not be saved is never used, nothing is
// left behind, and once there is room a key is made.
TEST_F(Session, FullDisk) {
  // The tmpfs has room for 4096 bytes and the filler takes all of it. A new file can still be
  // created there, but writing its data fails.
  ASSERT_TRUE(orvo_test::MountTmpfs(kDir, "size=4k,mode=0755"));
  ASSERT_TRUE(orvo_test::WriteFile(kDir + "/filler", std::string(4096, 'x')));
  EXPECT_EQ(orvojwt::GetOrCreateSessionHashKey(), nullptr);
  EXPECT_TRUE(orvo_test::SyslogContains("Cannot write session key: " + kKey));
  EXPECT_EQ(orvojwt::sign(Json::Value(Json::objectValue)), "");
  // Neither a partial hash.key nor a temporary file may remain, or the next call would find a
  // short key and refuse it for good.
  EXPECT_EQ(DirEntries(kDir), std::vector<std::string>{"filler"});

  unlink((kDir + "/filler").c_str());
  EXPECT_NE(orvojwt::GetOrCreateSessionHashKey(), nullptr);
  EXPECT_EQ(orvo_test::ReadFile(kKey).size(), 32u);
  // Without this the mount would stay on the folder, and the next SetUp could not remove it.
  EXPECT_TRUE(orvo_test::Unmount(kDir));
}

// Sixteen processes that all find no key file: exactly one key wins and
// every token any of them signed verifies under it.
TEST_F(Session, ConcurrentCreation) {
  constexpr int kProcs = 16;
  int go[2], result[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(result), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(2);  // wait for the start signal
      Json::Value claims;
      claims["proc"] = i;
      std::string line = orvojwt::sign(claims) + "\n";
      _exit(write(result[1], line.data(), line.size()) == ssize_t(line.size()) ? 0 : 1);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // start them all at once
  close(result[1]);
  const orvo_test::Deadline deadline(orvo_test::kChildBudget);
  for (pid_t pid : kids) {
    int status = 0;
    EXPECT_TRUE(orvo_test::WaitChild(pid, &status, deadline)) << "a process hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(result[0], buf, sizeof(buf))) > 0) all.append(buf, size_t(n));
  close(result[0]);

  std::vector<bool> seen(kProcs, false);
  size_t start = 0, nl;
  int tokens = 0;
  while ((nl = all.find('\n', start)) != std::string::npos) {
    const std::string tok = all.substr(start, nl - start);
    start = nl + 1;
    ++tokens;
    const Json::Value claims = orvojwt::verify(tok);
    ASSERT_TRUE(claims.isObject()) << tok;
    seen.at(claims["proc"].asInt()) = true;
  }
  EXPECT_EQ(tokens, kProcs);
  for (int i = 0; i < kProcs; ++i) EXPECT_TRUE(seen[i]) << i;
  EXPECT_EQ(orvo_test::ReadFile(kKey).size(), 32u);
  EXPECT_EQ(DirEntries(kDir), std::vector<std::string>{"hash.key"});
}

// Covers each kind of JSON value that has to survive a round trip, with two- and three-byte UTF-8
// in "name". 1.5 is exact in binary, so the comparison does not depend on rounding.
Json::Value SampleClaims() {
  Json::Value c;
  c["user"] = "alice";
  c["uid"] = 1024;
  c["admin"] = false;
  c["groups"].append("users");
  c["groups"].append("wheel");
  c["name"] = "Zo\xc3\xab \xe2\x82\xac";
  c["nested"]["deep"]["x"] = 1.5;
  return c;
}

TEST_F(Session, SignVerifyPayload) {
  // The third case has dots inside a claim; they are hidden by the base64 and must not add token
  // parts.
  const Json::Value cases[] = {SampleClaims(), Json::Value(Json::objectValue),
                               ParseJson(R"({"sid":"a.b.c","n":null})")};
  for (const auto& claims : cases) {
    const std::string tok = orvojwt::sign(claims);
    const auto parts = orvojwt_test::SplitDots(tok);
    ASSERT_EQ(parts.size(), 3u) << tok;
    // Pins the exact header text, member order and absence of spaces included, since these bytes
    // are part of what is signed.
    EXPECT_EQ(parts[0], B64(R"({"typ":"JWT","alg":"HS256"})"));
    EXPECT_EQ(parts[2].size(), 43u);
    EXPECT_EQ(tok.find('='), std::string::npos);
    EXPECT_EQ(orvojwt::verify(tok), claims) << tok;
    EXPECT_EQ(orvojwt::payload(tok), claims) << tok;
    EXPECT_EQ(orvojwt::sign(claims), tok);  // no time or nonce of its own
    // The token is read up to its first NUL, claims included.
    EXPECT_EQ(orvojwt::verify(tok + std::string(1, '\0') + B64("{}") + ".x"), claims);
  }
}

// PyJWT verifies the library's tokens, and the library verifies PyJWT's,
// with the key read from the key file.
TEST_F(Session, PyJwtPeer) {
  // Creates the key file first, because KeyHex reads it on the next lines.
  ASSERT_NE(orvojwt::GetOrCreateSessionHashKey(), nullptr);
  Json::Value req;
  req["key"] = KeyHex();
  const Json::Value claims = SampleClaims();
  req["check"].append(orvojwt::sign(claims));
  req["check"].append(orvojwt::sign(Json::Value(Json::objectValue)));
  Json::Value expired = claims;
  expired["exp"] = 1000000000;  // 2001: past
  // Entries with "claims" are signed by PyJWT; those with "header" and "payload" are built with
  // hmac from the texts as given.
  for (const char* alg : {"HS256", "HS384", "HS512"}) {
    req["make"][alg]["claims"] = claims;
    req["make"][alg]["alg"] = alg;
  }
  req["make"]["expired"]["claims"] = expired;
  req["make"]["expired"]["alg"] = "HS256";
  // Lower-case names and the other member order: verify must read the header, not compare it with
  // the text that sign writes.
  req["make"]["lower"]["header"] = R"({"alg":"hs256","typ":"jwt"})";
  req["make"]["lower"]["payload"] = R"({"user":"bob"})";

  const Json::Value res = RunPython(kPeer, req);
  ASSERT_EQ(res["checked"].size(), 2u);
  EXPECT_EQ(res["checked"][0], claims);
  EXPECT_EQ(res["checked"][1], Json::Value(Json::objectValue));
  for (const char* alg : {"HS256", "HS384", "HS512"}) {
    // sign writes HS256 only, but verify follows the algorithm in the header and takes all three
    // HS variants under the same key.
    EXPECT_EQ(orvojwt::verify(res["made"][alg].asString()), claims) << alg;
  }
  // No expiry is checked: the caller does that.
  EXPECT_EQ(orvojwt::verify(res["made"]["expired"].asString()), expired);
  EXPECT_EQ(orvojwt::verify(res["made"]["lower"].asString())["user"].asString(), "bob");
}

// Tokens that must not verify. Each is validly formed by PyJWT or hmac where
// that matters, so only the one fault makes it fail.
TEST_F(Session, VerifyRefusals) {
  ASSERT_NE(orvojwt::GetOrCreateSessionHashKey(), nullptr);
  const std::string good = orvojwt::sign(SampleClaims());
  Json::Value req;
  req["key"] = KeyHex();
  // Adds a request without "claims", so the peer signs the texts exactly as given, with
  // HMAC-SHA-256 unless "digest" says otherwise.
  auto make = [&](const char* name, const std::string& header, const std::string& payload) {
    req["make"][name]["header"] = header;
    req["make"][name]["payload"] = payload;
  };
  const std::string hs = R"({"typ":"JWT","alg":"HS256"})";
  req["make"]["other key"]["claims"] = SampleClaims();
  req["make"]["other key"]["alg"] = "HS256";
  // 64 hex digits make 32 bytes of 0xaa, the right length for a key, so only its value is wrong.
  req["make"]["other key"]["key"] = std::string(64, 'a');
  make("no typ", R"({"alg":"HS256"})", "{}");
  make("typ JWS", R"({"alg":"HS256","typ":"JWS"})", "{}");
  make("alg none", R"({"alg":"none","typ":"JWT"})", "{}");
  make("alg RS256", R"({"alg":"RS256","typ":"JWT"})", "{}");
  make("alg unknown", R"({"alg":"HS1024","typ":"JWT"})", "{}");
  // From here on header and MAC are right and the claims are at fault: verify accepts a JSON
  // object and nothing else.
  make("claims not JSON", hs, "user=alice");
  make("claims empty", hs, "");
  make("claims array", hs, R"([{"user":"alice"}])");
  make("claims string", hs, R"("alice")");
  make("claims number", hs, "42");
  make("claims trailing", hs, R"({"user":"alice"} x)");
  // 8 + 4100 + 2 makes 4110 bytes of otherwise valid JSON, above the 4096 that payload() is shown
  // to accept.
  make("claims too long", hs, R"({"pad":")" + std::string(4100, 'p') + "\"}");
  // A recursive parser goes one level deeper for each bracket. The result must be a plain null,
  // neither a crash nor an exception that escapes.
  make("claims deep", hs, std::string(5000, '[') + std::string(5000, ']'));
  make("claims deep object", hs, R"({"a":)" + std::string(3000, '[') + std::string(3000, ']') + "}");
  make("sig trailing =", hs, R"({"user":"alice"})");
  // The suffix is added after the MAC, so everything before it is a valid token.
  req["make"]["sig trailing ="]["suffix"] = "=";
  make("sig extra dot", hs, R"({"user":"alice"})");
  req["make"]["sig extra dot"]["suffix"] = ".";
  // No digest is given, so the MAC is made with SHA-256 and has 32 bytes where HS384 needs 48.
  make("HS384 header, HS256 MAC", R"({"typ":"JWT","alg":"HS384"})", "{}");
  const Json::Value made = RunPython(kPeer, req)["made"];

  std::string bad_sig = good;
  // If the last character is 'A', then 'B' changes only the two low bits that a 43-character
  // signature leaves unused; in the other cases 'A' changes real MAC bits. Both must be refused.
  bad_sig.back() = bad_sig.back() == 'A' ? 'B' : 'A';
  const auto parts = orvojwt_test::SplitDots(good);
  const std::string tampered = parts[0] + "." + B64(R"({"user":"root"})") + "." + parts[2];
  const std::string unsigned_tok = parts[0] + "." + parts[1] + ".";
  std::string upper_sig = good;
  // Starts after the last dot and raises just the first lower-case letter. A comparison that
  // ignored case would still accept this signature.
  for (size_t i = good.rfind('.') + 1; i < upper_sig.size(); ++i) {
    if (islower(static_cast<unsigned char>(upper_sig[i]))) {
      upper_sig[i] = static_cast<char>(toupper(upper_sig[i]));
      break;
    }
  }
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"no dot", "abc"},
      {"one dot", parts[0] + "." + parts[1]},
      {"bad signature", bad_sig},
      {"signature case", upper_sig},
      {"tampered claims", tampered},
      {"unsigned", unsigned_tok},
      {"truncated at NUL", good.substr(0, good.size() - 5) + std::string(1, '\0') +
                               good.substr(good.size() - 5)},
  };
  // Every token from the peer joins the list, so a new make() call is tested without further code.
  for (const auto& name : made.getMemberNames()) cases.emplace_back(name, made[name].asString());
  for (const auto& [name, tok] : cases) {
    orvo_test::ClearSyslog();
    const Json::Value v = orvojwt::verify(tok);
    EXPECT_TRUE(v.isNull()) << name << ": " << orvojwt_test::JsonText(v);
  }
  // The refusals of the decoder are logged at LOG_DEBUG with its result.
  orvo_test::ClearSyslog();
  EXPECT_TRUE(orvojwt::verify(made["alg none"].asString()).isNull());
  // 22 is EINVAL, the code jwt_decode gives for a token that it refuses.
  EXPECT_TRUE(LoggedAt(LOG_DEBUG, "jwt_decode failed. (22)"));
  // The control: the unaltered token still verifies, so the refusals above are not due to a lost
  // or changed key.
  EXPECT_TRUE(orvojwt::verify(good).isObject());
}

TEST_F(Session, KeyRemovedInvalidatesTokens) {
  const std::string tok = orvojwt::sign(SampleClaims());
  ASSERT_TRUE(orvojwt::verify(tok).isObject());
  unlink(kKey.c_str());
  orvo_test::ClearSyslog();
  // verify finds no key file and makes a new key, under which the old signature is wrong. That is
  // why the log shows a refused token and not a missing key.
  EXPECT_TRUE(orvojwt::verify(tok).isNull());
  EXPECT_TRUE(LoggedAt(LOG_DEBUG, "jwt_decode failed. (22)"));
  EXPECT_EQ(orvo_test::ReadFile(kKey).size(), 32u);  // a new key was made
}

// Something other than a regular file at the key's path is no key: a FIFO
// must not hang the caller, and a symbolic link must not make the file it
// points to the key (a link to a world-readable file would let anyone forge
// tokens). Each takes the "cannot be opened" path; nothing is created or
// replaced. Every case runs in a child that must finish within a deadline.
TEST_F(Session, KeyPathThatIsNoRegularFile) {
  const std::string target = kDir + "/elsewhere";
  std::string target_bytes;
  for (int i = 0; i < 40; ++i) target_bytes += static_cast<char>('A' + i % 26);
  struct Case {
    const char* name;
    std::function<bool()> plant;
    const char* error;  // the errno text of the "open file failed" line
  } cases[] = {
      {"FIFO", [] { return mkfifo(kKey.c_str(), 0600) == 0; }, "Invalid argument"},
      {"link to a readable file",
       [&] {
         return orvo_test::WriteFile(target, target_bytes, 0644) &&
                symlink(target.c_str(), kKey.c_str()) == 0;
       },
       "Too many levels of symbolic links"},
      {"link to /etc/passwd",
       [] { return symlink("/etc/passwd", kKey.c_str()) == 0; },
       "Too many levels of symbolic links"},
      {"dangling link", [&] { return symlink(target.c_str(), kKey.c_str()) == 0; },
       nullptr},
      {"link to a FIFO",
       [&] {
         return mkfifo(target.c_str(), 0600) == 0 &&
                symlink(target.c_str(), kKey.c_str()) == 0;
       },
       "Too many levels of symbolic links"},
      {"folder", [] { return mkdir(kKey.c_str(), 0700) == 0; }, "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvo_test::RemoveTree(kDir);
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    ASSERT_TRUE(c.plant());
    struct stat before;
    ASSERT_EQ(lstat(kKey.c_str(), &before), 0);
    // A token MACed under the first 32 bytes the link points to.
    Json::Value req;
    req["key"] = ToHex(reinterpret_cast<const unsigned char*>(target_bytes.data()), 32);
    req["make"]["forged"]["header"] = R"({"typ":"JWT","alg":"HS256"})";
    req["make"]["forged"]["payload"] = R"({"user":"root"})";
    const std::string forged = RunPython(kPeer, req)["made"]["forged"].asString();
    ASSERT_FALSE(forged.empty());

    const std::string got = orvo_test::InChild(
        [&] {
          std::string r;
          orvo_test::ClearSyslog();
          r += orvojwt::GetOrCreateSessionHashKey() == nullptr ? "key:null" : "key:set";
          r += orvojwt::get_key().empty() ? " get_key:empty" : " get_key:text";
          r += orvojwt::sign(Json::Value(Json::objectValue)).empty() ? " sign:empty"
                                                                     : " sign:token";
          r += orvojwt::verify(forged).isNull() ? " verify:null" : " verify:claims";
          r += orvo_test::SyslogContains("open file failed.") ? " logged" : " silent";
          if (orvo_test::SyslogContains("cannot read session hash key")) r += " short-read";
          return r;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(got, "key:null get_key:empty sign:empty verify:null logged");
    if (c.error != nullptr) {
      // The same line again, outside the child, for its errno text.
      orvo_test::ClearSyslog();
      if (got.find("timed out") == std::string::npos) {
        EXPECT_EQ(orvojwt::GetOrCreateSessionHashKey(), nullptr);
        EXPECT_TRUE(orvo_test::SyslogContains(std::string("open file failed. ") + c.error));
      }
    }
    // The path still holds what was planted; nothing new is in the folder.
    struct stat after;
    ASSERT_EQ(lstat(kKey.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    for (const auto& name : DirEntries(kDir)) {
      EXPECT_TRUE(name == "hash.key" || name == "elsewhere") << name;
    }
  }
  // A regular file there again is a key as before.
  orvo_test::RemoveTree(kDir);
  ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
  EXPECT_NE(orvojwt::GetOrCreateSessionHashKey(), nullptr);
}

// A token MACed under 32 zero bytes: what a caller would sign or verify under
// if a failed read ever left the key buffer wiped while in use.
std::string ZeroKeyToken() {
  Json::Value req;
  req["key"] = std::string(64, '0');
  req["make"]["zero"]["header"] = R"({"typ":"JWT","alg":"HS256"})";
  req["make"]["zero"]["payload"] = R"({"user":"root"})";
  return RunPython(kPeer, req)["made"]["zero"].asString();
}

std::string KeyBytes() {
  std::string key;
  for (int i = 0; i < 32; ++i) key += static_cast<char>(0xa5 ^ (i * 11));
  return key;
}

// A key file made short after a caller took the key pointer: every call fails
// as before, and the bytes behind the pointer stay the whole key that was
// read, never zeros. Once the file is whole again everything works, and a
// token under the zero key never verifies.
TEST_F(Session, ShortReadLeavesPublishedKeyWhole) {
  const std::string key = KeyBytes();
  const std::string zero_token = ZeroKeyToken();
  ASSERT_FALSE(zero_token.empty());
  const size_t short_sizes[] = {0, 1, 16, 31};
  for (const size_t size : short_sizes) {
    SCOPED_TRACE("key file of " + std::to_string(size) + " bytes");
    ASSERT_TRUE(orvo_test::WriteFile(kKey, key, 0600));
    const unsigned char* held = orvojwt::GetOrCreateSessionHashKey();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(held), 32), key);
    const std::string token = orvojwt::sign(SampleClaims());
    ASSERT_FALSE(token.empty());

    ASSERT_TRUE(orvo_test::WriteFile(kKey, key.substr(0, size), 0600));
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"GetOrCreateSessionHashKey",
         [] { return orvojwt::GetOrCreateSessionHashKey() == nullptr; }},
        {"get_key", [] { return orvojwt::get_key().empty(); }},
        {"sign", [] { return orvojwt::sign(SampleClaims()).empty(); }},
        {"verify", [&] { return orvojwt::verify(token).isNull(); }},
        {"verify under zeros", [&] { return orvojwt::verify(zero_token).isNull(); }},
    };
    for (const auto& [name, fails] : calls) {
      orvo_test::ClearSyslog();
      EXPECT_TRUE(fails()) << name;
      EXPECT_TRUE(orvo_test::SyslogContains("cannot read session hash key")) << name;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 32), key) << name;
    }

    ASSERT_TRUE(orvo_test::WriteFile(kKey, key, 0600));
    EXPECT_EQ(orvojwt::verify(token), SampleClaims());
    EXPECT_TRUE(orvojwt::verify(zero_token).isNull());
    EXPECT_EQ(orvojwt::get_key(), B64(key));
  }
}

// Several threads sign, verify, take the key text and the key pointer while
// another rewrites the key file in place, so that reads often find it empty
// or half written. Every call either fails or works under the whole key:
// no token under the zero key verifies, no call hands out the zero key, and
// the bytes behind the pointer are the key whenever a call returned it.
TEST_F(Session, RewrittenKeyFileNeverYieldsZeroKey) {
  const std::string key = KeyBytes();
  const std::string zero_token = ZeroKeyToken();
  ASSERT_FALSE(zero_token.empty());
  ASSERT_TRUE(orvo_test::WriteFile(kKey, key, 0600));
  const std::string token = orvojwt::sign(SampleClaims());
  ASSERT_FALSE(token.empty());
  const std::string key_text = B64(key);

  const std::string got = orvo_test::InChild([&] {
    constexpr int kCallers = 4;
    const orvo_test::Deadline deadline(std::chrono::milliseconds(1500));
    std::atomic<bool> stop{false};
    std::mutex faults_mutex;
    std::map<std::string, int> faults;  // what went wrong, and how often
    auto fault = [&](const std::string& what) {
      std::lock_guard<std::mutex> lock(faults_mutex);
      ++faults[what];
    };
    // Truncates and refills the file, half at a time, until the deadline.
    std::thread writer([&] {
      while (!deadline.Passed()) {
        const int fd = open(kKey.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
          fault("cannot rewrite the key file");
          break;
        }
        bool ok = write(fd, key.data(), 16) == 16;
        ok = ok && write(fd, key.data() + 16, 16) == 16;
        close(fd);
        if (!ok) fault("cannot write the key file");
        orvo_test::ClearSyslog();
      }
      stop = true;
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        while (!stop) {
          switch (i) {
            case 0:
              if (!orvojwt::verify(zero_token).isNull()) fault("zero-key token verified");
              break;
            case 1: {
              const std::string text = orvojwt::get_key();
              if (!text.empty() && text != key_text) fault("get_key gave other key text");
              break;
            }
            case 2: {
              const std::string signed_now = orvojwt::sign(SampleClaims());
              if (!signed_now.empty() && signed_now != token) fault("signed under another key");
              break;
            }
            default:
              if (const unsigned char* held = orvojwt::GetOrCreateSessionHashKey()) {
                if (std::string(reinterpret_cast<const char*>(held), 32) != key) {
                  fault("key pointer held other bytes");
                }
              }
              if (!orvojwt::verify(zero_token).isNull()) fault("zero-key token verified");
          }
        }
      });
    }
    writer.join();
    for (auto& t : callers) t.join();
    std::string out;
    for (const auto& [what, times] : faults) out += what + " x" + std::to_string(times) + "; ";
    return out;
  });
  EXPECT_EQ(got, "");
  ASSERT_TRUE(orvo_test::WriteFile(kKey, key, 0600));
  EXPECT_EQ(orvojwt::verify(token), SampleClaims());
}

// payload() reads claims without any check and never fails.
TEST(Payload, UnverifiedClaims) {
  const std::string hdr = B64(R"({"alg":"none"})");
  // {"a":" is 6 bytes and "} is 2, so 4088 letters give exactly 4096. The next text has one letter
  // more and is over the limit.
  const std::string exact =
      R"({"a":")" + std::string(4096 - 8, 'q') + "\"}";
  ASSERT_EQ(exact.size(), 4096u);
  const std::string over = R"({"a":")" + std::string(4096 - 7, 'q') + "\"}";
  struct Case {
    const char* what;
    std::string token;
    // Failures are expected as an empty object, where verify returns null. The rows also show that
    // two dots are required, that parts after the second are ignored, and that the claims end at a
    // NUL: the last row encodes 12 bytes, of which the first 7 count.
    std::string want;  // JSON text of the expected result
  } cases[] = {
      {"unsigned", hdr + "." + B64(R"({"user":"eve"})") + ".", R"({"user":"eve"})"},
      {"any signature", hdr + "." + B64(R"({"user":"eve"})") + ".c2ln", R"({"user":"eve"})"},
      {"no dot", B64(R"({"user":"eve"})"), "{}"},
      {"one dot", hdr + "." + B64(R"({"user":"eve"})"), "{}"},
      {"empty", "", "{}"},
      {"dots only", "..", "{}"},
      {"four parts", hdr + "." + B64(R"({"p":2})") + "." + B64(R"({"p":3})") + ".x",
       R"({"p":2})"},
      {"claims with padding", hdr + "." + B64(R"({"user":"eve"})") + "==.x",
       R"({"user":"eve"})"},
      {"exactly 4096 bytes", hdr + "." + B64(exact) + ".x", exact},
      {"4097 bytes", hdr + "." + B64(over) + ".x", "{}"},
      {"not JSON", hdr + "." + B64("user=eve") + ".x", "{}"},
      {"array", hdr + "." + B64(R"([1,2])") + ".x", "{}"},
      {"number", hdr + "." + B64("7") + ".x", "{}"},
      {"deep", hdr + "." + B64(std::string(3000, '[') + std::string(3000, ']')) + ".x", "{}"},
      {"NUL inside", hdr + "." + B64(std::string("{\"a\":1}\0junk", 12)) + ".x", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvojwt::payload(c.token), ParseJson(c.want)) << c.what;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any test runs, because the fixture deletes and rewrites the real key
  // folder; outside the private root that would destroy the machine's own session key.
  orvo_test::EnterPrivateRoot();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
