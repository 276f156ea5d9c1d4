// Arbitrary bytes as a user's key file, then the store's operations on it.
// Checks that the store never crashes, reads exactly what a JSON object in
// the file holds, acts on exactly the name it is given (NUL bytes included),
// writes back every other member unchanged, and leaves a file that is not an
// object alone on Delete.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json_text.h"
#include "keystore.h"
#include "private_ns.h"

#include "fuzz_util.h"

namespace {

const char kUser[] = "fuzz";
const char kFolder[] = "/usr/orvo/etc/preference/fuzz";
const char kKeys[] = "/usr/orvo/etc/preference/fuzz/keys";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "key store check failed: %s\n", what);
    std::abort();
  }
}

// The reference model: members found by comparing whole names as byte
// strings, never through jsoncpp's lookups by name, so that a name cut at a
// NUL byte in the store shows as a difference.
bool HasName(const Json::Value& object, const std::string& name) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.name() == name) return true;
  }
  return false;
}

Json::Value MemberOr(const Json::Value& object, const std::string& name,
                     const Json::Value& otherwise) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.name() == name) return *it;
  }
  return otherwise;
}

// The object without the member `name`, rebuilt from the others.
Json::Value Without(const Json::Value& object, const std::string& name) {
  Json::Value rest(Json::objectValue);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.name() == name) continue;
    const std::string other = it.name();
    *rest.demand(other.data(), other.data() + other.size()) = *it;
  }
  return rest;
}

// What the file holds as the store sees it: the object, or an empty one.
Json::Value Expected(const std::string& text) {
  Json::Value v;
  if (!Json::fromString(v, text) || !v.isObject()) return Json::Value(Json::objectValue);
  return v;
}

Json::Value FileValue() {
  Json::Value v;
  Check(Json::fromString(v, fuzz_util::ReadBytes(kKeys)), "store wrote text that does not parse");
  Check(v.isObject(), "store wrote something that is not an object");
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvo_test::EnterPrivateRoot();
  std::filesystem::create_directories(kFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_util::WriteBytes(kKeys, data, size, 0600);
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const Json::Value expected = Expected(raw);
  // A name the file holds, when it holds one (which one follows the input's
  // size, so that every member, names with NUL bytes among them, gets its
  // turn), and one it does not.
  const std::vector<std::string> names = expected.getMemberNames();
  const std::string present = names.empty() ? std::string("a") : names[size % names.size()];
  std::string absent = present + "\x01" "absent";
  while (HasName(expected, absent)) absent += "+";

  ORVO::KeyStore store(kUser);
  const Json::Value got = store.Get(present);
  Check(got == MemberOr(expected, present, Json::Value(Json::objectValue)), "Get");
  Check(store.Get(absent) == Json::Value(Json::objectValue), "Get absent");

  Check(store.Delete(absent), "Delete absent");
  Check(fuzz_util::ReadBytes(kKeys) == raw, "Delete of an absent name changed the file");

  Check(store.Delete(present), "Delete");
  Json::Value rest = Without(expected, present);
  if (HasName(expected, present)) {
    Check(FileValue() == rest, "Delete kept the other members");
  } else {
    Check(fuzz_util::ReadBytes(kKeys) == raw, "Delete without the name changed the file");
  }

  // Put the value back under a new name beside the others.
  Check(store.Set(absent, got), "Set");
  *rest.demand(absent.data(), absent.data() + absent.size()) = got;
  Check(FileValue() == rest, "Set kept the other members");
  Check(store.Get(absent) == got, "Get after Set");

  Json::Value object = expected;
  Check(store.Create("ess", object), "Create");
  Check(object["ess"] == Json::Value("ZQV"), "Create value");
  return 0;
}
