// The host platform services, run for real inside a private mount namespace:
// accounts in /etc/passwd, names in /etc/hosts, unit links under
// /etc/systemd/system, programs run from /bin.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvo_host.h"
#include "in_child.h"
#include "private_ns.h"

namespace {

using orvo_test::WriteFile;

std::vector<std::string> Entries(const OLIBCSzList* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->nItem; ++i) out.push_back(list->pszItem[i]);
  return out;
}

// Push takes the address of p and may put another list there as it grows; the destructor reads p
// at the end and so frees the current one. Do not copy a ListPtr, as both copies would free the
// same list.
struct ListPtr {
  OLIBCSzList* p = OLIBCSzListAlloc(1);
  ~ListPtr() { OLIBCSzListFree(p); }
};

// Must match the numbers in the passwd lines that HostEnv writes, because tests switch to these
// ids and look up the names.
const uid_t kAliceUid = 4101;
const uid_t kBobUid = 4102;

// Accounts of the tests, added to the namespace's /etc/passwd.
class HostEnv : public ::testing::Environment {
 public:
  // Appends to the real paths, which is acceptable only because main has entered the private root
  // before the environments are set up.
  void SetUp() override {
    std::ofstream pw("/etc/passwd", std::ios::app);
    pw << "alice:x:4101:4101:Alice:/home/alice:/bin/sh\n"
       << "bob:x:4102:4102:Bob:/home/bob:/bin/sh\n";
    std::ofstream gr("/etc/group", std::ios::app);
    gr << "alice:x:4101:\nbob:x:4102:\n";
  }
};

using orvo_test::InChild;

// ---- Lists ------------------------------------------------------------------

TEST(SzList, GrowsKeepingOrderAndCopies) {
  ListPtr l;
  ASSERT_NE(l.p, nullptr);
  EXPECT_EQ(l.p->nItem, 0);
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    std::string text = "entry-" + std::to_string(i);
    want.push_back(text);
    // Push returns the new number of entries, so the first call gives 1.
    ASSERT_EQ(OLIBCSzListPush(&l.p, text.c_str()), i + 1);
    text[0] = 'X';  // the list holds its own copy
  }
  EXPECT_EQ(Entries(l.p), want);
  EXPECT_STREQ(OLIBCSzListGet(l.p, 299), "entry-299");
  EXPECT_EQ(OLIBCSzListGet(l.p, 300), nullptr);
  EXPECT_EQ(OLIBCSzListGet(l.p, -1), nullptr);
  EXPECT_EQ(OLIBCSzListGet(nullptr, 0), nullptr);
  // A null text is refused and leaves the count at 300.
  EXPECT_EQ(OLIBCSzListPush(&l.p, nullptr), -1);
  EXPECT_EQ(l.p->nItem, 300);
  OLIBCSzListFree(nullptr);
}

TEST(SzList, EntriesCanBeTrimmedInPlace) {
  ListPtr l;
  ASSERT_GT(OLIBCSzListPush(&l.p, "  192.0.2.1 \r\n"), 0);
  EXPECT_EQ(OLIBCStrTrimSpace(l.p->pszItem[0], 0), 9);
  EXPECT_STREQ(OLIBCSzListGet(l.p, 0), "192.0.2.1");
}

// Each character of seps separates on its own, and neighbouring separators give an empty piece.
// Thus "," yields two empty pieces, but an empty text yields none.
TEST(StrSep, Pieces) {
  struct Case {
    const char* text;
    const char* seps;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {",", ",", {"", ""}},
      {"", ",", {}},
      {"no separator", ",", {"no separator"}},
      {"x\ttext = \"r1.example,r2.example\"\n", "\"",
       {"x\ttext = ", "r1.example,r2.example", "\n"}},
      {"a;b,c", ",;", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    ListPtr l;
    // An entry already in the list shows that pieces are appended and only the new ones are
    // counted: "a,b,,c" returns 4 while the list holds 5.
    ASSERT_GT(OLIBCSzListPush(&l.p, "before"), 0);
    EXPECT_EQ(OLIBCStrSep(c.text, c.seps, &l.p), static_cast<int>(c.pieces.size())) << c.text;
    std::vector<std::string> want{"before"};
    want.insert(want.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(Entries(l.p), want) << c.text;
  }
  ListPtr l;
  EXPECT_EQ(OLIBCStrSep(nullptr, ",", &l.p), -1);
  EXPECT_EQ(OLIBCStrSep("a", ",", nullptr), -1);
}

TEST(StrTrimSpace, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},         {"   ", ""},         {"a", "a"},
      {" a b ", "a b"}, {"\t\r\nx\r\n", "x"}, {"x\v\f", "x"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    // For the empty case &s[0] points at the string's terminator, which is valid to read. The
    // string object keeps its old size after trimming, so the next line compares through c_str(),
    // which stops at the new end.
    EXPECT_EQ(OLIBCStrTrimSpace(&s[0], 0), static_cast<int>(std::strlen(c.out))) << c.in;
    EXPECT_STREQ(s.c_str(), c.out);
  }
  char x[] = " x ";
  // A nonzero second argument is refused even for text that could be trimmed.
  EXPECT_EQ(OLIBCStrTrimSpace(x, 1), -1);
  EXPECT_EQ(OLIBCStrTrimSpace(nullptr, 0), -1);
}

// ---- Files ------------------------------------------------------------------

TEST(FileExist, Kinds) {
  ASSERT_TRUE(WriteFile("/run/host-test/file", "x"));
  // The link itself exists but its target does not; the check follows links, so the path counts as
  // missing.
  ASSERT_EQ(symlink("/run/host-test/missing", "/run/host-test/dangling"), 0);
  EXPECT_NE(OLIBCFileExist("/run/host-test/file"), 0);
  EXPECT_NE(OLIBCFileExist("/run/host-test"), 0);
  EXPECT_EQ(OLIBCFileExist("/run/host-test/missing"), 0);
  EXPECT_EQ(OLIBCFileExist("/run/host-test/dangling"), 0);
  EXPECT_EQ(OLIBCFileExist(nullptr), 0);
}

// The first line with exactly this key wins, and the value starts after the first "=", so
// "mode=a=b" gives "a=b". Blanks around key and value go, as does one surrounding pair of quotes,
// while a single quote stays. The result is 1 when found and 0 when the key is absent.
TEST(FileGetKeyValue, Cases) {
  struct Case {
    const char* text;
    const char* key;
    int result;
    const char* value;
  } cases[] = {
      {"mode=two-factor\nstatus=on\n", "mode", 1, "two-factor"},
      {"mode=two-factor\nstatus=on\n", "status", 1, "on"},
      {"status=on", "status", 1, "on"},  // no line end
      {"  mode  =  two-factor  \r\n", "mode", 1, "two-factor"},
      {"mode=\"two-factor\"\n", "mode", 1, "two-factor"},
      {"mode=\"\n", "mode", 1, "\""},
      {"mode=\n", "mode", 1, ""},
      {"mode=a=b\n", "mode", 1, "a=b"},
      {"mode=first\nmode=second\n", "mode", 1, "first"},
      {"# mode=commented\nmode=real\n", "mode", 1, "real"},
      {"modes=x\nmod=y\nMODE=z\n", "mode", 0, ""},
      {"mode two-factor\n", "mode", 0, ""},
      {"", "mode", 0, ""},
      {"status=on\n", "mode", 0, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFile("/run/host-test/kv", c.text));
    // Starts out zeroed, so the empty value expected for an absent key holds whether the call
    // clears the buffer or leaves it alone.
    char value[1024] = {0};
    EXPECT_EQ(OLIBCFileGetKeyValue("/run/host-test/kv", c.key, value, sizeof value, 0), c.result)
        << c.text;
    EXPECT_STREQ(value, c.value) << c.text;
  }
}

TEST(FileGetKeyValue, Failures) {
  char value[8] = {0};
  EXPECT_EQ(OLIBCFileGetKeyValue("/run/host-test/none", "mode", value, sizeof value, 0), -1);
  // With 8 bytes of room, the 7 digits of mode fit together with their NUL, while the 8 digits of
  // long would need 9.
  ASSERT_TRUE(WriteFile("/run/host-test/kv", "mode=1234567\nlong=12345678\n"));
  EXPECT_EQ(OLIBCFileGetKeyValue("/run/host-test/kv", "mode", value, sizeof value, 0), 1);
  EXPECT_STREQ(value, "1234567");
  // A value that does not fit is an error, never a cut value.
  EXPECT_EQ(OLIBCFileGetKeyValue("/run/host-test/kv", "long", value, sizeof value, 0), -1);
  // The same key was just read successfully, so the -1 comes from the last argument alone.
  EXPECT_EQ(OLIBCFileGetKeyValue("/run/host-test/kv", "mode", value, sizeof value, 1), -1);
  EXPECT_EQ(OLIBCFileGetKeyValue("/run/host-test/kv", "", value, sizeof value, 0), -1);
  // A directory cannot be read as a file.
  EXPECT_EQ(OLIBCFileGetKeyValue("/run/host-test", "mode", value, sizeof value, 0), -1);
}

// Only the newline is removed: blanks and a carriage return stay, and an empty line is an entry. A
// last line without a newline counts too, so "a\nb" gives 2.
TEST(FileReadLines, Lines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"127.0.0.1\n", {"127.0.0.1"}},
      {"a\nb", {"a", "b"}},
      {"a\n\n b \r\n", {"a", "", " b \r"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFile("/run/host-test/lines", c.text));
    ListPtr l;
    EXPECT_EQ(OLIBCFileReadLines("/run/host-test/lines", &l.p), static_cast<int>(c.lines.size()));
    EXPECT_EQ(Entries(l.p), c.lines) << c.text;
  }
  std::string many;
  // Enough lines to make the list grow many times; the checks below look at the count and the last
  // entry.
  for (int i = 0; i < 2000; ++i) many += std::to_string(i) + "\n";
  ASSERT_TRUE(WriteFile("/run/host-test/lines", many));
  ListPtr l;
  ASSERT_EQ(OLIBCFileReadLines("/run/host-test/lines", &l.p), 2000);
  EXPECT_STREQ(l.p->pszItem[1999], "1999");
  EXPECT_EQ(OLIBCFileReadLines("/run/host-test/none", &l.p), -1);
}

// ---- File readers: bounded, non-blocking, regular files only ---------------

const char kBounded[] = "/run/host-test/bounded";

// What one call of a reader gave, run in a child that must finish within
// 30 seconds with bounded memory: "result errno=E" (plus " grew").
std::string BoundedCall(const std::function<int()>& call) {
  return orvo_test::InChildBounded(std::chrono::seconds(30), [&] {
    errno = 0;
    const int result = call();
    const int err = errno;
    return std::to_string(result) + " errno=" + std::to_string(err);
  });
}

std::string KeyValueAt(const char* key) {
  return BoundedCall([key] {
    char value[1024] = {0};
    return OLIBCFileGetKeyValue(kBounded, key, value, sizeof value, 0);
  });
}

std::string LinesAt() {
  return BoundedCall([] {
    ListPtr l;
    const int n = OLIBCFileReadLines(kBounded, &l.p);
    if (n >= 0 && n != l.p->nItem) return -2;
    return n;
  });
}

std::string Ok(int result) { return std::to_string(result) + " errno=0"; }
std::string Refused(int err) { return "-1 errno=" + std::to_string(err); }

// `size` bytes of lines "n=<digits>" with "key=found" as the last line.
std::string FileOfSize(size_t size) {
  const std::string last = "key=found\n";
  std::string text;
  while (text.size() + last.size() < size) text += "n=" + std::to_string(text.size()) + "\n";
  text.resize(size - last.size(), '#');
  text.back() = '\n';
  return text + last;
}

struct KindCase {
  const char* label;
  std::function<void()> make;  // puts something at kBounded
  std::string key_value;       // what OLIBCFileGetKeyValue(kBounded, "key") gives
  std::string lines;           // what OLIBCFileReadLines(kBounded) gives
};

TEST(FileReaders, OnlyRegularFilesWithinTheLimits) {
  const size_t max_size = OLIBC_FILE_MAX_SIZE;
  const size_t max_line = OLIBC_FILE_MAX_LINE;
  const std::string at_limit = FileOfSize(max_size);
  const auto write = [](const std::string& text) {
    return [text] { ASSERT_TRUE(WriteFile(kBounded, text)); };
  };
  const auto link_to = [](const char* target) {
    return [target] { ASSERT_EQ(symlink(target, kBounded), 0); };
  };
  const KindCase cases[] = {
      {"FIFO", [] { ASSERT_EQ(mkfifo(kBounded, 0644), 0); }, Refused(EINVAL), Refused(EINVAL)},
      {"link to /dev/zero", link_to("/dev/zero"), Refused(EINVAL), Refused(EINVAL)},
      {"link to a FIFO",
       [] {
         ASSERT_EQ(mkfifo("/run/host-test/fifo", 0644), 0);
         ASSERT_EQ(symlink("/run/host-test/fifo", kBounded), 0);
       },
       Refused(EINVAL), Refused(EINVAL)},
      {"/dev/null", link_to("/dev/null"), Refused(EINVAL), Refused(EINVAL)},
      {"directory", [] { ASSERT_EQ(mkdir(kBounded, 0755), 0); }, Refused(EINVAL),
       Refused(EINVAL)},
      // A link to a regular file is read like the file.
      {"link to a regular file",
       [] {
         ASSERT_TRUE(WriteFile("/run/host-test/target", "a=1\nkey=found\n"));
         ASSERT_EQ(symlink("/run/host-test/target", kBounded), 0);
       },
       Ok(1), Ok(2)},
      {"file at the size limit", write(at_limit), Ok(1),
       Ok(static_cast<int>(std::count(at_limit.begin(), at_limit.end(), '\n')))},
      {"file one byte over", write(FileOfSize(max_size + 1)), Refused(EFBIG), Refused(EFBIG)},
      {"line at the length limit", write("#" + std::string(max_line - 1, 'c') + "\nkey=found\n"),
       Ok(1), Ok(2)},
      {"line one byte over", write("#" + std::string(max_line, 'c') + "\nkey=found\n"),
       Refused(EFBIG), Refused(EFBIG)},
      {"last line without its end one byte over", write("key=found\n#" + std::string(max_line, 'c')),
       Ok(1), Refused(EFBIG)},
      {"sparse file far over the limit",
       [] {
         ASSERT_TRUE(WriteFile(kBounded, ""));
         ASSERT_EQ(truncate(kBounded, 1l << 30), 0);
       },
       Refused(EFBIG), Refused(EFBIG)},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    orvo_test::RemoveTree("/run/host-test");
    ASSERT_EQ(mkdir("/run/host-test", 0755), 0);
    c.make();
    EXPECT_EQ(KeyValueAt("key"), c.key_value);
    EXPECT_EQ(LinesAt(), c.lines);
  }
}

// Every line of a file at the size limit is read, in order.
TEST(FileReaders, FileAtTheSizeLimitReadsWhole) {
  orvo_test::RemoveTree("/run/host-test");
  const std::string text = FileOfSize(OLIBC_FILE_MAX_SIZE);
  ASSERT_TRUE(WriteFile(kBounded, text));
  ListPtr l;
  const int n = OLIBCFileReadLines(kBounded, &l.p);
  ASSERT_GT(n, 1000);
  std::string back;
  for (const std::string& line : Entries(l.p)) back += line + "\n";
  EXPECT_EQ(back, text);
}

// A terminal planted at the path is refused like any other device, and the
// open does not make it the controlling terminal of a reader that has none
// (a service's session leader): else the terminal's owner could send the
// login process SIGINT or SIGHUP from it.
TEST(FileReaders, TerminalAtThePathDoesNotBecomeTheControllingTerminal) {
  orvo_test::RemoveTree("/run/host-test");
  ASSERT_EQ(mkdir("/run/host-test", 0755), 0);
  const std::string got = orvo_test::InChild([] {
    if (setsid() < 0) return std::string("setsid failed");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::string("no pty");
    const char* slave = ptsname(master);
    if (slave == nullptr || symlink(slave, kBounded) != 0) return std::string("no link");
    std::string r;
    char value[64] = {0};
    errno = 0;
    r += std::to_string(OLIBCFileGetKeyValue(kBounded, "key", value, sizeof value, 0));
    r += " errno=" + std::to_string(errno);
    ListPtr l;
    errno = 0;
    r += " " + std::to_string(OLIBCFileReadLines(kBounded, &l.p));
    r += " errno=" + std::to_string(errno);
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    r += tty >= 0 ? " controlling terminal" : " no controlling terminal";
    return r;
  });
  EXPECT_EQ(got, Refused(EINVAL) + " " + Refused(EINVAL) + " no controlling terminal");
}

// The stated limits are within what the readers promise: a few short lines,
// never more than 1 MiB held.
static_assert(OLIBC_FILE_MAX_SIZE <= 1024 * 1024, "file limit above 1 MiB");
static_assert(OLIBC_FILE_MAX_LINE <= OLIBC_FILE_MAX_SIZE, "line limit above the file limit");

// ---- Programs ---------------------------------------------------------------

std::string ReadAll(FILE* f) {
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(Popen, RunsTheProgramWithItsArgumentsAndNoShell) {
  FILE* f = OLIBCPopen("/bin/echo", "r", "-n", "$(id) ; echo x | `id` 'q'", static_cast<char*>(nullptr));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "$(id) ; echo x | `id` 'q'");
  EXPECT_EQ(OLIBCPclose(f), 0);

  // Read to the end first: a program still running when a reading stream is
  // closed gets a short grace and is then killed (see below).
  f = OLIBCPopen("/bin/false", "r", static_cast<char*>(nullptr));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "");
  const int status = OLIBCPclose(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// Closing a reading stream ends a program that outlives it: it is killed
// after a short grace and reaped, so the close never waits on it.
TEST(Popen, CloseEndsAProgramThatOutlivesTheReadingStream) {
  const auto start = std::chrono::steady_clock::now();
  FILE* f = OLIBCPopen("/bin/sleep", "r", "600", static_cast<char*>(nullptr));
  ASSERT_NE(f, nullptr);
  const int status = OLIBCPclose(f);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(Popen, WritesToTheProgramsInput) {
  ASSERT_TRUE(orvo_test::WriteFile("/run/host-test/tee-out", ""));
  FILE* f = OLIBCPopen("/usr/bin/tee", "w", "/run/host-test/tee-out", static_cast<char*>(nullptr));
  ASSERT_NE(f, nullptr);
  std::fputs("to the program\n", f);
  EXPECT_EQ(OLIBCPclose(f), 0);
  EXPECT_EQ(orvo_test::ReadFile("/run/host-test/tee-out"), "to the program\n");
}

TEST(Popen, ProgramThatCannotStartIsNull) {
  // Mode 0644 lacks the execute bit, so starting it fails with EACCES although the file exists and
  // is readable.
  ASSERT_TRUE(WriteFile("/run/host-test/not-exec", "#!/bin/sh\necho hi\n", 0644));
  struct Case {
    const char* path;
    int err;
  } cases[] = {
      {"/run/host-test/no-such-program", ENOENT},
      {"/run/host-test/not-exec", EACCES},
      {"/run/host-test", EACCES},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that an error code left by an earlier call cannot satisfy the
    // check.
    errno = 0;
    EXPECT_EQ(OLIBCPopen(c.path, "r", "-q=TXT", static_cast<char*>(nullptr)), nullptr) << c.path;
    EXPECT_EQ(errno, c.err) << c.path;
  }
  EXPECT_EQ(OLIBCPopen("/bin/echo", "rw", static_cast<char*>(nullptr)), nullptr);
  EXPECT_EQ(OLIBCPclose(nullptr), -1);
  EXPECT_EQ(OLIBCPclose(stdin), -1);  // not one of ours: left alone
}

TEST(Popen, UnreadOutputDoesNotBlockClose) {
  // A million numbers are far more than a pipe holds, so seq is still writing when only one line
  // has been read. Closing must shut the read end before waiting, or both sides would wait for
  // each other.
  FILE* f = OLIBCPopen("/usr/bin/seq", "r", "1", "1000000", static_cast<char*>(nullptr));
  ASSERT_NE(f, nullptr);
  char line[32];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "1\n");
  const int status = OLIBCPclose(f);  // the program ends on the closed pipe
  // Usually SIGPIPE ends seq; if that signal is ignored, its write fails and it exits by itself,
  // so both endings are accepted.
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status));
}

// ---- Error register ---------------------------------------------------------

TEST(ErrRegister, KeepsTheLastErrorPerThread) {
  EXPECT_EQ(OLIBCErrSetEx(0x200, "hopline", 42), 0);
  const char* unit = nullptr;
  int line = 0;
  EXPECT_EQ(OLIBCErrGet(&unit, &line), 0x200);
  EXPECT_STREQ(unit, "hopline");
  EXPECT_EQ(line, 42);
  int other = -1;
  // A new thread sees 0 although this one has just stored 0x200. The join comes before other is
  // read, so the two threads do not race on it.
  std::thread([&] { other = OLIBCErrGet(nullptr, nullptr); }).join();
  EXPECT_EQ(other, 0);
  // Resets the register of the main thread, so later tests do not start with this error.
  OLIBCErrSetEx(0, nullptr, 0);
  EXPECT_EQ(OLIBCErrGet(nullptr, nullptr), 0);
}

// ---- Users ------------------------------------------------------------------

TEST(UserLoginNameConvert, Names) {
  // Names that could leave a folder or break a line are refused: empty, ".", "..", or holding a
  // slash or control character. An unknown but well-formed name passes unchanged, and "..." is an
  // ordinary name.
  struct Case {
    std::string in;
    int result;
    const char* out;
  } cases[] = {
      {"alice", 0, "alice"},
      {"ALICE", 0, "alice"},  // the stored account's spelling
      {"Bob", 0, "bob"},
      {"no-such-user", 0, "no-such-user"},
      {"", -1, nullptr},
      {".", -1, nullptr},
      {"..", -1, nullptr},
      {"../alice", -1, nullptr},
      {"a/b", -1, nullptr},
      {"/", -1, nullptr},
      {"al\nice", -1, nullptr},
      {"al\tice", -1, nullptr},
      {"al\x7f" "ice", -1, nullptr},
      {"...", 0, "..."},
  };
  for (const auto& c : cases) {
    char buf[493] = {0};
    std::snprintf(buf, sizeof buf, "%s", c.in.c_str());
    EXPECT_EQ(ORVOUserLoginNameConvert(0, buf, sizeof buf), c.result) << c.in;
    if (c.out != nullptr) {
      EXPECT_STREQ(buf, c.out) << c.in;
    }
  }
  // There is no NUL within the given size, so the name must be refused instead of being read past
  // the end of the array.
  char unterminated[5] = {'a', 'l', 'i', 'c', 'e'};
  EXPECT_EQ(ORVOUserLoginNameConvert(0, unterminated, sizeof unterminated), -1);
  char buf[16] = "alice";
  EXPECT_EQ(ORVOUserLoginNameConvert(1, buf, sizeof buf), -1);
}

TEST(UserPreferenceDirGet, Paths) {
  char buf[1024] = {0};
  EXPECT_EQ(ORVOUserPreferenceDirGet("alice", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/usr/orvo/etc/preference/alice");
  for (const char* bad : {"", ".", "..", "a/b", "x\ny"}) {
    EXPECT_NE(ORVOUserPreferenceDirGet(bad, buf, sizeof buf), 0) << bad;
  }
  char small[30];  // one byte short of the path and its NUL
  EXPECT_NE(ORVOUserPreferenceDirGet("alice", small, sizeof small), 0);
  // The path has 30 characters, so 31 bytes is the smallest buffer that also holds the NUL.
  char exact[31];
  EXPECT_EQ(ORVOUserPreferenceDirGet("alice", exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "/usr/orvo/etc/preference/alice");
}

TEST(UserOTPEnabled, Settings) {
  const std::string file = "/usr/orvo/etc/preference/alice/otp.config";
  struct Case {
    const char* text;  // null: no file
    int result;
  } cases[] = {
      {"enabled=yes\n", 1}, {"enabled = yes\n", 1}, {"enabled=no\n", 0},
      {"enabled=YES\n", 0}, {"other=yes\n", 0},     {nullptr, 0},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so that the case without text really runs with no file.
    orvo_test::RemoveTree(file);
    if (c.text != nullptr) {
      ASSERT_TRUE(WriteFile(file, c.text));
    }
    // Only the exact value "yes" turns it on; "YES", another key or a missing file gives 0, which
    // differs from the -1 for a bad name.
    EXPECT_EQ(ORVOUserOTPEnabled("alice"), c.result) << (c.text ? c.text : "(no file)");
    // The login name as given reaches the stored account's folder.
    EXPECT_EQ(ORVOUserOTPEnabled("Alice"), c.result) << (c.text ? c.text : "(no file)");
  }
  EXPECT_EQ(ORVOUserOTPEnabled("../alice"), -1);
  EXPECT_EQ(ORVOUserOTPEnabled(""), -1);
}

TEST(UserOTPEnabled, ReadWithTheCallersIds) {
  const std::string dir = "/usr/orvo/etc/preference/alice";
  ASSERT_TRUE(WriteFile(dir + "/otp.config", "enabled=yes\n", 0600));
  // With mode 0600 and alice as owner, bob cannot open the file once root's rights are gone.
  ASSERT_EQ(chown((dir + "/otp.config").c_str(), kAliceUid, kAliceUid), 0);
  // Runs in a child because setting all three user ids gives up root for good, which the remaining
  // tests still need.
  auto as = [](uid_t uid) {
    return InChild([uid] {
      // The group goes first: after the user id has changed, the process may no longer change its
      // group. A failure returns the text "setid", which matches neither expected number.
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return std::string("setid");
      return std::to_string(ORVOUserOTPEnabled("alice"));
    });
  };
  EXPECT_EQ(as(kAliceUid), "1");
  EXPECT_EQ(as(kBobUid), "-1");  // permission denied is a failure, not "off"
}

// ---- Network ----------------------------------------------------------------

TEST(NetLookupIP, ResolvesIPv4ThroughTheSystemResolver) {
  std::ofstream hosts("/etc/hosts", std::ios::app);
  hosts << "192.0.2.1 multi.host-test.invalid\n"
        << "2001:db8::1 multi.host-test.invalid\n"
        << "192.0.2.2 multi.host-test.invalid\n"
        << "198.51.100.3 multi.host-test.invalid\n"
        << "2001:db8::2 v6only.host-test.invalid\n";
  // Writes out the buffered lines before the lookup; otherwise the resolver could read the file
  // without them.
  hosts.close();

  ORVONetIPEntry e[16];
  // Filling the array with 'x' proves that the empty address checked in e[3] was written by the
  // call and marks the end of the results.
  std::memset(e, 'x', sizeof e);
  ASSERT_EQ(ORVONetLookupIP("multi.host-test.invalid", e, 16, 1), 3);
  std::vector<std::string> got{e[0].szAddr, e[1].szAddr, e[2].szAddr};
  // The order in which the resolver returns addresses is not fixed, so the results are sorted
  // before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "198.51.100.3"}));
  EXPECT_EQ(e[3].szAddr[0], '\0');

  // Three addresses exist, but the count is limited to the room given.
  EXPECT_EQ(ORVONetLookupIP("multi.host-test.invalid", e, 2, 1), 2);
  EXPECT_EQ(ORVONetLookupIP("203.0.113.9", e, 16, 1), 1);
  EXPECT_STREQ(e[0].szAddr, "203.0.113.9");
  // A name with only an IPv6 address resolves to no entries, which is 0 and not an error.
  EXPECT_EQ(ORVONetLookupIP("v6only.host-test.invalid", e, 16, 1), 0);
  // Depending on the resolver's answer, an unknown name may count as empty or as a failure, so
  // only a positive count is wrong.
  EXPECT_LE(ORVONetLookupIP("missing.host-test.invalid", e, 16, 1), 0);
  EXPECT_EQ(ORVONetLookupIP("", e, 16, 1), -1);
  EXPECT_EQ(ORVONetLookupIP("multi.host-test.invalid", e, 16, 2), -1);
  EXPECT_EQ(ORVONetLookupIP("multi.host-test.invalid", e, 0, 1), -1);
}

// ---- Service manager --------------------------------------------------------

TEST(SystemdEnableStatusGet, EnablementLinks) {
  const std::string sys = "/etc/systemd/system";
  struct Case {
    const char* what;
    std::string path;  // what is created; empty: nothing
    bool as_link;
    int result;
  } cases[] = {
      {"nothing", "", true, 0},
      {"link in multi-user wants", sys + "/multi-user.target.wants/hosttestd.service", true, 1},
      {"link in another wants", sys + "/network-online.target.wants/hosttestd.service", true, 1},
      {"plain file, no link", sys + "/multi-user.target.wants/hosttestd.service", false, 0},
      {"link in requires", sys + "/multi-user.target.requires/hosttestd.service", true, 0},
      {"socket unit link", sys + "/sockets.target.wants/hosttestd.socket", true, 0},
      {"other unit", sys + "/multi-user.target.wants/hosttestd2.service", true, 0},
      {"unit file itself", sys + "/hosttestd.service", false, 0},
  };
  for (const auto& c : cases) {
    if (!c.path.empty()) {
      const std::string dir = c.path.substr(0, c.path.rfind('/'));
      orvo_test::RemoveTree(c.path);
      if (c.as_link) {
        std::filesystem::create_directories(dir);
        // symlink does not check its target, so the unit file need not exist for the link to be
        // made.
        ASSERT_EQ(symlink("/lib/systemd/system/hosttestd.service", c.path.c_str()), 0) << c.what;
      } else {
        ASSERT_TRUE(WriteFile(c.path, "[Unit]\n"));
      }
    }
    EXPECT_EQ(ORVOSystemdEnableStatusGet("hosttestd"), c.result) << c.what;
    // Removes the link again, since one left in a wants folder would make the following cases
    // report enabled.
    if (!c.path.empty()) orvo_test::RemoveTree(c.path);
  }
  for (const char* bad : {"", ".", "..", "../hosttestd", "a/b"})
    EXPECT_EQ(ORVOSystemdEnableStatusGet(bad), -1) << bad;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: the environment and the tests write to /etc, /run and /usr, which must
  // already be the private copies. HostEnv's SetUp only runs inside RUN_ALL_TESTS, and gtest takes
  // ownership of the object.
  orvo_test::EnterPrivateRoot();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new HostEnv);
  return RUN_ALL_TESTS();
}
