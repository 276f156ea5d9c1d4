// The JWT codec on its own: the object, jwt_set_alg, the token text the
// encoder writes, and the decoder's rules on hand-built tokens.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "deadline.h"
#include "test_jwt_util.h"

namespace {

using namespace jwt_test;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kHs256Header = R"({"typ":"JWT","alg":"HS256"})";

// Keys made once for the whole binary: RSA takes a moment.
const PemPair& Rsa() {
  static const PemPair pair = MakePem("RSA");
  return pair;
}
const PemPair& EcKey(const std::string& curve) {
  static const PemPair p256 = MakePem("P-256");
  static const PemPair p384 = MakePem("P-384");
  static const PemPair p521 = MakePem("P-521");
  return curve == "P-256" ? p256 : curve == "P-384" ? p384 : p521;
}

// ---- Object ----

TEST(JwtObject, NewFreeDupNullArguments) {
  EXPECT_EQ(jwt_new(nullptr), EINVAL);
  jwt_free(nullptr);
  errno = 0;
  EXPECT_EQ(jwt_dup(nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);

  jwt* j = nullptr;
  ASSERT_EQ(jwt_new(&j), 0);
  JwtPtr holder(j);
  EXPECT_EQ(jwt_get_alg(j), JWT_ALGORITHM_NONE);
  EXPECT_EQ(j->key, nullptr);
  EXPECT_EQ(j->key_len, 0);
  EXPECT_EQ(j->claims, nullptr);
}

TEST(JwtObject, DupCopiesEverythingIntoItsOwnStorage) {
  JwtPtr src = MakeJwt(JWT_ALGORITHM_HS256, kKey, R"({"sub":"alice","n":[1,2]})");
  errno = EBADF;
  JwtPtr copy(jwt_dup(src.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(jwt_get_alg(copy.get()), JWT_ALGORITHM_HS256);
  ASSERT_EQ(copy->key_len, static_cast<int>(kKey.size()));
  EXPECT_NE(copy->key, src->key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy->key), copy->key_len), kKey);
  ASSERT_NE(copy->claims, nullptr);
  EXPECT_NE(copy->claims, src->claims);
  EXPECT_EQ(*copy->claims, *src->claims);

  // The copy outlives its source and still signs the same token.
  const std::string token = Encode(src.get());
  src.reset();
  EXPECT_EQ(Encode(copy.get()), token);

  jwt* fresh = nullptr;
  ASSERT_EQ(jwt_new(&fresh), 0);
  JwtPtr fresh_holder(fresh);
  JwtPtr empty(jwt_dup(fresh));
  ASSERT_TRUE(empty);
  EXPECT_EQ(jwt_get_alg(empty.get()), JWT_ALGORITHM_NONE);
  EXPECT_EQ(empty->key, nullptr);
  EXPECT_EQ(empty->key_len, 0);
  EXPECT_EQ(empty->claims, nullptr);
}

struct SetAlgCase {
  const char* name;
  int alg;
  const char* key;  // null: no key pointer
  int len;
  int rc;
};

TEST(JwtObject, SetAlgTable) {
  const SetAlgCase cases[] = {
      {"none without key", JWT_ALGORITHM_NONE, nullptr, 0, 0},
      {"none with a key", JWT_ALGORITHM_NONE, "secret", 6, EINVAL},
      {"none with a length only", JWT_ALGORITHM_NONE, nullptr, 3, EINVAL},
      {"none with a pointer only", JWT_ALGORITHM_NONE, "secret", 0, EINVAL},
      {"HS256 with key", JWT_ALGORITHM_HS256, "secret", 6, 0},
      {"HS256 one byte", JWT_ALGORITHM_HS256, "s", 1, 0},
      {"HS256 length 0", JWT_ALGORITHM_HS256, "secret", 0, EINVAL},
      {"HS256 negative length", JWT_ALGORITHM_HS256, "secret", -1, EINVAL},
      {"HS512 null key", JWT_ALGORITHM_HS512, nullptr, 6, EINVAL},
      {"RS256 bytes are not parsed yet", JWT_ALGORITHM_RS256, "not pem", 7, 0},
      {"ES512 with key", JWT_ALGORITHM_ES512, "not pem", 7, 0},
      {"alg 10", 10, "secret", 6, EINVAL},
      {"alg -1", -1, "secret", 6, EINVAL},
      {"alg -1 without key", -1, nullptr, 0, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every call starts from an object that holds another key.
    JwtPtr j = MakeJwt(JWT_ALGORITHM_HS384, "old key", "{}");
    const int rc = jwt_set_alg(j.get(), static_cast<jwt_algorithm>(c.alg),
                               reinterpret_cast<const unsigned char*>(c.key), c.len);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(jwt_get_alg(j.get()), c.alg);
      ASSERT_EQ(j->key_len, c.len);
      if (c.len > 0) {
        EXPECT_NE(j->key, reinterpret_cast<const unsigned char*>(c.key));
        EXPECT_EQ(memcmp(j->key, c.key, c.len), 0);
      } else {
        EXPECT_EQ(j->key, nullptr);
      }
    } else {
      // The old key is gone whatever the outcome.
      EXPECT_EQ(jwt_get_alg(j.get()), JWT_ALGORITHM_NONE);
      EXPECT_EQ(j->key, nullptr);
      EXPECT_EQ(j->key_len, 0);
    }
  }
}

// ---- Encoding ----

struct HsFormat {
  jwt_algorithm alg;
  const char* name;
  size_t sig_chars;
};

TEST(JwtEncode, HmacTokensHaveTheFixedHeaderAndMatchAnIndependentMac) {
  const HsFormat cases[] = {
      {JWT_ALGORITHM_HS256, "HS256", 43},
      {JWT_ALGORITHM_HS384, "HS384", 64},
      {JWT_ALGORITHM_HS512, "HS512", 86},
  };
  // Claims whose text encodes to "-" and "_" and to every padding length.
  const char* claims[] = {R"({"a":1})", R"({"ab":"~~~???>>>"})", R"({"abc":"\u00e9"})",
                          "{}"};
  for (const auto& c : cases) {
    for (const char* cl : claims) {
      SCOPED_TRACE(std::string(c.name) + " " + cl);
      JwtPtr j = MakeJwt(c.alg, kKey, cl);
      const std::string token = Encode(j.get());
      EXPECT_EQ(token.find('='), std::string::npos);
      const auto parts = SplitDots(token);
      ASSERT_EQ(parts.size(), 3u);
      const std::string header =
          std::string(R"({"typ":"JWT","alg":")") + c.name + "\"}";
      EXPECT_EQ(parts[0], B64Url(header));
      EXPECT_EQ(parts[0].size(), 36u);
      EXPECT_EQ(FromB64Url(parts[1]), JsonText(ParseJson(cl)));
      EXPECT_EQ(parts[2].size(), c.sig_chars);
      EXPECT_EQ(parts[2], HmacB64(c.name, kKey, parts[0] + "." + parts[1]));

      JwtPtr back;
      ASSERT_EQ(Decode(token, kKey, &back), 0);
      EXPECT_EQ(jwt_get_alg(back.get()), c.alg);
      EXPECT_EQ(*back->claims, ParseJson(cl));
    }
  }
  const std::string url = Encode(MakeJwt(JWT_ALGORITHM_HS256, kKey,
                                         R"({"ab":"~~~???>>>"})").get());
  EXPECT_NE(SplitDots(url)[1].find_first_of("-_"), std::string::npos);
}

TEST(JwtEncode, NoneTokenEndsWithADot) {
  JwtPtr j = MakeJwt(JWT_ALGORITHM_NONE, "", R"({"a":1})");
  const std::string token = Encode(j.get());
  EXPECT_EQ(token, B64Url(R"({"alg":"none"})") + "." + B64Url(R"({"a":1})") + ".");
  EXPECT_EQ(SplitDots(token)[0].size(), 19u);
}

TEST(JwtEncode, LongClaimsRoundTrip) {
  Json::Value claims;
  claims["blob"] = std::string(20000, 'x') + "\xc3\xa9?>";
  JwtPtr j = MakeJwt(JWT_ALGORITHM_HS512, kKey, JsonText(claims));
  const std::string token = Encode(j.get());
  JwtPtr back;
  ASSERT_EQ(Decode(token, kKey, &back), 0);
  EXPECT_EQ(*back->claims, claims);
}

TEST(JwtEncode, PemFamiliesRoundTrip) {
  struct Case {
    jwt_algorithm alg;
    const char* kind;
  } cases[] = {
      {JWT_ALGORITHM_RS256, "RSA"},   {JWT_ALGORITHM_RS384, "RSA"},
      {JWT_ALGORITHM_RS512, "RSA"},   {JWT_ALGORITHM_ES256, "P-256"},
      {JWT_ALGORITHM_ES384, "P-384"}, {JWT_ALGORITHM_ES512, "P-521"},
      // The curve is not tied to the algorithm.
      {JWT_ALGORITHM_ES256, "P-384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.alg) + " " + c.kind);
    const PemPair& pair = std::string(c.kind) == "RSA" ? Rsa() : EcKey(c.kind);
    JwtPtr j = MakeJwt(c.alg, pair.priv, R"({"sub":"bob"})");
    const std::string token = Encode(j.get());
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token.find('='), std::string::npos);
    JwtPtr back;
    ASSERT_EQ(Decode(token, pair.pub, &back), 0);
    EXPECT_EQ(jwt_get_alg(back.get()), c.alg);
    EXPECT_EQ((*back->claims)["sub"].asString(), "bob");

    // Altered claims, a truncated or altered signature, and the private key
    // (no public key text) as the checking key are all refused.
    auto parts = SplitDots(token);
    EXPECT_EQ(Decode(parts[0] + "." + B64Url(R"({"sub":"eve"})") + "." + parts[2],
                     pair.pub),
              EINVAL);
    EXPECT_EQ(Decode(token.substr(0, token.size() - 4), pair.pub), EINVAL);
    std::string flipped = token;
    flipped[parts[0].size() + parts[1].size() + 10] ^= 1;
    EXPECT_EQ(Decode(flipped, pair.pub), EINVAL);
    EXPECT_EQ(Decode(parts[0] + "." + parts[1] + ".", pair.pub), EINVAL);
    EXPECT_EQ(Decode(token, pair.priv), EINVAL);
  }
}

// Other texts of the same RS or ES signature bytes: each decodes to the
// signature that verifies, so only its text is wrong, and each is refused.
// One signature has one text, so a deny-list or replay cache keyed on the
// token text cannot be passed by re-encoding it.
std::string StandardAlphabet(std::string text) {
  for (char& ch : text) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  return text;
}

std::string Padded(const std::string& text) {
  return text + std::string((4 - text.size() % 4) % 4, '=');
}

// The last character with other bits set below its significant ones (for a
// text whose length leaves 2 or 3 over a multiple of 4).
std::string OtherTrailingBits(std::string text) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const int spare = text.size() % 4 == 2 ? 0x0f : 0x03;
  const int v = static_cast<int>(strchr(kAlphabet, text.back()) - kAlphabet);
  text.back() = kAlphabet[v ^ spare];
  return text;
}

TEST(JwtDecode, SignatureTextMustBeTheCanonicalBase64Url) {
  struct Family {
    jwt_algorithm alg;
    const char* kind;
  } families[] = {
      {JWT_ALGORITHM_RS256, "RSA"},   {JWT_ALGORITHM_RS512, "RSA"},
      {JWT_ALGORITHM_ES256, "P-256"}, {JWT_ALGORITHM_ES384, "P-384"},
      {JWT_ALGORITHM_ES512, "P-521"},
  };
  for (const auto& f : families) {
    const PemPair& pair = std::string(f.kind) == "RSA" ? Rsa() : EcKey(f.kind);
    // A signature whose text has bits to spare in its last character and
    // holds "-" or "_" and an "A" inside (the base64 filter reads "=" there
    // as the value of "A"). ECDSA signatures vary: sign until one fits;
    // RS claims vary instead.
    std::string token;
    for (int tries = 0; tries < 200; ++tries) {
      token = Encode(MakeJwt(f.alg, pair.priv,
                             R"({"sub":"bob","n":)" + std::to_string(tries) + "}")
                         .get());
      const std::string sig = SplitDots(token)[2];
      if (sig.size() % 4 >= 2 && sig.find_first_of("-_") != std::string::npos &&
          sig.find('A', 4) < sig.size() - 4) {
        break;
      }
    }
    const auto parts = SplitDots(token);
    const std::string input = parts[0] + "." + parts[1] + ".";
    const std::string sig = parts[2];
    ASSERT_GE(sig.size() % 4, 2u);
    ASSERT_NE(sig.find_first_of("-_"), std::string::npos);
    ASSERT_EQ(Decode(token, pair.pub), 0) << f.kind;

    std::string eq_inside = sig;
    ASSERT_LT(sig.find('A', 4), sig.size() - 4);
    eq_inside[sig.find('A', 4)] = '=';
    const struct {
      const char* name;
      std::string text;
    } variants[] = {
        {"padding", Padded(sig)},
        {"one more =", sig + "="},
        {"standard alphabet with padding", Padded(StandardAlphabet(sig))},
        {"standard alphabet", StandardAlphabet(sig)},
        {"other trailing bits", OtherTrailingBits(sig)},
        {"= inside", eq_inside},
        {"leading blank", " " + sig},
        {"four leading blanks", "    " + sig},
        {"leading blanks and a tab", "   \t" + sig},
        {"trailing blank", sig + " "},
        {"line break inside", sig.substr(0, 64) + "\n" + sig.substr(64)},
    };
    for (const auto& v : variants) {
      SCOPED_TRACE(std::string(f.kind) + " " + std::to_string(f.alg) + ": " + v.name);
      ASSERT_NE(v.text, sig);
      EXPECT_EQ(Decode(input + v.text, pair.pub), EINVAL);
    }
  }
}

TEST(JwtEncode, KeysThatDoNotFitTheAlgorithmAreRefused) {
  struct Case {
    const char* name;
    jwt_algorithm alg;
    std::string key;
  } cases[] = {
      {"RS256 with an EC key", JWT_ALGORITHM_RS256, EcKey("P-256").priv},
      {"ES256 with an RSA key", JWT_ALGORITHM_ES256, Rsa().priv},
      {"RS256 with a public key", JWT_ALGORITHM_RS256, Rsa().pub},
      {"RS256 with a secret", JWT_ALGORITHM_RS256, kKey},
      {"ES384 with truncated PEM", JWT_ALGORITHM_ES384,
       EcKey("P-384").priv.substr(0, 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JwtPtr j = MakeJwt(c.alg, c.key, "{}");
    errno = 0;
    CStr text(jwt_encode_str(j.get()));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(JwtEncode, EncodeFpWritesTheTokenOrStopsAfterTheSigningInput) {
  JwtPtr hs = MakeJwt(JWT_ALGORITHM_HS256, kKey, R"({"a":"b"})");
  FILE* fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(jwt_encode_fp(hs.get(), fp), 0);
  auto contents = [](FILE* f) {
    fflush(f);
    rewind(f);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    return s;
  };
  EXPECT_EQ(contents(fp), Encode(hs.get()));
  fclose(fp);

  // Signing fails after the first two parts are written.
  JwtPtr rs = MakeJwt(JWT_ALGORITHM_RS256, "not a pem key", R"({"a":"b"})");
  fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(jwt_encode_fp(rs.get(), fp), EINVAL);
  EXPECT_EQ(contents(fp),
            B64Url(R"({"typ":"JWT","alg":"RS256"})") + "." + B64Url(R"({"a":"b"})") + ".");
  fclose(fp);
}

TEST(JwtEncode, DumpIsPlainHeaderDotClaims) {
  JwtPtr hs = MakeJwt(JWT_ALGORITHM_HS256, kKey, R"({"a":1,"b":"c"})");
  const std::string want = kHs256Header + "." + R"({"a":1,"b":"c"})";
  CStr text(jwt_dump_str(hs.get()));
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text.get()), want);

  FILE* fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(jwt_dump_fp(hs.get(), fp), 0);
  rewind(fp);
  char buf[256] = {};
  EXPECT_EQ(fread(buf, 1, sizeof(buf) - 1, fp), want.size());
  EXPECT_EQ(std::string(buf), want);
  fclose(fp);

  JwtPtr none = MakeJwt(JWT_ALGORITHM_NONE, "", "[1]");
  CStr none_text(jwt_dump_str(none.get()));
  ASSERT_TRUE(none_text);
  EXPECT_EQ(std::string(none_text.get()), R"({"alg":"none"}.[1])");
}

TEST(JwtEncode, ObjectWithoutClaimsIsAnError) {
  jwt* j = nullptr;
  ASSERT_EQ(jwt_new(&j), 0);
  JwtPtr holder(j);
  ASSERT_EQ(jwt_set_alg(j, JWT_ALGORITHM_HS256, U(kKey), kKey.size()), 0);
  errno = 0;
  EXPECT_EQ(CStr(jwt_encode_str(j)), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(CStr(jwt_dump_str(j)), nullptr);
  EXPECT_EQ(errno, EINVAL);
  FILE* fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(jwt_encode_fp(j, fp), EINVAL);
  EXPECT_EQ(jwt_dump_fp(j, fp), EINVAL);
  fclose(fp);
}

// Claims that have no JSON text the decoder would take back (a non-finite
// number, nesting past the reader's limit) are never encoded or dumped:
// every encoder refuses them with EINVAL, and nothing reaches the stream.
TEST(JwtEncode, ClaimsWithoutAJsonTextAreRefused) {
  Json::Value deep(Json::arrayValue);
  for (int i = 0; i < 300; ++i) {
    Json::Value outer(Json::arrayValue);
    outer.append(deep);
    deep.swap(outer);
  }
  const struct {
    const char* name;
    Json::Value member;
  } kCases[] = {
      {"infinity", Json::Value(1e308 * 10)},
      {"minus infinity", Json::Value(-1e308 * 10)},
      {"nesting 301", deep},
  };
  for (const auto& c : kCases) {
    for (jwt_algorithm alg : {JWT_ALGORITHM_HS256, JWT_ALGORITHM_NONE}) {
      JwtPtr j = MakeJwt(alg, kKey, R"({"a":"b"})");
      (*j->claims)["x"] = c.member;
      errno = 0;
      EXPECT_EQ(CStr(jwt_encode_str(j.get())), nullptr) << c.name;
      EXPECT_EQ(errno, EINVAL) << c.name;
      errno = 0;
      EXPECT_EQ(CStr(jwt_dump_str(j.get())), nullptr) << c.name;
      EXPECT_EQ(errno, EINVAL) << c.name;
      FILE* fp = tmpfile();
      ASSERT_NE(fp, nullptr);
      EXPECT_EQ(jwt_encode_fp(j.get(), fp), EINVAL) << c.name;
      EXPECT_EQ(jwt_dump_fp(j.get(), fp), EINVAL) << c.name;
      EXPECT_EQ(ftell(fp), 0L) << c.name;
      fclose(fp);
    }
  }
}

// A stream that takes no bytes: the write or the flush fails, and both
// stream functions say so instead of reporting success.
TEST(JwtEncode, UnwritableStreamGivesEio) {
  JwtPtr hs = MakeJwt(JWT_ALGORITHM_HS256, kKey, R"({"a":"b"})");
  JwtPtr none = MakeJwt(JWT_ALGORITHM_NONE, "", R"({"a":"b"})");
  for (const char* mode : {"w", "r"}) {  // /dev/full fails at the flush,
    FILE* fp = fopen("/dev/full", mode);  // a read-only stream at the write
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(jwt_encode_fp(hs.get(), fp), EIO) << mode;
    EXPECT_EQ(jwt_encode_fp(none.get(), fp), EIO) << mode;
    EXPECT_EQ(jwt_dump_fp(hs.get(), fp), EIO) << mode;
    fclose(fp);
  }
}

// ---- Decoding ----

TEST(JwtDecode, SegmentJson) {
  struct Case {
    std::string segment;
    const char* want;  // compact JSON, or null for a null value
  } cases[] = {
      {"", nullptr},
      {B64Url(R"({"a":1})"), R"({"a":1})"},       // 7 bytes: 2 "=" dropped
      {B64Url(R"({"ab":1})"), R"({"ab":1})"},     // 8 bytes: 1 "=" dropped
      {B64Url(R"({"abc":1})"), R"({"abc":1})"},   // 9 bytes: none
      {B64Url(R"(["?>?~"])"), R"(["?>?~"])"},     // "-" and "_" in the text
      {B64Url("[1,2,3]"), "[1,2,3]"},
      {B64Url("42"), "42"},
      {B64Url(std::string("{}\0trailing", 11)), "{}"},  // up to the first NUL
      {B64Url("not json"), nullptr},
      {B64Url(R"({"a":1} x)"), nullptr},
      {B64Url(std::string(5000, '[') + std::string(5000, ']')), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment.substr(0, 40));
    const Json::Value v = jwt_b64_decode_json(c.segment.c_str());
    if (c.want == nullptr) {
      EXPECT_TRUE(v.isNull());
    } else {
      EXPECT_EQ(v, ParseJson(c.want));
    }
  }
  // "+" and "/" of standard base64 stand for "-" and "_".
  const std::string url = B64Url(R"(["?>?~"])");
  std::string std64 = url;
  for (char& ch : std64) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  ASSERT_NE(url, std64);
  EXPECT_EQ(jwt_b64_decode_json(std64.c_str()), ParseJson(R"(["?>?~"])"));
}

struct DecodeCase {
  const char* name;
  std::string token;
  std::string key;  // "" = decoded without a key
  int rc;
  jwt_algorithm alg;  // on success
};

std::string Deep(int depth) {
  return R"({"typ":"JWT","alg":"HS256","x":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

TEST(JwtDecode, RulesTable) {
  const std::string claims = R"({"sub":"alice"})";
  const std::string good = HsToken("HS256", kKey, kHs256Header, claims);
  const auto gp = SplitDots(good);
  auto flip_case = [](std::string s) {
    for (char& c : s) {
      if (isalpha(static_cast<unsigned char>(c))) {
        c ^= 0x20;
        break;
      }
    }
    return s;
  };
  auto hs = [&](const std::string& header, const std::string& cl = R"({"sub":"alice"})",
                const std::string& alg = "HS256") {
    return HsToken(alg, kKey, header, cl);
  };
  const std::string none_signing = B64Url(R"({"alg":"none"})") + "." + B64Url(claims);

  const DecodeCase cases[] = {
      {"good HS256", good, kKey, 0, JWT_ALGORITHM_HS256},
      {"good HS256, no key: unchecked", good, "", 0, JWT_ALGORITHM_NONE},
      {"bad signature, no key: unchecked", gp[0] + "." + gp[1] + ".xyz", "", 0,
       JWT_ALGORITHM_NONE},
      {"wrong key", good, "another key", EINVAL, JWT_ALGORITHM_NONE},
      {"lower-case alg and typ", hs(R"({"typ":"jwt","alg":"hs256"})"), kKey, 0,
       JWT_ALGORITHM_HS256},
      {"extra header members ignored", hs(R"({"kid":"1","alg":"HS256","typ":"JWT"})"),
       kKey, 0, JWT_ALGORITHM_HS256},
      {"HS384 under the same key",
       HsToken("HS384", kKey, R"({"typ":"JWT","alg":"HS384"})", claims), kKey, 0,
       JWT_ALGORITHM_HS384},
      {"HS512 under the same key",
       HsToken("HS512", kKey, R"({"typ":"JWT","alg":"HS512"})", claims), kKey, 0,
       JWT_ALGORITHM_HS512},
      {"header says HS384, MAC is HS256",
       HsToken("HS256", kKey, R"({"typ":"JWT","alg":"HS384"})", claims), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      // Signature text must match exactly.
      {"trailing =", good + "=", kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"trailing .", good + ".", kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"letter case", gp[0] + "." + gp[1] + "." + flip_case(gp[2]), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      {"truncated", good.substr(0, good.size() - 1), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"empty signature", gp[0] + "." + gp[1] + ".", kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"altered claims", gp[0] + "." + B64Url(R"({"sub":"mallory"})") + "." + gp[2],
       kKey, EINVAL, JWT_ALGORITHM_NONE},
      // Shape of the text.
      {"no dot", "abc", kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"no dot, no key", gp[0], "", EINVAL, JWT_ALGORITHM_NONE},
      {"one dot", gp[0] + "." + gp[1], kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"one dot, no key", gp[0] + "." + gp[1], "", EINVAL, JWT_ALGORITHM_NONE},
      {"empty text", "", "", EINVAL, JWT_ALGORITHM_NONE},
      {"two dots only", "..", "", EINVAL, JWT_ALGORITHM_NONE},
      // Header.
      {"no typ", hs(R"({"alg":"HS256"})"), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"no typ, no key", hs(R"({"alg":"HS256"})"), "", EINVAL, JWT_ALGORITHM_NONE},
      {"typ JWS", hs(R"({"typ":"JWS","alg":"HS256"})"), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"typ a number", hs(R"({"typ":1,"alg":"HS256"})"), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"typ an object", hs(R"({"typ":{"a":1},"alg":"HS256"})"), "", EINVAL,
       JWT_ALGORITHM_NONE},
      {"alg a number", hs(R"({"typ":"JWT","alg":256})"), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"alg an array", hs(R"({"typ":"JWT","alg":["HS256"]})"), "", EINVAL,
       JWT_ALGORITHM_NONE},
      {"alg missing", hs(R"({"typ":"JWT"})"), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"alg unknown", hs(R"({"typ":"JWT","alg":"HS1024"})"), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      {"alg empty", hs(R"({"typ":"JWT","alg":""})"), "", EINVAL, JWT_ALGORITHM_NONE},
      {"alg prefix of a name", hs(R"({"typ":"JWT","alg":"HS25"})"), "", EINVAL,
       JWT_ALGORITHM_NONE},
      {"header an array", hs(R"([{"typ":"JWT","alg":"HS256"}])"), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      {"header an array, no key", hs(R"(["alg","HS256"])"), "", EINVAL,
       JWT_ALGORITHM_NONE},
      {"header a number", hs("42"), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"header a string", hs(R"("HS256")"), "", EINVAL, JWT_ALGORITHM_NONE},
      {"header null", hs("null"), "", EINVAL, JWT_ALGORITHM_NONE},
      {"header deeply nested", hs(Deep(3000)), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"header not JSON", hs(R"({"typ":"JWT","alg":"HS256")"), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      {"header empty", "." + gp[1] + "." + gp[2], kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"header not base64url", "!!!!." + gp[1] + "." + gp[2], "", EINVAL,
       JWT_ALGORITHM_NONE},
      // none.
      {"none, no key", none_signing + ".", "", 0, JWT_ALGORITHM_NONE},
      {"none, no key, part 3 ignored", none_signing + ".anything.at.all", "", 0,
       JWT_ALGORITHM_NONE},
      {"none in mixed case", B64Url(R"({"alg":"NoNe"})") + "." + B64Url(claims) + ".", "",
       0, JWT_ALGORITHM_NONE},
      {"none with a key", none_signing + ".", kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"none with a key and a MAC",
       none_signing + "." + HmacB64("HS256", kKey, none_signing), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      // Claims must be a JSON object.
      {"claims an array", hs(kHs256Header, "[1,2]"), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"claims a string", hs(kHs256Header, R"("alice")"), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      {"claims empty", hs(kHs256Header, ""), kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"claims not JSON", hs(kHs256Header, "{sub:alice}"), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      {"claims deeply nested",
       hs(kHs256Header, "{\"a\":" + std::string(3000, '[') + std::string(3000, ']') + "}"),
       kKey, EINVAL, JWT_ALGORITHM_NONE},
      {"claims an array, no key", hs(kHs256Header, "[]"), "", EINVAL, JWT_ALGORITHM_NONE},
      {"claims empty object", hs(kHs256Header, "{}"), kKey, 0, JWT_ALGORITHM_HS256},
      // An RS token is not checked with an HMAC secret, nor the other way.
      {"RS256 header with a secret",
       HsToken("HS256", kKey, R"({"typ":"JWT","alg":"RS256"})", claims), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
      {"ES256 header with a secret",
       HsToken("HS256", kKey, R"({"typ":"JWT","alg":"ES256"})", claims), kKey, EINVAL,
       JWT_ALGORITHM_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JwtPtr out;
    ASSERT_EQ(Decode(c.token, c.key, &out), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(jwt_get_alg(out.get()), c.alg);
    ASSERT_NE(out->claims, nullptr);
    EXPECT_TRUE(out->claims->isObject());
    // The key copy stays with the object when one was given.
    if (c.key.empty()) {
      EXPECT_EQ(out->key, nullptr);
      EXPECT_EQ(out->key_len, 0);
    } else {
      ASSERT_EQ(out->key_len, static_cast<int>(c.key.size()));
      EXPECT_EQ(memcmp(out->key, c.key.data(), c.key.size()), 0);
    }
  }
}

TEST(JwtDecode, KeyArguments) {
  const std::string good = HsToken("HS256", kKey, kHs256Header, R"({"a":1})");
  jwt* j = reinterpret_cast<jwt*>(0x1);
  // A key pointer with length 0 counts as no key.
  ASSERT_EQ(jwt_decode(&j, good.c_str(), U(kKey), 0), 0);
  EXPECT_EQ(jwt_get_alg(j), JWT_ALGORITHM_NONE);
  jwt_free(j);

  j = reinterpret_cast<jwt*>(0x1);
  EXPECT_EQ(jwt_decode(&j, good.c_str(), U(kKey), -1), EINVAL);
  EXPECT_EQ(j, nullptr);
  EXPECT_EQ(jwt_decode(nullptr, good.c_str(), U(kKey), kKey.size()), EINVAL);

  // The object's key is its own copy.
  std::string key = kKey;
  ASSERT_EQ(jwt_decode(&j, good.c_str(), U(key), key.size()), 0);
  JwtPtr holder(j);
  key.assign(key.size(), 'z');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(j->key), j->key_len), kKey);
}

// A PEM text handed over as the HMAC secret of an HS token is refused, so a
// published public key cannot be used to forge tokens. Any other secret,
// PEM-like bytes only partly, still works.
TEST(JwtDecode, HmacTokenWithPemKeyIsRefused) {
  const std::string claims = R"({"sub":"root"})";
  struct Case {
    const char* name;
    std::string key;
    int rc;
  } cases[] = {
      {"RSA public key", Rsa().pub, EINVAL},
      {"EC public key", EcKey("P-256").pub, EINVAL},
      {"PEM after a comment line", "comment\n" + Rsa().pub, EINVAL},
      {"private key", Rsa().priv, EINVAL},
      {"dashes but no BEGIN", "-----END-----", 0},
      {"ordinary secret", kKey, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* alg : {"HS256", "HS384", "HS512"}) {
      const std::string header = std::string(R"({"typ":"JWT","alg":")") + alg + "\"}";
      EXPECT_EQ(Decode(HsToken(alg, c.key, header, claims), c.key), c.rc) << alg;
    }
  }
}

// An encrypted private key is refused at once: no pass phrase prompt on the
// controlling terminal, no wait for input.
TEST(JwtPem, EncryptedKeyIsRefusedWithoutPrompting) {
  const std::string encrypted = EncryptedPem(Rsa(), "pass phrase");
  ASSERT_NE(encrypted.find("ENCRYPTED"), std::string::npos);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's controlling terminal is the pty; stdin is closed.
    close(0);
    alarm(20);
    jwt* j = nullptr;
    jwt_new(&j);
    jwt_set_alg(j, JWT_ALGORITHM_RS256,
                reinterpret_cast<const unsigned char*>(encrypted.data()),
                static_cast<int>(encrypted.size()));
    j->claims = new Json::Value(Json::objectValue);
    errno = 0;
    char* text = jwt_encode_str(j);
    const int err = errno;
    jwt_free(j);
    _exit(text == nullptr && err == EINVAL ? 0 : 1);
  }
  // What the terminal shows until the child hangs up (it ends), then the
  // child's status; a child still there at the deadline is killed.
  const orvo_test::Deadline deadline(std::chrono::seconds(10));
  std::string seen;
  for (pollfd p = {master, POLLIN, 0}; poll(&p, 1, deadline.RemainingMs()) > 0;) {
    char buf[256];
    const ssize_t n = read(master, buf, sizeof(buf));
    if (n <= 0) break;
    seen.append(buf, n);
  }
  int status = 0;
  const bool exited = orvo_test::WaitChild(pid, &status, deadline);
  close(master);
  EXPECT_TRUE(exited) << "still waiting; terminal shows: " << seen;
  EXPECT_EQ(seen.find("phrase"), std::string::npos) << seen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
