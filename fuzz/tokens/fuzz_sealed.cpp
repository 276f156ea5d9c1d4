// crypto_open over arbitrary sealed-object texts, and seal/open round trips.
// Input: one byte of output capacity, then either a JSON text of a sealed
// object (first byte even) or a message to seal and open (odd).
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_text.h"
#include "tokens.h"

namespace {

// A fixed key, so that corpus objects sealed under it reach the opening.
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned long out_len = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<unsigned char> out(256 + 8, 0x3c);

  if ((data[0] & 1) == 0) {
    Json::Value obj;
    if (!Json::fromString(obj, rest)) obj = Json::Value(rest);
    const bool ok = orvojwt::crypto_open(out.data(), out_len, obj, kKey);
    for (size_t i = out_len; i < out.size(); ++i)
      if (out[i] != 0x3c) abort();  // never beyond out_len
    if (!ok)
      for (unsigned char c : out)
        if (c != 0x3c) abort();  // a refusal leaves the buffer as it was
    return 0;
  }

  std::vector<unsigned char> msg(rest.begin(), rest.end());
  Json::Value obj(Json::objectValue);
  const bool sealed = orvojwt::crypto_easy(obj, msg.data(), msg.size(), kKey);
  if (sealed != (!msg.empty() && msg.size() <= 240)) abort();
  if (!sealed) return 0;
  if (!orvojwt::crypto_open(out.data(), msg.size(), obj, kKey)) abort();
  if (memcmp(out.data(), msg.data(), msg.size()) != 0) abort();
  return 0;
}
