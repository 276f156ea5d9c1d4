// The login record: one JSON object plus a table of defaults that fills in
// whatever members the object lacks.
//
// The object comes from callers and from texts they hand to Deserialize, so
// any member may hold a value of an unexpected type. jsoncpp throws on a
// conversion or member access it cannot do, and nothing above us catches, so
// every read here checks the type first and every write replaces a member of
// the wrong type instead of indexing into it.
#include "pam_conf.h"

#include <cstring>

#include "json_text.h"

namespace ORVO {
namespace {

using namespace pamconf;

// The member `key` of an object, or null when absent or not an object.
const Json::Value* FindMember(const Json::Value& obj, const std::string& key) {
  if (!obj.isObject()) return nullptr;
  return obj.find(key.data(), key.data() + key.size());
}

// jsoncpp's text conversion where it exists (strings, numbers, booleans,
// null); an empty text for arrays and objects, which it cannot convert.
std::string AsText(const Json::Value* v) {
  if (!v || !v->isConvertibleTo(Json::stringValue)) return std::string();
  return v->asString();
}

int AsInt(const Json::Value& v) {
  if (!v.isConvertibleTo(Json::intValue)) return 0;
  return v.asInt();
}

// The member `key` for writing, made a `type` value when it holds anything
// other than that type or null. Null is kept: jsoncpp turns it into the
// right container on first use, and some callers rely on seeing it.
Json::Value& WritableMember(Json::Value& conf, const char* key,
                            Json::ValueType type) {
  Json::Value& v = conf[key];
  if (!v.isNull() && v.type() != type) v = Json::Value(type);
  return v;
}

// Stores a text member, replacing whatever it held; gives back the record so
// that the setters chain.
PamConf& StoreText(PamConf& self, Json::Value& conf, const char* key,
                   const std::string& text) {
  conf[key] = text;
  return self;
}

const Json::Value& ListMember(const Json::Value& conf, const char* key,
                              Json::ValueType type) {
  const Json::Value* v = FindMember(conf, key);
  if (v && v->type() == type) return *v;
  return Json::Value::nullSingleton();
}

}  // namespace

PamConf::PamConf() {
  m_defaults[kService] = Json::Value("webui");
  m_defaults[kRHost] = Json::Value("");
  m_defaults[kUser] = Json::Value("");
  m_defaults[kAuthTok] = Json::Value("");
  m_defaults[kOldAuthTok] = Json::Value("");
  m_defaults[kResult] = Json::Value(kDefaultResult);
  m_defaults[kEnv] = Json::Value(Json::objectValue);
  m_defaults[kConvMsgResp] = Json::Value(Json::objectValue);
  m_defaults[kConvTextInfo] = Json::Value(Json::arrayValue);
  m_defaults[kConvErrorMsg] = Json::Value(Json::arrayValue);
  SetDefaults();
}

PamConf::PamConf(const char* service) {
  if (service && *service) m_conf[kService] = service;
  SetDefaults();
}

PamConf::~PamConf() = default;

PamConf& PamConf::operator=(const PamConf& other) {
  // Through text, so the target keeps its own defaults table and fills in
  // what the source lacks. Self-assignment round-trips to the same content.
  Deserialize(other.Serialize());
  return *this;
}

void PamConf::SetDefaults() {
  for (const auto& entry : m_defaults) {
    if (!m_conf.isMember(entry.first)) m_conf[entry.first] = entry.second;
  }
}

PamConf& PamConf::SetService(const std::string& service) {
  return StoreText(*this, m_conf, kService, service);
}

PamConf& PamConf::SetRHost(const std::string& rhost) {
  return StoreText(*this, m_conf, kRHost, rhost);
}

PamConf& PamConf::SetUser(const std::string& user) {
  return StoreText(*this, m_conf, kUser, user);
}

PamConf& PamConf::SetAuthTok(const std::string& authtok) {
  return StoreText(*this, m_conf, kAuthTok, authtok);
}

PamConf& PamConf::SetOldAuthTok(const std::string& oldauthtok) {
  return StoreText(*this, m_conf, kOldAuthTok, oldauthtok);
}

std::string PamConf::GetService() const { return AsText(FindMember(m_conf, kService)); }
std::string PamConf::GetRHost() const { return AsText(FindMember(m_conf, kRHost)); }
std::string PamConf::GetUser() const { return AsText(FindMember(m_conf, kUser)); }
std::string PamConf::GetAuthTok() const { return AsText(FindMember(m_conf, kAuthTok)); }
std::string PamConf::GetOldAuthTok() const {
  return AsText(FindMember(m_conf, kOldAuthTok));
}

void PamConf::SetResult(int result) { m_conf[kResult] = result; }

int PamConf::GetResult() {
  // The writing access: a record without "result" gains it, holding null.
  return AsInt(m_conf[kResult]);
}

PamConf& PamConf::SetConvMsgResp(const std::string& prompt,
                                 const std::string& answer) {
  if (prompt.empty()) return *this;
  Json::Value& table = WritableMember(m_conf, kConvMsgResp, Json::objectValue);
  table[prompt] = answer;
  return *this;
}

std::string PamConf::GetConvMsgResp(const std::string& prompt) const {
  const Json::Value* table = FindMember(m_conf, kConvMsgResp);
  if (!table || !table->isObject()) return std::string();
  // Members iterate in ascending byte order of their names, a prefix before
  // its continuations; the first stored prompt that begins with the module's
  // text answers it.
  for (auto it = table->begin(); it != table->end(); ++it) {
    const std::string name = it.name();
    if (name.size() >= prompt.size() &&
        name.compare(0, prompt.size(), prompt) == 0) {
      return AsText(&*it);
    }
  }
  return std::string();
}

void PamConf::SetErrorMsg(const std::string& msg) {
  WritableMember(m_conf, kConvErrorMsg, Json::arrayValue).append(msg);
}

void PamConf::SetTextInfo(const std::string& msg) {
  WritableMember(m_conf, kConvTextInfo, Json::arrayValue).append(msg);
}

void PamConf::ClearErrorMsg() {
  // A missing list appears as null and stays null; a list empties.
  WritableMember(m_conf, kConvErrorMsg, Json::arrayValue).clear();
}

void PamConf::ClearTextInfo() {
  WritableMember(m_conf, kConvTextInfo, Json::arrayValue).clear();
}

const Json::Value& PamConf::ListConvErrorMsg() const {
  return ListMember(m_conf, kConvErrorMsg, Json::arrayValue);
}

const Json::Value& PamConf::ListConvTextInfo() const {
  return ListMember(m_conf, kConvTextInfo, Json::arrayValue);
}

PamConf& PamConf::SetEnv(const std::string& name, const std::string& value) {
  Json::Value& env = WritableMember(m_conf, kEnv, Json::objectValue);
  env[name] = value;
  return *this;
}

std::string PamConf::GetEnv(const std::string& name) const {
  const Json::Value* env = FindMember(m_conf, kEnv);
  if (!env) return std::string();
  return AsText(FindMember(*env, name));
}

const Json::Value& PamConf::ListEnv() const {
  return ListMember(m_conf, kEnv, Json::objectValue);
}

std::string PamConf::Serialize() const { return Json::toString(m_conf); }

void PamConf::Deserialize(const std::string& text) {
  Json::Value parsed;
  // Only an object (or null, the state of a record made from no service) is
  // a record; anything else is treated like a text that did not parse.
  if (Json::fromString(parsed, text) && (parsed.isObject() || parsed.isNull())) {
    m_conf.swap(parsed);
  }
  SetDefaults();
}

}  // namespace ORVO
