// Arbitrary text as a serialised login record. Checks that Deserialize takes
// exactly the texts that hold an object or null (keeping the old record
// otherwise), fills the defaults, that Serialize's text reads back to the same
// record, and that no accessor fails on members of unexpected types.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json_text.h"
#include "login.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "login record check failed: %s\n", what);
    std::abort();
  }
}

const char* const kMembers[] = {"service", "rhost", "user", "authtok", "oldauthtok",
                                "result", "env", "conv_msg_resp", "conv_text_info",
                                "conv_error_msg"};

Json::Value Defaults() {
  Json::Value d(Json::objectValue);
  d["service"] = "webui";
  d["rhost"] = "";
  d["user"] = "";
  d["authtok"] = "";
  d["oldauthtok"] = "";
  d["result"] = 7;
  d["env"] = Json::Value(Json::objectValue);
  d["conv_msg_resp"] = Json::Value(Json::objectValue);
  d["conv_text_info"] = Json::Value(Json::arrayValue);
  d["conv_error_msg"] = Json::Value(Json::arrayValue);
  return d;
}

Json::Value Parsed(const ORVO::PamConf& conf) {
  Json::Value v;
  Check(Json::fromString(v, conf.Serialize()), "Serialize gave text that does not parse");
  return v;
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Reads everything; on string members checks the text comes back.
void ReadAll(ORVO::PamConf& conf) {
  const Json::Value record = Parsed(conf);
  (void)conf.GetService();
  (void)conf.GetRHost();
  (void)conf.GetAuthTok();
  (void)conf.GetOldAuthTok();
  const Json::Value& user = record["user"];
  if (user.isString()) Check(conf.GetUser() == user.asString(), "GetUser");
  else (void)conf.GetUser();
  (void)conf.ListConvErrorMsg();
  (void)conf.ListConvTextInfo();
  (void)conf.ListEnv();
  (void)conf.GetConvMsgResp("Password: ");
  (void)conf.GetConvMsgResp("");
  (void)conf.GetEnv("orvo-login-state");
  const Json::Value& env = record["env"];
  if (env.isObject()) {
    for (const std::string& name : env.getMemberNames()) {
      if (HasNul(name)) continue;
      if (env[name].isString()) Check(conf.GetEnv(name) == env[name].asString(), "GetEnv");
      else (void)conf.GetEnv(name);
    }
  }
  const Json::Value& resp = record["conv_msg_resp"];
  if (resp.isObject()) {
    for (const std::string& prompt : resp.getMemberNames()) {
      if (HasNul(prompt)) continue;
      // A stored prompt is the first name that begins with itself.
      if (resp[prompt].isString())
        Check(conf.GetConvMsgResp(prompt) == resp[prompt].asString(), "GetConvMsgResp");
      else (void)conf.GetConvMsgResp(prompt);
    }
  }
  (void)conf.GetResult();
}

// Every setter must leave a member of the right type that reads back.
void WriteAll(ORVO::PamConf& conf) {
  conf.SetService("svc").SetRHost("10.0.0.1").SetUser("u").SetAuthTok("pw").SetOldAuthTok("old");
  Check(conf.GetService() == "svc" && conf.GetRHost() == "10.0.0.1" && conf.GetUser() == "u" &&
            conf.GetAuthTok() == "pw" && conf.GetOldAuthTok() == "old",
        "string setters");
  conf.SetResult(5);
  Check(conf.GetResult() == 5, "SetResult");
  conf.SetEnv("n", "v");
  Check(conf.GetEnv("n") == "v" && conf.ListEnv()["n"] == Json::Value("v"), "SetEnv");
  conf.SetConvMsgResp("Password: ", "secret");
  Check(conf.GetConvMsgResp("Password: ") == "secret", "SetConvMsgResp");
  conf.SetErrorMsg("e");
  const Json::Value& errors = conf.ListConvErrorMsg();
  Check(errors.isArray() && errors[errors.size() - 1] == Json::Value("e"), "SetErrorMsg");
  conf.SetTextInfo("i");
  const Json::Value& infos = conf.ListConvTextInfo();
  Check(infos.isArray() && infos[infos.size() - 1] == Json::Value("i"), "SetTextInfo");
  conf.ClearErrorMsg();
  conf.ClearTextInfo();
  Check(conf.ListConvErrorMsg().empty() && conf.ListConvTextInfo().empty(), "Clear");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value parsed;
  const bool accepted = Json::fromString(parsed, text) && (parsed.isObject() || parsed.isNull());

  // A full record: takes the text whole plus its defaults, or stays as it was.
  ORVO::PamConf full;
  full.SetUser("before");
  const std::string before = full.Serialize();
  full.Deserialize(text);
  if (accepted) {
    Json::Value expected = parsed.isNull() ? Json::Value(Json::objectValue) : parsed;
    const Json::Value defaults = Defaults();
    for (const char* key : kMembers)
      if (!expected.isMember(key)) expected[key] = defaults[key];
    Check(full.Serialize() == Json::toString(expected), "Deserialize into PamConf()");
  } else {
    Check(full.Serialize() == before, "refused text changed the record");
  }

  // A record made from a service name has no defaults to add.
  ORVO::PamConf bare("svc");
  bare.Deserialize(text);
  Check(bare.Serialize() == (accepted ? Json::toString(parsed) : std::string(R"({"service":"svc"})")),
        "Deserialize into PamConf(service)");

  // Assignment carries the record through its own text.
  ORVO::PamConf copy;
  copy = full;
  Check(copy.Serialize() == full.Serialize(), "assignment of a full record");
  ORVO::PamConf bare_copy("");
  bare_copy = bare;
  Check(bare_copy.Serialize() == bare.Serialize(), "assignment of a bare record");

  ReadAll(full);
  ReadAll(bare);
  WriteAll(full);
  WriteAll(bare);
  return 0;
}
