// Session tokens and sealed objects against their floors:
// - sign/verify: the key-file read that every call makes (fopen, fread of the
//   32 key bytes, fclose) plus one HMAC-SHA-256 over the token's signing
//   input;
// - crypto_easy/crypto_open: libsodium's secretbox with the same guarded
//   allocations (sodium_malloc/sodium_free) that sealing and opening take.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_common.h"
#include "private_ns.h"
#include "tokens.h"

namespace {

using orvo_bench::Fail;
using orvo_bench::Paired;

constexpr char kKeyFile[] = "/usr/orvo/etc/private/session/hash.key";
constexpr double kTarget = 1.5;

// The claims of a typical session, and claims padded to about 4 KB (the
// largest that verify accepts is 4096 bytes of JSON text).
Json::Value Claims(bool large) {
  // With the padding, these claims come to 4049 bytes of compact JSON, 47 below the limit.
  // Lengthening any claim uses up that margin.
  Json::Value c(Json::objectValue);
  c["user"] = "admin";
  c["uid"] = 1026;
  c["sid"] = "Zq0bW3cYl0s2vYk9p1d8i7JmQ4rT6uXwE5aNfHgC3oK";
  if (large) c["data"] = std::string(3960, 'x');
  return c;
}

// One HMAC-SHA-256 through a MAC context fetched once: the cheapest way
// OpenSSL offers to compute it.
class Hmac {
 public:
  // The parameter array stores a pointer to the digest name, not a copy, so the name is static and
  // outlives it. The 0 lets OpenSSL measure the string, and the end marker closes the array.
  Hmac() {
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
    if (!ctx_) Fail("EVP_MAC HMAC");
    static char digest[] = "SHA256";
    params_[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
    params_[1] = OSSL_PARAM_construct_end();
  }
  // The object owns both handles, which is why TokenFloor takes it by reference rather than by
  // value.
  ~Hmac() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  void Compute(const unsigned char* key, const std::string& text, unsigned char out[32]) {
    size_t len = 0;
    // Initialising again with a key resets the context, so one context serves every call. The key
    // is passed each time because the floor rereads it from the file for each token.
    if (EVP_MAC_init(ctx_, key, 32, params_) != 1 ||
        EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1 ||
        EVP_MAC_final(ctx_, out, &len, 32) != 1 || len != 32) {
      Fail("HMAC-SHA-256");
    }
  }

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
  OSSL_PARAM params_[2];
};

// The key-file read every session-token call makes.
void ReadKey(unsigned char key[32]) {
  FILE* f = std::fopen(kKeyFile, "r");
  if (!f) Fail("open key file");
  // A file shorter than 32 bytes stops the program, since the HMAC would otherwise run over a
  // partly unset key.
  if (std::fread(key, 1, 32, f) != 32) Fail("read key file");
  std::fclose(f);
}

void TokenFloor(Hmac& hmac, const std::string& signing_input) {
  unsigned char key[32];
  unsigned char mac[32];
  ReadKey(key);
  hmac.Compute(key, signing_input, mac);
  benchmark::DoNotOptimize(mac);
  benchmark::ClobberMemory();
}

// Cuts at the last dot, so "header.claims.signature" gives "header.claims", the text that the
// signature covers.
std::string SigningInput(const std::string& token) {
  const size_t last = token.rfind('.');
  if (last == std::string::npos) Fail("token without signature");
  return token.substr(0, last);
}

// The token made here serves only to obtain a signing input of realistic length. The floor hashes
// that same input every time, while the library call signs the claims anew.
void BM_Sign(benchmark::State& state, bool large) {
  const Json::Value claims = Claims(large);
  const std::string token = orvojwt::sign(claims);
  if (token.empty()) Fail("orvojwt::sign");
  const std::string input = SigningInput(token);
  Hmac hmac;
  Paired(state, large ? "`orvojwt::sign` (HS256, 4 KB claims)" : "`orvojwt::sign` (HS256, small claims)",
         kTarget, large ? 8 : 32,
         [&] {
           std::string t = orvojwt::sign(claims);
           benchmark::DoNotOptimize(t);
         },
         [&] { TokenFloor(hmac, input); });
}

void BM_Verify(benchmark::State& state, bool large) {
  const Json::Value claims = Claims(large);
  const std::string token = orvojwt::sign(claims);
  if (token.empty()) Fail("orvojwt::sign");
  // Checks once, before timing, that the claims survive the round trip; the timed calls do not
  // look at their result.
  if (orvojwt::verify(token) != claims) Fail("orvojwt::verify");
  const std::string input = SigningInput(token);
  Hmac hmac;
  Paired(state, large ? "`orvojwt::verify` (HS256, 4 KB claims)" : "`orvojwt::verify` (HS256, small claims)",
         kTarget, large ? 8 : 32,
         [&] {
           Json::Value v = orvojwt::verify(token);
           benchmark::DoNotOptimize(v);
         },
         [&] { TokenFloor(hmac, input); });
}

// Sealing takes three guarded allocations (nonce text, ciphertext text,
// ciphertext bytes), opening one (the plaintext); the floor takes the same.
constexpr unsigned long kSealed = 64;

// The library takes the key as base64url text and the floor as 32 raw bytes, so the floor's copy
// is decoded once, outside the timed calls.
void BM_Seal(benchmark::State& state) {
  std::string key;
  if (!orvojwt::crypto_random(key, 32)) Fail("crypto_random");
  unsigned char key_bin[32];
  if (orvojwt::base64_to_bin(key, key_bin, 32) != 32) Fail("key");
  unsigned char msg[kSealed];
  randombytes_buf(msg, sizeof(msg));
  // The text sizes include the closing NUL: the 24-byte nonce needs 33 bytes, and the 80 bytes of
  // ciphertext (64 plus a 16-byte tag) need 108.
  const size_t nonce_text = sodium_base64_encoded_len(crypto_secretbox_NONCEBYTES,
                                                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  const size_t cipher_len = kSealed + crypto_secretbox_MACBYTES;
  const size_t cipher_text =
      sodium_base64_encoded_len(cipher_len, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  Paired(state, "`orvojwt::crypto_easy` (64 bytes)", kTarget, 16,
         [&] {
           Json::Value obj;
           if (!orvojwt::crypto_easy(obj, msg, sizeof(msg), key)) Fail("crypto_easy");
           benchmark::DoNotOptimize(obj);
         },
         [&] {
           unsigned char nonce[crypto_secretbox_NONCEBYTES];
           randombytes_buf(nonce, sizeof(nonce));
           // `a` and `b` are never written. They are there for the cost of guarded allocation,
           // which places protected pages around each block and outweighs a small encryption.
           void* a = sodium_malloc(nonce_text);
           void* b = sodium_malloc(cipher_text);
           auto* c = static_cast<unsigned char*>(sodium_malloc(cipher_len));
           if (!a || !b || !c) Fail("sodium_malloc");
           crypto_secretbox_easy(c, msg, sizeof(msg), nonce, key_bin);
           benchmark::DoNotOptimize(c[0]);
           sodium_free(c);
           sodium_free(b);
           sodium_free(a);
         });
}

void BM_Open(benchmark::State& state) {
  std::string key;
  if (!orvojwt::crypto_random(key, 32)) Fail("crypto_random");
  unsigned char key_bin[32];
  if (orvojwt::base64_to_bin(key, key_bin, 32) != 32) Fail("key");
  unsigned char msg[kSealed];
  randombytes_buf(msg, sizeof(msg));
  Json::Value obj;
  if (!orvojwt::crypto_easy(obj, msg, sizeof(msg), key)) Fail("crypto_easy");
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  unsigned char cipher[kSealed + crypto_secretbox_MACBYTES];
  // Takes the library's own sealed object apart so that the floor opens the same ciphertext with
  // the same nonce and key. The decoded lengths must be exactly 24 and 80 bytes.
  if (orvojwt::base64_to_bin(obj["nonce"].asString(), nonce, sizeof(nonce)) != sizeof(nonce) ||
      orvojwt::base64_to_bin(obj["ciphertext"].asString(), cipher, sizeof(cipher)) !=
          sizeof(cipher)) {
    Fail("sealed object");
  }
  unsigned char out[256];
  Paired(state, "`orvojwt::crypto_open` (64 bytes)", kTarget, 16,
         [&] {
           if (!orvojwt::crypto_open(out, sizeof(out), obj, key)) Fail("crypto_open");
           benchmark::DoNotOptimize(out);
         },
         [&] {
           auto* plain = static_cast<unsigned char*>(sodium_malloc(kSealed));
           if (!plain) Fail("sodium_malloc");
           // The tag is verified before any plaintext is released; a wrong key, nonce or
           // ciphertext gives a nonzero result.
           if (crypto_secretbox_open_easy(plain, cipher, sizeof(cipher), nonce, key_bin) != 0)
             Fail("secretbox open");
           // The copy has to come before sodium_free, which wipes and releases the block.
           std::memcpy(out, plain, kSealed);
           sodium_free(plain);
           benchmark::DoNotOptimize(out);
         });
}

}  // namespace

int main(int argc, char** argv) {
  // The session hash key lives at its fixed path: in a private namespace.
  orvo_test::EnterPrivateRoot();
  if (system("mkdir -p /usr/orvo/etc/private/session") != 0) Fail("key folder");
  if (sodium_init() < 0) Fail("sodium_init");
  // The key must exist before the benchmarks run, because ReadKey opens its file directly and
  // stops the program if it is absent.
  if (!orvojwt::GetOrCreateSessionHashKey()) Fail("session hash key");

  const double t = orvo_bench::MinTime();
  // The flag chooses both the benchmark's name and the claims it builds, so the small and the
  // large case are registered as separate runs.
  for (bool large : {false, true}) {
    benchmark::RegisterBenchmark(large ? "sign/4k" : "sign/small", BM_Sign, large)
        ->UseManualTime()->MinTime(t);
  }
  for (bool large : {false, true}) {
    benchmark::RegisterBenchmark(large ? "verify/4k" : "verify/small", BM_Verify, large)
        ->UseManualTime()->MinTime(t);
  }
  benchmark::RegisterBenchmark("crypto_easy", BM_Seal)->UseManualTime()->MinTime(t);
  benchmark::RegisterBenchmark("crypto_open", BM_Open)->UseManualTime()->MinTime(t);
  return orvo_bench::RunAll(argc, argv);
}
