// The codec's reading of a token part's JSON (jwt_b64_decode_json), which
// reads flat compact objects itself, against the strict JSON reader
// (Json::fromString) on any text: value, types and offsets must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flat_json_compare.h"
#include "json_text.h"
#include "tokens.h"

namespace {

std::string B64Url(const std::string& bytes) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    acc = (acc << 8) | p[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += a[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += a[(acc << (6 - bits)) & 63];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text(raw.c_str());  // the codec reads up to the first NUL
  Json::Value strict;
  (void)Json::fromString(strict, text);
  const Json::Value codec = jwt_b64_decode_json(B64Url(raw).c_str());
  if (!flat_json::Differ(codec, strict, "$").empty()) abort();
  return 0;
}
