// The flat-object reader behind Json::fromString against the strict JSON
// reader on any bytes: a text that the flat reader takes, the strict reader
// takes too, with the same value, types and offsets; a text it refuses is
// left untouched in the value; and fromString always gives the strict
// reader's result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "flat_json_compare.h"
#include "json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const Json::Value unset("unset");
  Json::Value strict = unset, flat = unset, fast = unset;
  const bool strict_ok = Json::fromStrictString(strict, text, size);
  const bool flat_ok = Json::fromFlatString(flat, text, size);
  const bool fast_ok = Json::fromString(fast, text, size);
  if (flat_ok && !strict_ok) abort();
  if (!flat_json::Differ(flat, flat_ok ? strict : unset, "$").empty()) abort();
  if (fast_ok != strict_ok || !flat_json::Differ(fast, strict, "$").empty()) abort();
  return 0;
}
