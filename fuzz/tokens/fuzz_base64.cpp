// base64_to_bin against a plain reference of the decoding rule, and
// bin_to_base64 round trips. Input: one byte of capacity, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tokens.h"

namespace {

int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The rule: decode the leading run of alphabet characters; 0 for a lone
// character, set bits after the last byte, or more bytes than `cap`.
unsigned long Reference(const std::string& text, unsigned long cap,
                        std::vector<unsigned char>& out) {
  size_t k = 0;
  while (k < text.size() && Value(static_cast<unsigned char>(text[k])) >= 0) ++k;
  if (k % 4 == 1) return 0;
  if (k % 4 == 2 && (Value(static_cast<unsigned char>(text[k - 1])) & 0x0f)) return 0;
  if (k % 4 == 3 && (Value(static_cast<unsigned char>(text[k - 1])) & 0x03)) return 0;
  const size_t n = 3 * (k / 4) + (k % 4 == 0 ? 0 : k % 4 - 1);
  if (n > cap) return 0;
  unsigned acc = 0, bits = 0;
  for (size_t i = 0; i < k; ++i) {
    acc = (acc << 6) | static_cast<unsigned>(Value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(acc >> bits));
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned long cap = data[0] * 3u;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<unsigned char> want;
  const unsigned long want_n = Reference(text, cap, want);
  std::vector<unsigned char> buf(cap + 16, 0xA5);
  const unsigned long got = orvojwt::base64_to_bin(text, buf.data(), cap);
  if (got != want_n) abort();
  if (got > 0) {
    if (memcmp(buf.data(), want.data(), got) != 0) abort();
    for (size_t i = got; i < buf.size(); ++i)
      if (buf[i] != 0xA5) abort();  // nothing beyond the decoded bytes
  }
  for (size_t i = cap; i < buf.size(); ++i)
    if (buf[i] != 0xA5) abort();  // never beyond the capacity

  // Encoding the raw input and decoding it again gives the same bytes.
  std::vector<unsigned char> raw(data + 1, data + size);
  const std::string enc = orvojwt::bin_to_base64(raw.data(), raw.size());
  if (enc.size() != (4 * raw.size() + 2) / 3) abort();
  std::vector<unsigned char> back(raw.size() + 1);
  if (orvojwt::base64_to_bin(enc, back.data(), raw.size()) != raw.size()) abort();
  if (!raw.empty() && memcmp(back.data(), raw.data(), raw.size()) != 0) abort();
  return 0;
}
