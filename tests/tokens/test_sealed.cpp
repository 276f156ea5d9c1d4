// Sealed objects: crypto_easy / crypto_open, against libsodium's published
// secretbox vector and against PyNaCl.
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "private_ns.h"
#include "syslog_capture.h"
#include "test_orvojwt_util.h"
#include "tokens.h"

namespace {

using Bytes = std::vector<unsigned char>;
using orvojwt_test::FromHex;
using orvojwt_test::ParseJson;

// bin_to_base64 wants a non-const pointer, hence the cast. Its text has no padding: the tests
// below count 32 characters for 24 bytes and 342 for 256.
std::string B64(const Bytes& b) {
  return orvojwt::bin_to_base64(const_cast<unsigned char*>(b.data()), b.size());
}

// `cap` is the room offered to the decoder and must cover the whole decoded length; the result is
// then cut to the byte count that base64_to_bin returns.
Bytes Unb64(const std::string& s, size_t cap) {
  Bytes out(cap);
  out.resize(orvojwt::base64_to_bin(s, out.data(), cap));
  return out;
}

// Repeatable test bytes: with seed 1 they run 1, 14, 27 and wrap modulo 256. The step 13 is odd,
// so no value repeats within 256 bytes and a shifted or cut copy does not compare equal.
Bytes Pattern(size_t n, unsigned char seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 13);
  return b;
}

// Each test gets a new random key and an empty log, so tests do not depend on each other's order.
class Sealed : public ::testing::Test {
 protected:
  void SetUp() override {
    // crypto_random hands the 32 bytes back as base64url text, which is the form crypto_easy and
    // crypto_open take as key. The log is cleared after this call so that a test sees only lines
    // of its own.
    ASSERT_TRUE(orvojwt::crypto_random(key_, 32));
    orvo_test::ClearSyslog();
  }
  // Seals into a null value, which crypto_easy turns into an object. The message is copied first
  // because the callers' bytes are const and are compared later.
  Json::Value Seal(const Bytes& msg) {
    Json::Value obj;
    Bytes m = msg;
    EXPECT_TRUE(orvojwt::crypto_easy(obj, m.data(), m.size(), key_));
    return obj;
  }
  std::string key_;
};

TEST_F(Sealed, RoundTripAndLayout) {
  // 240 is the longest message that crypto_easy takes; 241 is refused in SealRefusals.
  for (size_t n : {1, 2, 3, 16, 100, 131, 239, 240}) {
    const Bytes msg = Pattern(n);
    Json::Value obj = Seal(msg);
    ASSERT_TRUE(obj.isObject());
    EXPECT_EQ(obj.size(), 3u);
    EXPECT_EQ(obj["alg"].asString(), "crypto_secretbox_easy");
    EXPECT_EQ(obj["nonce"].asString().size(), 32u);
    // The box is the message plus a 16-byte tag, and the formula rounds 4/3 of that up. For n = 1
    // there are 17 bytes, and (68 + 2) / 3 gives 23 characters.
    EXPECT_EQ(obj["ciphertext"].asString().size(), (4 * (n + 16) + 2) / 3) << n;
    EXPECT_EQ(Unb64(obj["ciphertext"].asString(), 300).size(), n + 16);

    // Eight spare bytes follow the n that crypto_open is told about, so a write past the plaintext
    // shows up as a changed 0x77.
    Bytes out(n + 8, 0x77);
    ASSERT_TRUE(orvojwt::crypto_open(out.data(), n, obj, key_)) << n;
    EXPECT_TRUE(std::equal(msg.begin(), msg.end(), out.begin())) << n;
    // Exactly the plaintext is written: the rest of the buffer is kept.
    EXPECT_EQ(Bytes(out.begin() + n, out.end()), Bytes(8, 0x77)) << n;
  }
  EXPECT_EQ(Seal(Pattern(240))["ciphertext"].asString().size(), 342u);
}

// Two messages sealed under one key and one nonce would share a keystream and give away their XOR.
// Sealing equal messages twice must therefore differ in both the nonce and the ciphertext.
TEST_F(Sealed, FreshNonceEverySeal) {
  const Json::Value a = Seal(Pattern(20));
  const Json::Value b = Seal(Pattern(20));
  EXPECT_NE(a["nonce"], b["nonce"]);
  EXPECT_NE(a["ciphertext"], b["ciphertext"]);
}

TEST_F(Sealed, KeepsOtherMembersAndReplacesOwn) {
  Json::Value obj(Json::objectValue);
  obj["user"] = "alice";
  // The members that a seal writes start out with wrong types, so the call has to replace them and
  // not append to them or fail on them.
  obj["nonce"] = 5;
  obj["ciphertext"] = Json::Value(Json::arrayValue);
  obj["alg"] = "old";
  Bytes m = Pattern(10);
  ASSERT_TRUE(orvojwt::crypto_easy(obj, m.data(), m.size(), key_));
  EXPECT_EQ(obj["user"].asString(), "alice");
  EXPECT_EQ(obj["alg"].asString(), "crypto_secretbox_easy");
  EXPECT_TRUE(obj["nonce"].isString());
  Bytes out(10);
  ASSERT_TRUE(orvojwt::crypto_open(out.data(), out.size(), obj, key_));
  EXPECT_EQ(out, m);
}

// What crypto_easy refuses: the object stays exactly as it was.
TEST_F(Sealed, SealRefusals) {
  struct Case {
    const char* what;
    Json::Value obj;
    // Passed to crypto_easy as the message length, apart from the real size of the buffer.
    size_t len;
    std::string key;  // "" means the fixture's key
    const char* log;
  };
  // An object with a member already in it: a refusal that came after "alg" or "nonce" had been
  // written would show in the comparison below.
  Json::Value with_member(Json::objectValue);
  with_member["x"] = 1;
  const std::string k = key_;
  // The lengths sit right at the limits. A message of 241 bytes is one too long. A 32-byte key is
  // 43 characters; 42 characters hold only 31 whole bytes and 44 hold 33.
  const std::vector<Case> cases = {
      {"empty message", Json::Value(), 0, k, "Failed [0 == len || kMaxSealedMessage < len]"},
      {"241 bytes", Json::Value(), 241, k, "Failed [0 == len || kMaxSealedMessage < len]"},
      {"4096 bytes", with_member, 4096, k, "Failed [0 == len || kMaxSealedMessage < len]"},
      {"key 42 chars", with_member, 10, k.substr(0, 42), "Failed [crypto_secretbox_KEYBYTES != key_len]"},
      {"key 44 chars", with_member, 10, k + "A", "Failed [crypto_secretbox_KEYBYTES != key_len]"},
      {"empty key", with_member, 10, "", "Failed [crypto_secretbox_KEYBYTES != key_len]"},
      {"key 16 bytes", with_member, 10, B64(Bytes(16, 1)), "Failed [crypto_secretbox_KEYBYTES != key_len]"},
      {"array object", Json::Value(Json::arrayValue), 10, k, "Failed [!obj.isNull() && !obj.isObject()]"},
      {"string object", Json::Value("text"), 10, k, "Failed [!obj.isNull() && !obj.isObject()]"},
      {"int object", Json::Value(3), 10, k, "Failed [!obj.isNull() && !obj.isObject()]"},
  };
  for (const auto& c : cases) {
    orvo_test::ClearSyslog();
    Json::Value obj = c.obj;
    // For length 0 the buffer still has one byte, so data() is a real pointer and the refusal is
    // about the length alone.
    Bytes m = Pattern(c.len ? c.len : 1);
    // c.key goes in unchanged, so the "empty key" row really passes an empty text.
    EXPECT_FALSE(orvojwt::crypto_easy(obj, m.data(), c.len, c.key)) << c.what;
    EXPECT_EQ(obj, c.obj) << c.what;
    EXPECT_TRUE(orvo_test::SyslogContains(c.log)) << c.what;
  }
}

TEST_F(Sealed, KeyWithPaddingIsAccepted) {
  Bytes m = Pattern(5);
  Json::Value obj;
  // 43 characters plus one "=" is the padded base64 form of 32 bytes. It names the same key as the
  // bare text, so the object also opens without the padding.
  ASSERT_TRUE(orvojwt::crypto_easy(obj, m.data(), m.size(), key_ + "="));
  Bytes out(5);
  EXPECT_TRUE(orvojwt::crypto_open(out.data(), out.size(), obj, key_ + "="));
  EXPECT_TRUE(orvojwt::crypto_open(out.data(), out.size(), obj, key_));
  EXPECT_EQ(out, m);
}

// crypto_open refusals: each case changes a good sealed object; the output
// buffer must stay untouched and the expected line must be logged.
TEST_F(Sealed, OpenRefusals) {
  const Bytes msg = Pattern(40);
  const Json::Value good = Seal(msg);
  std::string other_key;
  ASSERT_TRUE(orvojwt::crypto_random(other_key, 32));
  // Flips one bit of the decoded bytes and encodes them again, so the text stays valid base64 of
  // the same length and only the authentication can fail. `at` must lie inside the decoded data.
  const auto flip = [](const std::string& text, size_t cap, size_t at) {
    Bytes b = Unb64(text, cap);
    b[at] ^= 0x01;
    return B64(b);
  };
  // A ciphertext that decodes to exactly 16 bytes (the seal of an empty
  // message, made directly with libsodium since crypto_easy refuses it).
  Bytes key_bin = Unb64(key_, 32), nonce_bin = Unb64(good["nonce"].asString(), 24);
  // A box of an empty message is the tag alone, 16 bytes, and crypto_open wants more than that.
  Bytes empty_box(16);
  crypto_secretbox_easy(empty_box.data(), nullptr, 0, nonce_bin.data(), key_bin.data());
  Bytes big_msg = Pattern(241), big_box(257);
  // Sealed with the right key and the nonce of `good`, so that 257 bytes, one more than 240 + 16,
  // is the only thing wrong with it.
  crypto_secretbox_easy(big_box.data(), big_msg.data(), big_msg.size(), nonce_bin.data(),
                        key_bin.data());

  // The expected lines quote the library's own conditions, variable names included, so renaming a
  // variable there changes these texts.
  const char* kAlg = "alg not support";
  const char* kKey = "Failed [crypto_secretbox_KEYBYTES != key_len]";
  const char* kNonce = "Failed [crypto_secretbox_NONCEBYTES != nonce_len]";
  const char* kMac = "Failed [crypto_secretbox_MACBYTES >= cipher_len]";
  const char* kOut = "Failed [out_len < plant_len]";
  const char* kOpen =
      "Failed [crypto_secretbox_open_easy(plant, cipher, cipher_len, nonce, key) < 0]";
  const char* kType = "Failed [!obj.isNull() && !obj.isObject()]";
  struct Case {
    const char* what;
    // Applied to a fresh copy of `good`; an empty lambda means that the fault is in the key or in
    // out_len.
    std::function<void(Json::Value&)> change;
    std::string key;
    // The size that crypto_open is told, not the real one: the buffer behind it always has 300
    // bytes.
    unsigned long out_len;
    const char* log;
  };
  // The rows also fix the order of the checks: with key and nonce both bad, the key is reported. A
  // null object passes the type check and fails on "alg". The NUL row is 21 characters, a NUL and
  // "x", 23 in all, which a C string comparison would take for the right name. Byte 3 of a box is
  // in the 16-byte tag and byte 30 in the encrypted text. The oversized ciphertext is logged with
  // the same condition as a missing one.
  const std::vector<Case> cases = {
      {"no alg", [](Json::Value& o) { o.removeMember("alg"); }, key_, 64, kAlg},
      {"alg case", [](Json::Value& o) { o["alg"] = "Crypto_secretbox_easy"; }, key_, 64, kAlg},
      {"alg blank", [](Json::Value& o) { o["alg"] = "crypto_secretbox_easy "; }, key_, 64, kAlg},
      {"alg prefix", [](Json::Value& o) { o["alg"] = "crypto_secretbox"; }, key_, 64, kAlg},
      {"alg with NUL", [](Json::Value& o) { o["alg"] = std::string("crypto_secretbox_easy\0x", 23); }, key_, 64, kAlg},
      {"alg not text", [](Json::Value& o) { o["alg"] = Json::Value(Json::objectValue); }, key_, 64, kAlg},
      {"null object", [](Json::Value& o) { o = Json::Value(); }, key_, 64, kAlg},
      {"array object", [](Json::Value& o) { o = Json::Value(Json::arrayValue); o.append(1); }, key_, 64, kType},
      {"string object", [](Json::Value& o) { o = "sealed"; }, key_, 64, kType},
      {"wrong key", [](Json::Value&) {}, other_key, 64, kOpen},
      {"short key", [](Json::Value&) {}, key_.substr(0, 42), 64, kKey},
      {"long key", [](Json::Value&) {}, key_ + "AAAA", 64, kKey},
      {"non-ASCII in key", [](Json::Value&) {}, key_.substr(0, 10) + "\x80" + key_.substr(11), 64, kKey},
      {"key and nonce bad", [](Json::Value& o) { o["nonce"] = "AAAA"; }, "", 64, kKey},
      {"no nonce", [](Json::Value& o) { o.removeMember("nonce"); }, key_, 64, kNonce},
      {"nonce 23 bytes", [&](Json::Value& o) { o["nonce"] = B64(Bytes(23, 1)); }, key_, 64, kNonce},
      {"nonce 25 bytes", [&](Json::Value& o) { o["nonce"] = B64(Bytes(25, 1)); }, key_, 64, kNonce},
      {"nonce not text", [](Json::Value& o) { o["nonce"] = 12345; }, key_, 64, kNonce},
      {"nonce changed", [&](Json::Value& o) { o["nonce"] = flip(o["nonce"].asString(), 24, 7); }, key_, 64, kOpen},
      {"tag changed", [&](Json::Value& o) { o["ciphertext"] = flip(o["ciphertext"].asString(), 256, 3); }, key_, 64, kOpen},
      {"text changed", [&](Json::Value& o) { o["ciphertext"] = flip(o["ciphertext"].asString(), 256, 30); }, key_, 64, kOpen},
      {"ciphertext cut", [&](Json::Value& o) { Bytes b = Unb64(o["ciphertext"].asString(), 256); b.pop_back(); o["ciphertext"] = B64(b); }, key_, 64, kOpen},
      {"no ciphertext", [](Json::Value& o) { o.removeMember("ciphertext"); }, key_, 64, kMac},
      {"ciphertext array", [](Json::Value& o) { o["ciphertext"] = Json::Value(Json::arrayValue); }, key_, 64, kMac},
      {"empty message", [&](Json::Value& o) { o["ciphertext"] = B64(empty_box); }, key_, 64, kMac},
      {"257-byte ciphertext", [&](Json::Value& o) { o["ciphertext"] = B64(big_box); }, key_, 300, kMac},
      {"buffer one short", [](Json::Value&) {}, key_, 39, kOut},
      {"buffer empty", [](Json::Value&) {}, key_, 0, kOut},
  };
  for (const auto& c : cases) {
    Json::Value obj = good;
    c.change(obj);
    orvo_test::ClearSyslog();
    Bytes out(300, 0x5a);
    EXPECT_FALSE(orvojwt::crypto_open(out.data(), c.out_len, obj, c.key)) << c.what;
    // Compares all 300 bytes, so even a partial or unauthenticated plaintext left in the buffer is
    // caught.
    EXPECT_EQ(out, Bytes(300, 0x5a)) << c.what;
    EXPECT_TRUE(orvo_test::SyslogContains(c.log)) << c.what;
    // Exactly one line means that crypto_open stops at the first failed check.
    EXPECT_EQ(orvo_test::SyslogLines().size(), 1u) << c.what;
  }
  // The one that fits exactly opens.
  Bytes out(40);
  // The counterpart of "buffer one short": 39 is refused for this 40-byte message and 40 is
  // enough.
  EXPECT_TRUE(orvojwt::crypto_open(out.data(), 40, good, key_));
  EXPECT_EQ(out, msg);
}

// libsodium's published secretbox vector, as a sealed object.
TEST_F(Sealed, PublishedVector) {
  const Json::Value v =
      ParseJson(orvo_test::ReadFile(std::string(ORVO_TEST_DATA_DIR) + "/secretbox-vectors.json"));
  const Bytes key = FromHex(v["key_hex"].asString());
  const Bytes nonce = FromHex(v["nonce_hex"].asString());
  const Bytes msg = FromHex(v["message_hex"].asString());
  const Bytes box = FromHex(v["easy_ciphertext_hex"].asString());
  // Stops here if the vectors were not loaded, since comparisons of empty values would otherwise
  // pass.
  ASSERT_EQ(key.size(), 32u);
  const Json::Value& obj = v["sealed_object_urlsafe_nopad"];
  // Ties the B64 helper to the file's unpadded URL alphabet before the helper is used to build the
  // key text.
  EXPECT_EQ(obj["nonce"].asString(), B64(nonce));
  EXPECT_EQ(obj["ciphertext"].asString(), B64(box));

  Bytes out(msg.size(), 0);
  ASSERT_TRUE(orvojwt::crypto_open(out.data(), out.size(), obj, B64(key)));
  EXPECT_EQ(out, msg);

  // A seal of the same message under the same key opens to the same bytes,
  // and its ciphertext differs from the vector's only through the nonce.
  Json::Value sealed;
  Bytes m = msg;
  ASSERT_TRUE(orvojwt::crypto_easy(sealed, m.data(), m.size(), B64(key)));
  Bytes own_box(box.size());
  const Bytes own_nonce = Unb64(sealed["nonce"].asString(), 24);
  // The new seal has a random nonce, so it cannot be compared with the published box. libsodium
  // seals the message again with that same nonce, and the two texts must be equal.
  crypto_secretbox_easy(own_box.data(), msg.data(), msg.size(), own_nonce.data(), key.data());
  EXPECT_EQ(sealed["ciphertext"].asString(), B64(own_box));
}

// PyNaCl opens what the library seals, and the library opens PyNaCl's seals.
TEST_F(Sealed, PyNaClPeer) {
  // d() puts back the padding that the library leaves out, and e() strips it again. Both result
  // lists keep the order of the request, which the index loop below needs.
  const char* script = R"PY(
import base64, json, sys
import nacl.secret
def d(s): return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))
def e(b): return base64.urlsafe_b64encode(b).rstrip(b"=").decode()
req = json.load(sys.stdin)
box = nacl.secret.SecretBox(d(req["key"]))
opened = [e(box.decrypt(d(o["ciphertext"]), d(o["nonce"]))) for o in req["sealed"]]
seals = []
for m in req["messages"]:
    em = box.encrypt(d(m))
    seals.append({"nonce": e(em.nonce), "ciphertext": e(em.ciphertext),
                  "alg": "crypto_secretbox_easy"})
json.dump({"opened": opened, "seals": seals}, sys.stdout)
)PY";
  const std::vector<size_t> sizes = {1, 7, 64, 200, 240};
  Json::Value req;
  req["key"] = key_;
  for (size_t n : sizes) {
    // The two directions use different seeds, n and n + 1, so an answer that merely echoed the
    // other list would not match.
    req["sealed"].append(Seal(Pattern(n, static_cast<unsigned char>(n))));
    req["messages"].append(B64(Pattern(n, static_cast<unsigned char>(n + 1))));
  }
  const Json::Value res = orvojwt_test::RunPython(script, req);
  // The sizes are checked first because the loop below reads both lists by index.
  ASSERT_EQ(res["opened"].size(), sizes.size());
  ASSERT_EQ(res["seals"].size(), sizes.size());
  for (Json::ArrayIndex i = 0; i < sizes.size(); ++i) {
    const size_t n = sizes[i];
    EXPECT_EQ(res["opened"][i].asString(), B64(Pattern(n, static_cast<unsigned char>(n)))) << n;
    Bytes out(n);
    // PyNaCl chose this nonce itself, so opening does not depend on how crypto_easy makes its own.
    ASSERT_TRUE(orvojwt::crypto_open(out.data(), n, res["seals"][i], key_)) << n;
    EXPECT_EQ(out, Pattern(n, static_cast<unsigned char>(n + 1))) << n;
  }
}

}  // namespace
