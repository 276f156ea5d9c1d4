// The host's static key-pair file: reading, replacing a broken file, creating
// a missing one, root only, atomic creation. Driven through the exported
// responder calls, which read (or create) the file first.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "deadline.h"
#include "in_child.h"
#include "noise.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_handshake_support.h"

using namespace hs_test;

namespace {

// Reads (or creates) the key-pair file through the responder: an empty
// message 1 stops the handshake right after the key pair was obtained.
void TouchKeysThroughResponder() {
  std::string out, payload, ckey, hsh;
  auto cipher = std::make_shared<OrvoPAMLogin::NoiseCipher>();
  // The result is false with or without a key pair, so callers judge by the file and the log.
  EXPECT_FALSE(OrvoPAMLogin::Noise::HandShake_ik("", out, payload, ckey, hsh, cipher));
}

// True when the responder answers an independent IK initiator that addresses
// the responder public key pub (raw bytes).
bool ResponderAnswersFor(const std::string& pub) {
  // No own key is passed, so the peer makes a fresh one. An IK initiator encrypts message 1 to
  // pub, so the responder can open it only with the matching private key.
  Peer peer("initiator", "ik", {B64(pub)});
  auto msg1 = peer.Ask("write -");
  if (msg1.size() != 3) return false;
  std::string out, payload, ckey, hsh;
  auto cipher = std::make_shared<OrvoPAMLogin::NoiseCipher>();
  if (!OrvoPAMLogin::Noise::HandShake_ik(msg1[1], out, payload, ckey, hsh, cipher)) return false;
  auto read2 = peer.Ask("read " + out);
  // An accepted answer alone is not enough: the peer's last word must equal hsh, so both sides
  // have to reach the same value.
  return read2.size() == 4 && read2[0] == "ok" && read2[3] == hsh;
}

// Entries of dir besides the key-pair lock file, which stays once made.
int EntriesIn(const char* dir) {
  const std::string lock_name = std::string(kLockFile).substr(std::string(kKeyDir).size() + 1);
  std::set<std::string> names = orvo_test::FolderEntries(dir);
  names.erase(lock_name);
  return static_cast<int>(names.size());
}

// Well formed means mode 0600, owner 0, two 43-character lines, and a public line that libsodium
// derives again from the private one. A failed ASSERT leaves this helper only; the calling test
// goes on.
void ExpectFreshWellFormedFile() {
  const KeyFileState st = StatKeyFile();
  ASSERT_TRUE(st.exists);
  EXPECT_EQ(0600u, st.mode);
  EXPECT_EQ(0u, st.uid);
  std::string pub, priv;
  ASSERT_TRUE(ParseKeyFile(st.content, pub, priv)) << st.content;
  EXPECT_EQ(PublicOf(priv), pub) << "the public line is not the key of the private line";
}

// Each test starts with an empty key directory and an empty log, so the exact log counts below
// cover that test alone.
class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKeyDir();
    orvo_test::ClearSyslog();
  }
};

TEST_F(KeyFile, MissingFileIsCreatedRootOnlyAndThenReusedUnchanged) {
  unsigned char pub[32], pri[32];
  ASSERT_TRUE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32));
  ExpectFreshWellFormedFile();
  const KeyFileState first = StatKeyFile();
  EXPECT_EQ(PairText(std::string(reinterpret_cast<char*>(pub), 32),
                     std::string(reinterpret_cast<char*>(pri), 32)),
            first.content);

  // No temporary file is left beside it; the lock file taken for the
  // creation stays, empty and root-only.
  EXPECT_EQ(1, EntriesIn(kKeyDir));
  struct stat lock;
  ASSERT_EQ(0, lstat(kLockFile, &lock)) << strerror(errno);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(0600u, lock.st_mode & 07777);
  EXPECT_EQ(0u, lock.st_uid);
  EXPECT_EQ(0, lock.st_size);

  unsigned char pub2[32], pri2[32];
  ASSERT_TRUE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub2, 32, pri2, 32));
  EXPECT_EQ(0, memcmp(pub, pub2, 32));
  EXPECT_EQ(0, memcmp(pri, pri2, 32));
  const KeyFileState second = StatKeyFile();
  EXPECT_EQ(first.content, second.content);
  EXPECT_EQ(first.mtime_ns, second.mtime_ns);
  EXPECT_EQ(first.inode, second.inode);
}

// What the reader makes of a file's content.
struct ReadCase {
  const char* name;
  std::string (*content)(const std::string& pub, const std::string& priv);
  bool kept;  // taken as it is (else: broken, replaced by a new pair)
};

// A line is judged by its length and alphabet: 43 base64url characters once a carriage return is
// dropped. A missing final line feed or a third line does no harm, while a blank first line counts
// as a line and is not skipped.
const ReadCase kReadCases[] = {
    {"two_lines", [](const std::string& p, const std::string& s) { return PairText(p, s); }, true},
    {"crlf_line_ends",
     [](const std::string& p, const std::string& s) { return B64(p) + "\r\n" + B64(s) + "\r\n"; },
     true},
    {"no_final_line_feed",
     [](const std::string& p, const std::string& s) { return B64(p) + "\n" + B64(s); }, true},
    {"third_line_ignored",
     [](const std::string& p, const std::string& s) { return PairText(p, s) + "extra line\n"; },
     true},
    {"empty_file", [](const std::string&, const std::string&) { return std::string(); }, false},
    {"one_line", [](const std::string& p, const std::string&) { return B64(p) + "\n"; }, false},
    {"pub_42_chars",
     [](const std::string& p, const std::string& s) {
       return B64(p).substr(0, 42) + "\n" + B64(s) + "\n";
     },
     false},
    {"pri_44_chars",
     [](const std::string& p, const std::string& s) { return B64(p) + "\n" + B64(s) + "A\n"; },
     false},
    {"bad_character_in_pri",
     [](const std::string& p, const std::string& s) {
       std::string t = PairText(p, s);
       // The private line starts at index 44, after 43 characters and a line feed, so this hits
       // its 21st character. '+' belongs to standard base64 but not to base64url, which uses '-'.
       t[44 + 20] = '+';
       return t;
     },
     false},
    {"bad_character_in_pub",
     [](const std::string& p, const std::string& s) {
       std::string t = PairText(p, s);
       t[5] = '=';
       return t;
     },
     false},
    {"blank_first_line",
     [](const std::string& p, const std::string& s) { return "\n" + PairText(p, s); }, false},
};

class KeyFileRead : public KeyFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(KeyFileRead, KeptOrReplaced) {
  const ReadCase& c = GetParam();
  const std::string priv = RandomBytes(32);
  const std::string pub = PublicOf(priv);
  const std::string content = c.content(pub, priv);
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, content, 0600));

  TouchKeysThroughResponder();
  const KeyFileState st = StatKeyFile();
  ASSERT_TRUE(st.exists);
  if (c.kept) {
    EXPECT_EQ(content, st.content) << "a good file must not be rewritten";
    EXPECT_EQ(0, CountLog("noise static keys broken."));
    EXPECT_TRUE(ResponderAnswersFor(pub)) << "the responder must use the stored key";
  } else {
    EXPECT_EQ(1, CountLog("noise static keys broken."));
    ExpectFreshWellFormedFile();
    std::string new_pub, new_priv;
    ASSERT_TRUE(ParseKeyFile(st.content, new_pub, new_priv));
    // Both halves must be new: keeping one from the broken file would not be a replacement, even
    // where that line was valid by itself, as the private line is in pub_42_chars.
    EXPECT_NE(priv, new_priv);
    EXPECT_NE(pub, new_pub);
    EXPECT_TRUE(ResponderAnswersFor(new_pub));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFileRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines far longer than a key line: only the start of each line decides, and
// what follows a key line's end is ignored however long it is.
const ReadCase kLongLineCases[] = {
    {"pri_then_cr_and_long_tail",
     [](const std::string& p, const std::string& s) {
       return B64(p) + "\n" + B64(s) + "\r" + std::string(5000, 'x') + "\n";
     },
     true},
    {"pub_then_blank_and_long_tail",
     [](const std::string& p, const std::string& s) {
       return B64(p) + " " + std::string(3000, 'y') + "\n" + B64(s) + "\n";
     },
     true},
    {"nul_after_pub",
     [](const std::string& p, const std::string& s) {
       return B64(p) + std::string(1, '\0') + "junk\n" + B64(s) + "\n";
     },
     true},
    {"long_third_line",
     [](const std::string& p, const std::string& s) {
       return PairText(p, s) + std::string(100000, 'z');
     },
     true},
    {"long_alphabet_first_line",
     [](const std::string& p, const std::string& s) {
       return std::string(5000, 'A') + B64(p) + "\n" + B64(s) + "\n";
     },
     false},
    {"pri_run_past_the_key",
     [](const std::string& p, const std::string& s) {
       return B64(p) + "\n" + B64(s) + std::string(4000, 'B') + "\n";
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(LongLines, KeyFileRead, ::testing::ValuesIn(kLongLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose last line never ends (sparse-extended far beyond its two
// lines, on a private tmpfs, so it costs no space) is read only as far as
// the reading rules look: the call returns at once, with the verdict the
// whole line would give. Reading the file to its end would take far longer
// than the child's generous budget.
struct EndlessCase {
  const char* name;
  std::string (*start)(const std::string& pub, const std::string& priv);
  bool kept;  // taken as it is (else: broken, replaced by a new pair)
};

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

const EndlessCase kEndlessCases[] = {
    {"pair_without_final_line_feed",
     [](const std::string& p, const std::string& s) { return B64(p) + "\n" + B64(s); }, true},
    {"nothing_but_zeros", [](const std::string&, const std::string&) { return std::string(); },
     false},
};

constexpr off_t kEndlessSize = off_t{1} << 40;  // 1 TiB, all of it a hole
constexpr std::chrono::seconds kEndlessBudget{30};

class KeyFileEndless : public KeyFile, public ::testing::WithParamInterface<EndlessCase> {
 protected:
  void TearDown() override {
    if (mounted_) orvo_test::Unmount(kKeyDir);
  }
  bool mounted_ = false;
};

TEST_P(KeyFileEndless, IsReadOnlyAsFarAsTheVerdictNeeds) {
  const EndlessCase& c = GetParam();
  ASSERT_TRUE(mounted_ = orvo_test::MountTmpfs(kKeyDir, "size=64k,mode=0700"));
  const std::string priv = RandomBytes(32);
  const std::string pub = PublicOf(priv);
  const std::string start = c.start(pub, priv);
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, start, 0600));
  ASSERT_EQ(0, truncate(kKeyFile, kEndlessSize)) << strerror(errno);

  const std::string got = orvo_test::InChild(
      []() -> std::string {
        unsigned char keys[64];
        if (!OrvoPAMLogin::Noise::GetOrCreateKeys(keys, 32, keys + 32, 32)) return "false";
        return std::string(reinterpret_cast<char*>(keys), sizeof(keys));
      },
      kEndlessBudget);
  ASSERT_EQ(64u, got.size()) << got;

  // Never read the whole file here either: only its size and its start.
  struct stat st;
  ASSERT_EQ(0, stat(kKeyFile, &st));
  std::string head(128, '\0');
  const int fd = open(kKeyFile, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  head.resize(static_cast<size_t>(std::max<ssize_t>(0, read(fd, &head[0], head.size()))));
  close(fd);
  if (c.kept) {
    EXPECT_TRUE(got == pub + priv) << "the stored pair was not used";
    EXPECT_EQ(kEndlessSize, st.st_size) << "a good file must not be rewritten";
    EXPECT_EQ(start + std::string(head.size() - start.size(), '\0'), head);
  } else {
    EXPECT_EQ(PairText(got.substr(0, 32), got.substr(32)), head);
    EXPECT_EQ(88, st.st_size);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFileEndless, ::testing::ValuesIn(kEndlessCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyFile, HalvesOfTwoPairsAreReadAsTheyStand) {
  // The reader does not match the halves; the self-test does (see the
  // self-test cases). The responder uses the private half.
  const std::string priv_a = RandomBytes(32), priv_b = RandomBytes(32);
  const std::string content = PairText(PublicOf(priv_a), priv_b);
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, content, 0600));
  TouchKeysThroughResponder();
  EXPECT_EQ(content, StatKeyFile().content);
  EXPECT_EQ(0, CountLog("noise static keys broken."));
  // The file holds A's public key beside B's private key. A message for B is answered and one for
  // A is not, so the private half decides.
  EXPECT_TRUE(ResponderAnswersFor(PublicOf(priv_b)));
  EXPECT_FALSE(ResponderAnswersFor(PublicOf(priv_a)));
}

TEST_F(KeyFile, BrokenEntryThatCannotBeRemovedEndsTheCall) {
  // A directory in place of the file reads as empty and cannot be unlinked.
  // A broken file with another broken file bound over it: it reads as
  // broken and cannot be unlinked (a mount point).
  const std::string cover = std::string(kKeyDir) + "/../cover";
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, "broken\n", 0600));
  ASSERT_TRUE(orvo_test::WriteFile(cover, "still broken\n", 0600));
  ASSERT_EQ(0, mount(cover.c_str(), kKeyFile, nullptr, MS_BIND, nullptr)) << strerror(errno);
  unsigned char pub[32], pri[32];
  EXPECT_FALSE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32));
  EXPECT_EQ(2, CountLog("noise static keys broken."));
  EXPECT_EQ(1, CountLog("giving up"));
  EXPECT_EQ("still broken\n", StatKeyFile().content);
  ASSERT_TRUE(orvo_test::Unmount(kKeyFile));
}

TEST_F(KeyFile, MissingDirectoryIsNotCreated) {
  orvo_test::RemoveTree(kKeyDir);
  unsigned char pub[32], pri[32];
  EXPECT_FALSE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32));
  EXPECT_EQ(1, CountLog("Failed [!fout.is_open()]"));
  EXPECT_NE(0, access(kKeyDir, F_OK));
}

TEST_F(KeyFile, FullDiskFailsAndLeavesNoFile) {
  ASSERT_TRUE(orvo_test::MountTmpfs(kKeyDir, "size=8k,mode=0700"));
  // Fill the file system so that the key text cannot be written.
  {
    const int fd = open((std::string(kKeyDir) + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    char block[512];
    memset(block, 'x', sizeof(block));
    // Blocks of 512 bytes fill most of the space and single bytes take any rest, so not even a
    // short key text fits. Opening a new file can still succeed, so the failure comes at the
    // write.
    while (write(fd, block, sizeof(block)) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
  }
  // The responder must stop at the key pair, not go on with one it could
  // not store.
  TouchKeysThroughResponder();
  // These counts belong to the one responder call above, so they must come before GetOrCreateKeys
  // runs again and logs more.
  EXPECT_EQ(1, CountLog("Failed [!WriteAll(fd, text)]"));
  EXPECT_EQ(1, CountLog("Failed [!NoiseGetOrCreateKeys(pkey, 32, skey, 32)]"));
  EXPECT_EQ(0, CountLog("mbuf.size")) << "the handshake went on without a stored pair";
  unsigned char pub[32], pri[32];
  EXPECT_FALSE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32))
      << "a pair that could not be stored must not be reported as stored";
  EXPECT_FALSE(StatKeyFile().exists);
  EXPECT_EQ(1, EntriesIn(kKeyDir)) << "only the filler may remain";
  // The mount must go before the next ResetKeyDir, since a mount point cannot be removed like a
  // plain directory.
  ASSERT_TRUE(orvo_test::Unmount(kKeyDir));
}

TEST_F(KeyFile, WrongKeyLengthsTouchNothing) {
  // The stored file is broken on purpose: reading it would log and replace it, so unchanged
  // content shows that the lengths are checked first.
  const std::string content = "not a key file\n";
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, content, 0600));
  unsigned char pub[64], pri[64];
  const struct {
    unsigned long pub_len, pri_len;
    const char* log;
  } cases[] = {
      {31, 32, "pub_len != noise_dhstate_get_public_key_length(dh)"},
      {33, 32, "pub_len != noise_dhstate_get_public_key_length(dh)"},
      {32, 0, "pri_len != noise_dhstate_get_private_key_length(dh)"},
      {32, 64, "pri_len != noise_dhstate_get_private_key_length(dh)"},
  };
  for (const auto& c : cases) {
    orvo_test::ClearSyslog();
    memset(pub, 0x5a, sizeof(pub));
    EXPECT_FALSE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, c.pub_len, pri, c.pri_len));
    EXPECT_EQ(1, CountLog(c.log)) << c.pub_len << "/" << c.pri_len;
    EXPECT_EQ(content, StatKeyFile().content) << "a stored file is not judged on that account";
    EXPECT_EQ(0x5a, pub[0]);
  }
}

// Runs fn in a forked child with effective uid 65534 and returns its exit code.
int AsNobody(int (*fn)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (seteuid(65534) != 0) _exit(100);
    _exit(fn());
  }
  int status = 0;
  if (!orvo_test::WaitChild(pid, &status)) return 102;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(KeyFile, NonRootCallerIsRefused) {
  // No file: none is created.
  EXPECT_EQ(0, AsNobody([]() -> int {
    orvo_test::ClearSyslog();
    unsigned char pub[32], pri[32];
    memset(pub, 1, 32);
    if (OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32)) return 1;
    if (CountLog("(euid=65534)") == 0 || CountLog("Failed [ZEL_ROOT_UID != geteuid()]") != 1)
      return 2;
    if (CountLog("Already try") != 0) return 3;
    if (pub[0] != 1) return 4;
    return 0;
  }));
  EXPECT_FALSE(StatKeyFile().exists);

  // A stored file stays as it is, even a broken one.
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, "broken\n", 0600));
  EXPECT_EQ(0, AsNobody([]() -> int {
    orvo_test::ClearSyslog();
    // Preset values reveal a touched output: a refused call must leave all four strings as they
    // were and the cipher unopened.
    std::string out = "o", payload = "p", ckey = "c", hsh = "h";
    auto cipher = std::make_shared<OrvoPAMLogin::NoiseCipher>();
    if (OrvoPAMLogin::Noise::HandShake_ik("AAAA", out, payload, ckey, hsh, cipher)) return 1;
    const auto lines = orvo_test::SyslogLines();
    // Exactly two lines, the refusal and the responder's report of it; a third could mean that the
    // broken file was looked at after all.
    if (lines.size() != 2) return 2;
    if (lines[0].text.find("Failed [ZEL_ROOT_UID != geteuid()]") == std::string::npos) return 3;
    if (lines[1].text.find("Failed [!NoiseGetOrCreateKeys(pkey, 32, skey, 32)]") ==
        std::string::npos)
      return 4;
    if (out != "o" || payload != "p" || ckey != "c" || hsh != "h" || cipher->is_open()) return 5;
    return 0;
  }));
  EXPECT_EQ("broken\n", StatKeyFile().content);
}

// A forked process that calls GetOrCreateKeys and reports through a pipe.
struct KeyCaller {
  pid_t pid = -1;
  int result = -1;
};

// Starts a caller; with go >= 0 it first waits until that pipe end reports
// its end (all callers of a round start at the moment the parent closes it).
KeyCaller StartKeyCaller(int go = -1, int go_other_end = -1) {
  KeyCaller caller;
  int result[2];
  if (pipe(result) != 0) return caller;
  caller.pid = fork();
  if (caller.pid == 0) {
    close(result[0]);
    if (go_other_end >= 0) close(go_other_end);
    char c;
    if (go >= 0 && read(go, &c, 1) < 0) _exit(1);
    unsigned char keys[64];
    const bool ok = OrvoPAMLogin::Noise::GetOrCreateKeys(keys, 32, keys + 32, 32);
    if (!ok) memcpy(keys, "returned false", 15);
    const ssize_t len = ok ? 64 : 14;
    _exit(write(result[1], keys, len) == len ? 0 : 3);
  }
  close(result[1]);
  if (caller.pid < 0) {
    close(result[0]);
  } else {
    caller.result = result[0];
  }
  return caller;
}

// The caller's 64 key bytes, or what went wrong in it.
std::string FinishKeyCaller(const KeyCaller& caller, const orvo_test::Deadline& deadline) {
  if (caller.pid < 0) return "not started";
  std::string got;
  const bool read_all = orvo_test::ReadToEnd(caller.result, &got, deadline);
  close(caller.result);
  int status = 0;
  if (!orvo_test::WaitChild(caller.pid, &status, deadline) || !read_all) return "hung";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed";
  return got;
}

// Starts `procs` callers at one moment and gives back what each got.
std::vector<std::string> RaceGetOrCreateKeys(int procs) {
  int go[2];
  if (pipe(go) != 0) return std::vector<std::string>(procs, "no pipe");
  std::vector<KeyCaller> callers;
  for (int i = 0; i < procs; ++i) callers.push_back(StartKeyCaller(go[0], go[1]));
  close(go[0]);
  close(go[1]);  // all start now
  const orvo_test::Deadline deadline(orvo_test::kChildBudget);
  std::vector<std::string> got;
  for (const KeyCaller& caller : callers) got.push_back(FinishKeyCaller(caller, deadline));
  return got;
}

// What the key-pair folder holds when the callers start at one moment.
struct RaceStart {
  const char* name;
  // The file's content; null for no file.
  std::string (*content)();
  int procs;
  int rounds;  // several, since a race is not hit every time
};

void PrintTo(const RaceStart& c, std::ostream* os) { *os << c.name; }

const RaceStart kRaceStarts[] = {
    {"missing_file", nullptr, 2, 12},
    {"broken_file", [] { return std::string("short\nbroken\n"); }, 16, 6},
    {"halves_of_two_pairs",
     [] { return PairText(PublicOf(RandomBytes(32)), RandomBytes(32)); }, 16, 6},
};

class KeyFileRace : public KeyFile, public ::testing::WithParamInterface<RaceStart> {};

// Every caller that returns true holds the one stored pair, and a stored
// pair is still there when all are done: no caller removes a good pair that
// another has just stored.
TEST_P(KeyFileRace, AllCallersEndWithTheOneStoredPair) {
  const RaceStart& c = GetParam();
  for (int round = 0; round < c.rounds; ++round) {
    ResetKeyDir();
    if (c.content) {
      ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, c.content(), 0600));
    }
    const std::vector<std::string> got = RaceGetOrCreateKeys(c.procs);
    const KeyFileState st = StatKeyFile();
    ASSERT_TRUE(st.exists) << "round " << round << ": no pair is stored";
    std::string pub, priv;
    ASSERT_TRUE(ParseKeyFile(st.content, pub, priv)) << "round " << round;
    EXPECT_EQ(PublicOf(priv), pub) << "round " << round << ": the stored halves do not match";
    for (int i = 0; i < c.procs; ++i) {
      if (got[i].size() != 64) {
        ADD_FAILURE() << "round " << round << ": process " << i << ": " << got[i];
      } else {
        EXPECT_TRUE(got[i] == pub + priv) << "round " << round << ": process " << i
                                          << " returned a pair that is not the stored one";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, KeyFileRace, ::testing::ValuesIn(kRaceStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// In a forked child that is killed when it has not ended within `seconds`
// (the reader blocked): "" when fn found nothing wrong, else what it found
// or how the child ended.
std::string BoundedInChild(int seconds, std::string (*fn)()) {
  return orvo_test::InChild(fn, std::chrono::seconds(seconds));
}

// Entries at the key-pair path that are not a regular file of their own. The
// reader refuses each as a file it cannot open: it neither blocks, nor reads
// through a link, nor takes the entry for a broken file and replaces it.
struct EntryCase {
  const char* name;
  // Puts the entry at kKeyFile; `good` is a valid key-pair text.
  void (*make)(const std::string& good);
};

const char* const kElsewhere = "/usr/orvo/etc/private/elsewhere.key";
const char* const kElsewhereFifo = "/usr/orvo/etc/private/elsewhere.fifo";
int g_fifo_writer = -1;

const EntryCase kEntryCases[] = {
    {"fifo", [](const std::string&) { ASSERT_EQ(0, mkfifo(kKeyFile, 0600)) << strerror(errno); }},
    {"fifo_holding_a_good_pair",
     [](const std::string& good) {
       // A writer keeps it open with a valid key-pair text waiting in it.
       ASSERT_EQ(0, mkfifo(kKeyFile, 0600)) << strerror(errno);
       g_fifo_writer = open(kKeyFile, O_RDWR | O_NONBLOCK | O_CLOEXEC);
       ASSERT_GE(g_fifo_writer, 0) << strerror(errno);
       ASSERT_EQ(static_cast<ssize_t>(good.size()), write(g_fifo_writer, good.data(), good.size()));
     }},
    {"link_to_a_good_pair",
     [](const std::string& good) {
       ASSERT_TRUE(orvo_test::WriteFile(kElsewhere, good, 0600));
       ASSERT_EQ(0, symlink(kElsewhere, kKeyFile)) << strerror(errno);
     }},
    {"link_to_passwd",
     [](const std::string&) { ASSERT_EQ(0, symlink("/etc/passwd", kKeyFile)) << strerror(errno); }},
    {"link_to_a_fifo",
     [](const std::string&) {
       ASSERT_EQ(0, mkfifo(kElsewhereFifo, 0600)) << strerror(errno);
       ASSERT_EQ(0, symlink(kElsewhereFifo, kKeyFile)) << strerror(errno);
     }},
    {"directory", [](const std::string&) { ASSERT_EQ(0, mkdir(kKeyFile, 0700)); }},
};

// What lstat says about a path: its type, and for a link its target.
std::string EntryOf(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return "missing";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISLNK(st.st_mode)) {
    char target[1024] = {0};
    const ssize_t n = readlink(path, target, sizeof(target) - 1);
    return "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (S_ISREG(st.st_mode)) return "file " + orvo_test::ReadFile(path);
  return "other";
}

class KeyFileEntry : public KeyFile, public ::testing::WithParamInterface<EntryCase> {
 protected:
  void TearDown() override {
    unlink(kElsewhere);
    unlink(kElsewhereFifo);
    if (g_fifo_writer >= 0) close(g_fifo_writer);
    g_fifo_writer = -1;
  }
};

TEST_P(KeyFileEntry, IsRefusedAsUnopenable) {
  const EntryCase& c = GetParam();
  const std::string priv = RandomBytes(32);
  const std::string good = PairText(PublicOf(priv), priv);
  c.make(good);
  if (HasFatalFailure()) return;
  const std::string before = EntryOf(kKeyFile);
  const std::string elsewhere_before = EntryOf(kElsewhere);

  // Through the exported key call: false, the one "cannot be opened" entry,
  // no retry, the caller's buffers untouched.
  EXPECT_EQ("", BoundedInChild(10, []() -> std::string {
              orvo_test::ClearSyslog();
              unsigned char pub[32], pri[32];
              memset(pub, 0x5a, sizeof(pub));
              memset(pri, 0x5a, sizeof(pri));
              std::string bad;
              if (OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32)) bad += " returned true;";
              if (CountLog("Failed [!fin.is_open()]") != 1) bad += " no single !fin.is_open();";
              if (CountLog("noise static keys broken.") != 0) bad += " taken for broken;";
              if (CountLog("Already try") != 0) bad += " retried;";
              if (pub[0] != 0x5a || pri[0] != 0x5a) bad += " buffers written;";
              return bad;
            }));
  // Through the responder, which reads the file first.
  EXPECT_EQ("", BoundedInChild(10, []() -> std::string {
              orvo_test::ClearSyslog();
              std::string out = "o", payload = "p", ckey = "c", hsh = "h";
              auto cipher = std::make_shared<OrvoPAMLogin::NoiseCipher>();
              std::string bad;
              if (OrvoPAMLogin::Noise::HandShake_ik("AAAA", out, payload, ckey, hsh, cipher))
                bad += " returned true;";
              const auto lines = orvo_test::SyslogLines();
              if (lines.size() != 2 ||
                  lines[0].text.find("(euid=0)") == std::string::npos ||
                  lines[0].text.find("Failed [!fin.is_open()]") == std::string::npos ||
                  lines[1].text.find("Failed [!NoiseGetOrCreateKeys(pkey, 32, skey, 32)]") ==
                      std::string::npos)
                bad += " log differs;";
              if (out != "o" || payload != "p" || ckey != "c" || hsh != "h" || cipher->is_open())
                bad += " outputs changed;";
              return bad;
            }));
  // The entry, and whatever it points to, stay as they were; nothing new
  // is written beside them.
  EXPECT_EQ(before, EntryOf(kKeyFile));
  EXPECT_EQ(elsewhere_before, EntryOf(kElsewhere));
  EXPECT_EQ(1, EntriesIn(kKeyDir));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFileEntry, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyFileEntry, DanglingLinkIsNeitherFollowedNorWrittenThrough) {
  // A link to a missing file reads as no file; the new pair is then stored
  // under the link's own name only if that name is free, and it is not.
  ASSERT_EQ(0, symlink(kElsewhere, kKeyFile)) << strerror(errno);
  EXPECT_EQ("", BoundedInChild(10, []() -> std::string {
              unsigned char pub[32], pri[32];
              return OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32) ? "returned true" : "";
            }));
  EXPECT_EQ("missing", EntryOf(kElsewhere)) << "the pair was written through the link";
  EXPECT_EQ(std::string("link to ") + kElsewhere, EntryOf(kKeyFile));
  EXPECT_EQ(1, EntriesIn(kKeyDir)) << "no temporary file may stay behind";
}

// Holds the key-pair lock as another process would (an open file
// description of its own) until Release or the end of the scope. Callers
// must be forked before it is taken, or they would share it.
class HeldLock {
 public:
  HeldLock() : fd_(open(kLockFile, O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) Release();
  }
  ~HeldLock() { Release(); }
  bool held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// True while process pid waits for an flock (its "->" line in /proc/locks).
bool WaitsForFlock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  const std::string who = " " + std::to_string(pid) + " ";
  std::string line;
  while (std::getline(locks, line))
    if (line.find("-> FLOCK") != std::string::npos && line.find(who) != std::string::npos)
      return true;
  return false;
}

TEST_F(KeyFile, BrokenFileWaitsForTheLockAndThenUsesThePairStoredMeanwhile) {
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, "broken\n", 0600));
  int go[2];
  ASSERT_EQ(0, pipe(go));
  const KeyCaller caller = StartKeyCaller(go[0], go[1]);
  HeldLock lock;
  close(go[0]);
  close(go[1]);
  const orvo_test::Deadline deadline(orvo_test::kChildBudget);
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(orvo_test::WaitUntil(deadline, std::chrono::milliseconds(5),
                                   [&caller] { return WaitsForFlock(caller.pid); }))
      << "the caller went on without waiting for the lock";
  // What the lock holder stores in the meantime is what the caller uses.
  const std::string priv = RandomBytes(32);
  const std::string pub = PublicOf(priv);
  EXPECT_TRUE(orvo_test::WriteFile(kKeyFile, PairText(pub, priv), 0600));
  lock.Release();
  EXPECT_TRUE(FinishKeyCaller(caller, deadline) == pub + priv)
      << "the caller did not read the file again once it held the lock";
  EXPECT_EQ(PairText(pub, priv), StatKeyFile().content);
}

TEST_F(KeyFile, GoodFileIsUsedWithoutWaitingForTheLock) {
  const std::string priv = RandomBytes(32);
  const std::string pub = PublicOf(priv);
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, PairText(pub, priv), 0600));
  int go[2];
  ASSERT_EQ(0, pipe(go));
  const KeyCaller caller = StartKeyCaller(go[0], go[1]);
  HeldLock lock;
  close(go[0]);
  close(go[1]);
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(FinishKeyCaller(caller, orvo_test::Deadline(orvo_test::kChildBudget)) ==
              pub + priv);
}

// Entries planted at the lock path. The lock is never had through one: no
// link is followed, no FIFO waited on, nothing created elsewhere, and a
// broken key-pair file stays as it is rather than being repaired unlocked.
// A good key-pair file is still used: reading takes no lock.
struct LockEntryCase {
  const char* name;
  void (*make)();
  const char* log;
};

void PrintTo(const LockEntryCase& c, std::ostream* os) { *os << c.name; }

const char* const kLockElsewhere = "/usr/orvo/etc/private/elsewhere.lock";

const LockEntryCase kLockEntryCases[] = {
    {"link_to_a_file",
     [] {
       ASSERT_TRUE(orvo_test::WriteFile(kLockElsewhere, "kept\n", 0600));
       ASSERT_EQ(0, symlink(kLockElsewhere, kLockFile)) << strerror(errno);
     },
     "Failed [!fout.is_open()]"},
    {"dangling_link",
     [] { ASSERT_EQ(0, symlink(kLockElsewhere, kLockFile)) << strerror(errno); },
     "Failed [!fout.is_open()]"},
    {"fifo", [] { ASSERT_EQ(0, mkfifo(kLockFile, 0600)) << strerror(errno); },
     "Failed [!S_ISREG(st.st_mode)]"},
    {"directory", [] { ASSERT_EQ(0, mkdir(kLockFile, 0700)) << strerror(errno); },
     "Failed [!fout.is_open()]"},
};

class KeyFileLockEntry : public KeyFile, public ::testing::WithParamInterface<LockEntryCase> {
 protected:
  void TearDown() override { unlink(kLockElsewhere); }
};

const char* g_lock_log = nullptr;

TEST_P(KeyFileLockEntry, IsNeverUsedAsTheLock) {
  const LockEntryCase& c = GetParam();
  c.make();
  if (HasFatalFailure()) return;
  const std::string lock_before = EntryOf(kLockFile);
  const std::string elsewhere_before = EntryOf(kLockElsewhere);
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, "broken\n", 0600));
  g_lock_log = c.log;
  EXPECT_EQ("", BoundedInChild(10, []() -> std::string {
              orvo_test::ClearSyslog();
              unsigned char pub[32], pri[32];
              std::string bad;
              if (OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32)) bad += " returned true;";
              if (CountLog(g_lock_log) != 1) bad += " no single lock entry;";
              return bad;
            }));
  EXPECT_EQ("broken\n", StatKeyFile().content) << "repaired without the lock";
  EXPECT_EQ(lock_before, EntryOf(kLockFile));
  EXPECT_EQ(elsewhere_before, EntryOf(kLockElsewhere));

  const std::string priv = RandomBytes(32);
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, PairText(PublicOf(priv), priv), 0600));
  EXPECT_EQ("", BoundedInChild(10, []() -> std::string {
              unsigned char pub[32], pri[32];
              return OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32) ? "" : "returned false";
            }));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFileLockEntry, ::testing::ValuesIn(kLockEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
