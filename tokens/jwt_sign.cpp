#include "jwt_sign.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base64url.h"
#include "owners.h"

namespace {

namespace b64 = orvo::base64url;

using orvo::MallocOwner;

// How an algorithm signs: its family and its digest.
enum class Family { kNone, kHmac, kRsa, kEc };

struct Signing {
  Family family;
  const EVP_MD* (*digest)();
};

// By jwt_algorithm.
constexpr Signing kSigning[] = {
    {Family::kNone, nullptr},      // none
    {Family::kHmac, EVP_sha256},   // HS256
    {Family::kHmac, EVP_sha384},   // HS384
    {Family::kHmac, EVP_sha512},   // HS512
    {Family::kRsa, EVP_sha256},    // RS256
    {Family::kRsa, EVP_sha384},    // RS384
    {Family::kRsa, EVP_sha512},    // RS512
    {Family::kEc, EVP_sha256},     // ES256
    {Family::kEc, EVP_sha384},     // ES384
    {Family::kEc, EVP_sha512},     // ES512
};
static_assert(sizeof(kSigning) / sizeof(kSigning[0]) == kJwtAlgorithmCount,
              "one entry per algorithm");

// The family of `alg`; kNone also for a value outside the enumeration.
Family FamilyOf(jwt_algorithm alg) {
  return alg >= 0 && alg < kJwtAlgorithmCount ? kSigning[alg].family : Family::kNone;
}

// The digest of an algorithm of a signing family.
const EVP_MD* DigestOf(jwt_algorithm alg) { return kSigning[alg].digest(); }

// The OpenSSL key type of the RSA and EC families.
int KeyTypeOf(Family family) { return family == Family::kEc ? EVP_PKEY_EC : EVP_PKEY_RSA; }

// The largest MAC: SHA-512.
constexpr size_t kMaxMacBytes = 64;

// A computed MAC: while a token is checked it is the very signature that a
// forger would need, so it is wiped on every path.
using MacBuffer = orvo::SecretBuffer<kMaxMacBytes>;

// Marks PEM text.
constexpr char kPemMarker[] = "-----BEGIN";

bool KeyHoldsPem(const unsigned char* key, int key_len) {
  return key != nullptr && key_len > 0 &&
         memmem(key, static_cast<size_t>(key_len), kPemMarker,
                sizeof(kPemMarker) - 1) != nullptr;
}

// Pass-phrase callback that supplies none: an encrypted PEM key fails to
// load instead of OpenSSL asking for a pass phrase on the terminal.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*u*/) {
  return -1;
}

// OpenSSL 3 looks an algorithm up by name whenever a one-shot HMAC() is
// called. A MAC context per digest with the algorithm and digest set, but no
// key, is made once for the process; every MAC is computed in a copy of it
// that takes the key and is freed (and so wiped) before the call returns.
// The template holds nothing secret. A template that could not be made (no
// memory) is not kept: the next call tries again, as a one-shot HMAC() would.
class MacTemplates {
 public:
  MacTemplates() = default;
  MacTemplates(const MacTemplates&) = delete;
  MacTemplates& operator=(const MacTemplates&) = delete;

  // A fresh context for `digest` (SHA-256, -384 or -512), or null.
  EVP_MAC_CTX* New(const EVP_MD* digest) {
    const int size = EVP_MD_get_size(digest);
    const int i = size == 32 ? 0 : size == 48 ? 1 : size == 64 ? 2 : -1;
    if (i < 0) return nullptr;
    EVP_MAC_CTX* tmpl = ctx_[i].load(std::memory_order_acquire);
    if (tmpl == nullptr) tmpl = Make(i);
    return tmpl != nullptr ? EVP_MAC_CTX_dup(tmpl) : nullptr;
  }

 private:
  // Makes the template of digest `i` and publishes it; when another caller
  // published one first, that one is kept. Null on failure.
  EVP_MAC_CTX* Make(int i) {
    static const char* const kDigestNames[] = {"SHA256", "SHA384", "SHA512"};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return nullptr;
    orvo::MacCtxOwner ctx(EVP_MAC_CTX_new(mac));  // holds a reference of its own
    EVP_MAC_free(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(kDigestNames[i]), 0),
        OSSL_PARAM_construct_end()};
    if (ctx == nullptr || EVP_MAC_CTX_set_params(ctx.get(), params) != 1) return nullptr;
    EVP_MAC_CTX* published = nullptr;
    if (!ctx_[i].compare_exchange_strong(published, ctx.get(), std::memory_order_acq_rel)) {
      return published;
    }
    return ctx.release();
  }

  std::atomic<EVP_MAC_CTX*> ctx_[3] = {{nullptr}, {nullptr}, {nullptr}};
};

MacTemplates& Macs() {
  static MacTemplates* const templates = new MacTemplates();
  return *templates;
}

// Computes the MAC of `text` into `mac`; its length, or 0 (and `mac` all
// zeros) on failure.
unsigned int ComputeMac(const unsigned char* key, int key_len,
                        const EVP_MD* digest, const char* text, MacBuffer& mac) {
  const orvo::MacCtxOwner ctx(Macs().New(digest));
  size_t mac_len = 0;
  const bool ok =
      ctx != nullptr && key_len >= 0 &&
      EVP_MAC_init(ctx.get(), key, static_cast<size_t>(key_len), nullptr) == 1 &&
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(text),
                     strlen(text)) == 1 &&
      EVP_MAC_final(ctx.get(), mac.data, &mac_len, mac.size()) == 1 && mac_len != 0 &&
      mac_len <= mac.size();
  if (!ok) {
    orvo::Wipe(mac.data, mac.size());
    return 0;
  }
  return static_cast<unsigned int>(mac_len);
}

// The base64url text of the MAC of `text` (malloc'd) in *out: 0, EINVAL
// when the MAC cannot be computed, ENOMEM.
int jwt_hmac_sign(const unsigned char* key, int key_len, const EVP_MD* digest,
                  const char* text, MallocOwner<char>* out) {
  MacBuffer mac;
  const unsigned int mac_len = ComputeMac(key, key_len, digest, text, mac);
  if (mac_len == 0) return EINVAL;
  out->reset(b64::EncodeToMalloc(mac.data, mac_len));
  return *out == nullptr ? ENOMEM : 0;
}

// 0 when `signature` is exactly the base64url text of the MAC of `text`.
// The texts are compared in constant time.
int jwt_hmac_verify(const unsigned char* key, int key_len, const EVP_MD* digest,
                    const char* text, const char* signature) {
  MallocOwner<char> expected;
  const int made = jwt_hmac_sign(key, key_len, digest, text, &expected);
  if (made != 0) return made;
  const size_t expected_len = strlen(expected.get());
  const int result = strlen(signature) == expected_len &&
                             CRYPTO_memcmp(expected.get(), signature, expected_len) == 0
                         ? 0
                         : EINVAL;
  orvo::Wipe(expected.get(), expected_len);
  return result;
}

// The base64url text (malloc'd, in *out) of the raw RSA (PKCS#1 v1.5) or
// DER-encoded ECDSA signature of `text` under the PEM private key: 0,
// EINVAL or ENOMEM.
int jwt_pem_sign(const unsigned char* key, int key_len, const EVP_MD* digest,
                 const char* text, int key_type, MallocOwner<char>* out) {
  const orvo::BioOwner mem(BIO_new_mem_buf(key, key_len));
  if (mem == nullptr) return ENOMEM;
  const orvo::PkeyOwner pkey(PEM_read_bio_PrivateKey(mem.get(), nullptr, NoPassphrase, nullptr));
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey.get()) != key_type) return EINVAL;
  const orvo::MdCtxOwner ctx(EVP_MD_CTX_new());
  if (ctx == nullptr) return ENOMEM;
  if (EVP_DigestSignInit(ctx.get(), nullptr, digest, nullptr, pkey.get()) != 1 ||
      EVP_DigestUpdate(ctx.get(), text, strlen(text)) != 1) {
    return EINVAL;
  }
  size_t sig_len = 0;
  if (EVP_DigestSignFinal(ctx.get(), nullptr, &sig_len) != 1 || sig_len == 0) return EINVAL;
  const MallocOwner<unsigned char> sig(static_cast<unsigned char*>(malloc(sig_len)));
  if (sig == nullptr) return ENOMEM;
  if (EVP_DigestSignFinal(ctx.get(), sig.get(), &sig_len) != 1) return EINVAL;
  out->reset(b64::EncodeToMalloc(sig.get(), sig_len));
  return *out == nullptr ? ENOMEM : 0;
}

// The bytes of a signature text that is exactly the base64url text of some
// bytes (malloc'd, their count in *len); null for any other text, for an
// empty one, and when memory runs out. One signature, one text: padding, the
// standard alphabet, other bits after the last byte, blanks or an "=" inside
// would all stand for the same bytes, and a deny-list or replay cache keyed
// on the token text must not be passed by writing them differently.
MallocOwner<unsigned char> CanonicalSignatureBytes(const char* signature, size_t* len) {
  const size_t n = strlen(signature);
  if (n == 0 || !b64::IsCanonical(signature, n)) return nullptr;
  *len = b64::DecodedSize(n);
  MallocOwner<unsigned char> bytes(static_cast<unsigned char*>(malloc(*len + 1)));
  if (bytes == nullptr || !b64::Decode(signature, n, bytes.get())) return nullptr;
  return bytes;
}

// 0 when `signature` is exactly the base64url text of a valid signature of
// `text` under the PEM public key.
int jwt_pem_verify(const unsigned char* key, int key_len, const EVP_MD* digest,
                   int key_type, const char* text, const char* signature) {
  size_t sig_len = 0;
  const MallocOwner<unsigned char> sig = CanonicalSignatureBytes(signature, &sig_len);
  if (sig == nullptr) return EINVAL;
  const orvo::BioOwner mem(BIO_new_mem_buf(key, key_len));
  if (mem == nullptr) return ENOMEM;
  const orvo::PkeyOwner pkey(PEM_read_bio_PUBKEY(mem.get(), nullptr, NoPassphrase, nullptr));
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey.get()) != key_type) return EINVAL;
  const orvo::MdCtxOwner ctx(EVP_MD_CTX_new());
  if (ctx == nullptr) return ENOMEM;
  const bool valid = EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, pkey.get()) == 1 &&
                     EVP_DigestUpdate(ctx.get(), text, strlen(text)) == 1 &&
                     EVP_DigestVerifyFinal(ctx.get(), sig.get(), sig_len) == 1;
  return valid ? 0 : EINVAL;
}

}  // namespace

bool IsHmacAlgorithm(jwt_algorithm alg) { return FamilyOf(alg) == Family::kHmac; }

bool KeyMayCheck(jwt_algorithm alg, const unsigned char* key, int key_len) {
  return !IsHmacAlgorithm(alg) || !KeyHoldsPem(key, key_len);
}

int SignatureText(jwt_algorithm alg, const unsigned char* key, int key_len,
                  const char* input, MallocOwner<char>* text) {
  const Family family = FamilyOf(alg);
  if (family == Family::kNone) return EINVAL;
  if (family == Family::kHmac) return jwt_hmac_sign(key, key_len, DigestOf(alg), input, text);
  return jwt_pem_sign(key, key_len, DigestOf(alg), input, KeyTypeOf(family), text);
}

int CheckSignature(jwt_algorithm alg, const unsigned char* key, int key_len,
                   const char* input, const char* signature) {
  const Family family = FamilyOf(alg);
  if (family == Family::kNone) return EINVAL;
  if (family == Family::kHmac) {
    return jwt_hmac_verify(key, key_len, DigestOf(alg), input, signature);
  }
  return jwt_pem_verify(key, key_len, DigestOf(alg), KeyTypeOf(family), input, signature);
}
