// The private part of ORVO::KeyStore: the path of one user's key file and the
// whole-file read and write behind the public operations.
#pragma once

#include <json/value.h>

#include <string>

namespace ORVO {

class KeyStorePrivate {
 public:
  // Looks up the user's preference folder; m_path stays empty (and the
  // failure is logged) when there is none.
  explicit KeyStorePrivate(const std::string& user);

  Json::Value Get(const std::string& name);
  bool Set(const std::string& name, const Json::Value& value);
  bool Delete(const std::string& name);
  bool Create(const std::string& name, Json::Value& object);

  // The whole key file as a JSON object; an empty object when there is no
  // path, no file, or a file that is not a readable JSON object.
  Json::Value GetData();
  // Writes `value` as the whole key file. False when there is no path or the
  // write failed (logged).
  bool SetData(Json::Value& value);

 private:
  std::string m_path;
};

}  // namespace ORVO
