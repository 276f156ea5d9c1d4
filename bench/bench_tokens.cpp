// Session tokens and sealed objects against their floors:
// - sign/verify: the key-file read that every call makes (the file opened
//   without following a link and without blocking, fstat, a read of the 32
//   key bytes, close) plus one HMAC-SHA-256 over the token's signing input;
// - crypto_easy/crypto_open: libsodium's secretbox with the same guarded
//   allocations (sodium_malloc/sodium_free) that sealing and opening take.
// sign and verify are measured at claims texts of 64 B, 1 KB and 4 KB. When
// built with cpp-jwt, that library is measured beside them as a peer: the
// library's own work per call (its time minus the key-file read, measured in
// the same rounds) against cpp-jwt's whole encode or decode of the same
// claims under the same key.
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "bench_common.h"
#include "cpp_jwt_peer.h"
#include "private_ns.h"
#include "tokens.h"

namespace {

using orvo_bench::Clock;
using orvo_bench::Fail;
using orvo_bench::Nanos;
using orvo_bench::Paired;

constexpr char kKeyFile[] = "/usr/orvo/etc/private/session/hash.key";
constexpr double kTarget = 1.5;

// Claims sizes measured (bytes of JSON text) and the ratio each must meet.
struct Size {
  const char* name;
  size_t bytes;
  double target;
};
constexpr Size kSizes[] = {{"64 B", 64, 1.5}, {"1 KB", 1024, 2.0}, {"4 KB", 4096, 2.0}};

// The length of the claims text that sign() writes for `claims`.
size_t ClaimsTextSize(const Json::Value& claims) {
  const std::string token = orvojwt::sign(claims);
  const size_t first = token.find('.');
  const size_t last = token.rfind('.');
  if (first == std::string::npos || first == last) Fail("orvojwt::sign");
  unsigned char buf[8192];
  return orvojwt::base64_to_bin(token.substr(first + 1, last - first - 1), buf, sizeof(buf));
}

// The claims of a session (user, uid, sid) whose JSON text is `bytes` long:
// the sid fills 64 bytes, a "data" member larger ones.
Json::Value Claims(size_t bytes) {
  Json::Value c(Json::objectValue);
  c["user"] = "admin";
  c["uid"] = 1026;
  c["sid"] = "";
  const size_t base = ClaimsTextSize(c);
  if (bytes <= 64) {
    c["sid"] = std::string(bytes - base, 's');
  } else {
    c["sid"] = "Zq0bW3cYl0s2vYk9p1d8i7JmQ4rT6uXwE5aNfHgC3oK";
    c["data"] = "";
    c["data"] = std::string(bytes - ClaimsTextSize(c), 'x');
  }
  if (ClaimsTextSize(c) != bytes) Fail("claims size");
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
  const int fd = open(kKeyFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Fail("open key file");
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail("key file");
  if (read(fd, key, 32) != 32) Fail("read key file");
  close(fd);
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


// Runs `batch` calls of each of four operations per round, in an order that
// turns every round, and takes each batch's time per call as one sample:
// the library, its floor, the key-file read alone, and the peer (when there
// is one). Reports the library against its floor, and the library's work
// without the key-file read against the peer.
struct FourWay {
  std::function<void()> library, floor, key_read, peer;
};

void Measure(benchmark::State& state, const std::string& operation, const std::string& peer_name,
             double target, int batch, const FourWay& ops) {
  orvo_bench::Samples vs_floor, vs_peer;
  const std::function<void()>* order[] = {&ops.library, &ops.floor, &ops.key_read, &ops.peer};
  const int count = ops.peer ? 4 : 3;
  int turn = 0;
  for (auto _ : state) {
    double ns[4] = {0, 0, 0, 0};
    for (int k = 0; k < count; ++k) {
      const int which = (k + turn) % count;
      const auto t0 = Clock::now();
      for (int i = 0; i < batch; ++i) (*order[which])();
      ns[which] = Nanos(t0, Clock::now()) / batch;
    }
    turn = (turn + 1) % count;
    vs_floor.library.push_back(ns[0]);
    vs_floor.floor.push_back(ns[1]);
    vs_peer.library.push_back(ns[0] - ns[2]);
    vs_peer.floor.push_back(ns[3]);
    state.SetIterationTime((ns[0] + ns[1] + ns[2] + ns[3]) * batch * 1e-9);
  }
  orvo_bench::Report(state, operation, vs_floor, target);
  if (ops.peer) orvo_bench::Report(state, "peer: " + operation + ", minus the key-file read | " +
                                              peer_name, vs_peer, 1.0);
}

void BM_Token(benchmark::State& state, bool is_sign, Size size) {
  const Json::Value claims = Claims(size.bytes);
  const std::string token = orvojwt::sign(claims);
  if (token.empty()) Fail("orvojwt::sign");
  if (orvojwt::verify(token) != claims) Fail("orvojwt::verify");
  const std::string input = SigningInput(token);
  Hmac hmac;
  FourWay ops;
  if (is_sign) {
    ops.library = [&] {
      std::string t = orvojwt::sign(claims);
      benchmark::DoNotOptimize(t);
    };
  } else {
    ops.library = [&] {
      Json::Value v = orvojwt::verify(token);
      benchmark::DoNotOptimize(v);
    };
  }
  ops.floor = [&] { TokenFloor(hmac, input); };
  ops.key_read = [] {
    unsigned char key[32];
    ReadKey(key);
    benchmark::DoNotOptimize(key);
  };
  std::string peer_name;
#ifdef ORVO_BENCH_CPP_JWT
  unsigned char key_bytes[32];
  ReadKey(key_bytes);
  const std::string key(reinterpret_cast<char*>(key_bytes), 32);
  orvo_bench::PeerClaims pc;
  pc.user = claims["user"].asString();
  pc.uid = claims["uid"].asInt();
  pc.sid = claims["sid"].asString();
  pc.data = claims.get("data", "").asString();
  const std::string peer_token = orvo_bench::CppJwtEncode(pc, key);
  if (!orvo_bench::CppJwtDecode(peer_token, key, pc.user)) Fail("cpp-jwt");
  peer_name = is_sign ? "cpp-jwt, whole encode" : "cpp-jwt, whole decode";
  if (is_sign) {
    ops.peer = [&] {
      std::string t = orvo_bench::CppJwtEncode(pc, key);
      benchmark::DoNotOptimize(t);
    };
  } else {
    ops.peer = [&] {
      if (!orvo_bench::CppJwtDecode(peer_token, key, pc.user)) Fail("cpp-jwt decode");
    };
  }
#endif
  const std::string op = std::string(is_sign ? "`orvojwt::sign`" : "`orvojwt::verify`") +
                         " (HS256, " + size.name + " claims)";
  Measure(state, op, peer_name, size.target, size.bytes > 1024 ? 8 : 16, ops);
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
  if (!orvojwt::GetOrCreateSessionHashKey()) Fail("session hash key");

  const double t = orvo_bench::MinTime();
  for (bool is_sign : {true, false}) {
    for (const Size& size : kSizes) {
      benchmark::RegisterBenchmark(
          (std::string(is_sign ? "sign/" : "verify/") + size.name).c_str(), BM_Token, is_sign,
          size)
          ->UseManualTime()
          ->MinTime(t);
    }
  }
  benchmark::RegisterBenchmark("crypto_easy", BM_Seal)->UseManualTime()->MinTime(t);
  benchmark::RegisterBenchmark("crypto_open", BM_Open)->UseManualTime()->MinTime(t);
  return orvo_bench::RunAll(argc, argv);
}
