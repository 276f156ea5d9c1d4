// Storing a new key pair, step by step: each step of the writer that fails
// (sync, close, putting the file in place, setting its mode) is logged with
// its own expression and the error of that step, and leaves no file (and no
// temporary one) behind; a pair that another writer put in place first is
// kept and used; a writer that dies before the pair is in place leaves no
// copy of the private key in the folder.
//
// The steps fail for real: this binary's definitions of the few system calls
// involved win symbol lookup over libc's for the library too, and fail or
// act when a case arms them (only ever in a forked child).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "deadline.h"
#include "in_child.h"
#include "noise.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_handshake_support.h"

namespace {

// What the armed system calls do; set in a forked child only.
enum class Fault {
  kNone,
  kFsync,      // the file's sync fails
  kClose,      // the close after the file's sync fails
  kPublish,    // putting the file in place fails (link or rename)
  kChmod,      // setting the key file's mode fails
  kPlantPair,  // another writer puts its pair in place during the sync
  kDie,        // the writer dies in the middle of the sync
};

Fault g_fault = Fault::kNone;
int g_errno = 0;
bool g_synced = false;     // the file's sync has run
std::string g_planted;     // the pair text kPlantPair puts in place

// Exit status of a writer that died at the sync.
constexpr int kDiedStatus = 42;

// Arms the system calls for one call of the library (in a forked child).
void Arm(Fault fault, int err = 0) {
  g_synced = false;
  g_errno = err;
  g_fault = fault;
}

// Fails the call with g_errno.
int Failed() {
  errno = g_errno;
  return -1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int fsync(int fd) {
  if (g_fault == Fault::kFsync) return Failed();
  if (g_fault == Fault::kDie && !g_synced) _exit(kDiedStatus);
  if (g_fault == Fault::kPlantPair && !g_synced) {
    orvo_test::WriteFile(hs_test::kKeyFile, g_planted, 0600);
  }
  g_synced = true;
  return static_cast<int>(syscall(SYS_fsync, fd));
}

__attribute__((visibility("default"))) int close(int fd) {
  const int closed = static_cast<int>(syscall(SYS_close, fd));
  if (g_fault == Fault::kClose && g_synced) {
    g_fault = Fault::kNone;
    return Failed();
  }
  return closed;
}

__attribute__((visibility("default"))) int linkat(int olddirfd, const char* oldpath,
                                                  int newdirfd, const char* newpath,
                                                  int flags) {
  if (g_fault == Fault::kPublish) return Failed();
  return static_cast<int>(syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags));
}

__attribute__((visibility("default"))) int link(const char* oldpath, const char* newpath) {
  if (g_fault == Fault::kPublish) return Failed();
  return static_cast<int>(syscall(SYS_link, oldpath, newpath));
}

__attribute__((visibility("default"))) int renameat2(int olddirfd, const char* oldpath,
                                                     int newdirfd, const char* newpath,
                                                     unsigned int flags) {
  if (g_fault == Fault::kPublish) return Failed();
  return static_cast<int>(syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

__attribute__((visibility("default"))) int chmod(const char* path, mode_t mode) {
  if (g_fault == Fault::kChmod && strcmp(path, hs_test::kKeyFile) == 0) return Failed();
  return static_cast<int>(syscall(SYS_chmod, path, mode));
}

}  // extern "C"

namespace {

using namespace hs_test;

// Entries of the key folder besides the lock file.
std::string EntriesBesideLock() {
  const std::string lock_name = std::string(kLockFile).substr(std::string(kKeyDir).size() + 1);
  std::string names;
  for (const std::string& name : orvo_test::FolderEntries(kKeyDir))
    if (name != lock_name) names += name + " ";
  return names;
}

// Makes /proc unreachable for this (child) process, so that a file cannot be
// written unnamed and linked into place but is written under a temporary name.
bool HideProc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         umount2("/proc", MNT_DETACH) == 0;
}

struct StepCase {
  const char* name;
  bool without_proc;
  Fault fault;
  int err;
  const char* log;  // the failed expression
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const StepCase kStepCases[] = {
    {"sync", false, Fault::kFsync, EIO, "Failed [0 > fsync(fd)]"},
    {"sync_named_temporary", true, Fault::kFsync, EIO, "Failed [0 > fsync(fd)]"},
    {"close_named_temporary", true, Fault::kClose, EIO, "Failed [0 > close(fd)]"},
    {"publish", false, Fault::kPublish, EIO,
     "Failed [0 > renameat2(tmp, SZF_SESSION_PAIR_KEY_FILE, RENAME_NOREPLACE)]"},
    {"publish_named_temporary", true, Fault::kPublish, EIO,
     "Failed [0 > renameat2(tmp, SZF_SESSION_PAIR_KEY_FILE, RENAME_NOREPLACE)]"},
};

class KeyFileStoreStep : public ::testing::TestWithParam<StepCase> {
 protected:
  void SetUp() override { ResetKeyDir(); }
};

const StepCase* g_case = nullptr;

// The call fails, logs the step's expression once with the step's error,
// and nothing is left in the folder but the lock file.
TEST_P(KeyFileStoreStep, FailsWithItsOwnLogAndLeavesNothing) {
  g_case = &GetParam();
  EXPECT_EQ("", orvo_test::InChild([]() -> std::string {
              if (g_case->without_proc && !HideProc()) return "cannot hide /proc";
              orvo_test::ClearSyslog();
              Arm(g_case->fault, g_case->err);
              unsigned char pub[32], pri[32];
              const bool ok = OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32);
              g_fault = Fault::kNone;
              std::string bad;
              if (ok) bad += " returned true;";
              if (CountLog(g_case->log) != 1) bad += " no single step entry;";
              if (CountLog(g_case->log + std::string(", err=") + strerror(g_case->err)) != 1)
                bad += " not the step's error;";
              if (CountLog("Failed [") != 1) bad += " other failures logged;";
              if (!EntriesBesideLock().empty()) bad += " left: " + EntriesBesideLock() + ";";
              return bad;
            }));
}

INSTANTIATE_TEST_SUITE_P(Steps, KeyFileStoreStep, ::testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

class KeyFileStore : public ::testing::Test {
 protected:
  void SetUp() override { ResetKeyDir(); }
};

// A mode that cannot be set fails the call; the file holds the new pair.
TEST_F(KeyFileStore, ModeThatCannotBeSetFailsAndKeepsTheNewFile) {
  const std::string got = orvo_test::InChild([]() -> std::string {
    orvo_test::ClearSyslog();
    Arm(Fault::kChmod, EPERM);
    unsigned char keys[64];
    const bool ok = OrvoPAMLogin::Noise::GetOrCreateKeys(keys, 32, keys + 32, 32);
    g_fault = Fault::kNone;
    if (ok) return "returned true";
    if (CountLog("Failed [0 > chmod(SZF_SESSION_PAIR_KEY_FILE, 0600)], err=" +
                 std::string(strerror(EPERM))) != 1)
      return "no single chmod entry with its error";
    return std::string(reinterpret_cast<char*>(keys), sizeof(keys));
  });
  ASSERT_EQ(64u, got.size()) << got;
  const KeyFileState st = StatKeyFile();
  ASSERT_TRUE(st.exists);
  EXPECT_EQ(PairText(got.substr(0, 32), got.substr(32)), st.content);
  EXPECT_EQ(0600u, st.mode);
  EXPECT_EQ("pair.key ", EntriesBesideLock());
}

// Another writer's pair that is in place first stays, and the call returns
// it: storing never replaces a key-pair file.
TEST_F(KeyFileStore, PairPutInPlaceFirstByAnotherWriterIsKeptAndUsed) {
  const std::string priv = RandomBytes(32);
  const std::string pub = PublicOf(priv);
  g_planted = PairText(pub, priv);
  const std::string got = orvo_test::InChild([]() -> std::string {
    orvo_test::ClearSyslog();
    Arm(Fault::kPlantPair);
    unsigned char keys[64];
    const bool ok = OrvoPAMLogin::Noise::GetOrCreateKeys(keys, 32, keys + 32, 32);
    g_fault = Fault::kNone;
    if (!ok) return "returned false";
    if (!orvo_test::SyslogLines().empty()) return "logged: " + orvo_test::SyslogLines()[0].text;
    return std::string(reinterpret_cast<char*>(keys), sizeof(keys));
  });
  EXPECT_TRUE(got == pub + priv) << got;
  EXPECT_EQ(g_planted, StatKeyFile().content);
  EXPECT_EQ("pair.key ", EntriesBesideLock());
}

// A writer that dies after writing the pair but before it is in place (killed
// by its supervisor, a power cut) leaves nothing in the folder: no file with
// the private key in it stays under any name.
TEST_F(KeyFileStore, WriterThatDiesBeforePublishingLeavesNothing) {
  if (!orvo_test::CanMakeUnnamedFile(kKeyDir))
    GTEST_SKIP() << "no unnamed files in " << kKeyDir << " on this kernel";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Arm(Fault::kDie);
    unsigned char keys[64];
    OrvoPAMLogin::Noise::GetOrCreateKeys(keys, 32, keys + 32, 32);
    _exit(0);  // the sync was never reached
  }
  int status = 0;
  ASSERT_TRUE(orvo_test::WaitChild(pid, &status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kDiedStatus) << "status " << status;
  EXPECT_FALSE(StatKeyFile().exists);
  EXPECT_EQ("", EntriesBesideLock());
}

}  // namespace
