// Arbitrary bytes as a user's key file, then the store's operations on it.
// Checks that the store never crashes, reads exactly what a JSON object in
// the file holds, writes back every other member unchanged, and leaves a file
// that is not an object alone on Delete.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
  // A name the file holds, when it holds one, and one it does not.
  const std::string present =
      expected.empty() ? std::string("a") : expected.getMemberNames().front();
  std::string absent = present + "\x01" "absent";
  while (expected.isMember(absent)) absent += "+";

  ORVO::KeyStore store(kUser);
  const Json::Value got = store.Get(present);
  Check(got == expected.get(present, Json::Value(Json::objectValue)), "Get");
  Check(store.Get(absent) == Json::Value(Json::objectValue), "Get absent");

  Check(store.Delete(absent), "Delete absent");
  Check(fuzz_util::ReadBytes(kKeys) == raw, "Delete of an absent name changed the file");

  Check(store.Delete(present), "Delete");
  Json::Value rest = expected;
  rest.removeMember(present);
  if (expected.isMember(present)) {
    Check(FileValue() == rest, "Delete kept the other members");
  } else {
    Check(fuzz_util::ReadBytes(kKeys) == raw, "Delete without the name changed the file");
  }

  // Put the value back under a new name beside the others.
  Check(store.Set(absent, got), "Set");
  rest[absent] = got;
  Check(FileValue() == rest, "Set kept the other members");
  Check(store.Get(absent) == got, "Get after Set");

  Json::Value object = expected;
  Check(store.Create("ess", object), "Create");
  Check(object["ess"] == Json::Value("ZQV"), "Create value");
  return 0;
}
