// The two-factor probe with real accounts, real id switches and real files
// in the fixed paths, inside a private mount namespace.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "login.h"
#include "in_child.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_2fa_hopline_util.h"

namespace {

using orvo_test::Ids;
using orvo_test::InChild;
using orvo_test::LogText;
using orvo_test::SetIds;

const uid_t kAlice = 4201;
const uid_t kBob = 4202;
// A group that alice is a member of (not her primary group).
const gid_t kAlicesTeam = 4400;
const char kMethodRoot[] = "/var/packages/Lockmere/etc/preference/";
const char kOtpRoot[] = "/usr/orvo/etc/preference/";
const std::string kRootIds = "uid=0,0,0 gid=0,0,0";

class Accounts : public ::testing::Environment {
 public:
  void SetUp() override {
    std::ofstream pw("/etc/passwd", std::ios::app);
    pw << "alice:x:4201:4201::/nonexistent:/usr/sbin/nologin\n"
       << "bob:x:4202:4202::/nonexistent:/usr/sbin/nologin\n";
    std::ofstream gr("/etc/group", std::ios::app);
    gr << "alice:x:4201:\nbob:x:4202:\nkeepers:x:4400:alice\n";
  }
};

// A file only `owner` can read, in a folder of the user's own.
void WriteOwned(const std::string& dir, uid_t dir_owner, const std::string& file,
                const std::string& text, uid_t owner) {
  ASSERT_TRUE(orvo_test::WriteFile(dir + "/" + file, text, 0600));
  ASSERT_EQ(chown(dir.c_str(), dir_owner, dir_owner), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(chown((dir + "/" + file).c_str(), owner, owner), 0);
}

void WriteMethod(const std::string& text, uid_t owner = kAlice) {
  WriteOwned(std::string(kMethodRoot) + "alice", kAlice, "method.config", text, owner);
}

void WriteOtp(const std::string& text, uid_t owner = kAlice) {
  WriteOwned(std::string(kOtpRoot) + "alice", kAlice, "otp.config", text, owner);
}

// Lines of the log, each "priority text" (3: LOG_ERR; 35: LOG_AUTH|LOG_ERR;
// 34: LOG_AUTH|LOG_CRIT), with line numbers replaced by N.
// The line number of a "2fa:%d ..." message, or "" when it has none.
std::string LineNo(const std::string& text) {
  if (text.rfind("2fa:", 0) != 0) return "";
  const size_t end = text.find_first_not_of("0123456789", 4);
  if (end == 4 || end == std::string::npos || text[end] != ' ') return "";
  return text.substr(4, end - 4);
}

std::vector<std::string> Log() {
  std::vector<std::string> out;
  for (const auto& l : orvo_test::SyslogLines()) {
    const std::string n = LineNo(l.text);
    const std::string text = n.empty() ? l.text : "2fa:N" + l.text.substr(4 + n.size());
    out.push_back(std::to_string(l.priority) + " " + text);
  }
  return out;
}

class TwoFactor : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo_test::RemoveTree(kMethodRoot);
    orvo_test::RemoveTree(kOtpRoot);
    orvo_test::ClearSyslog();
  }
};

TEST_F(TwoFactor, SigninPreferenceValues) {
  struct Case {
    const char* text;
    int answer;
    bool read_failed;  // "Get signin mode failed" logged
  } cases[] = {
      {"mode=two-factor\nstatus=on\n", 1, false},
      {"status=on\nmode=two-factor\n", 1, false},
      {"mode=two-factor\nstatus=off\n", 0, false},
      {"mode=two-factor\nstatus=ON\n", 0, false},
      {"mode=two-factor\nstatus=o\n", 0, false},
      {"mode=two-factor\nstatus=onn\n", 0, false},
      {"mode=two-factorx\nstatus=on\n", 0, false},
      {"mode=two\nstatus=on\n", 0, false},
      {"mode=Two-Factor\nstatus=on\n", 0, false},
      {"mode=\nstatus=\n", 0, false},
      {"mode=other\n", 0, true},  // both keys are read before comparing
      {"status=on\n", 0, true},
      {"", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteMethod(c.text);
    orvo_test::ClearSyslog();
    EXPECT_EQ(Orvo2faIsEnabled("alice"), c.answer);
    EXPECT_EQ(Ids(), kRootIds);
    if (c.read_failed) {
      EXPECT_EQ(Log(), std::vector<std::string>{"3 2fa:N Get signin mode failed"});
    } else {
      EXPECT_EQ(Log(), std::vector<std::string>{});
    }
  }
}

// The preference file and the one-time-password setting are read with the
// user's own ids: a file that only another account can read is not read,
// although the root caller could read it.
TEST_F(TwoFactor, ReadsWithTheUsersIds) {
  WriteMethod("mode=two-factor\nstatus=on\n", kBob);
  EXPECT_EQ(Orvo2faIsEnabled("alice"), 0);
  EXPECT_EQ(Log(), std::vector<std::string>{"3 2fa:N Get signin mode failed"});
  EXPECT_EQ(Ids(), kRootIds);
}

TEST_F(TwoFactor, WithoutPreferenceFileOneTimePasswordsDecide) {
  struct Case {
    const char* otp;  // null: no setting file
    uid_t owner;
    int answer;
  } cases[] = {
      {nullptr, kAlice, 0},
      {"enabled=yes\n", kAlice, 1},
      {"enabled=no\n", kAlice, 0},
      {"enabled=yes\n", kBob, 0},  // not readable with alice's ids
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.otp ? c.otp : "(none)");
    orvo_test::RemoveTree(kOtpRoot);
    if (c.otp != nullptr) WriteOtp(c.otp, c.owner);
    EXPECT_EQ(Orvo2faIsEnabled("alice"), c.answer);
    EXPECT_EQ(Ids(), kRootIds);
  }
  EXPECT_EQ(Log(), std::vector<std::string>{});
}

// The probe for alice with the process's ids as they stand, from a cleared
// log: "answer|ids after|log line;...".
std::string ProbeOutcome() {
  orvo_test::ClearSyslog();
  const int answer = Orvo2faIsEnabled("alice");
  std::string out = std::to_string(answer) + "|" + Ids() + "|";
  for (const auto& l : Log()) out += l + ";";
  return out;
}

// What ProbeOutcome gives for this answer, these ids and these log lines.
std::string Outcome(int answer, const std::string& ids, const std::vector<std::string>& log) {
  std::string out = std::to_string(answer) + "|" + ids + "|";
  for (const auto& l : log) out += l + ";";
  return out;
}

TEST_F(TwoFactor, CallersIds) {
  WriteMethod("mode=two-factor\nstatus=on\n");
  const uid_t a = kAlice, b = kBob;
  struct Case {
    const char* who;
    uid_t r, e, s;  // the caller's uids; its gids are the same numbers
    int answer;
    std::vector<std::string> log;
    std::string after;  // ids after the call; empty: as before
  } cases[] = {
      {"root", 0, 0, 0, 1, {}, ""},
      {"the user", a, a, a, 1, {}, ""},
      {"the user, root real and saved", 0, a, 0, 1, {}, ""},
      {"another user, root real and saved", 0, b, 0, 1, {}, ""},
      {"neither",
       b, b, b, 0,
       {"35 2fa:N ERROR: IF_RUN_AS2(\"alice\")", "3 2fa:N Grant to alice failed"},
       ""},
      // Effective root without a root real or saved uid: the switch to the
      // user leaves no way back.
      {"root effective only",
       a, 0, a, 1,
       {"34 2fa:N ERROR: ~IF_RUN_AS2(0, 0)"},
       "uid=4201,4201,4201 gid=4201,4201,4201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const std::string before = "uid=" + std::to_string(c.r) + "," + std::to_string(c.e) + "," +
                               std::to_string(c.s) + " gid=" + std::to_string(c.r) + "," +
                               std::to_string(c.e) + "," + std::to_string(c.s);
    const std::string got = InChild([&] {
      if (!SetIds(c.r, c.e, c.s, c.r, c.e, c.s)) return std::string("setids failed");
      return ProbeOutcome();
    });
    EXPECT_EQ(got, Outcome(c.answer, c.after.empty() ? before : c.after, c.log));
  }
}

TEST_F(TwoFactor, NamesThatCannotNameAFolder) {
  // A file one folder up, where "../alice"-style names would lead.
  WriteMethod("mode=two-factor\nstatus=on\n");
  ASSERT_TRUE(orvo_test::WriteFile("/var/packages/Lockmere/etc/method.config",
                                   "mode=two-factor\nstatus=on\n"));
  for (const char* name : {"", ".", "..", "../alice", "alice/..", "alice/../alice", "al\nice"}) {
    SCOPED_TRACE(name);
    orvo_test::ClearSyslog();
    EXPECT_EQ(Orvo2faIsEnabled(name), 0);
    EXPECT_EQ(Log(), std::vector<std::string>{"3 2fa:N Get realname failed"});
    EXPECT_EQ(Ids(), kRootIds);
  }
}

TEST_F(TwoFactor, NameWithoutAccount) {
  const std::string long_name(600, 'z');
  for (const std::string& name : {std::string("nosuchuser"), std::string("ALICE"), long_name}) {
    SCOPED_TRACE(name.substr(0, 20));
    orvo_test::ClearSyslog();
    EXPECT_EQ(Orvo2faIsEnabled(name.c_str()), 0);
    // The guard's two lines carry the line of the macro, the probe's its own;
    // all of them the whole name.
    const auto lines = orvo_test::SyslogLines();
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_NE(LineNo(lines[0].text), "");
    ASSERT_NE(LineNo(lines[2].text), "");
    EXPECT_EQ(LineNo(lines[0].text), LineNo(lines[1].text));
    EXPECT_NE(LineNo(lines[0].text), LineNo(lines[2].text));
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "35 2fa:N ERROR: getpwnam(" + name + ") [Name not found]",
                         "35 2fa:N ERROR: IF_RUN_AS2(\"" + name + "\")",
                         "3 2fa:N Grant to " + name + " failed"}));
    EXPECT_EQ(Ids(), kRootIds);
  }
}

// In a forked child: moves it into a mount namespace of its own in which
// /etc/passwd reads `text` (a copy bound over it), so that the change ends
// with the child.
bool BindPasswd(const std::string& text) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  // /run is the test's own tmpfs.
  char copy[] = "/run/passwd.XXXXXX";
  const int fd = mkstemp(copy);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && fchmod(fd, 0644) == 0;
  close(fd);
  const bool bound = written && mount(copy, "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
  unlink(copy);
  return bound;
}

// The account file with a comment field of `length` bytes: on alice's own
// line, or on another account's line right before hers.
std::string PasswdWithLongLine(bool alices_own, size_t length) {
  const std::string passwd = orvo_test::ReadFile("/etc/passwd");
  const size_t at = passwd.find("\nalice:");
  if (at == std::string::npos) return "";
  const std::string gecos(length, 'g');
  if (!alices_own)
    return passwd.substr(0, at + 1) + "longline:x:4299:4299:" + gecos +
           ":/nonexistent:/usr/sbin/nologin" + passwd.substr(at);
  const size_t end = passwd.find('\n', at + 1);
  return passwd.substr(0, at + 1) + "alice:x:4201:4201:" + gecos +
         ":/nonexistent:/usr/sbin/nologin" + passwd.substr(end);
}

// A line of the account file longer than the size the system suggests for a
// lookup (wherever it stands before the user's) does not hide the account:
// the lookup buffer grows, up to a ceiling of 1 MiB.
TEST_F(TwoFactor, LongAccountFileLines) {
  WriteMethod("mode=two-factor\nstatus=on\n");
  const std::vector<std::string> too_long = {
      "35 2fa:N ERROR: getpwnam(alice) [" + std::string(std::strerror(ERANGE)) + "]",
      "35 2fa:N ERROR: IF_RUN_AS2(\"alice\")", "3 2fa:N Grant to alice failed"};
  struct Case {
    const char* where;
    bool alices_own;
    size_t length;
    int answer;
    std::vector<std::string> log;
  } cases[] = {
      {"1.5 KiB line before the user's", false, 1536, 1, {}},
      {"40 KiB line before the user's", false, 40 * 1024, 1, {}},
      {"the user's own line of 1.5 KiB", true, 1536, 1, {}},
      {"2 MiB line before the user's", false, 2u << 20, 0, too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string passwd = PasswdWithLongLine(c.alices_own, c.length);
    ASSERT_NE(passwd, "");
    const std::string got = InChild([&] {
      if (!BindPasswd(passwd)) return std::string("binding the account file failed");
      return ProbeOutcome();
    });
    EXPECT_EQ(got, Outcome(c.answer, kRootIds, c.log));
  }
}

// "uid=r,e,s gid=r,e,s" for the given ids.
std::string IdText(const uid_t (&u)[3], const gid_t (&g)[3]) {
  return "uid=" + std::to_string(u[0]) + "," + std::to_string(u[1]) + "," +
         std::to_string(u[2]) + " gid=" + std::to_string(g[0]) + "," + std::to_string(g[1]) +
         "," + std::to_string(g[2]);
}

// Removes CAP_SETGID from the effective and permitted sets: a later raise to
// effective root then cannot set a group outside the real, effective and
// saved gids.
bool DropSetgidCapability() { return orvo_test::DropCapabilities({CAP_SETGID}); }

// Callers whose effective gid is not the one their effective uid suggests:
// the guard raises to effective root whenever any id must change, for the
// switch and for the restore, and a restore that fails after that raise
// still gives the caller's effective uid back.
TEST_F(TwoFactor, CallersWithOtherGroupIds) {
  WriteMethod("mode=two-factor\nstatus=on\n");
  const uid_t a = kAlice, b = kBob;
  const gid_t other = 4300;
  struct Case {
    const char* who;
    uid_t uid[3];
    gid_t gid[3];
    std::vector<gid_t> groups;  // the caller's supplementary groups
    bool drop_setgid;
    int answer;
    std::vector<std::string> log;
    std::string after;  // ids after the call; empty: as before
  } cases[] = {
      {"the user's uid, effective gid root", {0, a, 0}, {0, 0, 0}, {}, false, 1, {}, ""},
      {"the user's uid, the user's real and saved gid, effective gid root",
       {0, a, 0}, {a, 0, a}, {}, false, 1, {}, ""},
      {"the user's uid, another effective gid", {0, a, 0}, {0, other, 0}, {}, false, 1, {}, ""},
      {"root uid, the user's gid", {0, 0, 0}, {a, a, a}, {}, false, 1, {}, ""},
      {"another user, the user's gid", {0, b, 0}, {a, a, a}, {}, false, 1, {}, ""},
      // No root to raise to: the switch of the group alone is refused too.
      {"the user's uid without root, another effective gid",
       {a, a, a}, {a, other, a}, {}, false, 0,
       {"35 2fa:N ERROR: IF_RUN_AS2(\"alice\")", "3 2fa:N Grant to alice failed"}, ""},
      // The caller already holds the user's supplementary groups, so none
      // are set; the restore's gid switch fails after the raise, and the
      // effective uid still goes back to bob's, not left at root.
      {"restoring the gid fails", {0, b, 0}, {a, other, a}, {a, kAlicesTeam}, true, 1,
       {"34 2fa:N ERROR: ~IF_RUN_AS2(4202, 4300)"}, "uid=0,4202,0 gid=4201,4201,4201"},
      // The user's supplementary groups cannot be set: a failed switch, and
      // every id is put back.
      {"setting the user's groups fails", {0, b, 0}, {a, other, a}, {}, true, 0,
       {"35 2fa:N ERROR: IF_RUN_AS2(\"alice\")", "3 2fa:N Grant to alice failed"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const std::string before = IdText(c.uid, c.gid);
    const std::string got = InChild([&] {
      if (setgroups(c.groups.size(), c.groups.data()) != 0 ||
          setresgid(c.gid[0], c.gid[1], c.gid[2]) != 0)
        return std::string("setting the gids failed");
      if (c.drop_setgid && !DropSetgidCapability()) return std::string("capset failed");
      if (setresuid(c.uid[0], c.uid[1], c.uid[2]) != 0) return std::string("setting the uids failed");
      return ProbeOutcome();
    });
    EXPECT_EQ(got, Outcome(c.answer, c.after.empty() ? before : c.after, c.log));
  }
}

// The process's supplementary groups, sorted: "g1,g2,...".
std::string Groups() {
  const int n = getgroups(0, nullptr);
  if (n < 0) return "getgroups failed";
  std::vector<gid_t> ids(static_cast<size_t>(n));
  if (getgroups(n, ids.data()) != n) return "getgroups failed";
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const gid_t g : ids) out += (out.empty() ? "" : ",") + std::to_string(g);
  return out;
}

// What the user's preference file is, for the supplementary-group cases.
enum class Target {
  kOwnFile,        // a file of the user's own, 0600
  kRootGroupLink,  // a link to a root:root 0640 file
  kOtherGroupLink, // a link to a root:4300 0640 file
  kTeamLink,       // a link to a root:keepers 0640 file (the user is a member)
};

const char kGuardedDir[] = "/var/packages/Lockmere/etc/guarded";

// Puts `text` at `path` (in the user's own folder) as `target` says.
void PlaceTarget(const std::string& path, const std::string& text, Target target) {
  const std::string dir = std::filesystem::path(path).parent_path();
  if (target == Target::kOwnFile) {
    WriteOwned(dir, kAlice, std::filesystem::path(path).filename(), text, kAlice);
    return;
  }
  const gid_t group = target == Target::kRootGroupLink    ? 0
                      : target == Target::kOtherGroupLink ? 4300
                                                          : kAlicesTeam;
  const std::string guarded = std::string(kGuardedDir) + "/" + std::to_string(group);
  ASSERT_TRUE(orvo_test::WriteFile(guarded, text, 0640));
  ASSERT_EQ(chown(guarded.c_str(), 0, group), 0);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(chown(dir.c_str(), kAlice, kAlice), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(symlink(guarded.c_str(), path.c_str()), 0);
  ASSERT_EQ(lchown(path.c_str(), kAlice, kAlice), 0);
}

// Whether the user, with her own ids and supplementary groups, may open
// `path`: "readable", or the error text.
std::string UserOpens(const std::string& path) {
  return InChild([&] {
    if (initgroups("alice", kAlice) != 0 || setresgid(kAlice, kAlice, kAlice) != 0 ||
        setresuid(kAlice, kAlice, kAlice) != 0)
      return std::string("switch failed");
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return std::string(std::strerror(errno));
    close(fd);
    return std::string("readable");
  });
}

// The user's preference files are read with the user's supplementary groups,
// not the caller's: a link there to a file that only the caller's groups open
// is not read, a file of the user's own team is; the caller's groups are the
// same after the call as before.
TEST_F(TwoFactor, SupplementaryGroups) {
  const uid_t b = kBob;
  struct Case {
    const char* who;
    uid_t uid[3];  // the caller's uids; its gids are the same numbers
    std::vector<gid_t> groups;
    bool otp;  // the one-time-password setting (no method.config) in place
               // of method.config
    Target target;
    int answer;
    std::vector<std::string> log;
  } cases[] = {
      {"root with group 0, link to a root group file", {0, 0, 0}, {0}, false,
       Target::kRootGroupLink, 0, {"3 2fa:N Get signin mode failed"}},
      {"root with group 0, otp setting linked to a root group file", {0, 0, 0}, {0}, true,
       Target::kRootGroupLink, 0, {}},
      {"root with groups 0 and 4300, link to a 4300 file", {0, 0, 0}, {0, 4300}, false,
       Target::kOtherGroupLink, 0, {"3 2fa:N Get signin mode failed"}},
      {"bob with root real and saved and group 0, link to a root group file", {0, b, 0}, {0},
       false, Target::kRootGroupLink, 0, {"3 2fa:N Get signin mode failed"}},
      {"root with group 0, the user's own file", {0, 0, 0}, {0}, false, Target::kOwnFile, 1,
       {}},
      {"root with group 0, link to a file of the user's team", {0, 0, 0}, {0}, false,
       Target::kTeamLink, 1, {}},
      {"root without groups, otp setting linked to a file of the user's team", {0, 0, 0}, {},
       true, Target::kTeamLink, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    orvo_test::RemoveTree(kMethodRoot);
    orvo_test::RemoveTree(kOtpRoot);
    orvo_test::RemoveTree(kGuardedDir);
    const std::string path = c.otp ? std::string(kOtpRoot) + "alice/otp.config"
                                   : std::string(kMethodRoot) + "alice/method.config";
    PlaceTarget(path, c.otp ? "enabled=yes\n" : "mode=two-factor\nstatus=on\n", c.target);
    // The user herself gets exactly what the probe reads.
    EXPECT_EQ(UserOpens(path), c.answer == 1 ? "readable" : std::strerror(EACCES));

    std::vector<gid_t> groups = c.groups;
    std::sort(groups.begin(), groups.end());
    std::string before;
    for (const gid_t g : groups) before += (before.empty() ? "" : ",") + std::to_string(g);
    const std::string got = InChild([&] {
      if (!SetIds(c.uid[0], c.uid[1], c.uid[2], c.uid[0], c.uid[1], c.uid[2]))
        return std::string("setids failed");
      // Groups after the uids: bob's effective uid goes to root and back.
      if (seteuid(0) != 0 || setgroups(c.groups.size(), c.groups.data()) != 0 ||
          seteuid(c.uid[1]) != 0)
        return std::string("setting the groups failed");
      const std::string out = ProbeOutcome();
      return out + "groups=" + Groups();
    });
    const std::string ids = "uid=" + std::to_string(c.uid[0]) + "," + std::to_string(c.uid[1]) +
                            "," + std::to_string(c.uid[2]) + " gid=" + std::to_string(c.uid[0]) +
                            "," + std::to_string(c.uid[1]) + "," + std::to_string(c.uid[2]);
    EXPECT_EQ(got, Outcome(c.answer, ids, c.log) + "groups=" + before);
  }
}

// ---- The user's own preference files cannot hang or exhaust the probe ----

// What the user may put in place of a preference file (in a folder of the
// user's own, owned by the user).
struct PlantCase {
  const char* label;
  std::string (*make)(const std::string& path);  // "" on success
};

std::string MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0 || chown(path.c_str(), kAlice, kAlice) != 0)
    return "mkfifo failed";
  return "";
}

std::string LinkToZero(const std::string& path) {
  if (symlink("/dev/zero", path.c_str()) != 0 || lchown(path.c_str(), kAlice, kAlice) != 0)
    return "symlink failed";
  return "";
}

// A regular file far larger than the readers take, all one line.
std::string HugeFile(const std::string& path) {
  if (!orvo_test::WriteFile(path, "", 0600) || truncate(path.c_str(), 1l << 30) != 0 ||
      chown(path.c_str(), kAlice, kAlice) != 0)
    return "truncate failed";
  return "";
}

const PlantCase kPlants[] = {
    {"FIFO", MakeFifo},
    {"link to /dev/zero", LinkToZero},
    {"1 GiB sparse file", HugeFile},
};

// Runs the probe for alice as root in a child that must answer within 30
// seconds with bounded memory: ProbeOutcome() (plus " grew").
std::string ProbeWithin() {
  return orvo_test::InChildBounded(std::chrono::seconds(30), [] { return ProbeOutcome(); });
}

// Each of the user's two preference files, in the user's own folder, with
// what the probe answers and logs when it cannot be read.
struct PreferenceFile {
  const char* root;
  const char* name;
  void (*write)(const std::string& text, uid_t owner);
  const char* text;  // content that would turn two-factor on
  std::vector<std::string> log;
};

TEST_F(TwoFactor, PlantedPreferenceFilesAreNotRead) {
  const PreferenceFile files[] = {
      {kMethodRoot, "/method.config", WriteMethod, "mode=two-factor\nstatus=on\n",
       {"3 2fa:N Get signin mode failed"}},
      // Without method.config the one-time-password setting decides.
      {kOtpRoot, "/otp.config", WriteOtp, "enabled=yes\n", {}},
  };
  for (const PreferenceFile& f : files) {
    for (const PlantCase& c : kPlants) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.label);
      orvo_test::RemoveTree(kMethodRoot);
      orvo_test::RemoveTree(kOtpRoot);
      f.write(f.text, kAlice);
      const std::string path = std::string(f.root) + "alice" + f.name;
      ASSERT_EQ(unlink(path.c_str()), 0);
      ASSERT_EQ(c.make(path), "");
      EXPECT_EQ(ProbeWithin(), Outcome(0, kRootIds, f.log));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvo_test::EnterPrivateRoot();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Accounts);
  return RUN_ALL_TESTS();
}
