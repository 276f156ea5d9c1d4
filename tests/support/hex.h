// Hex text of bytes for the tests: fixtures, the commands and answers of the
// line-driven Python peers, and the golden trace of the token codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvo_test {

// How a field without bytes is written in the suite's blank- or
// tab-separated line formats (the Noise peer's commands and answers, the
// golden trace), where an empty field could not be told from a missing one.
inline constexpr char kNoBytesField[] = "-";

// Lower-case hex text of `len` bytes at `data`; "" for none.
inline std::string ToHex(const void* data, size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string hex;
  hex.reserve(2 * len);
  for (size_t i = 0; i < len; ++i) {
    hex += kDigits[p[i] >> 4];
    hex += kDigits[p[i] & 15];
  }
  return hex;
}

// The same for a container of bytes (std::string, std::vector<uint8_t>).
template <typename Bytes>
std::string ToHex(const Bytes& bytes) {
  static_assert(sizeof(*std::data(bytes)) == 1, "ToHex takes a container of bytes");
  return ToHex(std::data(bytes), std::size(bytes));
}

// ToHex as one field of a line format: kNoBytesField for none.
template <typename... Args>
std::string ToHexField(const Args&... args) {
  std::string hex = ToHex(args...);
  return hex.empty() ? std::string(kNoBytesField) : hex;
}

namespace hex_detail {

// The value of one hex digit (either case), or -1.
inline int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace hex_detail

// The bytes that hex text (either case) stands for, as a std::vector<uint8_t>
// or as another container of bytes (FromHex<std::string>(text)); "" and
// kNoBytesField give none. Text of odd length or with a character that is not
// a hex digit throws std::invalid_argument, so that a broken fixture fails its
// test instead of going on with fewer or other bytes.
template <typename Bytes = std::vector<uint8_t>>
Bytes FromHex(std::string_view hex) {
  Bytes out;
  if (hex == kNoBytesField) return out;
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("hex text of odd length: " + std::string(hex));
  }
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_detail::DigitValue(hex[i]);
    const int lo = hex_detail::DigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("not hex text: " + std::string(hex));
    out.push_back(static_cast<typename Bytes::value_type>(hi * 16 + lo));
  }
  return out;
}

}  // namespace orvo_test
