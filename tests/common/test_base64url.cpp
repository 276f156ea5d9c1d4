// The base64url text of base64url.h against libsodium's URL-safe variant
// without padding, the same text that the library's public helpers write.
#include "base64url.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

namespace b64 = orvo::base64url;
using Bytes = std::vector<unsigned char>;

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

std::string SodiumText(const Bytes& b) {
  std::string text(sodium_base64_encoded_len(b.size(), kVariant), '\0');
  sodium_bin2base64(&text[0], text.size(), b.data(), b.size(), kVariant);
  text.resize(text.find('\0'));
  return text;
}

std::string Encode(const Bytes& b) {
  std::string text(b64::EncodedLength(b.size()) + 1, '?');
  b64::Encode(b.data(), b.size(), &text[0]);
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  return text;
}

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Text, decoded size and decoding for every length up to a few blocks and
// the sizes the system uses; the malloc'd text is the same.
TEST(Base64Url, EncodesAsLibsodiumAndDecodesBack) {
  std::mt19937 rng(7);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  lengths.push_back(4096);
  for (size_t n : lengths) {
    const Bytes b = RandomBytes(rng, n);
    const std::string text = Encode(b);
    ASSERT_EQ(text, SodiumText(b)) << n;
    ASSERT_EQ(text.size(), b64::EncodedLength(n)) << n;
    ASSERT_EQ(b64::DecodedSize(text.size()), n) << n;
    ASSERT_TRUE(b64::IsCanonical(text.data(), text.size())) << text;
    Bytes back(n + 1, 0xA5);
    ASSERT_TRUE(b64::Decode(text.data(), text.size(), back.data())) << text;
    EXPECT_TRUE(std::equal(b.begin(), b.end(), back.begin())) << text;
    EXPECT_EQ(back[n], 0xA5) << "written beyond the bytes of " << text;
    char* copy = b64::EncodeToMalloc(b.data(), n);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(text, copy);
    free(copy);
  }
}

// Only the text that Encode writes passes the canonical check.
TEST(Base64Url, CanonicalCheck) {
  const struct {
    std::string text;
    bool canonical;
  } cases[] = {
      {"", true},        {"Zg", true},      {"Zh", false},     {"Zm8", true},
      {"Zm9", false},    {"Zm9v", true},    {"Z", false},      {"Zm9vY", false},
      {"Zm9v=", false},  {"Zg==", false},   {"Zm+v", false},   {"Zm/v", false},
      {"Zm9v\n", false}, {" Zm9v", false},  {"-_8", true},     {"-_9", false},
      {"____", true},    {"AA", true},      {"AB", false},     {"AAF", false},
      {"AI", false},     {"AAC", false},    {"AAE", true},     {"AQ", true},
      {std::string("Zm\0v", 4), false},     {"Zm9\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b64::IsCanonical(c.text.data(), c.text.size()), c.canonical) << c.text;
  }
  // Random texts over the alphabet and a few other bytes: canonical exactly
  // when they decode and encode back to themselves.
  std::mt19937 rng(11);
  const std::string chars = "ACEIQYgw_-89Zz=+/. \x80";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 12, 'A');
    for (auto& c : text) c = chars[rng() % chars.size()];
    bool round_trips = false;
    if (text.size() % 4 != 1) {
      Bytes bytes(b64::DecodedSize(text.size()) + 1);
      round_trips = b64::Decode(text.data(), text.size(), bytes.data()) &&
                    Encode(Bytes(bytes.begin(), bytes.end() - 1)) == text;
    }
    ASSERT_EQ(b64::IsCanonical(text.data(), text.size()), round_trips) << text;
  }
}

// A text whose length leaves one character over holds no whole last byte:
// the decoder refuses it instead of reading past its end.
TEST(Base64Url, LoneLastCharacterIsRefused) {
  // The characters after the length are of the alphabet too, so a decoder
  // that read on would find a "valid" text.
  const char text[] = "AAAAAAAAAAAA";
  for (const size_t n : {1, 5, 9}) {
    Bytes out(b64::DecodedSize(n) + 1);
    EXPECT_FALSE(b64::Decode(text, n, out.data())) << n;
  }
}

// The alphabet and the run of it at the start of a text.
TEST(Base64Url, AlphabetAndLeadingRun) {
  int members = 0;
  for (int c = 0; c < 256; ++c) {
    const bool in = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    (c >= '0' && c <= '9') || c == '-' || c == '_';
    EXPECT_EQ(b64::IsAlphabet(static_cast<unsigned char>(c)), in) << c;
    if (in) {
      // The value is the character's place in the text of that value.
      const int v = b64::Value(static_cast<unsigned char>(c));
      const Bytes b = {static_cast<unsigned char>(v << 2)};
      EXPECT_EQ(Encode(b)[0], c);
      ++members;
    } else {
      EXPECT_EQ(b64::Value(static_cast<unsigned char>(c)), -1) << c;
    }
  }
  EXPECT_EQ(members, 64);
  const struct {
    std::string text;
    size_t run;
  } cases[] = {
      {"", 0},           {"abc", 3},        {"abc=def", 3},    {"ab+c", 2},
      {"ab/c", 2},       {"ab.c", 2},       {"ab c", 2},       {"ab\nc", 2},
      {"\x80xyz", 0},    {"ab\xff", 2},     {std::string("ab\0cd", 5), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(b64::LeadingRun(c.text.data(), c.text.size()), c.run);
}

}  // namespace
