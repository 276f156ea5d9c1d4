// Base64url text without padding: RFC 4648's URL and filename safe alphabet
// ("A"-"Z", "a"-"z", "0"-"9", "-", "_" for the 6-bit values 0 to 63), bytes
// taken three at a time, most significant bit first, no "=", no line breaks.
// The bits of the last character that lie beyond the last byte are zero in
// the text written here.
#pragma once

#include <cstddef>

namespace orvo {
namespace base64url {

// The number of characters that stand for `n` bytes.
constexpr size_t EncodedLength(size_t n) {
  return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
}

// The number of bytes that `n` characters stand for; `n % 4` is not 1 (a
// lone character after the last group of four stands for no byte).
constexpr size_t DecodedSize(size_t n) {
  return n / 4 * 3 + (n % 4 == 0 ? 0 : n % 4 - 1);
}

// The 6-bit value of a character of the alphabet, or -1 for any other byte.
int Value(unsigned char c);

// Whether `c` is a character of the alphabet.
inline bool IsAlphabet(unsigned char c) { return Value(c) >= 0; }

// The number of characters of the alphabet at the start of the `n` bytes of
// `text`, up to the first other byte.
size_t LeadingRun(const char* text, size_t n);

// Writes the EncodedLength(n) characters of the text of `n` bytes, and a
// NUL after them, to `out`, which does not overlap the bytes.
void Encode(const unsigned char* bytes, size_t n, char* out);

// The text of `n` bytes in a malloc'd NUL-terminated buffer, which the
// caller frees; null when it cannot be allocated.
char* EncodeToMalloc(const unsigned char* bytes, size_t n);

// Decodes `n` characters into the DecodedSize(n) bytes at `out`, which does
// not overlap the text; bits after the last byte are dropped. False, with
// `out` partly written, when a byte of the text is not of the alphabet or
// `n % 4` is 1 (a lone character holds no whole byte).
bool Decode(const char* text, size_t n, unsigned char* out);

// Whether the last of `n` characters of the alphabet (`n % 4` is not 1) has
// no set bit after the last byte they stand for; true for no characters.
bool EndsCanonically(const char* text, size_t n);

// Whether the `n` bytes of `text` are exactly the text that Encode writes for
// some bytes: characters of the alphabet only, no lone character after the
// last group of four, and no set bit after the last byte. Every byte string
// has one such text and no other, so two texts that pass this check stand
// for the same bytes only when they are equal.
bool IsCanonical(const char* text, size_t n);

}  // namespace base64url
}  // namespace orvo
