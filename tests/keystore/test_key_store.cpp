// The per-user key store against real files in the real preference tree,
// inside a private mount namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "deadline.h"
#include "json_text.h"
#include "keystore.h"
#include "private_ns.h"
#include "syslog_capture.h"

namespace {

const std::string kPreferenceRoot = "/usr/orvo/etc/preference/";

// The name is appended unchecked to a root that ends in a slash, so an empty name gives the root
// itself.
std::string FolderOf(const std::string& user) { return kPreferenceRoot + user; }
std::string KeysOf(const std::string& user) { return FolderOf(user) + "/keys"; }

Json::Value Parse(const std::string& text) {
  Json::Value v;
  // Malformed text fails the test but does not end it; the caller still gets a value.
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

struct stat LStat(const std::string& path) {
  // Zeroed so that after a failed lstat the caller's checks see zeros instead of indeterminate
  // memory.
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

using orvo_test::FolderEntries;

// Lines the library logged whose text matches `pattern` exactly.
int LoggedMatching(const std::string& pattern) {
  const std::regex re(pattern);
  int n = 0;
  for (const orvo_test::SyslogLine& line : orvo_test::SyslogLines()) {
    // regex_match needs the whole line to match. Other lines are skipped without a failure, so
    // tests that allow no further lines also check the size of the log.
    if (std::regex_match(line.text, re)) {
      EXPECT_EQ(line.priority, LOG_ERR) << line.text;
      ++n;
    }
  }
  return n;
}

std::string RegexQuote(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character and the backslash is literal: ".."
  // becomes "\.\.".
  return std::regex_replace(s, special, R"(\$&)");
}

// Every test starts with the user's preference folder present and empty.
class KeyStoreTest : public ::testing::Test {
 protected:
  // Must stay declared before folder_ and keys_, whose initialisers read it.
  const std::string user_ = "alice";
  const std::string folder_ = FolderOf(user_);
  const std::string keys_ = KeysOf(user_);

  void SetUp() override { Reset(); }

  // Also called between the cases of one test. A failed ASSERT in here leaves only Reset, not the
  // test that called it.
  void Reset() {
    orvo_test::RemoveTree(folder_);
    std::error_code ec;
    // create_directories returns false for a folder that already exists, so this also proves that
    // RemoveTree took the old one away.
    ASSERT_TRUE(std::filesystem::create_directories(folder_, ec)) << ec.message();
    orvo_test::ClearSyslog();
  }

  // The key file's content as JSON (null when it is missing or not JSON).
  Json::Value FileJson() {
    Json::Value v;
    if (!Json::fromString(v, orvo_test::ReadFile(keys_))) return Json::Value();
    return v;
  }
};

// The file's states against each operation on the name "a";
// `delete_rewrites` tells whether Delete writes the file.
struct FileCase {
  const char* label;
  // Tells a missing file from an empty one; both have an empty `initial`.
  bool has_file;
  // A std::string because the binary row holds a NUL: its five bytes are 01 ff 7b 00 7d.
  std::string initial;
  const char* get;           // what Get("a") gives
  const char* after_set;     // the file after Set("a", 5)
  bool delete_rewrites;
  const char* after_delete;  // the file after Delete("a") when rewritten
};

// Content that is not a JSON object reads as "{}", is replaced by a new object on Set, and is left
// alone by Delete. In the last row Get gives "{}" as it does for an absent name, and only the
// rewrite by Delete shows that the member was there.
const FileCase kFileCases[] = {
    {"no file", false, "", "{}", R"({"a":5})", false, nullptr},
    {"empty file", true, "", "{}", R"({"a":5})", false, nullptr},
    {"invalid JSON", true, R"({"a":1,)", "{}", R"({"a":5})", false, nullptr},
    {"binary garbage", true, std::string("\x01\xff{\x00}", 5), "{}", R"({"a":5})", false,
     nullptr},
    {"array", true, R"([1,{"a":2}])", "{}", R"({"a":5})", false, nullptr},
    {"string", true, R"("a")", "{}", R"({"a":5})", false, nullptr},
    {"number", true, "12", "{}", R"({"a":5})", false, nullptr},
    {"null", true, "null", "{}", R"({"a":5})", false, nullptr},
    {"member absent", true, R"({"b":[1,2],"c":"x"})", "{}",
     R"({"b":[1,2],"c":"x","a":5})", false, nullptr},
    {"member present", true, R"({"a":{"k":[true,null]},"b":2})",
     R"({"k":[true,null]})", R"({"a":5,"b":2})", true, R"({"b":2})"},
    {"member of another type", true, R"({"a":"text","b":2})", R"("text")",
     R"({"a":5,"b":2})", true, R"({"b":2})"},
    {"only member", true, R"({"a":1})", "1", R"({"a":5})", true, "{}"},
    {"empty object stored", true, R"({"a":{}})", "{}", R"({"a":5})", true, "{}"},
};

TEST_F(KeyStoreTest, OperationsOverEachFileState) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.label);
    // Each operation gets a freshly prepared file, so Delete never works on what Set left behind.
    auto prepare = [&] {
      Reset();
      if (c.has_file) {
        ASSERT_TRUE(orvo_test::WriteFile(keys_, c.initial, 0644));
      }
    };

    prepare();
    EXPECT_EQ(ORVO::KeyStore(user_).Get("a"), Parse(c.get));

    prepare();
    ASSERT_TRUE(ORVO::KeyStore(user_).Set("a", 5));
    EXPECT_EQ(FileJson(), Parse(c.after_set));
    // The file was prepared with mode 0644, so 0600 shows that Set does not keep the old mode.
    EXPECT_EQ(LStat(keys_).st_mode & 07777, 0600u);
    // Nothing but the key file may remain, which rules out a leftover temporary file.
    EXPECT_EQ(FolderEntries(folder_), std::set<std::string>{"keys"});

    prepare();
    const std::string before = orvo_test::ReadFile(keys_);
    // LStat would record a failure for a missing file, hence the 0, which is not compared in that
    // case.
    const ino_t inode = c.has_file ? LStat(keys_).st_ino : 0;
    EXPECT_TRUE(ORVO::KeyStore(user_).Delete("a"));
    if (c.delete_rewrites) {
      EXPECT_EQ(FileJson(), Parse(c.after_delete));
    } else if (!c.has_file) {
      EXPECT_FALSE(Exists(keys_)) << "Delete created the file";
    } else {
      // Putting a new file in place changes the inode even when the text is identical; the content
      // check below catches a changed text written in place.
      EXPECT_EQ(LStat(keys_).st_ino, inode) << "Delete rewrote the file";
      EXPECT_EQ(orvo_test::ReadFile(keys_), before);
    }

    // Reset clears the log in each prepare(), so this looks at what was logged since the last one.
    EXPECT_TRUE(orvo_test::SyslogLines().empty());
  }
}

// Values of every JSON type and unusual names come back as they were stored,
// all of them side by side in one file.
TEST_F(KeyStoreTest, ValuesAndNamesRoundTrip) {
  // The integers sit where precision gets lost: -9007199254740993 is -(2^53 + 1), which a double
  // cannot hold, and 18446744073709551615 is 2^64 - 1. The last name needs its explicit length of
  // 10, or the string would end at the NUL.
  const std::pair<std::string, const char*> entries[] = {
      {"string", R"("h\u00e9llo \u2603 \"q\"\n")"},
      {"int", "-9007199254740993"},
      {"uint", "18446744073709551615"},
      {"double", "0.125"},
      {"bool", "false"},
      {"null", "null"},
      {"array", R"([[],{},[1,[2,[3]]]])"},
      {"object", R"({"x":{"y":{"z":"deep"}}})"},
      {"", R"("empty name")"},
      {"with.dot and space", "1"},
      {"\xc3\xbc/slash", "2"},
      {std::string("nul\0inside", 10), "3"},
  };
  ORVO::KeyStore store(user_);
  for (const auto& e : entries) ASSERT_TRUE(store.Set(e.first, Parse(e.second))) << e.second;
  // A second store makes the values come from the file and not from anything the writing store
  // might remember.
  ORVO::KeyStore reader(user_);
  for (const auto& e : entries) EXPECT_EQ(reader.Get(e.first), Parse(e.second)) << e.second;
  // Equal counts prove that no name overwrote another, as would happen if two names were cut or
  // folded to the same key.
  EXPECT_EQ(FileJson().size(), std::size(entries));
  // Names that differ from a stored one only slightly are not found.
  EXPECT_EQ(reader.Get("nul"), Json::Value(Json::objectValue));
  EXPECT_EQ(reader.Get("String"), Json::Value(Json::objectValue));
}

TEST_F(KeyStoreTest, StoresSeeEachOthersChangesAndCopiesShareOne) {
  ORVO::KeyStore first(user_);
  ORVO::KeyStore second(user_);
  ASSERT_TRUE(first.Set("a", 1));
  EXPECT_EQ(second.Get("a"), Json::Value(1));
  ASSERT_TRUE(second.Set("b", 2));
  // The file now holds "b", which this store never wrote. Keeping it requires reading the file
  // again before writing.
  ASSERT_TRUE(first.Set("a", 3));
  EXPECT_EQ(FileJson(), Parse(R"({"a":3,"b":2})"));

  // A change made behind the store's back is seen by its next call.
  ASSERT_TRUE(orvo_test::WriteFile(keys_, R"({"c":"outside"})"));
  EXPECT_EQ(first.Get("a"), Json::Value(Json::objectValue));
  EXPECT_EQ(first.Get("c"), Json::Value("outside"));

  // The original is then moved into an object that dies at the end of its block, and the copy must
  // keep working after that.
  ORVO::KeyStore copy = first;
  { ORVO::KeyStore gone = std::move(first); }
  ASSERT_TRUE(copy.Delete("c"));
  // Deleting the last name leaves a file holding an empty object; the file itself is not removed.
  EXPECT_EQ(FileJson(), Json::Value(Json::objectValue));
  EXPECT_TRUE(Exists(keys_));
}

// Several processes, one after another, each with its own store object.
TEST_F(KeyStoreTest, ProcessesSettingInTurnLoseNothing) {
  ORVO::KeyStore parent(user_);
  ASSERT_TRUE(parent.Set("parent", "p"));
  const int kChildren = 6;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ORVO::KeyStore mine(user_);
      const bool ok = mine.Set("child" + std::to_string(i), i) &&
                      mine.Get("parent") == Json::Value("p");
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(orvo_test::WaitChild(pid, &status)) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i;
  }
  const Json::Value all = FileJson();
  EXPECT_EQ(all.size(), static_cast<unsigned>(kChildren + 1));
  for (int i = 0; i < kChildren; ++i)
    EXPECT_EQ(parent.Get("child" + std::to_string(i)), Json::Value(i)) << i;
}

// A folder that is missing makes writes fail with the path logged; reading
// and deleting an absent name still succeed.
TEST_F(KeyStoreTest, MissingFolderFailsWritesAndLogsThePath) {
  const std::string user = "nofolder";
  // The fixture resets only alice's folder, so this one is removed here.
  orvo_test::RemoveTree(FolderOf(user));
  ORVO::KeyStore store(user);
  // Constructing a store for a missing folder logs nothing, unlike constructing one for a refused
  // name.
  EXPECT_TRUE(orvo_test::SyslogLines().empty());
  EXPECT_EQ(store.Get("a"), Json::Value(Json::objectValue));
  EXPECT_TRUE(store.Delete("a"));
  EXPECT_TRUE(orvo_test::SyslogLines().empty());
  EXPECT_FALSE(store.Set("a", 1));
  // Set reports the failure instead of creating the folder.
  EXPECT_FALSE(Exists(FolderOf(user)));
  EXPECT_EQ(LoggedMatching("key-store:[0-9]+ Save file " + RegexQuote(KeysOf(user)) +
                           " failed\\."),
            1);
  EXPECT_EQ(orvo_test::SyslogLines().size(), 1u);
}

// Names that the host refuses, or that would lead out of the preference
// tree, give a store without a file: nothing is ever written.
TEST_F(KeyStoreTest, RefusedUserNamesGiveAStoreWithoutFile) {
  // Several of these would land on real places if joined to the root: ".." one level up,
  // "alice/.." on the root itself. The last name has seven characters and would become plain
  // "alice" if cut at its NUL.
  const std::string names[] = {"", ".", "..", "alice/..", "../alice", "a/b",
                               "/etc", "bad\nname", std::string("alice\0x", 7)};
  // A stored value that a store reaching alice's file would see.
  ASSERT_TRUE(ORVO::KeyStore(user_).Set("a", "alice's"));
  const std::string alice_before = orvo_test::ReadFile(keys_);
  for (const std::string& name : names) {
    SCOPED_TRACE("user [" + name + "]");
    // Cleared before the store is made, because the constructor is what logs the refusal.
    orvo_test::ClearSyslog();
    ORVO::KeyStore store(name);
    // The logged text ends at a NUL, so "alice\0x" is expected as "alice". For names without one,
    // find gives npos and substr keeps the whole name.
    std::string shown = name.substr(0, name.find('\0'));
    EXPECT_EQ(LoggedMatching("key-store:[0-9]+ Get user " + RegexQuote(shown) +
                             " preference folder failed\\."),
              1);
    EXPECT_EQ(store.Get("a"), Json::Value(Json::objectValue));
    EXPECT_FALSE(store.Set("a", 1));
    EXPECT_TRUE(store.Delete("a"));
    Json::Value object(Json::objectValue);
    // Create changes only the object passed in, so it succeeds without a file.
    EXPECT_TRUE(store.Create("ess", object));
    EXPECT_EQ(object, Parse(R"({"ess":"ZQV"})"));
    EXPECT_EQ(orvo_test::SyslogLines().size(), 1u) << "logged after the constructor";
  }
  // Expects alice's folder alone under the root, so other tests must remove any further user
  // folders they make.
  EXPECT_EQ(FolderEntries(kPreferenceRoot), std::set<std::string>{user_});
  EXPECT_EQ(FolderEntries(folder_), std::set<std::string>{"keys"});
  EXPECT_EQ(orvo_test::ReadFile(keys_), alice_before);
  // These three places are where ".." would lead, where "" and "." would lead, and where "/etc"
  // would lead if taken as an absolute path.
  EXPECT_FALSE(Exists("/usr/orvo/etc/keys"));
  EXPECT_FALSE(Exists("/usr/orvo/etc/preference/keys"));
  EXPECT_FALSE(Exists("/etc/keys"));
}

TEST_F(KeyStoreTest, FullDiskKeepsTheOldFileWhole) {
  ASSERT_TRUE(orvo_test::MountTmpfs(folder_, "size=16k,mode=0755"));
  // Unmounts on every way out, including a failed ASSERT, so the next Reset does not meet a mount
  // point. The store is declared later and is therefore destroyed before the unmount.
  struct Unmounter {
    std::string dir;
    ~Unmounter() { orvo_test::Unmount(dir); }
  } unmount{folder_};

  ORVO::KeyStore store(user_);
  ASSERT_TRUE(store.Set("keep", "old value"));
  ASSERT_TRUE(store.Set("also", Parse(R"([1,2,3])")));
  const std::string before = orvo_test::ReadFile(keys_);
  orvo_test::ClearSyslog();

  // 64 KiB cannot fit on the 16 KiB file system, whatever is already stored there.
  const Json::Value big(std::string(64 * 1024, 'x'));
  EXPECT_FALSE(store.Set("big", big));
  // An unchanged old text means the new content was not written over it before the failure was
  // known.
  EXPECT_EQ(orvo_test::ReadFile(keys_), before);
  EXPECT_EQ(FolderEntries(folder_), std::set<std::string>{"keys"}) << "temporary file left";
  EXPECT_EQ(LoggedMatching("key-store:[0-9]+ Save file " + RegexQuote(keys_) + " failed\\."), 1);

  // Deleting a present name on the full disk fails the same way.
  const std::string filler = folder_ + "/filler";
  // This write is meant to fail: it uses up the remaining space and leaves a partial file, which
  // is unlinked further down.
  ASSERT_FALSE(orvo_test::WriteFile(filler, std::string(64 * 1024, 'f')));
  orvo_test::ClearSyslog();
  // The result would be shorter than the old file, yet it still needs room while the old file is
  // kept.
  EXPECT_FALSE(store.Delete("keep"));
  EXPECT_EQ(orvo_test::ReadFile(keys_), before);
  EXPECT_EQ(LoggedMatching("key-store:[0-9]+ Save file " + RegexQuote(keys_) + " failed\\."), 1);

  // Once there is room again the store works on the file it kept.
  ASSERT_EQ(unlink(filler.c_str()), 0);
  EXPECT_TRUE(store.Set("small", 1));
  // Neither the failed Set of "big" nor the failed Delete of "keep" has left a trace.
  EXPECT_EQ(FileJson(), Parse(R"({"keep":"old value","also":[1,2,3],"small":1})"));
}

// Something other than a regular file at the key file's place is never read
// or written through; a write replaces it by a regular file of mode 0600.
struct EntryCase {
  const char* label;
  // Returns void so that the lambdas can use ASSERT; it is called with nothing at the key path.
  std::function<void(const std::string& keys)> make;
};

TEST_F(KeyStoreTest, NonRegularKeyFileIsReplacedNotFollowed) {
  const std::string target = "/usr/orvo/etc/target.json";
  const std::string target_text = R"({"a":"target's","secret":"s"})";
  const std::string other_keys = KeysOf("bob");
  const std::string missing = "/usr/orvo/etc/created-through-link";
  const EntryCase cases[] = {
      {"link to a file", [&](const std::string& k) { ASSERT_EQ(symlink(target.c_str(), k.c_str()), 0); }},
      {"link to another user's keys",
       [&](const std::string& k) { ASSERT_EQ(symlink(other_keys.c_str(), k.c_str()), 0); }},
      {"dangling link", [&](const std::string& k) { ASSERT_EQ(symlink(missing.c_str(), k.c_str()), 0); }},
      {"fifo", [&](const std::string& k) { ASSERT_EQ(mkfifo(k.c_str(), 0644), 0); }},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    ASSERT_TRUE(orvo_test::WriteFile(target, target_text, 0640));
    ASSERT_TRUE(orvo_test::WriteFile(other_keys, target_text, 0600));
    c.make(keys_);

    // Run the store in a child with a deadline, so a read that blocks fails
    // the test instead of hanging it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      ORVO::KeyStore store(user_);
      bool ok = store.Get("secret") == Json::Value(Json::objectValue);
      ok = store.Delete("secret") && ok;
      ok = store.Set("a", 1) && ok;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(orvo_test::WaitChild(pid, &status)) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status)) << "store blocked or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const struct stat st = LStat(keys_);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(FileJson(), Parse(R"({"a":1})"));
    EXPECT_EQ(orvo_test::ReadFile(target), target_text);
    EXPECT_EQ(LStat(target).st_mode & 07777, 0640u);
    EXPECT_EQ(orvo_test::ReadFile(other_keys), target_text);
    EXPECT_FALSE(Exists(missing));
  }
  orvo_test::RemoveTree(FolderOf("bob"));
  unlink(target.c_str());
}

// Only the exact name "ess" has an effect: it replaces an existing value and turns null into an
// object. Other case, added spaces or a shorter name leave the object as it was, and Create still
// returns true.
TEST_F(KeyStoreTest, CreateFillsOnlyTheKnownName) {
  struct CreateCase {
    const char* name;
    const char* object;
    const char* expected;
  };
  const CreateCase cases[] = {
      {"ess", R"({"a":1})", R"({"a":1,"ess":"ZQV"})"},
      {"ess", R"({"ess":[1],"b":{}})", R"({"ess":"ZQV","b":{}})"},
      {"ess", "null", R"({"ess":"ZQV"})"},
      {"ESS", R"({"a":1})", R"({"a":1})"},
      {"ess ", R"({"a":1})", R"({"a":1})"},
      {" ess", R"({"a":1})", R"({"a":1})"},
      {"es", R"({"a":1})", R"({"a":1})"},
      {"", "null", "null"},
      {"other", "{}", "{}"},
  };
  ORVO::KeyStore store(user_);
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(std::string("[") + c.name + "] on " + c.object);
    Json::Value object = Parse(c.object);
    EXPECT_TRUE(store.Create(c.name, object));
    EXPECT_EQ(object, Parse(c.expected));
  }
  // The fixture made the folder empty, so any entry would come from Create.
  EXPECT_TRUE(FolderEntries(folder_).empty()) << "Create touched the folder";
  EXPECT_TRUE(orvo_test::SyslogLines().empty());
}

// ---- A value the file could not hold back ----

// `arrays` arrays around the number 1.
Json::Value InArrays(int arrays) {
  Json::Value v(1);
  for (int i = 0; i < arrays; ++i) {
    Json::Value outer(Json::arrayValue);
    outer.append(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// A value whose text the file's reader would refuse is not written: Set
// fails and logs, the file keeps every name, and later writes keep them too.
TEST_F(KeyStoreTest, UnreadableValueIsRefusedAndLosesNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  Json::Value inf_inside(Json::objectValue);
  inf_inside["fine"] = 2;
  inf_inside["not"] = -inf;
  struct Case {
    const char* label;
    Json::Value value;
  } cases[] = {
      {"255 arrays deep (the file's object makes 256)", InArrays(255)},
      {"far deeper", InArrays(5000)},
      {"overflowed product", Json::Value(1e308 * 10)},
      {"minus infinity inside an object", inf_inside},
      {"NaN", Json::Value(std::nan(""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    ORVO::KeyStore store(user_);
    ASSERT_TRUE(store.Set("keep", "important"));
    const std::string before = orvo_test::ReadFile(keys_);
    orvo_test::ClearSyslog();

    EXPECT_FALSE(store.Set("x", c.value));
    EXPECT_EQ(LoggedMatching("key-store:[0-9]+ Save file " + RegexQuote(keys_) + " failed\\."), 1);
    EXPECT_EQ(orvo_test::ReadFile(keys_), before);
    EXPECT_EQ(FolderEntries(folder_), std::set<std::string>{"keys"}) << "temporary file left";
    EXPECT_EQ(store.Get("keep"), Json::Value("important"));

    EXPECT_TRUE(store.Set("later", 1));
    EXPECT_EQ(FileJson(), Parse(R"({"keep":"important","later":1})"));
  }
}

// Just inside the reader's limit a value is kept and read back whole.
TEST_F(KeyStoreTest, ValueAtTheNestingLimitRoundTrips) {
  ORVO::KeyStore store(user_);
  ASSERT_TRUE(store.Set("keep", "important"));
  ASSERT_TRUE(store.Set("x", InArrays(254)));
  EXPECT_EQ(ORVO::KeyStore(user_).Get("x"), InArrays(254));
  EXPECT_EQ(store.Get("keep"), Json::Value("important"));
}

// ---- Names holding NUL bytes ----

// Every operation acts on exactly the name it was given, NUL bytes included:
// never on the part before the first NUL, which may be another member.
TEST_F(KeyStoreTest, DeleteActsOnTheWholeName) {
  const std::string victim_x("victim\0x", 8);
  struct Case {
    const char* label;
    const char* initial;
    std::string name;
    const char* after;  // the file after Delete(name)
  } cases[] = {
      {"longer name beside its prefix", R"({"victim":"secret-value","victim\u0000x":1})", victim_x,
       R"({"victim":"secret-value"})"},
      {"the prefix beside the longer name", R"({"victim":"secret-value","victim\u0000x":1})",
       "victim", R"({"victim\u0000x":1})"},
      {"two NUL names", R"({"k\u0000":1,"k\u0000\u0000":2})", std::string("k\0\0", 3),
       R"({"k\u0000":1})"},
      {"only the NUL name", R"({"k":0,"k\u0000":1})", std::string("k\0", 2), R"({"k":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(orvo_test::WriteFile(keys_, c.initial, 0600));
    ORVO::KeyStore store(user_);
    EXPECT_TRUE(store.Delete(c.name));
    EXPECT_EQ(FileJson(), Parse(c.after));
  }
}

// A name that is absent, though a member with the same bytes up to a NUL is
// present, leaves the file untouched.
TEST_F(KeyStoreTest, AbsentNulNameLeavesTheFileAlone) {
  const std::string initial = R"({"a":1,"b\u0000c":2})";
  for (const std::string& name :
       {std::string("a\0b", 3), std::string("b"), std::string("b\0", 2), std::string("b\0c\0", 4)}) {
    SCOPED_TRACE(Json::Value(name).toStyledString());
    ASSERT_TRUE(orvo_test::WriteFile(keys_, initial, 0600));
    const struct stat before = LStat(keys_);
    ORVO::KeyStore store(user_);
    EXPECT_EQ(store.Get(name), Json::Value(Json::objectValue));
    EXPECT_TRUE(store.Delete(name));
    EXPECT_EQ(orvo_test::ReadFile(keys_), initial);
    EXPECT_EQ(LStat(keys_).st_ino, before.st_ino) << "rewritten";
  }
}

// Set and Get of names that share bytes up to a NUL keep them apart.
TEST_F(KeyStoreTest, SetAndGetKeepNulNamesApart) {
  const std::string names[] = {"n", std::string("n\0", 2), std::string("n\0x", 3),
                               std::string("n\0\0", 3)};
  ORVO::KeyStore store(user_);
  for (size_t i = 0; i < std::size(names); ++i)
    ASSERT_TRUE(store.Set(names[i], static_cast<int>(i)));
  for (size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(store.Get(names[i]), Json::Value(static_cast<int>(i))) << i;
  EXPECT_EQ(FileJson(), Parse(R"({"n":0,"n\u0000":1,"n\u0000x":2,"n\u0000\u0000":3})"));
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the tests run, since Reset deletes and recreates folders under the fixed
  // preference path.
  orvo_test::EnterPrivateRoot();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
