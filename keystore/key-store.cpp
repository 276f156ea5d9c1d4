#define ORVO_LOG_UNIT "key-store"

#include "key-store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "json_text.h"
#include "keystore.h"
#include "orvo_host.h"
#include "orvo_log.h"

namespace ORVO {
namespace {

constexpr size_t kPathBufferSize = 1024;
constexpr const char* kKeyFileName = "/keys";
constexpr mode_t kKeyFileMode = 0600;

// A user name becomes one folder name below the preference tree; anything
// that could climb out of it or name another account is refused here, before
// the host sees it.
bool IsPlainUserName(const std::string& user) {
  if (user.empty() || user == "." || user == "..") return false;
  return user.find('/') == std::string::npos &&
         user.find('\0') == std::string::npos;
}

}  // namespace

KeyStorePrivate::KeyStorePrivate(const std::string& user) {
  char folder[kPathBufferSize];
  std::memset(folder, 0, sizeof(folder));
  if (IsPlainUserName(user) &&
      ORVOUserPreferenceDirGet(user.c_str(), folder, sizeof(folder)) == 0) {
    m_path.assign(folder, strnlen(folder, sizeof(folder)));
    m_path += kKeyFileName;
    return;
  }
  ORVO_LOG_RAW(LOG_ERR, "%s:%d Get user %s preference folder failed.",
               ORVO_LOG_UNIT, __LINE__, user.c_str());
}

Json::Value KeyStorePrivate::GetData() {
  // fromFile opens the key file without following a symbolic link and
  // without blocking, and reads only a regular file: a link planted at the
  // file's place must not let a privileged caller read some other file into
  // the store, and a FIFO must not hang it.
  Json::Value data;
  if (!m_path.empty() && OLIBCFileExist(m_path.c_str()) &&
      Json::fromFile(data, m_path) && data.isObject()) {
    return data;
  }
  // No path, no file, an unreadable file, text that is not JSON, and JSON
  // that is not an object (null included) all read as an empty store.
  return Json::Value(Json::objectValue);
}

bool KeyStorePrivate::SetData(Json::Value& value) {
  if (m_path.empty()) return false;
  // toFile writes a new file beside the key file and puts it in place in one
  // step: the old content survives any failure, and a symbolic link at the
  // key file's place is replaced rather than written through.
  const bool ok = Json::toFile(value, m_path, kKeyFileMode);
  if (!ok) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d Save file %s failed.", ORVO_LOG_UNIT,
                 __LINE__, m_path.c_str());
  }
  return ok;
}

// Members are found and removed by the name's bytes and length: a name may
// hold NUL bytes, and the overloads that take a C string would act on the
// part before the first of them, which can be another member.
Json::Value KeyStorePrivate::Get(const std::string& name) {
  const Json::Value data = GetData();
  const Json::Value* member = data.find(name.data(), name.data() + name.size());
  return member != nullptr ? *member : Json::Value(Json::objectValue);
}

bool KeyStorePrivate::Set(const std::string& name, const Json::Value& value) {
  Json::Value data = GetData();
  *data.demand(name.data(), name.data() + name.size()) = value;
  return SetData(data);
}

bool KeyStorePrivate::Delete(const std::string& name) {
  Json::Value data = GetData();
  if (!data.removeMember(name.data(), name.data() + name.size(), nullptr)) return true;
  return SetData(data);
}

bool KeyStorePrivate::Create(const std::string& name, Json::Value& object) {
  if (name == "ess") object["ess"] = "ZQV";
  return true;
}

KeyStore::KeyStore(const std::string& user)
    : m_impl(std::make_shared<KeyStorePrivate>(user)) {}

Json::Value KeyStore::Get(const std::string& name) { return m_impl->Get(name); }

bool KeyStore::Set(const std::string& name, const Json::Value& value) {
  return m_impl->Set(name, value);
}

bool KeyStore::Delete(const std::string& name) { return m_impl->Delete(name); }

bool KeyStore::Create(const std::string& name, Json::Value& object) {
  return m_impl->Create(name, object);
}

}  // namespace ORVO
