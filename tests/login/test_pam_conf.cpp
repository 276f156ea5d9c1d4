// The login record: construction and defaults, the answer lookup, the
// message lists and pairs, JSON text in and out, and members of unexpected
// types from a deserialised text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "login.h"

namespace {

// Tests compare parsed values, so member order and spacing in a literal don't matter. Because the
// function returns a value, a fatal ASSERT can't be used: a text that doesn't parse is recorded as
// a failure and the test goes on with whatever v holds.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
  return v;
}

const char kDefaults[] =
    R"({"service":"webui","rhost":"","user":"","authtok":"","oldauthtok":"","result":7,)"
    R"("env":{},"conv_msg_resp":{},"conv_text_info":[],"conv_error_msg":[]})";

TEST(PamConfTest, DefaultRecordHoldsTheTenDefaults) {
  ORVO::PamConf conf;
  EXPECT_EQ(Parse(conf.Serialize()), Parse(kDefaults));
  EXPECT_EQ(conf.GetService(), "webui");
  EXPECT_EQ(conf.GetResult(), 7);
}

struct ServiceCase {
  const char* name;
  const char* service;
  const char* serialized;
};

class PamConfServiceTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(PamConfServiceTest, ServiceRecordHasNoDefaults) {
  const ServiceCase& c = GetParam();
  ORVO::PamConf conf(c.service);
  EXPECT_EQ(Parse(conf.Serialize()), Parse(c.serialized));
  // GetResult has to stay the last of these reads. The final comparison allows only the member it
  // adds, so it also proves that the reads before it left the record untouched.
  EXPECT_EQ(conf.GetUser(), "");
  EXPECT_TRUE(conf.ListEnv().isNull());
  EXPECT_TRUE(conf.ListConvErrorMsg().isNull());
  EXPECT_EQ(conf.GetEnv("x"), "");
  EXPECT_EQ(conf.GetConvMsgResp(""), "");
  // Reading "result" through the writing access adds it, holding null.
  EXPECT_EQ(conf.GetResult(), 0);
  Json::Value want = Parse(c.serialized);
  // Indexing turns a null value into an object, so for the null and empty services the expected
  // record changes from null to {"result":null}.
  want["result"] = Json::Value();
  EXPECT_EQ(Parse(conf.Serialize()), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, PamConfServiceTest,
                         ::testing::Values(ServiceCase{"null", nullptr, "null"},
                                           ServiceCase{"empty", "", "null"},
                                           ServiceCase{"named", "sshd", R"({"service":"sshd"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PamConfTest, SettersChainAndReplace) {
  ORVO::PamConf conf("svc");
  // A repeated name keeps its last value: env a ends as 2, and the second answer to the same
  // prompt replaces x although it is empty. An empty env name is stored like any other, unlike an
  // empty prompt.
  conf.SetService("s2").SetRHost("h").SetUser("u").SetAuthTok("p").SetOldAuthTok("o")
      .SetEnv("a", "1").SetEnv("a", "2").SetEnv("", "empty-name")
      .SetConvMsgResp("Password: ", "x").SetConvMsgResp("Password: ", "");
  conf.SetResult(15);
  EXPECT_EQ(Parse(conf.Serialize()),
            Parse(R"({"service":"s2","rhost":"h","user":"u","authtok":"p","oldauthtok":"o",)"
                  R"("env":{"a":"2","":"empty-name"},"conv_msg_resp":{"Password: ":""},"result":15})"));
  EXPECT_EQ(conf.GetService(), "s2");
  EXPECT_EQ(conf.GetRHost(), "h");
  EXPECT_EQ(conf.GetAuthTok(), "p");
  EXPECT_EQ(conf.GetOldAuthTok(), "o");
  EXPECT_EQ(conf.GetEnv("a"), "2");
  EXPECT_EQ(conf.GetEnv("b"), "");
  EXPECT_EQ(conf.GetResult(), 15);
}

TEST(PamConfTest, EmptyPromptStoresNothing) {
  ORVO::PamConf conf;
  const std::string before = conf.Serialize();
  conf.SetConvMsgResp("", "answer");
  EXPECT_EQ(conf.Serialize(), before);
  ORVO::PamConf null_conf(nullptr);
  // On a null record the refused prompt must not leave an empty object or an empty conv_msg_resp
  // behind, so the prompt has to be tested before any member is created.
  null_conf.SetConvMsgResp("", "answer");
  EXPECT_EQ(null_conf.Serialize(), "null");
}

// The lookup: the first stored prompt in byte order that begins with the
// module's text.
struct LookupCase {
  const char* prompt;
  const char* answer;
};

TEST(PamConfTest, AnswerLookupByPromptPrefix) {
  ORVO::PamConf conf;
  // Insertion order differs from byte order here. A lookup that followed insertion order would
  // answer "Pass" with p2, from "Password: again", instead of p1.
  conf.SetConvMsgResp("Password: again", "p2")
      .SetConvMsgResp("Password: ", "p1")
      .SetConvMsgResp("Code:", "c")
      .SetConvMsgResp("Password:x", "px");
  // "Password: a" passes over "Password: ", which is too short to begin with it, and reaches
  // "Password: again", hence p2. "Password: x" sorts after that one and meets "Password:x", which
  // lacks the blank, so nothing matches.
  const LookupCase cases[] = {
      {"Password: ", "p1"},        // exact, and the shorter name sorts first
      {"Pass", "p1"},              // any beginning of it
      {"Password:", "p1"},         // ' ' sorts before 'x'
      {"Password: a", "p2"},
      {"Password: again", "p2"},
      {"Password: again!", ""},    // longer than every stored prompt
      {"Password: x", ""},
      {"", "c"},                   // empty text: first name in byte order
      {"C", "c"},
      {"code:", ""},               // bytes, not case-folded
      {"Other", ""},
  };
  for (const LookupCase& c : cases) EXPECT_EQ(conf.GetConvMsgResp(c.prompt), c.answer) << c.prompt;
}

TEST(PamConfTest, ShorterStoredPromptNeverAnswersLongerText) {
  ORVO::PamConf conf;
  // The stored prompt has 9 bytes and the first question 10, so it can't begin with the question,
  // although they differ by a single blank.
  conf.SetConvMsgResp("Password:", "no-blank");
  EXPECT_EQ(conf.GetConvMsgResp("Password: "), "");
  EXPECT_EQ(conf.GetConvMsgResp("Password:"), "no-blank");
}

TEST(PamConfTest, MessageLists) {
  ORVO::PamConf conf("svc");
  conf.ClearErrorMsg();  // the writing access creates it as null; clearing keeps null
  EXPECT_EQ(Parse(conf.Serialize()), Parse(R"({"service":"svc","conv_error_msg":null})"));
  EXPECT_TRUE(conf.ListConvErrorMsg().isNull());
  // Appending to the null member makes it an array, ["e1"] and then ["e1","e2"]. Clearing an array
  // leaves an empty array, so in a service record a cleared list reads back as null or as []
  // depending on what it held before.
  conf.SetErrorMsg("e1");
  conf.SetErrorMsg("e2");
  conf.SetTextInfo("i1");
  EXPECT_EQ(conf.ListConvErrorMsg(), Parse(R"(["e1","e2"])"));
  EXPECT_EQ(conf.ListConvTextInfo(), Parse(R"(["i1"])"));
  conf.ClearErrorMsg();
  conf.ClearTextInfo();
  EXPECT_EQ(conf.ListConvErrorMsg(), Parse("[]"));
  EXPECT_EQ(conf.ListConvTextInfo(), Parse("[]"));
}

// Deserialize from each kind of record; "want" is the content afterwards.
enum class Start { kDefault, kService, kNull };

struct DeserializeCase {
  const char* name;
  Start start;
  const char* text;
  const char* want;
};

void Make(ORVO::PamConf*& conf, Start start) {
  switch (start) {
    case Start::kDefault: conf = new ORVO::PamConf(); break;
    case Start::kService: conf = new ORVO::PamConf("svc"); break;
    case Start::kNull: conf = new ORVO::PamConf(nullptr); break;
  }
  // The user tells a kept record, with alice, from one that was reset to its defaults, where user
  // is empty. The caller owns the record and must delete it.
  if (start == Start::kDefault) conf->SetUser("alice");
}

// The 9 replaced characters are "user":"" with quotes and colon. Both temporaries hold the same
// text, so a position found in one is valid in the other.
const std::string kDefaultsAlice = std::string(kDefaults).replace(
    std::string(kDefaults).find(R"("user":"")"), 9, R"("user":"alice")");

class PamConfDeserializeTest : public ::testing::TestWithParam<DeserializeCase> {};

TEST_P(PamConfDeserializeTest, ReplacesWholeAndFillsDefaults) {
  const DeserializeCase& c = GetParam();
  ORVO::PamConf* conf = nullptr;
  Make(conf, c.start);
  // The cases have three outcomes. An object replaces the old content whole and then gets the
  // defaults it lacks, if the record has any; the text null empties the record; the other texts
  // leave the content alone. So {} on the default record drops alice, while 42 on the svc record
  // keeps svc.
  EXPECT_NO_THROW(conf->Deserialize(c.text));
  EXPECT_EQ(Parse(conf->Serialize()), Parse(c.want));
  delete conf;
}

// The cases hold only c_str() pointers, so the strings built here and above need static lifetime
// and must not change before the tests have run.
const std::string kDefaultsUserBob = std::string(kDefaults).replace(
    std::string(kDefaults).find(R"("user":"")"), 9, R"("user":"bob")");
const std::string kDefaultsExtra = std::string(kDefaults).substr(0, std::string(kDefaults).size() - 1) +
                                   R"(,"extra":[1,{"a":2}]})";

// The unterminated text and the one with trailing bytes both contain a complete user member, yet
// alice stays: nothing is taken over unless the whole text parses. A null record has no defaults
// to add, so it ends with just the members of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, PamConfDeserializeTest,
    ::testing::Values(
        DeserializeCase{"empty_object_restores_defaults", Start::kDefault, "{}", kDefaults},
        DeserializeCase{"no_merge_with_old_content", Start::kDefault, R"({"user":"bob"})",
                        kDefaultsUserBob.c_str()},
        DeserializeCase{"extra_members_kept", Start::kDefault, R"({"extra":[1,{"a":2}]})",
                        kDefaultsExtra.c_str()},
        DeserializeCase{"service_record_gets_no_defaults", Start::kService, "{}", "{}"},
        DeserializeCase{"null_record_takes_object", Start::kNull, R"({"user":"u"})", R"({"user":"u"})"},
        DeserializeCase{"null_text_gives_null_record", Start::kService, "null", "null"},
        DeserializeCase{"unparsable_kept", Start::kDefault, R"({"user":"bob")", kDefaultsAlice.c_str()},
        DeserializeCase{"trailing_bytes_kept", Start::kDefault, R"({"user":"bob"} x)",
                        kDefaultsAlice.c_str()},
        DeserializeCase{"empty_text_kept", Start::kService, "", R"({"service":"svc"})"},
        DeserializeCase{"array_kept", Start::kDefault, R"(["user","bob"])", kDefaultsAlice.c_str()},
        DeserializeCase{"number_kept", Start::kService, "42", R"({"service":"svc"})"},
        DeserializeCase{"string_kept", Start::kNull, R"("text")", "null"},
        DeserializeCase{"bool_kept", Start::kService, "true", R"({"service":"svc"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PamConfTest, FailedParseStillRestoresRemovedDefaults) {
  ORVO::PamConf conf;
  // An explicit 0 has to survive the filling of defaults, which therefore looks at whether a
  // member is absent and not at whether its value is zero.
  conf.Deserialize(R"({"user":"bob","result":0})");
  conf.Deserialize("not json");
  Json::Value want = Parse(kDefaults);
  want["user"] = "bob";
  want["result"] = 0;
  EXPECT_EQ(Parse(conf.Serialize()), want);
}

TEST(PamConfTest, AssignmentCarriesContentAndKeepsOwnDefaults) {
  ORVO::PamConf source("svc");
  source.SetUser("bob").SetEnv("k", "v");
  ORVO::PamConf target;
  target.SetRHost("old-host");
  // Nothing of the old content is merged in: source has no rhost, so old-host gives way to the
  // target's own default, an empty text. The same filling supplies result 7 and the empty lists.
  target = source;
  Json::Value want = Parse(kDefaults);
  want["service"] = "svc";
  want["user"] = "bob";
  want["env"]["k"] = "v";
  EXPECT_EQ(Parse(target.Serialize()), want);

  // The other way: the target keeps its own (empty) defaults table.
  ORVO::PamConf small("svc2");
  ORVO::PamConf full;
  small = full;
  EXPECT_EQ(Parse(small.Serialize()), Parse(kDefaults));
  // After the assignment small shows all ten members, but {} then leaves it empty. Had the
  // defaults table been copied along with the content, the ten would have come back here.
  small.Deserialize("{}");
  EXPECT_EQ(small.Serialize(), "{}");

  ORVO::PamConf& self = target;
  // Self-assignment through a second name: the content would be lost if the target dropped it
  // before copying from the source.
  target = self;
  EXPECT_EQ(Parse(target.Serialize()), want);
}

TEST(PamConfTest, SerializeKeepsUtf8AndRoundTrips) {
  ORVO::PamConf conf;
  conf.SetUser("\xc3\xa9mile").SetConvMsgResp("Mot de passe\xc2\xa0: ", "p\"w\\");
  ORVO::PamConf copy("x");
  copy.Deserialize(conf.Serialize());
  EXPECT_EQ(copy.GetUser(), "\xc3\xa9mile");
  EXPECT_EQ(copy.GetConvMsgResp("Mot de passe\xc2\xa0: "), "p\"w\\");
  EXPECT_NE(conf.Serialize().find("\xc3\xa9mile"), std::string::npos);
}

// Members of another type than the record's table shows, brought in by a
// deserialised text: no operation may throw, reads give empty texts or 0,
// writes replace the member with one of the right type.
struct WrongTypeCase {
  const char* name;
  const char* text;
  std::function<void(ORVO::PamConf&)> check;
};

class PamConfWrongTypeTest : public ::testing::TestWithParam<WrongTypeCase> {};

TEST_P(PamConfWrongTypeTest, NeverThrows) {
  const WrongTypeCase& c = GetParam();
  ORVO::PamConf conf;
  EXPECT_NO_THROW({
    conf.Deserialize(c.text);
    c.check(conf);
    (void)conf.Serialize();
  });
}

// A result that doesn't fit an int reads as 0: the text abc, an array, and 1e40, which is far out
// of range. Numbers and booleans read as text are converted instead, so user 12 gives the text 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, PamConfWrongTypeTest,
    ::testing::Values(
        WrongTypeCase{"env_array", R"({"env":["a","b"]})",
                      [](ORVO::PamConf& c) {
                        EXPECT_EQ(c.GetEnv("a"), "");
                        EXPECT_TRUE(c.ListEnv().isNull());
                        c.SetEnv("a", "1");
                        EXPECT_EQ(c.ListEnv(), Parse(R"({"a":"1"})"));
                      }},
        WrongTypeCase{"env_string", R"({"env":"x"})",
                      [](ORVO::PamConf& c) {
                        EXPECT_EQ(c.GetEnv("x"), "");
                        EXPECT_TRUE(c.ListEnv().isNull());
                      }},
        WrongTypeCase{"env_value_object", R"({"env":{"a":{"b":1},"n":5}})",
                      [](ORVO::PamConf& c) {
                        // One unusable value doesn't spoil its neighbours: the nested object has
                        // no text form and reads as empty, while the number beside it is still
                        // readable.
                        EXPECT_EQ(c.GetEnv("a"), "");
                        EXPECT_EQ(c.GetEnv("n"), "5");
                      }},
        WrongTypeCase{"user_object", R"({"user":{"name":"bob"},"service":[1],"rhost":{}})",
                      [](ORVO::PamConf& c) {
                        EXPECT_EQ(c.GetUser(), "");
                        EXPECT_EQ(c.GetService(), "");
                        EXPECT_EQ(c.GetRHost(), "");
                        c.SetUser("bob");
                        EXPECT_EQ(c.GetUser(), "bob");
                      }},
        WrongTypeCase{"user_number", R"({"user":12,"authtok":true})",
                      [](ORVO::PamConf& c) {
                        EXPECT_EQ(c.GetUser(), "12");
                        EXPECT_EQ(c.GetAuthTok(), "true");
                      }},
        WrongTypeCase{"result_text", R"({"result":"abc"})",
                      [](ORVO::PamConf& c) { EXPECT_EQ(c.GetResult(), 0); }},
        WrongTypeCase{"result_too_large", R"({"result":1e40})",
                      [](ORVO::PamConf& c) { EXPECT_EQ(c.GetResult(), 0); }},
        WrongTypeCase{"result_array", R"({"result":[7]})",
                      [](ORVO::PamConf& c) { EXPECT_EQ(c.GetResult(), 0); }},
        WrongTypeCase{"answers_string", R"({"conv_msg_resp":"Password: "})",
                      [](ORVO::PamConf& c) {
                        EXPECT_EQ(c.GetConvMsgResp(""), "");
                        c.SetConvMsgResp("Password: ", "pw");
                        EXPECT_EQ(c.GetConvMsgResp("Password: "), "pw");
                      }},
        WrongTypeCase{"answer_object", R"({"conv_msg_resp":{"Password: ":{"x":1}}})",
                      [](ORVO::PamConf& c) { EXPECT_EQ(c.GetConvMsgResp("Pass"), ""); }},
        WrongTypeCase{"lists_not_arrays", R"({"conv_error_msg":"e","conv_text_info":{"a":1}})",
                      [](ORVO::PamConf& c) {
                        EXPECT_TRUE(c.ListConvErrorMsg().isNull());
                        EXPECT_TRUE(c.ListConvTextInfo().isNull());
                        // The string e isn't kept as a first entry; the new list holds m alone.
                        // Clearing also replaces the object by an array, where emptying it in
                        // place would have left {}.
                        c.SetErrorMsg("m");
                        c.ClearTextInfo();
                        EXPECT_EQ(c.ListConvErrorMsg(), Parse(R"(["m"])"));
                        EXPECT_EQ(c.ListConvTextInfo(), Parse("[]"));
                      }},
        WrongTypeCase{"list_string_cleared", R"({"conv_error_msg":"e"})",
                      [](ORVO::PamConf& c) {
                        c.ClearErrorMsg();
                        EXPECT_EQ(c.ListConvErrorMsg(), Parse("[]"));
                      }},
        WrongTypeCase{"accessors", R"({"env":[1],"user":{}})",
                      [](ORVO::PamConf& c) {
                        // The starting text makes a write to the buffer visible. Even a lone
                        // terminator would show, since it would turn keep into an empty text.
                        char buf[8] = "keep";
                        EXPECT_EQ(OrvoPAMLoginGetState(&c, buf, sizeof(buf)), 0);
                        EXPECT_EQ(OrvoPAMLoginGetUser(&c, buf, sizeof(buf)), 0);
                        EXPECT_STREQ(buf, "keep");
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
