#include "base64url.h"

#include <cstdlib>

namespace orvo {
namespace base64url {
namespace {

// The characters in the order of their 6-bit values.
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int kAlphabetSize = 64;
static_assert(sizeof(kAlphabet) == kAlphabetSize + 1, "64 characters and a NUL");

// Marks a byte that is not of the alphabet; its high bit is set, which no
// 6-bit value has.
constexpr unsigned char kNotAlphabet = 0xff;

// The 6-bit value of every byte, made from kAlphabet; kNotAlphabet for the
// bytes outside it.
struct ValueTable {
  unsigned char value[256];
  constexpr ValueTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kNotAlphabet;
    for (int i = 0; i < kAlphabetSize; ++i) {
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
  }
};
constexpr ValueTable kValues;

// The bits of a final character that lie beyond the last byte, by the
// number of characters after the last group of four (none, -, 2 or 3).
constexpr unsigned kSpareBits[] = {0, 0, 0x0f, 0x03};

}  // namespace

int Value(unsigned char c) {
  return kValues.value[c] == kNotAlphabet ? -1 : kValues.value[c];
}

size_t LeadingRun(const char* text, size_t n) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t run = 0;
  while (run < n && kValues.value[in[run]] != kNotAlphabet) ++run;
  return run;
}

// The output overlaps neither the input nor the tables: saying so
// (__restrict) lets the compiler keep what it read in registers across the
// writes, which through a char pointer it must otherwise assume could change
// it.
void Encode(const unsigned char* __restrict bytes, size_t n, char* __restrict out) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    const unsigned v = bytes[i] << 16;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
  }
  *out = '\0';
}

char* EncodeToMalloc(const unsigned char* bytes, size_t n) {
  char* text = static_cast<char*>(malloc(EncodedLength(n) + 1));
  if (text != nullptr) Encode(bytes, n, text);
  return text;
}

bool Decode(const char* __restrict text, size_t n, unsigned char* __restrict out) {
  const auto* __restrict in = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* value = kValues.value;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned a = value[in[i]], b = value[in[i + 1]];
    const unsigned c = value[in[i + 2]], d = value[in[i + 3]];
    if ((a | b | c | d) & 0x80) return false;
    const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
    out += 3;
  }
  const size_t rest = n - i;
  if (rest == 0) return true;
  if (rest == 1) return false;  // no whole byte: never valid text
  const unsigned a = value[in[i]], b = value[in[i + 1]];
  const unsigned c = rest == 3 ? value[in[i + 2]] : 0;
  if ((a | b | c) & 0x80) return false;
  const unsigned v = (a << 18) | (b << 12) | (c << 6);
  out[0] = static_cast<unsigned char>(v >> 16);
  if (rest == 3) out[1] = static_cast<unsigned char>(v >> 8);
  return true;
}

bool EndsCanonically(const char* text, size_t n) {
  if (n == 0) return true;
  const unsigned last = kValues.value[static_cast<unsigned char>(text[n - 1])];
  return (last & kSpareBits[n % 4]) == 0;
}

bool IsCanonical(const char* text, size_t n) {
  return n % 4 != 1 && LeadingRun(text, n) == n && EndsCanonically(text, n);
}

}  // namespace base64url
}  // namespace orvo
