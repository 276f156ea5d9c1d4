#ifdef HAVE_KEYSTORE
#include <keystore.h>

#include <cstdio>

int UseKeyStore() {
  // A user without a preference folder: reading gives an empty object.
  ORVO::KeyStore store("no-such-user-for-consumer");
  const Json::Value v = store.Get("anything");
  std::printf("keystore: Get on a missing store gives %s\n", v.isObject() ? "an object" : "something else");
  return v.isObject() ? 0 : 1;
}
#endif
