// The JWT codec against independent peers: PyJWT and python3-cryptography
// check the codec's tokens and sign tokens that the codec checks, and the
// published JWS examples (RFC 7515, RFC 7520) are decoded.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "hex.h"
#include "test_jwt_util.h"

namespace {

using namespace jwt_test;
using orvo_test::FromHex;
using orvo_test::ToHex;

// A Python script text and two tests that check the codec from outside. The first test has the
// codec sign one token for each key row, hands all tokens, keys and claims to the script as one
// JSON document, and compares the script's single JSON answer with what it expects. Requests and
// answers are matched only by array position, so both sides must keep the order in which rows were
// appended. The second test needs no Python: it reads stored vectors and decodes them.
const char kPeer[] = R"PY(
import base64, hashlib, hmac, json, sys
import jwt
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature, encode_dss_signature)

inp = json.load(sys.stdin)
HALF = {"ES256": 32, "ES384": 48, "ES512": 66}
HASH = {"256": hashes.SHA256, "384": hashes.SHA384, "512": hashes.SHA512}

def b64d(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))

def b64e(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()

def key_of(c):
    return bytes.fromhex(c["secret_hex"]) if "secret_hex" in c else c["pem"].encode()

out = {"verified": [], "rs_exact": [], "tokens": [], "confusion": []}
for c in inp["verify"]:
    alg, tok = c["alg"], c["token"]
    h, p, s = tok.split(".")
    if alg.startswith("ES"):
        # The codec's ECDSA signatures are DER; PyJWT takes raw r||s.
        r, s_ = decode_dss_signature(b64d(s))
        n = HALF[alg]
        tok = h + "." + p + "." + b64e(r.to_bytes(n, "big") + s_.to_bytes(n, "big"))
    try:
        out["verified"].append(jwt.decode(tok, key_of(c), algorithms=[alg]))
    except Exception as e:
        out["verified"].append({"error": repr(e)})
    if alg.startswith("RS"):
        # PKCS#1 v1.5 is deterministic: the signature must be byte-exact.
        priv = serialization.load_pem_private_key(c["priv"].encode(), None)
        want = priv.sign((h + "." + p).encode(), padding.PKCS1v15(), HASH[alg[2:]]())
        out["rs_exact"].append(b64e(want) == s)

for c in inp["sign"]:
    alg = c["alg"]
    tok = jwt.encode(inp["claims"], key_of(c), algorithm=alg, headers={"typ": "JWT"})
    entry = {"token": tok}
    if alg.startswith("ES"):
        h, p, s = tok.split(".")
        raw = b64d(s)
        n = len(raw) // 2
        der = encode_dss_signature(int.from_bytes(raw[:n], "big"),
                                   int.from_bytes(raw[n:], "big"))
        entry["der_token"] = h + "." + p + "." + b64e(der)
    out["tokens"].append(entry)

# HS tokens MACed with a key text directly (PyJWT refuses PEM text as an
# HMAC key, so Python's hmac module builds them).
for c in inp["confusion"]:
    alg = c["alg"]
    header = b64e(json.dumps({"typ": "JWT", "alg": alg}, separators=(",", ":")).encode())
    body = b64e(json.dumps(inp["claims"], separators=(",", ":")).encode())
    mac = hmac.new(key_of(c), (header + "." + body).encode(),
                   getattr(hashlib, "sha" + alg[2:])).digest()
    out["confusion"].append(header + "." + body + "." + b64e(mac))
print(json.dumps(out))
)PY";

Json::Value Vectors() {
  std::ifstream in(std::string(ORVO_TEST_DATA_DIR) + "/jose-vectors.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseJson(ss.str());
}

// One row of the key table. `alg` drives the codec and `name` drives the script, which derives the
// hash from its digits and the ECDSA half length from the whole name, so the two must name the
// same algorithm.
struct AlgKey {
  jwt_algorithm alg;
  const char* name;
  std::string priv;  // signing key (the secret for HS)
  std::string pub;   // checking key (the secret for HS)
};

// Signs with the codec, runs the script once, then walks the answers. Each row is checked in both
// directions, and the token is then refused under a wrong key.
TEST(JwtInterop, PyJwtBothWays) {
  const Json::Value vectors = Vectors();
  const PemPair rsa = MakePem("RSA");
  const PemPair p256 = MakePem("P-256");
  const PemPair p384 = MakePem("P-384");
  // ES512 pairs with the 521-bit curve: 521 bits need 66 bytes, which is why the script's half
  // length is 66 and not 64.
  const PemPair p521 = MakePem("P-521");
  const Json::Value& rfc_rsa = vectors["rfc7520_4_1_rs256"];
  const Json::Value& rfc_ec = vectors["rfc7520_4_3_es512"];
  // Exactly 32 bytes, the size of a SHA-256 digest. The HS384 row uses it too, although its digest
  // has 48 bytes.
  const std::string secret = "a secret of 32 bytes, no more..!";
  const std::string secret2 =
      FromHex<std::string>(vectors["rfc7520_4_4_hs256"]["key_hex"].asString());

  const AlgKey keys[] = {
      {JWT_ALGORITHM_HS256, "HS256", secret, secret},
      {JWT_ALGORITHM_HS384, "HS384", secret, secret},
      {JWT_ALGORITHM_HS512, "HS512", secret2, secret2},
      {JWT_ALGORITHM_RS256, "RS256", rsa.priv, rsa.pub},
      {JWT_ALGORITHM_RS384, "RS384", rsa.priv, rsa.pub},
      {JWT_ALGORITHM_RS512, "RS512", rsa.priv, rsa.pub},
      {JWT_ALGORITHM_RS256, "RS256", rfc_rsa["private_key_pem"].asString(),
       rfc_rsa["public_key_pem"].asString()},
      {JWT_ALGORITHM_ES256, "ES256", p256.priv, p256.pub},
      {JWT_ALGORITHM_ES384, "ES384", p384.priv, p384.pub},
      {JWT_ALGORITHM_ES512, "ES512", p521.priv, p521.pub},
      {JWT_ALGORITHM_ES512, "ES512", rfc_ec["private_key_pem"].asString(),
       rfc_ec["public_key_pem"].asString()},
  };
  Json::Value claims;
  claims["sub"] = "alice";
  claims["role"] = "admin";
  claims["n"] = 42;
  claims["text"] = "caf\xc3\xa9 ?>~";

  Json::Value input;
  input["claims"] = claims;
  input["verify"] = Json::arrayValue;
  input["sign"] = Json::arrayValue;
  input["confusion"] = Json::arrayValue;
  for (const auto& k : keys) {
    // The family tests here and below compare enum values, so they depend on HS coming before RS
    // and RS before ES.
    const bool hs = k.alg <= JWT_ALGORITHM_HS512;
    JwtPtr j = MakeJwt(k.alg, k.priv, JsonText(claims));
    Json::Value v;
    v["alg"] = k.name;
    v["token"] = Encode(j.get());
    if (hs) {
      // Hex carries arbitrary secret bytes through JSON, whose strings must be valid text. The
      // script tells a secret from a PEM key by the presence of this member.
      v["secret_hex"] = ToHex(k.pub);
    } else {
      v["pem"] = k.pub;
      // Used by the script for RS rows only, to sign the same header and claims again and compare
      // signatures.
      v["priv"] = k.priv;
    }
    input["verify"].append(v);
    Json::Value s;
    s["alg"] = k.name;
    if (hs) {
      s["secret_hex"] = ToHex(k.priv);
    } else {
      s["pem"] = k.priv;
    }
    input["sign"].append(s);
  }
  // Algorithm confusion: public keys as HMAC secrets; a plain secret built
  // the same way shows that the tokens are otherwise sound.
  struct Confusion {
    const char* alg;
    std::string key;
    // Expected result when the MAC key itself is passed as the checking key. The MAC is therefore
    // correct in every row, and a MAC mismatch cannot explain an EINVAL.
    int rc;
  } confusion[] = {
      {"HS256", rsa.pub, EINVAL}, {"HS384", rsa.pub, EINVAL},
      {"HS512", p256.pub, EINVAL}, {"HS256", rfc_rsa["public_key_pem"].asString(), EINVAL},
      {"HS256", secret, 0},        {"HS512", secret, 0},
  };
  for (const auto& c : confusion) {
    Json::Value v;
    v["alg"] = c.alg;
    v["secret_hex"] = ToHex(c.key);
    input["confusion"].append(v);
  }

  const Json::Value out = RunPython(kPeer, input);
  // Stops the test before the answers are indexed by member name.
  ASSERT_TRUE(out.isObject());

  // rs_exact has entries for RS rows only, so it needs its own counter: key rows 3 to 6 map to its
  // entries 0 to 3.
  size_t rs_index = 0;
  for (Json::ArrayIndex i = 0; i < input["verify"].size(); ++i) {
    const AlgKey& k = keys[i];
    SCOPED_TRACE(std::string(k.name) + " #" + std::to_string(i));
    // PyJWT accepts the codec's token.
    EXPECT_EQ(out["verified"][i], claims) << out["verified"][i].toStyledString();
    if (k.alg >= JWT_ALGORITHM_RS256 && k.alg <= JWT_ALGORITHM_RS512) {
      EXPECT_TRUE(out["rs_exact"][static_cast<Json::ArrayIndex>(rs_index++)].asBool());
    }
    // The codec accepts PyJWT's token (ES after conversion to DER).
    const Json::Value& theirs = out["tokens"][i];
    const bool es = k.alg >= JWT_ALGORITHM_ES256;
    // The script adds der_token for ES rows only. For ES256 it splits the 64 raw bytes into two
    // 32-byte integers and encodes them as DER.
    const std::string token = theirs[es ? "der_token" : "token"].asString();
    JwtPtr back;
    // Must be fatal, because `back` is dereferenced next.
    ASSERT_EQ(Decode(token, k.pub, &back), 0) << token;
    EXPECT_EQ(jwt_get_alg(back.get()), k.alg);
    EXPECT_EQ(*back->claims, claims);
    if (es) {
      // PyJWT's own raw r||s form is not the codec's signature form.
      EXPECT_EQ(Decode(theirs["token"].asString(), k.pub), EINVAL);
    }
    // Another key does not check it: another secret, or a public key of the
    // other family.
    const std::string other = k.alg <= JWT_ALGORITHM_HS512
                                  ? (k.pub == secret ? secret2 : secret)
                                  : (es ? rsa.pub : p256.pub);
    EXPECT_EQ(Decode(token, other), EINVAL);
  }

  for (Json::ArrayIndex i = 0; i < input["confusion"].size(); ++i) {
    SCOPED_TRACE(std::string("confusion ") + confusion[i].alg + " #" + std::to_string(i));
    EXPECT_EQ(Decode(out["confusion"][i].asString(), confusion[i].key), confusion[i].rc);
  }
}

TEST(JwtInterop, PublishedExamples) {
  const Json::Value vectors = Vectors();

  // RFC 7515 A.1: HS256 with "typ":"JWT"; its header holds CR LF and a space.
  const Json::Value& a1 = vectors["rfc7515_a1_hs256"];
  const std::string key = FromHex<std::string>(a1["key_hex"].asString());
  const std::string token = a1["token"].asString();
  JwtPtr back;
  ASSERT_EQ(Decode(token, key, &back), 0);
  EXPECT_EQ(jwt_get_alg(back.get()), JWT_ALGORITHM_HS256);
  EXPECT_EQ(*back->claims, ParseJson(a1["claims_text"].asString()));
  // Both sides are parsed, so the line break and space in the header text do not affect the
  // comparison.
  EXPECT_EQ(jwt_b64_decode_json(SplitDots(token)[0].c_str()),
            ParseJson(a1["header_text"].asString()));
  std::string altered = token;
  // A 32-byte MAC takes 43 base64url characters, and the last one carries 4 MAC bits and 2 spare
  // bits. If the token ends in 'k' (36, 100100), 'l' (37, 100101) changes a spare bit only, so the
  // token must be refused even though the MAC bytes are the same.
  altered.back() = altered.back() == 'k' ? 'l' : 'k';
  EXPECT_EQ(Decode(altered, key), EINVAL);
  // Dropping the first key byte gives a different HMAC key.
  EXPECT_EQ(Decode(token, key.substr(1)), EINVAL);

  // RFC 7520 examples: their headers carry no "typ", which the codec
  // requires for every signed token, and their payload is plain text; they
  // are refused with and without their keys.
  struct Case {
    const char* name;
    // The ES512 case takes the variant with a DER signature, so the raw r||s form cannot be the
    // reason for its refusal.
    std::string token;
    std::string key;
  } cases[] = {
      {"4.4 HS256", vectors["rfc7520_4_4_hs256"]["token"].asString(),
       FromHex<std::string>(vectors["rfc7520_4_4_hs256"]["key_hex"].asString())},
      {"4.1 RS256", vectors["rfc7520_4_1_rs256"]["token"].asString(),
       vectors["rfc7520_4_1_rs256"]["public_key_pem"].asString()},
      {"4.3 ES512 (DER)", vectors["rfc7520_4_3_es512"]["token_with_der_signature"].asString(),
       vectors["rfc7520_4_3_es512"]["public_key_pem"].asString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A vector name absent from the data would yield an empty string, and a refusal of that would
    // prove nothing.
    ASSERT_FALSE(c.token.empty());
    EXPECT_EQ(Decode(c.token, c.key), EINVAL);
    // Decode turns the empty key into a null pointer with length 0.
    EXPECT_EQ(Decode(c.token, ""), EINVAL);
  }
}

}  // namespace
