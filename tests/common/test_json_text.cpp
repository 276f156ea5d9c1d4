#include "json_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "deadline.h"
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
  const std::string ok_depth = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(Json::fromString(v, ok_depth));
}

TEST(JsonText, ToStringIsCompactAndKeepsUtf8) {
  Json::Value v(Json::objectValue);
  v["b"] = "caf\xc3\xa9";
  v["a"] = Json::Value(Json::arrayValue);
  v["a"].append(1);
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
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  Json::Value back;
  ASSERT_TRUE(Json::fromFile(back, path));
  EXPECT_EQ(back["x"].asInt(), 5);
  EXPECT_FALSE(Json::fromFile(back, dir_ + "/missing"));
  orvo_test::WriteFile(dir_ + "/bad", "{nope");
  EXPECT_FALSE(Json::fromFile(back, dir_ + "/bad"));
}

TEST_F(JsonFileTest, SymlinkIsReplacedNotFollowed) {
  const std::string target = dir_ + "/target";
  const std::string link = dir_ + "/link";
  ASSERT_TRUE(orvo_test::WriteFile(target, "precious"));
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(Json::toFile(Json::Value(1), link));
  EXPECT_EQ(orvo_test::ReadFile(target), "precious");
  struct stat st;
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

}  // namespace
