// Base64url text and random strings.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "syslog_capture.h"
#include "tokens.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Encode(Bytes b) { return orvojwt::bin_to_base64(b.data(), b.size()); }

// RFC 4648 section 10, rewritten to the URL-safe alphabet without padding,
// plus bytes that need the two URL-safe characters.
TEST(Base64Encode, KnownTexts) {
  struct Case {
    Bytes in;
    std::string out;
  } cases[] = {
      {B(""), ""},
      {B("f"), "Zg"},
      {B("fo"), "Zm8"},
      {B("foo"), "Zm9v"},
      {B("foob"), "Zm9vYg"},
      {B("fooba"), "Zm9vYmE"},
      {B("foobar"), "Zm9vYmFy"},
      {{0xfb, 0xff}, "-_8"},
      {{0xff, 0xff, 0xff}, "____"},
      {{0xfb, 0xef, 0xbe}, "----"},
      {{0x00}, "AA"},
      {{0x00, 0x00, 0x00, 0x00}, "AAAAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.in), c.out);
    Bytes buf(c.in.size() + 4, 0xAA);
    EXPECT_EQ(orvojwt::base64_to_bin(c.out, buf.data(), c.in.size()),
              c.in.size())
        << c.out;
    EXPECT_TRUE(std::equal(c.in.begin(), c.in.end(), buf.begin())) << c.out;
    // Nothing written beyond the decoded bytes.
    EXPECT_EQ(buf[c.in.size()], 0xAA) << c.out;
  }
}

// Text length, alphabet, and decoding at exactly the capacity, for every
// length up to a few blocks and the sizes the system uses.
TEST(Base64Encode, LengthsAndCapacity) {
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 70; ++n) lengths.push_back(n);
  lengths.push_back(4096);
  for (size_t n : lengths) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 37 + n);
    const std::string text = Encode(b);
    ASSERT_EQ(text.size(), (4 * n + 2) / 3) << n;
    EXPECT_EQ(text.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << n;
    Bytes out(n);
    EXPECT_EQ(orvojwt::base64_to_bin(text, out.data(), n), n) << n;
    EXPECT_EQ(out, b) << n;
    EXPECT_EQ(orvojwt::base64_to_bin(text, out.data(), n - 1), 0u) << n;
  }
  const std::pair<size_t, size_t> sizes[] = {{24, 32}, {32, 43}, {64, 86},
                                             {4096, 5462}};
  for (auto [n, chars] : sizes) EXPECT_EQ(Encode(Bytes(n, 1)).size(), chars);
}

// The decoding rule: only the leading run of alphabet characters counts.
TEST(Base64Decode, PrefixRule) {
  const Bytes key32(32, 0x5c);
  const std::string k = Encode(key32);  // 43 characters
  ASSERT_EQ(k.size(), 43u);
  struct Case {
    std::string text;
    unsigned long cap;
    unsigned long want;
  } cases[] = {
      {k, 32, 32},
      {k + "=", 32, 32},
      {k + "\n", 32, 32},
      {k + ".", 32, 32},
      {k + " trailing", 32, 32},
      {k + std::string(1, '\0') + "AAAA", 32, 32},
      {k + "A", 32, 0},  // 44 characters: 33 bytes do not fit
      {k + "A", 33, 33},
      {"Zm9vYmE=", 5, 5},  // padding ends decoding
      {"Zm9vYmE==", 5, 5},
      {"Zm8=", 2, 2},
      {"+m9v", 3, 0},  // standard alphabet: "+" ends decoding at once
      {"Zm9v/mFy", 6, 3},
      {"Zm9v+mFy", 6, 3},
      {"", 10, 0},
      {"=", 10, 0},
      {".Zm9v", 10, 0},
      {" Zm9v", 10, 0},
      {"Z", 10, 0},        // a lone character
      {"Zm9vY", 10, 0},    // lone character after a full group
      {"Zm9vY.Zg", 10, 0},
      {"Zh", 10, 0},       // set bits beyond the single byte
      {"Zg", 10, 1},
      {"Zm9", 10, 0},      // set bits beyond the second byte
      {"Zm8", 10, 2},
      {"Zm9v", 2, 0},      // over capacity
      {"Zm9v", 0, 0},
      // Bytes from 0x80 up are outside the alphabet like any other.
      {k + "\xc3\xa9", 32, 32},
      {"Zm9v\x80" "AAA", 10, 3},
      {"Zm9v\xff" "AAA", 10, 3},
      {"\xe2\x82\xac", 10, 0},
      {"Zg\x80\x80", 10, 1},
  };
  for (const auto& c : cases) {
    Bytes buf(64, 0);
    EXPECT_EQ(orvojwt::base64_to_bin(c.text, buf.data(), c.cap), c.want)
        << "text=\"" << c.text << "\" cap=" << c.cap;
  }
}

TEST(Base64Encode, NoGuardedMemoryGivesEmptyText) {
  orvo_test::ClearSyslog();
  unsigned char byte = 0;  // never read: the text buffer cannot be had
  EXPECT_EQ(orvojwt::bin_to_base64(&byte, ULONG_MAX / 2), "");
  EXPECT_TRUE(orvo_test::SyslogContains(
      "Failed [NULL == (b64 = (char *) sodium_malloc(b64_len))], err="));
  EXPECT_TRUE(orvo_test::SyslogContains("orvo-jwt:"));
}

TEST(Base64Decode, DecodesPrefixBytes) {
  Bytes buf(8, 0xEE);
  ASSERT_EQ(orvojwt::base64_to_bin("Zm9v.Zm9v", buf.data(), buf.size()), 3u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "foo");
  EXPECT_EQ(buf[3], 0xEE);
}

TEST(CryptoRandom, DrawsText) {
  struct Case {
    unsigned long len;
    size_t chars;
  } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {24, 32}, {32, 43}, {64, 86}};
  for (const auto& c : cases) {
    std::string out = "previous";
    ASSERT_TRUE(orvojwt::crypto_random(out, c.len)) << c.len;
    EXPECT_EQ(out.size(), c.chars) << c.len;
    Bytes bin(c.len + 1);
    if (c.len > 0) {
      EXPECT_EQ(orvojwt::base64_to_bin(out, bin.data(), c.len), c.len);
    }
  }
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string out;
    ASSERT_TRUE(orvojwt::crypto_random(out, 32));
    seen.insert(out);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(CryptoRandom, FailureLeavesOutputUntouched) {
  orvo_test::ClearSyslog();
  std::string out = "keep me";
  EXPECT_FALSE(orvojwt::crypto_random(out, ULONG_MAX / 2));
  EXPECT_EQ(out, "keep me");
  EXPECT_TRUE(orvo_test::SyslogContains(
      "Failed [NULL == (bin_out = (unsigned char *)sodium_malloc(len))]"));
  EXPECT_TRUE(orvo_test::SyslogContains("orvo-jwt:"));
}

}  // namespace
