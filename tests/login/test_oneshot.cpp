// The one-shot login and the record accessors: what the one-shot login hands
// the modules, the one-time-code mode in the process environment, the device
// facts and relay mark, and copying the state and user out.
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>

#include "login.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_auth_pam_harness.h"

namespace {

// The module's script and record, the injected failures and the unit's log.
using namespace orvo_login_test;

// Expected value for a variable that is missing altogether. It is kept apart from "", because some
// pairs must be present but empty.
const char kAbsent[] = "<absent>";
const char kOtpType[] = "orvo-otp-type";
// Every one of these must be gone from the test's own process once OrvoPAMLogin_V2 returns.
const char* const kPairNames[] = {"orvo-gatewise-device-token", "orvo-otp-trust-device-id",
                                  "orvo-gatewise-device-agent", "orvo-mirel-hltoken"};

// Three echo-off prompts: the password's, the code's, and an empty text,
// which the first stored prompt in byte order answers ("Enter 6-digit code:"
// sorts before "Password: "), telling a stored empty code from none.
const char kPromptScript[] =
    "auth msg off Password: \nauth msg off Enter 6-digit code:\nauth msg off \n";

class OneShotTest : public ::testing::Test {
 protected:
  // Variables inherited from the shell that runs the tests would change the results, so each test
  // starts without them and with no failure armed.
  void SetUp() override {
    Inject().Reset();
    orvo_test::ClearSyslog();
    unsetenv("HTTP_HOPLINE_TOKEN");
    unsetenv("SERVER_NAME");
    // Held before the call: replaced during it, gone after it.
    setenv(kOtpType, "held-before", 1);
  }
  // An injected failure or a relay header left behind would leak into the next test. The mode
  // variable needs no cleanup, since SetUp overwrites it.
  void TearDown() override {
    Inject().Reset();
    unsetenv("HTTP_HOPLINE_TOKEN");
  }
};

// The fields from otp to rhost go to OrvoPAMLogin_V2 unchanged. Null and "" are separate inputs: a
// null trust leaves its pair out, an empty one sets it to "".
struct V2Case {
  const char* name;
  const char* otp;
  // Any non-zero value selects the by-conversation mode; the empty_texts case passes 7 to show
  // that 1 is not special.
  int by_conv;
  const char* trust;
  const char* token;
  const char* agent;
  const char* relay;
  const char* rhost;
  const char* header;  // HTTP_HOPLINE_TOKEN during the call (null: unset)
  std::map<std::string, std::string> pairs;  // kAbsent for a pair that must be missing
  const char* otp_type;
  const char* code_answer;
  // Tells a null otp from an empty one, which both answer the code prompt with "". With null no
  // code prompt is stored, so the password "pw-1" comes first; with "" the stored empty code does.
  const char* empty_prompt_answer;
};

// WithParamInterface rather than TestWithParam, because OneShotTest already derives from
// ::testing::Test and a second such base would be ambiguous.
class OneShotV2Test : public OneShotTest, public ::testing::WithParamInterface<V2Case> {};

TEST_P(OneShotV2Test, HandsArgumentsToTheModules) {
  const V2Case& c = GetParam();
  // Set after SetUp has cleared it, and removed again by TearDown.
  if (c.header) setenv("HTTP_HOPLINE_TOKEN", c.header, 1);
  SetScript(kPromptScript);
  // The login reports 0, 1 or 2, so -1 shows a step that was never written.
  int step = -1;
  const int rc = OrvoPAMLogin_V2(&step, "alice", "pw-1", c.otp, c.by_conv, c.trust, c.token,
                                 c.agent, c.relay, c.rhost, "orvotest", nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(step, 2);
  const ModuleRecord rec = ReadRecord();
  EXPECT_EQ(rec.Get("auth.service"), "orvotest");
  EXPECT_EQ(rec.Get("auth.user"), "alice");
  EXPECT_EQ(rec.Get("auth.rhost"), c.rhost);
  // Each pair must reach the module both ways, as a PAM variable and as a process variable. A case
  // may list only the pairs it cares about.
  for (const auto& p : c.pairs) {
    EXPECT_EQ(rec.EnvValue("auth.pamenv", p.first), p.second) << p.first;
    EXPECT_EQ(rec.EnvValue("auth.procenv", p.first), p.second) << p.first;
  }
  // The mode is a process variable only, not a PAM one.
  EXPECT_EQ(rec.EnvValue("auth.procenv", kOtpType), c.otp_type);
  // The account stage must still see the mode, so it may be removed only after that stage and not
  // straight after authentication.
  EXPECT_EQ(rec.EnvValue("acct.procenv", kOtpType), c.otp_type);
  EXPECT_EQ(rec.EnvValue("auth.pamenv", kOtpType), kAbsent);
  // The last number is the prompt's position in kPromptScript: 0 the password, 1 the code, 2 the
  // empty text.
  EXPECT_EQ(rec.Get("auth.answer.0.0"), "pw-1");
  EXPECT_EQ(rec.Get("auth.answer.0.1"), c.code_answer);
  EXPECT_EQ(rec.Get("auth.answer.0.2"), c.empty_prompt_answer);
  // SetUp had put "held-before" here, so null means the variable is removed and not put back to
  // its earlier value.
  EXPECT_EQ(getenv(kOtpType), nullptr);
  for (const char* name : kPairNames) EXPECT_EQ(getenv(name), nullptr) << name;
}

// The pairs differ in how they treat missing input. The device token is always set, to "" when
// null. The trust id is left out only when null. The agent and relay pairs are left out when null
// and also when empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneShotV2Test,
    ::testing::Values(
        V2Case{"everything_given", "123456", 1, "dev-1", "tok-1", "agent/1.0", "relay-text",
               "198.51.100.7", nullptr,
               {{"orvo-gatewise-device-token", "tok-1"},
                {"orvo-otp-trust-device-id", "dev-1"},
                {"orvo-gatewise-device-agent", "agent/1.0"},
                {"orvo-mirel-hltoken", "relay-text"}},
               "orvo-otp-type-get-by-conv", "123456", "123456"},
        V2Case{"nothing_optional", nullptr, 0, nullptr, nullptr, nullptr, nullptr, "", nullptr,
               {{"orvo-gatewise-device-token", ""},
                {"orvo-otp-trust-device-id", kAbsent},
                {"orvo-gatewise-device-agent", kAbsent},
                {"orvo-mirel-hltoken", kAbsent}},
               "orvo-otp-type-skip-check", "", "pw-1"},
        V2Case{"empty_texts", "", 7, "", "", "", "", "", nullptr,
               {{"orvo-gatewise-device-token", ""},
                {"orvo-otp-trust-device-id", ""},
                {"orvo-gatewise-device-agent", kAbsent},
                {"orvo-mirel-hltoken", kAbsent}},
               "orvo-otp-type-get-by-conv", "", ""},
        V2Case{"relay_header_ignored", nullptr, 0, nullptr, nullptr, nullptr, nullptr, "h",
               "header-token",
               {{"orvo-mirel-hltoken", kAbsent}},
               "orvo-otp-type-skip-check", "", "pw-1"}),
    [](const auto& info) { return std::string(info.param.name); });

// "orvo-otp-type" is gone after the call on every path, also when it was
// held before; the step shows how far the login got.
struct PathCase {
  const char* name;
  bool null_step;
  const char* script;
  int start_rc;  // injected pam_start failure
  int want_rc;
  // 0 when PAM could not be started, 1 when authentication did not succeed, 2 when the account
  // stage decided the result.
  int want_step;  // for a non-null step
};

class OneShotPathTest : public OneShotTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(OneShotPathTest, ModeRemovedOnEveryPath) {
  const PathCase& c = GetParam();
  SetScript(c.script);
  // Zero injects nothing, so the real outcome then depends on the script alone.
  Inject().pam_start_rc = c.start_rc;
  int step = -1;
  const int rc = OrvoPAMLogin_V2(c.null_step ? nullptr : &step, "alice", "pw", nullptr, 0,
                                 nullptr, nullptr, nullptr, nullptr, "", "orvotest", nullptr);
  EXPECT_EQ(rc, c.want_rc);
  if (!c.null_step) {
    EXPECT_EQ(step, c.want_step);
  }
  EXPECT_EQ(getenv(kOtpType), nullptr);
  // This pair is set even for a null token, as passed here, so it is the one that could be left
  // behind.
  EXPECT_EQ(getenv("orvo-gatewise-device-token"), nullptr);
}

// Module codes come back as they are (7, 15, 13), but a failed start does not: the injected
// PAM_ABORT is returned as 7, PAM_AUTH_ERR. A null step gives 7 too, although its empty script is
// the one that succeeds in the first case.
INSTANTIATE_TEST_SUITE_P(
    Paths, OneShotPathTest,
    ::testing::Values(PathCase{"success", false, "", 0, 0, 2},
                      PathCase{"auth_fails", false, "auth rc 7\n", 0, 7, 1},
                      PathCase{"cred_unavail", false, "auth rc 15\n", 0, 15, 1},
                      PathCase{"acct_fails", false, "acct rc 13\n", 0, 13, 2},
                      PathCase{"start_fails", false, "", PAM_ABORT, 7, 0},
                      PathCase{"null_step", true, "", 0, 7, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneShotTest, ModeThatCannotBeSetFailsBeforePam) {
  // Both modes are tried because the logged expression names a different constant for each.
  for (int by_conv : {0, 1}) {
    SCOPED_TRACE(by_conv);
    orvo_test::ClearSyslog();
    Inject().Reset();
    Inject().setenv_fail_name = kOtpType;
    SetScript("");
    // An odd start value: a failed pam_start sets the step to 0, so 42 surviving proves the login
    // stopped before it touched the step.
    int step = 42;
    EXPECT_EQ(OrvoPAMLogin_V2(&step, "alice", "pw", "1", by_conv, "d", "t", "a", "r", "h",
                              "orvotest", nullptr),
              PAM_AUTH_ERR);
    EXPECT_EQ(step, 42);
    EXPECT_EQ(Inject().pam_start_calls, 0);
    EXPECT_TRUE(ReadRecord().lines.empty());
    // Even though the new value could not be set, the one held before the call is removed.
    EXPECT_EQ(getenv(kOtpType), nullptr);
    const auto log = AuthPamLog();
    ASSERT_EQ(log.size(), 1u);
    // The log quotes the failed condition as source text, with macro names and not their values.
    // For by_conv 0 it reads "0 > setenv(ORVO_OTP_PARAM_TYPE, ORVO_OTP_PARAM_TYPE_SKIP_CHECK, 1)".
    const std::string expr = std::string("0 > setenv(ORVO_OTP_PARAM_TYPE, ") +
                             (by_conv ? "ORVO_OTP_PARAM_TYPE_GET_BY_CONV" : "ORVO_OTP_PARAM_TYPE_SKIP_CHECK") +
                             ", 1)";
    EXPECT_NE(log[0].find("Failed [" + expr + "], err=" + strerror(EINVAL) + "\n\n"),
              std::string::npos)
        << log[0];
  }
}

TEST_F(OneShotTest, ShortFormPassesNoDeviceFacts) {
  // Present only to show that the short form ignores it; the relay pair must stay absent below.
  setenv("HTTP_HOPLINE_TOKEN", "header-token", 1);
  SetScript(kPromptScript);
  int step = -1;
  EXPECT_EQ(OrvoPAMLogin(&step, "alice", "pw-2", "654321", 1, "dev-9", "192.0.2.1", "orvotest",
                         nullptr),
            0);
  EXPECT_EQ(step, 2);
  const ModuleRecord rec = ReadRecord();
  EXPECT_EQ(rec.EnvValue("auth.pamenv", "orvo-gatewise-device-token"), "");
  EXPECT_EQ(rec.EnvValue("auth.pamenv", "orvo-otp-trust-device-id"), "dev-9");
  EXPECT_EQ(rec.EnvValue("auth.pamenv", "orvo-gatewise-device-agent"), kAbsent);
  EXPECT_EQ(rec.EnvValue("auth.pamenv", "orvo-mirel-hltoken"), kAbsent);
  EXPECT_EQ(rec.EnvValue("auth.procenv", kOtpType), "orvo-otp-type-get-by-conv");
  EXPECT_EQ(rec.Get("auth.rhost"), "192.0.2.1");
  EXPECT_EQ(rec.Get("auth.answer.0.0"), "pw-2");
  EXPECT_EQ(rec.Get("auth.answer.0.1"), "654321");
}

TEST_F(OneShotTest, ShortFormReturnsTheModulesCode) {
  // Code 15 from authentication does not end the login: the account stage still runs, and its 13
  // replaces the 15. In the cred_unavail case, with no account failure scripted, 15 is returned
  // with step 1.
  SetScript("auth rc 15\nacct rc 13\n");
  int step = -1;
  EXPECT_EQ(OrvoPAMLogin(&step, "alice", "pw", nullptr, 0, nullptr, "", "orvotest", nullptr), 13);
  EXPECT_EQ(step, 2);
}

// A record-based login from start to end through the accessors.
TEST_F(OneShotTest, RecordLoginThroughTheAccessors) {
  // Unlike the one-shot calls, the record login takes notice of this header. The module sees "yes"
  // in the relay pair, not the header's text.
  setenv("HTTP_HOPLINE_TOKEN", "relay-header", 1);
  ORVO::PamConf conf;
  conf.SetService("orvotest");
  OrvoPAMLoginSetUser(&conf, "alice");
  conf.SetConvMsgResp("Password: ", "pw");
  // The first text ends up in the trust device id pair and the last one becomes the remote host.
  OrvoPAMLoginSetDeviceInfo(&conf, "tok", "agent", "198.51.100.1");
  // The state set by the module's account stage and its info message must both find their way back
  // into conf, where the accessors read them below.
  SetScript("auth msg off Password: \nauth msg info welcome\nacct state logged-in\n");
  int step = -1;
  ASSERT_EQ(OrvoPAMLogin_V3(&step, &conf), 0);
  const ModuleRecord rec = ReadRecord();
  EXPECT_EQ(rec.EnvValue("auth.pamenv", "orvo-mirel-hltoken"), "yes");
  EXPECT_EQ(rec.EnvValue("auth.pamenv", "orvo-otp-trust-device-id"), "tok");
  EXPECT_EQ(rec.Get("auth.rhost"), "198.51.100.1");
  EXPECT_EQ(rec.Get("auth.answer.0.0"), "pw");
  char buf[64];
  EXPECT_EQ(OrvoPAMLoginGetState(&conf, buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "logged-in");
  EXPECT_EQ(OrvoPAMLoginGetUser(&conf, buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "alice");
  EXPECT_EQ(conf.ListConvTextInfo()[0].asString(), "welcome");
}

// Without a service name the record holds none and PAM is started with an
// empty one, which the configuration resolves to its fallback "other"
// (denying here); the test module never runs.
TEST_F(OneShotTest, NoServiceNameStartsPamWithAnEmptyOne) {
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would not
  // compile in this loop.
  for (const char* service : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(service ? "empty" : "null");
    Inject().Reset();
    SetScript("");
    int step = -1;
    EXPECT_EQ(OrvoPAMLogin_V2(&step, "alice", "pw", nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr, "", service, nullptr),
              PAM_AUTH_ERR);
    // Step 1 and not 0: PAM did start, and the refusal came from authentication.
    EXPECT_EQ(step, 1);
    EXPECT_EQ(Inject().pam_start_calls, 1);
    EXPECT_EQ(Inject().pam_start_last_service, "");
    EXPECT_EQ(Inject().pam_start_last_user, "alice");
    EXPECT_TRUE(ReadRecord().lines.empty());
  }
}

// ---- Copying the state and the user out ----

struct CopyCase {
  const char* name;
  const char* value;
  // The size told to the accessor, which may be smaller than the real 16-byte buffer or not
  // positive at all.
  int size;
  // 1 whenever the value is not empty, even if it was cut short or nothing could be written; so 1
  // does not promise a complete copy.
  int want_rc;
  const char* want_buf;  // what the buffer holds afterwards
};

class AccessorCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(AccessorCopyTest, CopiesAtMostSizeMinusOneBytes) {
  const CopyCase& c = GetParam();
  for (bool state : {true, false}) {
    SCOPED_TRACE(state ? "state" : "user");
    ORVO::PamConf conf;
    if (state) {
      // The state is kept as an environment entry of the record, the user in a field of its own;
      // both must copy by the same rules.
      conf.SetEnv("orvo-login-state", c.value);
    } else {
      conf.SetUser(c.value);
    }
    char buf[16];
    // With the last byte set to zero, an untouched buffer reads as fifteen X's and the string
    // comparison stays within bounds.
    std::memset(buf, 'X', sizeof(buf));
    buf[sizeof(buf) - 1] = '\0';
    const int rc = state ? OrvoPAMLoginGetState(&conf, buf, c.size)
                         : OrvoPAMLoginGetUser(&conf, buf, c.size);
    EXPECT_EQ(rc, c.want_rc);
    EXPECT_STREQ(buf, c.want_buf);
  }
}

// Size 4 leaves room for three bytes and the terminator, so "0123456789" becomes "012"; size 1
// holds the terminator only. For zero or less nothing is written. The most negative int is
// included because subtracting one from it would overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessorCopyTest,
    ::testing::Values(CopyCase{"fits", "abc", 16, 1, "abc"},
                      CopyCase{"exact_fit", "abcdefghijklmno", 16, 1, "abcdefghijklmno"},
                      CopyCase{"cut_short", "0123456789", 4, 1, "012"},
                      CopyCase{"size_one", "abc", 1, 1, ""},
                      CopyCase{"size_zero", "abc", 0, 1, "XXXXXXXXXXXXXXX"},
                      CopyCase{"size_negative", "abc", -1, 1, "XXXXXXXXXXXXXXX"},
                      CopyCase{"size_most_negative", "abc", -2147483647 - 1, 1, "XXXXXXXXXXXXXXX"},
                      CopyCase{"empty_value", "", 16, 0, "XXXXXXXXXXXXXXX"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessorTest, AbsentValuesGiveZero) {
  ORVO::PamConf conf(nullptr);
  char buf[4] = "abc";
  EXPECT_EQ(OrvoPAMLoginGetState(&conf, buf, sizeof(buf)), 0);
  EXPECT_EQ(OrvoPAMLoginGetUser(&conf, buf, sizeof(buf)), 0);
  // A missing value must leave the caller's buffer as it was, without even an empty string written
  // to it.
  EXPECT_STREQ(buf, "abc");
}

}  // namespace
