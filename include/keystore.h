// Public interface of the per-user key store: named JSON values kept for one
// user in the file "keys" of that user's preference folder.
#pragma once

#ifndef ORVO_EXPORT
#define ORVO_EXPORT __attribute__((visibility("default")))
#endif

#include <json/value.h>

#include <memory>
#include <string>

namespace ORVO {

class KeyStorePrivate;

// A store of named JSON values for one user. Every operation reads the key
// file anew and every change rewrites it whole, so changes made by another
// store object or another process are seen by the next call. Nothing is
// locked: callers that change one user's store from several threads or
// processes at once serialise those calls themselves.
//
// Copies share one private part. The key file is replaced atomically with
// mode 0600; a symbolic link at its place is never followed.
class ORVO_EXPORT KeyStore {
 public:
  // The store of the named user. When the user's preference folder cannot be
  // found (or the name is not a plain account name) the store has no file:
  // Get gives empty objects, Set fails and Delete succeeds without writing.
  explicit KeyStore(const std::string& user);

  // The value kept under `name`, or an empty object when there is none or the
  // file cannot be read.
  Json::Value Get(const std::string& name);

  // Keeps `value` under `name`, replacing what was there, and rewrites the
  // file. True when the file was written.
  bool Set(const std::string& name, const Json::Value& value);

  // Removes `name` and rewrites the file. True when the file was written, and
  // true without writing when the name is absent.
  bool Delete(const std::string& name);

  // Puts the initial value of a known name into `object` (a JSON object or
  // null): "ess" gets the text "ZQV"; any other name leaves `object` as it
  // is. Always true; the key file is not touched.
  bool Create(const std::string& name, Json::Value& object);

 private:
  std::shared_ptr<KeyStorePrivate> m_impl;
};

}  // namespace ORVO
