/*
 * Checks that a file written through PendingFile appears at its path whole or not at all, by
 * looking at a real folder afterwards. The fixture gives a test its own temporary folder, and its
 * helpers seed files, run Open, Write and Publish in that order, and read back contents and the
 * folder listing. One table of replace and no-replace outcomes runs twice, once normally and once
 * with /proc hidden. The rest covers permissions, symbolic links, writers that stop before
 * publishing and a missing folder. Work that changes mounts or must be killed runs in a child
 * process.
 */
#include "file_publish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "deadline.h"
#include "in_child.h"
#include "private_ns.h"

namespace {

using orvo::PendingFile;
using orvo::PublishMode;

class FilePublish : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/orvo-publish.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { orvo_test::RemoveTree(dir_); }

  std::set<std::string> Entries() const { return orvo_test::FolderEntries(dir_); }

  std::string Read(const std::string& name) const {
    std::string text;
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "r");
    // The marker keeps a missing file distinct from an empty one, which reads as "".
    if (f == nullptr) return "<none>";
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
  }

  void Put(const std::string& name, const std::string& text) const {
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  // The chain stops at the first step that fails. Callers read errno after the local PendingFile
  // is destroyed, so its destructor must leave errno as the failed step set it.
  bool WriteAndPublish(const std::string& name, const std::string& text, PublishMode how,
                       mode_t mode = 0600) const {
    PendingFile file;
    return file.Open(dir_ + "/" + name, mode) && file.Write(text.data(), text.size()) &&
           file.Publish(how);
  }

  std::string dir_;
};

struct PublishCase {
  const char* what;
  PublishMode how;
  const char* before;  // content of an existing file, or null for none
  bool ok;
  const char* after;
};

const PublishCase kPublishCases[] = {
      {"replace, no file yet", PublishMode::kReplace, nullptr, true, "new"},
      {"replace an existing file", PublishMode::kReplace, "old", true, "new"},
      {"no-replace, no file yet", PublishMode::kNoReplace, nullptr, true, "new"},
      {"no-replace keeps an existing file", PublishMode::kNoReplace, "old", false, "old"},
};

TEST_F(FilePublish, ReplaceAndNoReplace) {
  for (const auto& c : kPublishCases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's file, so a row with a null before really starts without one;
    // failing on the first round is harmless.
    unlink((dir_ + "/f").c_str());
    if (c.before != nullptr) Put("f", c.before);
    errno = 0;
    EXPECT_EQ(WriteAndPublish("f", "new", c.how), c.ok);
    if (!c.ok) {
      EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(Read("f"), c.after);
    EXPECT_EQ(Entries(), std::set<std::string>{"f"});  // no temporary left
  }
}

// Without /proc an unnamed file cannot be linked into place: the file is
// written under a temporary name instead, with the same outcomes.
TEST_F(FilePublish, ReplaceAndNoReplaceWithoutProc) {
  const std::string out = orvo_test::InChild([this]() -> std::string {
    // The mounts are made private first, so that detaching /proc does not spread beyond the
    // child's own namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0)
      return "cannot hide /proc";
    // Failures travel back as text, since expectations recorded in a child would not reach the
    // parent's test result.
    std::string failures;
    for (const auto& c : kPublishCases) {
      unlink((dir_ + "/f").c_str());
      if (c.before != nullptr) Put("f", c.before);
      errno = 0;
      const bool ok = WriteAndPublish("f", "new", c.how);
      if (ok != c.ok || (!ok && errno != EEXIST) || Read("f") != c.after ||
          Entries() != std::set<std::string>{"f"})
        failures += std::string(c.what) + "; ";
    }
    return failures;
  });
  EXPECT_EQ(out, "");
}

TEST_F(FilePublish, ModeIsTheOneAskedForWhateverTheUmask) {
  // This umask strips every permission bit: a plain create with 0640 would end up as 0000.
  const mode_t old = umask(0777);
  const bool ok = WriteAndPublish("f", "x", PublishMode::kReplace, 0640);
  // Restored before any assertion can return, because the umask belongs to the whole process.
  umask(old);
  ASSERT_TRUE(ok);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FilePublish, LinkAtThePathIsReplacedOrRefusedNeverWrittenThrough) {
  Put("target", "target");
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/f").c_str()), 0);
  EXPECT_FALSE(WriteAndPublish("f", "new", PublishMode::kNoReplace));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(WriteAndPublish("f", "new", PublishMode::kReplace));
  struct stat st;
  // lstat looks at the path itself; stat would follow a surviving link and report its regular
  // target.
  ASSERT_EQ(lstat((dir_ + "/f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Read("f"), "new");
  EXPECT_EQ(Read("target"), "target");
}

TEST_F(FilePublish, NothingIsLeftByAFileNeverPublished) {
  Put("f", "old");
  {
    PendingFile file;
    ASSERT_TRUE(file.Open(dir_ + "/f", 0600));
    ASSERT_TRUE(file.Write("half", 4));
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"f"});
  EXPECT_EQ(Read("f"), "old");
}

// A writer killed before it publishes (as a web server kills a request that
// ran out of time) leaves nothing in the folder.
TEST_F(FilePublish, NothingIsLeftByAWriterKilledMidWay) {
  // SIGKILL runs no destructor, so a temporary file with a name would stay behind; only an unnamed
  // one vanishes with its process.
  if (!orvo_test::CanMakeUnnamedFile(dir_)) GTEST_SKIP() << "no unnamed files in " << dir_;
  Put("f", "old");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    PendingFile file;
    if (!file.Open(dir_ + "/f", 0600) || !file.Write("half", 4)) _exit(3);
    if (write(ready[1], "r", 1) != 1) _exit(4);
    pause();
    _exit(5);
  }
  // With the parent's write end closed, a child that exits early gives read an end of file, 0
  // instead of 1, rather than a hang.
  close(ready[1]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_TRUE(orvo_test::WaitChild(pid, &status));
  EXPECT_EQ(Entries(), std::set<std::string>{"f"});
  EXPECT_EQ(Read("f"), "old");
}

TEST_F(FilePublish, MissingFolderFailsAtOpen) {
  PendingFile file;
  EXPECT_FALSE(file.Open(dir_ + "/no/such/f", 0600));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(file.failed_step(), PendingFile::Step::kOpen);
}

}  // namespace
