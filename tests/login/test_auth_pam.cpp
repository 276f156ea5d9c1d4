// The login sequence against real libpam (through pam_wrapper) and the
// project's scripted test module: every path of the sequence, the
// environment it hands over and sweeps, and the conversation callback.
#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "login.h"
#include "syslog_capture.h"
#include "test_auth_pam_harness.h"

namespace {

// The module's script and record, the injected failures and the unit's log.
using namespace orvo_login_test;

// A literal text as a regular expression.
std::string Literal(const std::string& text) {
  // Each character with a meaning in a pattern gets a backslash in front: in the replacement the
  // backslash stands for itself and $& for the matched character, so "a.b" becomes "a\.b" and
  // matches only that text.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

constexpr int kUnchanged = 4242;     // preset "result" that no path writes
constexpr int kStepUntouched = -99;  // preset step
const char kTokenName[] = "orvo-gatewise-device-token";

class LoginTest : public ::testing::Test {
 protected:
  // The injections, the captured log and the environment belong to the whole process, so leftovers
  // of one test would reach the next. The two variables are unset because many tests judge a login
  // by whether they are still set afterwards.
  void SetUp() override {
    Inject().Reset();
    orvo_test::ClearSyslog();
    unsetenv("orvo-login-state");
    unsetenv(kTokenName);
  }
  void TearDown() override { Inject().Reset(); }

  // A record as callers build it: defaults, a user, the password answer and
  // one device pair; "result" preset so that an untouched one shows.
  static void Fill(ORVO::PamConf& conf, const std::string& user) {
    // These values come back in the expectations: the path test looks for this service, host and
    // token in the module's record, and the conversation cases expect "s3cret" for "Password: ". A
    // change here has to be made there too.
    conf.SetService("orvotest").SetUser(user).SetRHost("203.0.113.5");
    conf.SetConvMsgResp("Password: ", "s3cret");
    conf.SetEnv(kTokenName, "tok-1");
    conf.SetResult(kUnchanged);
  }

  // One login of `conf` while the module follows `script`.
  static int Login(ORVO::PamConf& conf, const std::string& script) {
    // SetScript also empties the module's record, so a ReadRecord after this call shows this login
    // alone. The step is dropped; tests that check it call OrvoPAMLogin_V3 directly.
    SetScript(script);
    int step = 0;
    return OrvoPAMLogin_V3(&step, &conf);
  }
};

// ---- The paths of the sequence, row by row ----

enum class Fault { kNone, kStart, kStartKeepHandle, kPutenv, kSetenv, kSetItem };

struct PathCase {
  const char* name;
  const char* user;
  Fault fault;
  const char* script;
  // 0 when the set-up failed, 1 when authentication decided the result, 2 when the account check
  // did, which includes full success.
  int step;
  int result;
  // Holds the code of authentication, not the returned one: "cred_unavail_acct_fails" returns 13
  // but records 15, and "acct_fails" returns 13 but records 0.
  int record_result;   // kUnchanged when "result" must keep its preset
  int end_status;      // -1: pam_end is not called
  bool module_ran;     // the module saw authentication (and its cleanup the end)
  bool state_copied;
};

// A set-up failure returns 7 with a named user and 10 without one, whatever code the failing call
// gave. pam_end gets that call's code after pam_start or pam_set_item, but 0 after a refused pair.
// Authentication codes 15 and 18 do not stop the sequence: the account check still runs, and its
// failure is returned at step 2. If it passes, the login still returns 15 or 18 at step 1, ends
// with status 0 and copies no state.
const PathCase kPaths[] = {
    {"start_fails_named_user", "alice", Fault::kStart, "", 0, 7, kUnchanged, -1, false, false},
    {"start_fails_no_user", "", Fault::kStart, "", 0, 10, kUnchanged, -1, false, false},
    {"start_fails_handle_left", "alice", Fault::kStartKeepHandle, "", 0, 7, kUnchanged,
     PAM_BUF_ERR, false, false},
    {"putenv_fails_named_user", "alice", Fault::kPutenv, "", 0, 7, kUnchanged, 0, false, false},
    {"putenv_fails_no_user", "", Fault::kPutenv, "", 0, 10, kUnchanged, 0, false, false},
    {"setenv_fails", "alice", Fault::kSetenv, "", 0, 7, kUnchanged, 0, false, false},
    {"set_item_fails_named_user", "alice", Fault::kSetItem, "", 0, 7, kUnchanged, PAM_BAD_ITEM,
     false, false},
    {"set_item_fails_no_user", "", Fault::kSetItem, "", 0, 10, kUnchanged, PAM_BAD_ITEM, false,
     false},
    {"auth_fails", "alice", Fault::kNone, "auth rc 7\nacct state s\n", 1, 7, 7, 7, true, false},
    {"auth_user_unknown", "alice", Fault::kNone, "auth rc 10\n", 1, 10, 10, 10, true, false},
    {"auth_authinfo_unavail", "alice", Fault::kNone, "auth rc 9\n", 1, 9, 9, 9, true, false},
    {"cred_unavail_acct_fails", "alice", Fault::kNone, "auth rc 15\nacct rc 13\nacct state s\n", 2,
     13, 15, 13, true, false},
    {"no_module_data_acct_fails", "alice", Fault::kNone, "auth rc 18\nacct rc 6\n", 2, 6, 18, 6,
     true, false},
    {"cred_unavail_acct_passes", "alice", Fault::kNone, "auth rc 15\nacct state s\n", 1, 15, 15, 0,
     true, false},
    {"no_module_data_acct_passes", "alice", Fault::kNone, "auth rc 18\nacct state s\n", 1, 18, 18,
     0, true, false},
    {"acct_fails", "alice", Fault::kNone, "acct rc 13\nacct state s\n", 2, 13, 0, 13, true, false},
    {"full_success", "alice", Fault::kNone, "acct state s\n", 2, 0, 0, 0, true, true},
};

class LoginPathTest : public LoginTest, public ::testing::WithParamInterface<PathCase> {};

// Each row is checked from three sides: the outputs of the login, the calls the interposers
// counted, and what the module itself wrote down.
TEST_P(LoginPathTest, StepResultEndStatusAndSweep) {
  const PathCase& c = GetParam();
  ORVO::PamConf conf;
  Fill(conf, c.user);
  // A refused pair needs no injection, only a bad name in the record. Both bad names sort ahead of
  // the token's, so the token has not had its turn when the login gives up, and it must be swept
  // all the same.
  switch (c.fault) {
    case Fault::kStart: Inject().pam_start_rc = PAM_BUF_ERR; break;
    case Fault::kStartKeepHandle:
      Inject().pam_start_rc = PAM_BUF_ERR;
      Inject().pam_start_keep_handle = true;
      break;
    case Fault::kPutenv: conf.SetEnv("", "no-name"); break;           // PAM refuses "=no-name"
    case Fault::kSetenv: conf.SetEnv("bad=name", "v"); break;         // setenv refuses the '='
    case Fault::kSetItem: Inject().pam_set_item_rhost_rc = PAM_BAD_ITEM; break;
    case Fault::kNone: break;
  }
  SetScript(c.script);
  // A variable of a pair's name that the process had before the call goes.
  setenv(kTokenName, "from-before", 1);
  // Unlike the token, this value must survive unless the login copied a state into the record,
  // since the sweep covers only names held in "env".
  setenv("orvo-login-state", "from-before", 1);

  // No row expects -99, so a path that forgets to write the step fails the check below.
  int step = kStepUntouched;
  const int result = OrvoPAMLogin_V3(&step, &conf);

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(step, c.step);
  EXPECT_EQ(conf.GetResult(), c.record_result);
  // The call count decides here, because the last status also starts out as -1 and could not show
  // that pam_end was skipped.
  if (c.end_status < 0) {
    EXPECT_EQ(Inject().pam_end_calls, 0);
  } else {
    EXPECT_EQ(Inject().pam_end_calls, 1);
    EXPECT_EQ(Inject().pam_end_last_status, c.end_status);
  }
  const ModuleRecord rec = ReadRecord();
  EXPECT_EQ(rec.Has("auth.rc"), c.module_ran);
  if (c.module_ran) {
    // What the module saw of the pairs, and what its cleanup saw at the end.
    EXPECT_EQ(rec.EnvValue("auth.pamenv", kTokenName), "tok-1");
    // The process held "from-before" under this name, so "tok-1" proves that the login overwrites
    // existing variables.
    EXPECT_EQ(rec.EnvValue("auth.procenv", kTokenName), "tok-1");
    EXPECT_EQ(rec.Get("auth.rhost"), "203.0.113.5");
    EXPECT_EQ(rec.Get("auth.service"), "orvotest");
    // This status was written by the module's cleanup, so it shows that the code went through the
    // real pam_end and not just into the interposer.
    EXPECT_EQ(rec.Get("end.status"), std::to_string(c.end_status));
  }
  // Membership is tested rather than the value, because a copied state may be an empty string.
  if (c.state_copied) {
    EXPECT_EQ(conf.GetEnv("orvo-login-state"), "s");
  } else {
    EXPECT_FALSE(conf.ListEnv().isMember("orvo-login-state"));
  }
  // Every "env" name is gone from the process environment afterwards.
  EXPECT_EQ(getenv(kTokenName), nullptr);
  // "orvo-login-state" is one of them only once it was copied in.
  const char* state = getenv("orvo-login-state");
  // The placeholder keeps a null pointer out of std::string and gives unset a value that can be
  // compared.
  EXPECT_EQ(state ? std::string(state) : "<unset>", c.state_copied ? "<unset>" : "from-before");
}

// The row names become test names, so they must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Paths, LoginPathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a place for the step the login gives up before pam_start, so there is no handle to end
// and no result to record, but the token still has to leave the environment.
TEST_F(LoginTest, NullStepStartsNoPamAndStillSweeps) {
  ORVO::PamConf conf;
  Fill(conf, "alice");
  SetScript("");
  setenv(kTokenName, "from-before", 1);
  EXPECT_EQ(OrvoPAMLogin_V3(nullptr, &conf), PAM_AUTH_ERR);
  EXPECT_EQ(Inject().pam_start_calls, 0);
  EXPECT_EQ(Inject().pam_end_calls, 0);
  EXPECT_EQ(getenv(kTokenName), nullptr);
  EXPECT_EQ(conf.GetResult(), kUnchanged);
  const auto log = AuthPamLog();
  ASSERT_EQ(log.size(), 1u);
  // Line numbers and ids are matched as digits, so that moving code in the library does not break
  // the test. The error text may be anything on one line, followed by exactly two newlines.
  EXPECT_TRUE(std::regex_match(
      log[0], std::regex(R"(auth_pam:\d+ \(euid=\d+\)\(pid=\d+\)(\([^)]*\))?\(auth_pam:\d+\)\([^)]*\)Failed \[!pStep\], err=[^\n]*\n\n)")))
      << log[0];
}

// The log lines of the set-up failures, to the byte apart from line, ids
// and error texts.
struct LogCase {
  const char* name;
  Fault fault;
  // Has to cover the whole message, final newlines included, because regex_match accepts no
  // partial match.
  std::string pattern;
};

class LoginLogTest : public LoginTest, public ::testing::WithParamInterface<LogCase> {};

// Exactly one line is expected: a set-up failure is reported once, and ending the handle
// afterwards adds nothing to the log.
TEST_P(LoginLogTest, LogsTheFailedCall) {
  const LogCase& c = GetParam();
  ORVO::PamConf conf;
  Fill(conf, "alice");
  switch (c.fault) {
    case Fault::kStart: Inject().pam_start_rc = PAM_BUF_ERR; break;
    case Fault::kPutenv: conf.SetEnv("", "x"); break;
    case Fault::kSetenv: conf.SetEnv("a=b", "x"); break;
    case Fault::kSetItem: Inject().pam_set_item_rhost_rc = PAM_BAD_ITEM; break;
    // A row with one of the other faults would log in without a failure, log nothing and fail the
    // size check below.
    default: break;
  }
  Login(conf, "");
  const auto log = AuthPamLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(std::regex_match(log[0], std::regex(c.pattern))) << log[0];
}

// The start of messages about a failed PAM call. The optional group lets one more bracketed part
// follow the process id.
const std::string kPamForm = R"(auth_pam:\d+ \(euid=\d+\)\(pid=\d+\)(\([^)]*\))?)";
// The start of messages about a failed check, which quote the checked expression. Up to two
// exclamation marks may stand before "Failed".
const std::string kCheckForm = R"(auth_pam:\d+ \(euid=\d+\)\(pid=\d+\)(\([^)]*\))?\(auth_pam:\d+\)\([^)]*\)!?!?Failed \[)";

// PAM's error texts are asked for at run time and escaped, so that their wording is not fixed here
// and their punctuation is not read as a pattern. Messages about PAM calls end in one newline,
// those about checks in two.
INSTANTIATE_TEST_SUITE_P(
    Failures, LoginLogTest,
    ::testing::Values(
        LogCase{"pam_start", Fault::kStart,
                kPamForm + "pam_start: conf=orvotest, " + Literal(pam_strerror(nullptr, PAM_BUF_ERR)) + "\n"},
        LogCase{"pam_putenv", Fault::kPutenv,
                kCheckForm + R"(PAM_SUCCESS != pam_putenv\(pamh, env\.c_str\(\)\)\], err=[^\n]*\n\n)"},
        LogCase{"setenv", Fault::kSetenv,
                kCheckForm + R"(0 != setenv\(key\.c_str\(\), value\.c_str\(\), 1\)\], err=[^\n]*\n\n)"},
        LogCase{"pam_set_item", Fault::kSetItem,
                kPamForm + R"(pam_set_item\(PAM_RHOST\): )" + Literal(pam_strerror(nullptr, PAM_BAD_ITEM)) + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The injected code comes back after the real pam_end has run. The login must still return 7 from
// authentication, and the single log line shows that the refused authentication itself is not
// logged.
TEST_F(LoginTest, FailedEndIsLoggedAndLeavesTheResult) {
  ORVO::PamConf conf;
  Fill(conf, "alice");
  Inject().pam_end_rc = PAM_SYSTEM_ERR;
  EXPECT_EQ(Login(conf, "auth rc 7\n"), 7);
  const auto log = AuthPamLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      log[0], std::regex(kPamForm + "pam_end: " + Literal(pam_strerror(nullptr, PAM_SYSTEM_ERR)) + "\n")))
      << log[0];
}

TEST_F(LoginTest, SuccessfulLoginLogsNothing) {
  ORVO::PamConf conf;
  Fill(conf, "alice");
  EXPECT_EQ(Login(conf, "auth msg off Password: \nacct state ok\n"), 0);
  EXPECT_TRUE(AuthPamLog().empty());
}

// ---- What the record and the modules exchange ----

TEST_F(LoginTest, PairsReachPamInNameOrderAndAreSweptEvenWhenHeldBefore) {
  ORVO::PamConf conf;
  Fill(conf, "alice");
  // "orvo-b" is added before "orvo-a" so that the sorted list below cannot come from insertion
  // order.
  conf.SetEnv("orvo-b", "2").SetEnv("orvo-a", "1").SetEnv("orvo-empty", "");
  setenv("orvo-a", "old", 1);
  ASSERT_EQ(Login(conf, ""), 0);
  const ModuleRecord rec = ReadRecord();
  const auto pamenv = rec.All("auth.pamenv");
  // "orvo-empty=" keeps its equals sign: to pam_putenv that means an empty value, while the bare
  // name would delete the variable.
  const std::vector<std::string> want = {"orvo-a=1", "orvo-b=2", "orvo-empty=",
                                         "orvo-gatewise-device-token=tok-1"};
  EXPECT_EQ(pamenv, want);
  EXPECT_EQ(rec.EnvValue("auth.procenv", "orvo-a"), "1");  // overwritten
  EXPECT_EQ(rec.EnvValue("auth.procenv", "orvo-empty"), "");
  for (const char* name : {"orvo-a", "orvo-b", "orvo-empty", kTokenName})
    EXPECT_EQ(getenv(name), nullptr) << name;
}

TEST_F(LoginTest, EmptyStateIsCopiedToo) {
  ORVO::PamConf conf;
  Fill(conf, "alice");
  // The blank after "state" matters: the module sets the state to an empty text here, whereas a
  // script without the line sets none.
  ASSERT_EQ(Login(conf, "acct state \n"), 0);
  ASSERT_TRUE(conf.ListEnv().isMember("orvo-login-state"));
  EXPECT_EQ(conf.GetEnv("orvo-login-state"), "");
  // An empty state gives 0 and leaves the buffer alone, so this call cannot tell it from a missing
  // one; only the membership check above can.
  char buf[8] = "keep";
  EXPECT_EQ(OrvoPAMLoginGetState(&conf, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "keep");
}

TEST_F(LoginTest, NoStateWhenTheModulesSetNone) {
  ORVO::PamConf conf;
  Fill(conf, "alice");
  ASSERT_EQ(Login(conf, ""), 0);
  EXPECT_FALSE(conf.ListEnv().isMember("orvo-login-state"));
}

// The first login leaves its state in "env", so the second hands it to PAM and to the process like
// any other pair, then replaces it with the new one. The record read here is the second login's,
// as SetScript emptied it in between.
TEST_F(LoginTest, ReusedRecordHandsTheEarlierStateToTheModules) {
  ORVO::PamConf conf;
  Fill(conf, "alice");
  ASSERT_EQ(Login(conf, "acct state first\n"), 0);
  ASSERT_EQ(Login(conf, "acct state second\n"), 0);
  const ModuleRecord rec = ReadRecord();
  EXPECT_EQ(rec.EnvValue("auth.pamenv", "orvo-login-state"), "first");
  EXPECT_EQ(rec.EnvValue("auth.procenv", "orvo-login-state"), "first");
  EXPECT_EQ(conf.GetEnv("orvo-login-state"), "second");
  EXPECT_EQ(getenv("orvo-login-state"), nullptr);
}

struct UserCase {
  const char* name;
  const char* record_user;
  const char* script;
  const char* user_at_start;  // PAM_USER as the module first sees it
  const char* user_after;
};

class LoginUserTest : public LoginTest, public ::testing::WithParamInterface<UserCase> {};

// A user chosen by the module is taken over only if the record had none: an empty record and "auth
// user bob" give "bob", while "alice" stays "alice". OrvoPAMLoginGetUser returns 1 and fills the
// buffer for a non-empty user, otherwise it returns 0 and does not write.
TEST_P(LoginUserTest, UserTakenBackOnlyWhenTheRecordHadNone) {
  const UserCase& c = GetParam();
  ORVO::PamConf conf;
  Fill(conf, c.record_user);
  // The return code is ignored on purpose, because some rows fail authentication and the user must
  // be taken over even then.
  Login(conf, c.script);
  EXPECT_EQ(ReadRecord().Get("auth.user"), c.user_at_start);
  EXPECT_EQ(conf.GetUser(), c.user_after);
  char buf[32] = "untouched";
  EXPECT_EQ(OrvoPAMLoginGetUser(&conf, buf, sizeof(buf)), *c.user_after ? 1 : 0);
  EXPECT_STREQ(buf, *c.user_after ? c.user_after : "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Users, LoginUserTest,
    ::testing::Values(
        UserCase{"empty_user_named_by_module", "", "auth user bob\n", "", "bob"},
        UserCase{"taken_even_when_auth_fails", "", "auth user bob\nauth rc 7\n", "", "bob"},
        UserCase{"module_names_nobody", "", "auth rc 7\n", "", ""},
        UserCase{"module_names_empty", "", "auth user \n", "", ""},
        UserCase{"named_user_never_replaced", "alice", "auth user bob\n", "alice", "alice"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record whose members have unexpected types (from a deserialised text)
// logs in as if those members were empty.
TEST_F(LoginTest, MembersOfOtherTypesCountAsEmpty) {
  ORVO::PamConf conf;
  // Only the service and the user have usable types; "env" is an array, the answers and errors are
  // plain strings and the host is an object.
  conf.Deserialize(R"({"service":"orvotest","user":"alice","env":["a=1"],)"
                   R"("conv_msg_resp":"Password: ","conv_error_msg":"x","rhost":{"h":1}})");
  EXPECT_EQ(Login(conf, "auth msg off Password: \nauth msg error e\nacct state st\n"), 0);
  const ModuleRecord rec = ReadRecord();
  EXPECT_TRUE(rec.All("auth.pamenv").empty());
  EXPECT_EQ(rec.Get("auth.rhost"), "");
  // With no usable stored answers the password prompt gets an empty text, not a null answer, which
  // would show as "<absent>".
  EXPECT_EQ(rec.Get("auth.answer.0.0"), "");
  // The string "x" is not kept as a first entry: the list starts afresh with the module's message.
  Json::Value errors(Json::arrayValue);
  errors.append("e");
  EXPECT_EQ(conf.ListConvErrorMsg(), errors);
  EXPECT_EQ(conf.GetEnv("orvo-login-state"), "st");
  EXPECT_EQ(getenv("orvo-login-state"), nullptr);
}

TEST_F(LoginTest, DefaultRecordUsesTheWebuiService) {
  ORVO::PamConf conf;
  conf.SetUser("alice");
  EXPECT_EQ(Login(conf, ""), 0);
  EXPECT_EQ(ReadRecord().Get("auth.service"), "webui");
  EXPECT_EQ(ReadRecord().Get("auth.rhost"), "");
}

// ---- The conversation ----

struct ConvCase {
  const char* name;
  const char* script;  // "auth ..." lines: the conversation calls
  int conv_rc;
  const char* resp;  // "set" or "none"
  // The keys in the table are message numbers only, and the test puts the call number 0 in front:
  // {"1", "123456"} is looked up as "auth.answer.0.1".
  std::vector<std::pair<std::string, std::string>> answers;  // key "K.I" -> text; "<null>"
  std::vector<std::string> errors;
  std::vector<std::string> infos;
};

class ConversationTest : public LoginTest, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(ConversationTest, AnswersAndCollects) {
  const ConvCase& c = GetParam();
  ORVO::PamConf conf;
  Fill(conf, "alice");
  // With the pair from Fill there are three stored prompts, in byte order "Enter 6-digit code:",
  // "Password: " and "Password: again". One is a prefix of another, so the cases can tell which
  // one was picked.
  conf.SetConvMsgResp("Password: again", "second");
  conf.SetConvMsgResp("Enter 6-digit code:", "123456");
  // An error already in the record must stay in front of those the login adds, so the login may
  // append but not clear.
  conf.SetErrorMsg("earlier error");
  EXPECT_EQ(Login(conf, c.script), 0);  // the module ignores the conversation's code
  const ModuleRecord rec = ReadRecord();
  EXPECT_EQ(rec.Get("auth.conv.0"), std::to_string(c.conv_rc));
  EXPECT_EQ(rec.Get("auth.conv.0.resp"), c.resp);
  for (const auto& a : c.answers) {
    // Errors and infos get a null answer, prompts a text that may be empty. The module records the
    // two under different keys, so both are checked.
    if (a.second == "<null>") {
      EXPECT_TRUE(rec.Has("auth.answer_null.0." + a.first)) << a.first;
      EXPECT_FALSE(rec.Has("auth.answer.0." + a.first)) << a.first;
    } else {
      EXPECT_EQ(rec.Get("auth.answer.0." + a.first), a.second) << a.first;
    }
  }
  std::vector<std::string> errors = {"earlier error"};
  errors.insert(errors.end(), c.errors.begin(), c.errors.end());
  std::vector<std::string> got_errors, got_infos;
  for (const auto& v : conf.ListConvErrorMsg()) got_errors.push_back(v.asString());
  for (const auto& v : conf.ListConvTextInfo()) got_infos.push_back(v.asString());
  EXPECT_EQ(got_errors, errors);
  EXPECT_EQ(got_infos, c.infos);
}

// A prompt gets the answer of the first stored prompt that begins with its text. "Pass" fits two
// and takes "s3cret"; "Password: ag" fits only the longer one and takes "second"; a second blank
// after the colon fits none and gives an empty answer; an empty prompt fits all and takes
// "123456". After an unknown style no answers are returned, yet errors collected before it stay
// and later messages are not read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConversationTest,
    ::testing::Values(
        ConvCase{"password_prompt", "auth msg off Password: \n", 0, "set", {{"0", "s3cret"}}, {}, {}},
        ConvCase{"prefix_of_stored_prompts_takes_first_in_byte_order", "auth msg off Pass\n", 0,
                 "set", {{"0", "s3cret"}}, {}, {}},
        ConvCase{"longer_prompt_matches_only_longer_stored", "auth msg off Password: ag\n", 0,
                 "set", {{"0", "second"}}, {}, {}},
        ConvCase{"unmatched_prompt_gets_empty_answer", "auth msg off Password:  \n", 0, "set",
                 {{"0", ""}}, {}, {}},
        ConvCase{"empty_prompt_takes_first_stored", "auth msg off \n", 0, "set",
                 {{"0", "123456"}}, {}, {}},
        ConvCase{"echo_on_gets_user_whatever_it_asks", "auth msg on Password: \n", 0, "set",
                 {{"0", "alice"}}, {}, {}},
        ConvCase{"messages_collected_with_null_answers",
                 "auth msg error bad thing\nauth msg info note 1\nauth msg info note 2\n", 0,
                 "set", {{"0", "<null>"}, {"1", "<null>"}, {"2", "<null>"}}, {"bad thing"},
                 {"note 1", "note 2"}},
        ConvCase{"mixed_list_in_order",
                 "auth msg info hello\nauth msg off Enter 6-digit code:\nauth msg on login:\n", 0,
                 "set", {{"0", "<null>"}, {"1", "123456"}, {"2", "alice"}}, {}, {"hello"}},
        ConvCase{"zero_messages", "auth conv\n", 0, "set", {}, {}, {}},
        ConvCase{"negative_count", "auth conv negative\nauth msg off Password: \n", PAM_CONV_ERR,
                 "none", {}, {}, {}},
        ConvCase{"null_answer_place", "auth conv nullresp\nauth msg off Password: \n",
                 PAM_CONV_ERR, "none", {}, {}, {}},
        ConvCase{"unknown_style_after_prompt_and_error",
                 "auth msg off Password: \nauth msg error first\nauth msg 9 odd\nauth msg info late\n",
                 PAM_CONV_ERR, "none", {}, {"first"}, {}},
        ConvCase{"style_zero_is_unknown", "auth msg 0 x\n", PAM_CONV_ERR, "none", {}, {}, {}},
        ConvCase{"null_echo_off_text_gets_empty_answer", "auth msgnull off\n", 0, "set",
                 {{"0", ""}}, {}, {}},
        ConvCase{"null_error_and_info_texts_skipped",
                 "auth msgnull error\nauth msgnull info\nauth msg info kept\n", 0, "set",
                 {{"0", "<null>"}, {"1", "<null>"}, {"2", "<null>"}}, {}, {"kept"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Messages of authentication and of the account check end up in the same two lists, in order of
// arrival, so a later conversation must not clear an earlier one's.
TEST_F(LoginTest, MessagesOfSeveralCallsAndPhasesAccumulate) {
  ORVO::PamConf conf;
  Fill(conf, "alice");
  ASSERT_EQ(Login(conf, "auth msg info a1\nauth conv\nauth msg error a2\n"
                        "acct msg info b1\nacct msg error b2\n"),
            0);
  Json::Value infos(Json::arrayValue), errors(Json::arrayValue);
  infos.append("a1");
  infos.append("b1");
  errors.append("a2");
  errors.append("b2");
  EXPECT_EQ(conf.ListConvTextInfo(), infos);
  EXPECT_EQ(conf.ListConvErrorMsg(), errors);
}

// An empty user still gives a real, empty answer; a null one would make Get return "<absent>".
TEST_F(LoginTest, EchoOnWithEmptyUserGetsEmptyAnswer) {
  ORVO::PamConf conf;
  Fill(conf, "");
  Login(conf, "auth msg on login:\n");
  const ModuleRecord rec = ReadRecord();
  EXPECT_EQ(rec.Get("auth.conv.0"), "0");
  EXPECT_EQ(rec.Get("auth.answer.0.0"), "");
}

// ---- Pairs holding NUL bytes ----

// A pair whose name or value holds a NUL byte is refused like a name that PAM
// refuses: the login ends before authentication with the failure code, and
// neither environment gets a cut name or value. The sweep leaves alone the
// variable that the name cut at its NUL would name.
struct NulPairCase {
  const char* label;
  const char* user;
  std::vector<std::pair<std::string, std::string>> pairs;
  int result;
};

void PrintTo(const NulPairCase& c, std::ostream* os) { *os << c.label; }

class NulPairTest : public LoginTest, public ::testing::WithParamInterface<NulPairCase> {};

TEST_P(NulPairTest, RefusedAndNothingCut) {
  const NulPairCase& c = GetParam();
  ORVO::PamConf conf;
  Fill(conf, c.user);
  for (const auto& p : c.pairs) conf.SetEnv(p.first, p.second);
  // Variables named by the pairs cut at their NUL bytes, held before the
  // call by the process and not named by the record.
  setenv("XKEEP", "/keep", 1);
  setenv("XVALUE", "from-before", 1);
  SetScript("acct state s\n");

  int step = kStepUntouched;
  EXPECT_EQ(OrvoPAMLogin_V3(&step, &conf), c.result);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(conf.GetResult(), kUnchanged);
  EXPECT_EQ(Inject().pam_end_calls, 1);
  EXPECT_EQ(Inject().pam_end_last_status, 0);
  EXPECT_FALSE(ReadRecord().Has("auth.rc")) << "the modules ran";
  const auto log = AuthPamLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      log[0], std::regex(kCheckForm + R"(PAM_SUCCESS != pam_putenv\(pamh, env\.c_str\(\)\)\], err=[^\n]*\n\n)")))
      << log[0];
  // The record's whole names are swept; the cut ones were never set.
  EXPECT_EQ(getenv("XPATH"), nullptr);
  EXPECT_EQ(getenv(kTokenName), nullptr);
  const char* keep = getenv("XKEEP");
  EXPECT_EQ(keep ? std::string(keep) : "<unset>", "/keep");
  const char* value = getenv("XVALUE");
  EXPECT_EQ(value ? std::string(value) : "<unset>",
            conf.ListEnv().isMember("XVALUE") ? "<unset>" : "from-before");
  unsetenv("XKEEP");
  unsetenv("XVALUE");
}

const std::string kNulName("XPATH\0zz", 8);
const std::string kNulKeep("XKEEP\0x", 7);

INSTANTIATE_TEST_SUITE_P(
    Pairs, NulPairTest,
    ::testing::Values(
        NulPairCase{"name_beside_its_prefix", "alice", {{"XPATH", "/good"}, {kNulName, "/evil"}}, 7},
        NulPairCase{"name_beside_its_prefix_no_user", "", {{"XPATH", "/good"}, {kNulName, "/evil"}},
                    10},
        NulPairCase{"name_whose_prefix_the_process_holds", "alice", {{kNulKeep, "/evil"}}, 7},
        NulPairCase{"value", "alice", {{"XVALUE", std::string("/a\0/b", 5)}}, 7},
        NulPairCase{"value_ending_in_nul", "alice", {{"XVALUE", std::string("v\0", 2)}}, 7}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
