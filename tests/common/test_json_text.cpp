#include "json_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "deadline.h"
#include "in_child.h"
#include "private_ns.h"

namespace {

struct ParseCase {
  const char* text;
  bool ok;
};

TEST(JsonText, FromStringAcceptsOnlyOneWholeValue) {
  const ParseCase cases[] = {
      {"{}", true},
      {"{\"a\":1}", true},
      {"[1,2]", true},
      {"\"text\"", true},
      {"12", true},
      {"null", true},
      {" {\"a\" : [true]} \n", true},
      {"", false},
      {"{", false},
      {"{} x", false},
      {"{}{}", false},
      {"{\"a\":1,}", false},
      {"// c\n{}", false},
      {"{'a':1}", false},
      {"NaN", false},
  };
  for (const ParseCase& c : cases) {
    Json::Value v;
    EXPECT_EQ(Json::fromString(v, c.text), c.ok) << c.text;
  }
}

TEST(JsonText, FailedParseLeavesValueAndDeepNestingIsRefused) {
  Json::Value v(Json::objectValue);
  v["keep"] = "me";
  EXPECT_FALSE(Json::fromString(v, "{\"a\":"));
  EXPECT_EQ(v["keep"].asString(), "me");
  // Far deeper than the reader allows: refused, never thrown or crashed.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(Json::fromString(v, deep));
  EXPECT_EQ(v["keep"].asString(), "me");
  // Together with the refusal above, this places the nesting limit somewhere from 100 up to below
  // 100000 levels.
  const std::string ok_depth = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(Json::fromString(v, ok_depth));
}

TEST(JsonText, ToStringIsCompactAndKeepsUtf8) {
  Json::Value v(Json::objectValue);
  v["b"] = "caf\xc3\xa9";
  v["a"] = Json::Value(Json::arrayValue);
  v["a"].append(1);
  // b was added first but a is printed first, since members come out in key order. The two UTF-8
  // bytes stay raw instead of becoming an escape.
  EXPECT_EQ(Json::toString(v), "{\"a\":[1],\"b\":\"caf\xc3\xa9\"}");
  Json::Value back;
  ASSERT_TRUE(Json::fromString(back, Json::toString(v)));
  EXPECT_EQ(back, v);
}

class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvo-json-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { orvo_test::RemoveTree(dir_); }
  std::string dir_;
};

TEST_F(JsonFileTest, RoundTripAndMode) {
  const std::string path = dir_ + "/v.json";
  Json::Value v(Json::objectValue);
  v["x"] = 5;
  ASSERT_TRUE(Json::toFile(v, path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The 07777 mask also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  Json::Value back;
  ASSERT_TRUE(Json::fromFile(back, path));
  EXPECT_EQ(back["x"].asInt(), 5);
  EXPECT_FALSE(Json::fromFile(back, dir_ + "/missing"));
  orvo_test::WriteFile(dir_ + "/bad", "{nope");
  EXPECT_FALSE(Json::fromFile(back, dir_ + "/bad"));
}

// fromFile reads only a regular file at the path itself: a link is refused
// (a privileged caller must not read another file through it) and a FIFO is
// refused at once, never waited on. Run in a child, so that a read that
// blocks ends the test instead of hanging it.
TEST_F(JsonFileTest, FromFileReadsOnlyARegularFileAndNeverWaits) {
  const std::string target = dir_ + "/target.json";
  ASSERT_TRUE(orvo_test::WriteFile(target, "{\"from\":\"target\"}"));
  struct Case {
    const char* what;
    std::string path;
    int err;
  } cases[] = {
      {"link to a JSON file", dir_ + "/link", ELOOP},
      {"FIFO without a writer", dir_ + "/fifo", EINVAL},
      {"folder", dir_ + "/folder", EINVAL},
  };
  ASSERT_EQ(symlink(target.c_str(), cases[0].path.c_str()), 0);
  ASSERT_EQ(mkfifo(cases[1].path.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(cases[2].path.c_str(), 0700), 0);
  const std::string out = orvo_test::InChild(
      [&] {
        std::string failures;
        for (const Case& c : cases) {
          Json::Value v(Json::objectValue);
          v["keep"] = "me";
          errno = 0;
          const bool read = Json::fromFile(v, c.path);
          if (read || errno != c.err || v["keep"].asString() != "me" || v.isMember("from"))
            failures += std::string(c.what) + ": read " + std::to_string(read) + ", errno " +
                        std::to_string(errno) + "; ";
        }
        return failures;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(out, "");
}

TEST_F(JsonFileTest, SymlinkIsReplacedNotFollowed) {
  const std::string target = dir_ + "/target";
  const std::string link = dir_ + "/link";
  ASSERT_TRUE(orvo_test::WriteFile(target, "precious"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(Json::toFile(Json::Value(1), link));
  EXPECT_EQ(orvo_test::ReadFile(target), "precious");
  struct stat st;
  // lstat looks at the path itself; stat would follow a remaining link and report the regular
  // target.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(orvo_test::ReadFile(link), "1");
}

TEST_F(JsonFileTest, MissingFolderFailsCleanly) {
  EXPECT_FALSE(Json::toFile(Json::Value(1), dir_ + "/no/such/file"));
}

TEST(JsonFileFull, FullDiskKeepsOldFileAndLeavesNoTemporary) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A private namespace of its own, so the small tmpfs stays out of sight.
    orvo_test::EnterPrivateRoot();
    const std::string dir = "/run/full";
    if (!orvo_test::MountTmpfs(dir, "size=16k")) _exit(3);
    Json::Value small(Json::objectValue);
    small["k"] = "old";
    if (!Json::toFile(small, dir + "/f")) _exit(4);
    Json::Value big(Json::objectValue);
    big["k"] = std::string(64 * 1024, 'x');
    if (Json::toFile(big, dir + "/f")) _exit(5);
    Json::Value back;
    if (!Json::fromFile(back, dir + "/f") || back["k"].asString() != "old") _exit(6);
    if (orvo_test::ReadFile(dir + "/f").size() > 100) _exit(7);
    // No temporary file is left beside it.
    if (system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()) != 0) _exit(8);
    _exit(0);
  }
  int status = 0;
  ASSERT_TRUE(orvo_test::WaitChild(pid, &status)) << "the child hung";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- The writer never gives a text its own reader refuses ----

// `levels` containers ("[" or {"k":) around `leaf`; the outermost container
// is level 1, the leaf lies at level levels + 1.
Json::Value Nested(int levels, const Json::Value& leaf, Json::ValueType type) {
  Json::Value root = leaf;
  for (int i = 0; i < levels; ++i) {
    Json::Value outer(type);
    if (type == Json::arrayValue) {
      outer.append(std::move(root));
    } else {
      outer["k"] = std::move(root);
    }
    root = std::move(outer);
  }
  return root;
}

// The same value as text written by hand, for the reader alone.
std::string NestedText(int levels, const std::string& leaf, Json::ValueType type) {
  const std::string open = type == Json::arrayValue ? "[" : "{\"k\":";
  const std::string close = type == Json::arrayValue ? "]" : "}";
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += leaf;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// Around the reader's nesting limit, the writer gives a text exactly when
// the reader takes that text, and the text it gives reads back as the value.
TEST(JsonTextWriter, NestingAgreesWithTheReaderAtItsLimit) {
  struct Shape {
    const char* label;
    Json::ValueType type;
    const char* leaf_text;
    Json::Value leaf;
  } shapes[] = {
      {"arrays around a number", Json::arrayValue, "1", Json::Value(1)},
      {"arrays around an empty array", Json::arrayValue, "[]", Json::Value(Json::arrayValue)},
      {"objects around a text", Json::objectValue, "\"t\"", Json::Value("t")},
  };
  int accepted = 0;
  int refused = 0;
  for (const Shape& s : shapes) {
    for (int levels = 250; levels <= 260; ++levels) {
      SCOPED_TRACE(std::string(s.label) + " x" + std::to_string(levels));
      Json::Value read;
      const bool reader_takes = Json::fromString(read, NestedText(levels, s.leaf_text, s.type));
      const Json::Value value = Nested(levels, s.leaf, s.type);
      const std::string text = Json::toString(value);
      EXPECT_EQ(!text.empty(), reader_takes);
      if (reader_takes) {
        ++accepted;
        Json::Value back;
        ASSERT_TRUE(Json::fromString(back, text));
        EXPECT_EQ(back, value);
      } else {
        ++refused;
      }
    }
  }
  // Both sides of the limit were met.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

// Far deeper than the limit: refused without walking (or overflowing) the
// whole value.
TEST(JsonTextWriter, VeryDeepValueIsRefused) {
  const Json::Value deep = Nested(20000, Json::Value(1), Json::arrayValue);
  EXPECT_EQ(Json::toString(deep), "");
}

struct NumberCase {
  const char* label;
  Json::Value value;
  bool writable;
};

const double kInf = std::numeric_limits<double>::infinity();

std::vector<NumberCase> NumberCases() {
  Json::Value in_object(Json::objectValue);
  in_object["ok"] = 1;
  in_object["bad"] = 1e308 * 10;
  Json::Value in_array(Json::arrayValue);
  in_array.append("x");
  in_array.append(-kInf);
  return {
      {"infinity", Json::Value(kInf), false},
      {"minus infinity", Json::Value(-kInf), false},
      {"NaN", Json::Value(std::nan("")), false},
      {"overflowed product in an object", in_object, false},
      {"minus infinity in an array", in_array, false},
      {"NaN deep inside", Nested(5, Json::Value(std::nan("")), Json::objectValue), false},
      {"largest double", Json::Value(std::numeric_limits<double>::max()), true},
      {"smallest subnormal", Json::Value(std::numeric_limits<double>::denorm_min()), true},
      {"minus zero", Json::Value(-0.0), true},
  };
}

TEST(JsonTextWriter, NonFiniteNumbersAreRefused) {
  for (const NumberCase& c : NumberCases()) {
    SCOPED_TRACE(c.label);
    const std::string text = Json::toString(c.value);
    if (c.writable) {
      Json::Value back;
      ASSERT_TRUE(Json::fromString(back, text)) << text;
      EXPECT_EQ(back, c.value);
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

// toFile writes nothing it would not read back: the old file stays whole,
// no temporary file is left, and the caller sees EINVAL.
TEST_F(JsonFileTest, UnreadableValueLeavesTheOldFile) {
  const std::string path = dir_ + "/v.json";
  std::vector<NumberCase> cases = NumberCases();
  cases.push_back({"nested past the limit", Nested(256, Json::Value(1), Json::arrayValue), false});
  cases.push_back({"nested to the limit", Nested(255, Json::Value(1), Json::arrayValue), true});
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(orvo_test::WriteFile(path, "{\"old\":1}", 0600));
    errno = 0;
    const bool written = Json::toFile(c.value, path);
    EXPECT_EQ(written, c.writable);
    Json::Value back;
    if (c.writable) {
      ASSERT_TRUE(Json::fromFile(back, path));
      EXPECT_EQ(back, c.value);
    } else {
      EXPECT_EQ(errno, EINVAL);
      EXPECT_EQ(orvo_test::ReadFile(path), "{\"old\":1}");
    }
    EXPECT_EQ(system(("test $(ls -A " + dir_ + " | wc -l) -eq 1").c_str()), 0)
        << "temporary file left";
  }
}

}  // namespace
