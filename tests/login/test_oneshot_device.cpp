// The device-info accessor: device facts and the relay mark. Runs inside a
// private mount namespace, where the relay check's fixed paths (the relay
// daemon's unit, the relay address cache) can be set up freely; without them
// the check answers no, with no network involved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "login.h"
#include "private_ns.h"

namespace {

const char kAbsent[] = "<absent>";

class DeviceInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("HTTP_HOPLINE_TOKEN");
    unsetenv("SERVER_NAME");
  }
  void TearDown() override { unsetenv("HTTP_HOPLINE_TOKEN"); }
};

TEST_F(DeviceInfoTest, NullOrEmptyArgumentsChangeNothing) {
  for (const char* arg : {static_cast<const char*>(nullptr), ""}) {
    ORVO::PamConf conf;
    conf.SetRHost("earlier-host");
    const std::string before = conf.Serialize();
    OrvoPAMLoginSetDeviceInfo(&conf, arg, arg, arg);
    // No header, no SERVER_NAME: the relay check answers no.
    EXPECT_EQ(conf.Serialize(), before);
  }
}

TEST_F(DeviceInfoTest, TokenStandsUnderBothNames) {
  ORVO::PamConf conf;
  OrvoPAMLoginSetDeviceInfo(&conf, "tok-7", "agent-7", "203.0.113.9");
  EXPECT_EQ(conf.GetEnv("orvo-gatewise-device-token"), "tok-7");
  EXPECT_EQ(conf.GetEnv("orvo-otp-trust-device-id"), "tok-7");
  EXPECT_EQ(conf.GetEnv("orvo-gatewise-device-agent"), "agent-7");
  EXPECT_EQ(conf.GetRHost(), "203.0.113.9");
  EXPECT_FALSE(conf.ListEnv().isMember("orvo-mirel-hltoken"));
  // Later calls replace.
  OrvoPAMLoginSetDeviceInfo(&conf, "tok-8", nullptr, "");
  EXPECT_EQ(conf.GetEnv("orvo-otp-trust-device-id"), "tok-8");
  EXPECT_EQ(conf.GetEnv("orvo-gatewise-device-agent"), "agent-7");
  EXPECT_EQ(conf.GetRHost(), "203.0.113.9");
}

struct HeaderCase {
  const char* name;
  int length;  // -1: no header at all
  bool marked;
};

class RelayHeaderTest : public DeviceInfoTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RelayHeaderTest, HeaderOfOneTo1023BytesMarksTheLogin) {
  const HeaderCase& c = GetParam();
  const std::string header(c.length > 0 ? c.length : 0, 'Q');  // no 'Q' in any key
  if (c.length >= 0) setenv("HTTP_HOPLINE_TOKEN", header.c_str(), 1);
  for (bool earlier_mark : {false, true}) {
    ORVO::PamConf conf;
    if (earlier_mark) conf.SetEnv("orvo-mirel-hltoken", "earlier");
    OrvoPAMLoginSetDeviceInfo(&conf, nullptr, nullptr, nullptr);
    // Unmarked: the relay check (no SERVER_NAME) answers no and an earlier
    // mark stays as it was.
    const std::string want = c.marked ? "yes" : earlier_mark ? "earlier" : kAbsent;
    const Json::Value& env = conf.ListEnv();
    EXPECT_EQ(env.isMember("orvo-mirel-hltoken") ? env["orvo-mirel-hltoken"].asString() : kAbsent,
              want);
    if (c.length > 0) {
      EXPECT_EQ(conf.Serialize().find(header), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RelayHeaderTest,
                         ::testing::Values(HeaderCase{"absent", -1, false},
                                           HeaderCase{"empty", 0, false},
                                           HeaderCase{"one_byte", 1, true},
                                           HeaderCase{"1023_bytes", 1023, true},
                                           HeaderCase{"1024_bytes", 1024, false},
                                           HeaderCase{"5000_bytes", 5000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the relay daemon enabled, a fresh cache and a server name in it, the
// relay check says yes and the login is marked without any header.
TEST_F(DeviceInfoTest, RelayCheckMarksTheLogin) {
  const std::string wants = "/etc/systemd/system/multi-user.target.wants";
  ASSERT_TRUE(orvo_test::WriteFile("/etc/systemd/system/orvorelayd.service", "[Unit]\n"));
  mkdir(wants.c_str(), 0755);
  unlink((wants + "/orvorelayd.service").c_str());
  ASSERT_EQ(symlink("/etc/systemd/system/orvorelayd.service",
                    (wants + "/orvorelayd.service").c_str()),
            0);
  ASSERT_TRUE(orvo_test::WriteFile("/run/hop_line_ip.list", "127.0.0.1\n", 0600));
  chown("/run/hop_line_ip.list", 1, 1);
  setenv("SERVER_NAME", "127.0.0.1", 1);
  ORVO::PamConf conf;
  OrvoPAMLoginSetDeviceInfo(&conf, nullptr, nullptr, nullptr);
  unsetenv("SERVER_NAME");
  unlink((wants + "/orvorelayd.service").c_str());
  EXPECT_EQ(conf.GetEnv("orvo-mirel-hltoken"), "yes");
}

TEST_F(DeviceInfoTest, SetUserReplaces) {
  ORVO::PamConf conf;
  OrvoPAMLoginSetUser(&conf, "alice");
  EXPECT_EQ(conf.GetUser(), "alice");
  OrvoPAMLoginSetUser(&conf, "");
  EXPECT_EQ(conf.GetUser(), "");
}

}  // namespace

int main(int argc, char** argv) {
  orvo_test::EnterPrivateRoot();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
