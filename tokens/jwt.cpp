// The JWT codec: the token object, HMAC and PEM-key (RSA, EC) signing and
// checking, and the compact token format (three base64url parts joined by
// "."). Tokens carry base64url text: the standard base64 of OpenSSL's
// filter with "+" as "-", "/" as "_" and no "=". The codec writes that text
// itself, and reads plain base64url text itself; any other text is read
// through OpenSSL's base64 filter, as it always was.
//
// The codec logs nothing; its callers log its failures.
#include "jwt.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "json_text.h"

namespace {

// Header names in the order of jwt_algorithm.
constexpr const char* kAlgNames[] = {
    "none",  "HS256", "HS384", "HS512", "RS256",
    "RS384", "RS512", "ES256", "ES384", "ES512",
};
constexpr int kAlgCount = sizeof(kAlgNames) / sizeof(kAlgNames[0]);

// The largest MAC: SHA-512.
constexpr size_t kMaxMacBytes = 64;

// Marks PEM text. A key holding it is never used as an HMAC secret when a
// token is checked: a published RSA or EC public key would otherwise let
// anyone sign HS tokens that verify under it.
constexpr char kPemMarker[] = "-----BEGIN";

bool ValidAlg(int alg) { return alg >= 0 && alg < kAlgCount; }

bool IsHmac(jwt_algorithm alg) {
  return alg == JWT_ALGORITHM_HS256 || alg == JWT_ALGORITHM_HS384 ||
         alg == JWT_ALGORITHM_HS512;
}

// The digest of an algorithm other than none.
const EVP_MD* AlgDigest(jwt_algorithm alg) {
  switch (alg) {
    case JWT_ALGORITHM_HS256:
    case JWT_ALGORITHM_RS256:
    case JWT_ALGORITHM_ES256:
      return EVP_sha256();
    case JWT_ALGORITHM_HS384:
    case JWT_ALGORITHM_RS384:
    case JWT_ALGORITHM_ES384:
      return EVP_sha384();
    case JWT_ALGORITHM_HS512:
    case JWT_ALGORITHM_RS512:
    case JWT_ALGORITHM_ES512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// The OpenSSL key type of an RS or ES algorithm.
int AlgKeyType(jwt_algorithm alg) {
  return alg >= JWT_ALGORITHM_ES256 ? EVP_PKEY_EC : EVP_PKEY_RSA;
}

// Pass-phrase callback that supplies none: an encrypted PEM key fails to
// load instead of OpenSSL asking for a pass phrase on the terminal.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*u*/) {
  return -1;
}

bool KeyHoldsPem(const unsigned char* key, int key_len) {
  return key != nullptr && key_len > 0 &&
         memmem(key, static_cast<size_t>(key_len), kPemMarker,
                sizeof(kPemMarker) - 1) != nullptr;
}

bool Write(BIO* out, const void* data, size_t len) {
  if (len == 0) return true;
  return BIO_write(out, data, static_cast<int>(len)) == static_cast<int>(len);
}

bool Puts(BIO* out, const char* text) { return Write(out, text, strlen(text)); }

bool Flush(BIO* out) { return BIO_ctrl(out, BIO_CTRL_FLUSH, 0, nullptr) > 0; }

// Everything pending in `mem` as a malloc'd NUL-terminated text; null when
// it cannot be allocated or read.
char* ReadPending(BIO* mem) {
  const long pending = BIO_ctrl(mem, BIO_CTRL_PENDING, 0, nullptr);
  if (pending < 0) return nullptr;
  char* text = static_cast<char*>(malloc(static_cast<size_t>(pending) + 1));
  if (text == nullptr) return nullptr;
  long got = 0;
  while (got < pending) {
    const int n = BIO_read(mem, text + got, static_cast<int>(pending - got));
    if (n <= 0) break;
    got += n;
  }
  if (got != pending) {
    free(text);
    return nullptr;
  }
  text[got] = '\0';
  return text;
}

// ---- Key and base64url primitives ----

// Drops the key: wiped, released, and the algorithm back to none.
void jwt_wipe_key(jwt* j) {
  if (j->key != nullptr) {
    OPENSSL_cleanse(j->key, static_cast<size_t>(j->key_len));
    free(j->key);
    j->key = nullptr;
  }
  j->key_len = 0;
  j->alg = JWT_ALGORITHM_NONE;
}

// The base64url text (no padding) of `len` bytes, malloc'd and
// NUL-terminated; null when it cannot be allocated.
char* jwt_b64url_encode(const unsigned char* bytes, size_t len) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  char* text = static_cast<char*>(malloc((len + 2) / 3 * 4 + 1));
  if (text == nullptr) return nullptr;
  char* out = text;
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (len - i == 1) {
    const unsigned v = bytes[i] << 16;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
  } else if (len - i == 2) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
  }
  *out = '\0';
  return text;
}

// 0 when `text` is exactly the base64url text of `len` bytes at `bytes`,
// EINVAL when it is some other text of them, ENOMEM.
int jwt_b64url_canonical(const char* text, const unsigned char* bytes,
                         size_t len) {
  char* canonical = jwt_b64url_encode(bytes, len);
  if (canonical == nullptr) return ENOMEM;
  const int result = strcmp(canonical, text) == 0 ? 0 : EINVAL;
  free(canonical);
  return result;
}

// The 6-bit values of the base64url characters; 0xff for every other byte.
struct UrlTable {
  unsigned char value[256];
  constexpr UrlTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = 0xff;
    const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int i = 0; i < 64; ++i) {
      value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
  }
};
constexpr UrlTable kUrl;

// The 6-bit value of a base64url character, or -1 for any other byte.
int UrlValue(unsigned char c) {
  return kUrl.value[c] == 0xff ? -1 : kUrl.value[c];
}

// The number of bytes `n` base64url characters stand for (n % 4 != 1).
size_t UrlBytes(size_t n) { return n / 4 * 3 + (n % 4 == 0 ? 0 : n % 4 - 1); }

// Decodes `n` base64url characters (n % 4 != 1) into `out`, dropping the
// bits after the last byte as the base64 filter does; false, with `out`
// partly written, when a character is not of the alphabet.
bool DecodePlain(const char* text, size_t n, unsigned char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned a = kUrl.value[in[i]], b = kUrl.value[in[i + 1]];
    const unsigned c = kUrl.value[in[i + 2]], d = kUrl.value[in[i + 3]];
    if ((a | b | c | d) & 0x80) return false;
    const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
    out += 3;
  }
  const size_t rest = n - i;
  if (rest == 0) return true;
  const unsigned a = kUrl.value[in[i]], b = kUrl.value[in[i + 1]];
  const unsigned c = rest == 3 ? kUrl.value[in[i + 2]] : 0;
  if ((a | b | c) & 0x80) return false;
  const unsigned v = (a << 18) | (b << 12) | (c << 6);
  out[0] = static_cast<unsigned char>(v >> 16);
  if (rest == 3) out[1] = static_cast<unsigned char>(v >> 8);
  return true;
}

unsigned char* DecodeThroughFilter(const char* text, size_t n, int* len);

// The bytes of base64url text, malloc'd with room for one byte more than
// the count stored at *len; null for an empty text or on failure.
//
// Text of the base64url alphabet alone whose length leaves no lone
// character is decoded here: padded as below it is valid base64, of which
// OpenSSL's filter gives exactly these bytes. Any other text, which the
// filter may read in ways of its own, still goes through the filter.
// *plain, when given, tells whether the text was of that plain form.
unsigned char* jwt_b64url_decode(const char* text, int* len,
                                 bool* plain = nullptr) {
  if (plain != nullptr) *plain = false;
  const size_t n = strlen(text);
  if (n > static_cast<size_t>(INT32_MAX) - 8) return nullptr;
  if (n == 0 || n % 4 == 1) return DecodeThroughFilter(text, n, len);
  const size_t bytes = UrlBytes(n);
  auto* out = static_cast<unsigned char*>(malloc(bytes + 1));
  if (out == nullptr) return nullptr;
  if (!DecodePlain(text, n, out)) {
    free(out);
    return DecodeThroughFilter(text, n, len);
  }
  *len = static_cast<int>(bytes);
  if (plain != nullptr) *plain = true;
  return out;
}

// The bytes of the `n` characters of base64url text through OpenSSL's base64
// filter: "-" and "_" read as "+" and "/", "=" appended up to a multiple of
// four characters; null for an empty text or on failure.
unsigned char* DecodeThroughFilter(const char* text, size_t n, int* len) {
  char* padded = static_cast<char*>(malloc(n + 4));
  if (padded == nullptr) return nullptr;
  size_t i = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    padded[i] = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  if (n % 4 != 0) {
    for (size_t pad = 4 - n % 4; pad > 0; --pad) padded[i++] = '=';
  }
  padded[i] = '\0';

  unsigned char* out = nullptr;
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = BIO_new_mem_buf(padded, static_cast<int>(i));
  if (b64 == nullptr || mem == nullptr) {
    BIO_free(b64);
    BIO_free(mem);
    free(padded);
    return nullptr;
  }
  BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO* chain = BIO_push(b64, mem);
  const long pending = BIO_ctrl(chain, BIO_CTRL_PENDING, 0, nullptr);
  if (pending > 0) {
    out = static_cast<unsigned char*>(malloc(static_cast<size_t>(pending) + 1));
    if (out != nullptr) {
      int got = 0;
      while (got < pending) {
        const int r = BIO_read(chain, out + got, static_cast<int>(pending - got));
        if (r <= 0) break;
        got += r;
      }
      *len = got;
    }
  }
  BIO_free_all(chain);
  free(padded);
  return out;
}

// The text of the string member `name` of an object, or null (also when
// `value` is no object, so jsoncpp never throws here).
const char* jwt_json_cstr(const Json::Value& value, const char* name) {
  if (!value.isObject() || !value.isMember(name)) return nullptr;
  const Json::Value& member = value[name];
  if (!member.isString()) return nullptr;
  return member.asCString();
}

// ---- Signing primitives ----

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
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);  // holds a reference of its own
    EVP_MAC_free(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(kDigestNames[i]), 0),
        OSSL_PARAM_construct_end()};
    if (ctx == nullptr || EVP_MAC_CTX_set_params(ctx, params) != 1) {
      EVP_MAC_CTX_free(ctx);
      return nullptr;
    }
    EVP_MAC_CTX* published = nullptr;
    if (!ctx_[i].compare_exchange_strong(published, ctx, std::memory_order_acq_rel)) {
      EVP_MAC_CTX_free(ctx);
      return published;
    }
    return ctx;
  }

  std::atomic<EVP_MAC_CTX*> ctx_[3] = {{nullptr}, {nullptr}, {nullptr}};
};

MacTemplates& Macs() {
  static MacTemplates* const templates = new MacTemplates();
  return *templates;
}

// Computes the MAC of `text` into `mac`; its length, or 0 on failure.
unsigned int ComputeMac(const unsigned char* key, int key_len,
                        const EVP_MD* digest, const char* text,
                        unsigned char mac[kMaxMacBytes]) {
  memset(mac, 0, kMaxMacBytes);
  EVP_MAC_CTX* ctx = Macs().New(digest);
  size_t mac_len = 0;
  const bool ok =
      ctx != nullptr && key_len >= 0 &&
      EVP_MAC_init(ctx, key, static_cast<size_t>(key_len), nullptr) == 1 &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text),
                     strlen(text)) == 1 &&
      EVP_MAC_final(ctx, mac, &mac_len, kMaxMacBytes) == 1 && mac_len != 0 &&
      mac_len <= kMaxMacBytes;
  EVP_MAC_CTX_free(ctx);
  if (!ok) {
    OPENSSL_cleanse(mac, kMaxMacBytes);
    return 0;
  }
  return static_cast<unsigned int>(mac_len);
}

// The base64url text of the MAC of `text` (malloc'd) in *out: 0, EINVAL
// when the MAC cannot be computed, ENOMEM.
int jwt_hmac_sign(const unsigned char* key, int key_len, const EVP_MD* digest,
                  const char* text, char** out) {
  unsigned char mac[kMaxMacBytes];
  const unsigned int mac_len = ComputeMac(key, key_len, digest, text, mac);
  if (mac_len == 0) return EINVAL;
  *out = jwt_b64url_encode(mac, mac_len);
  OPENSSL_cleanse(mac, sizeof(mac));
  return *out == nullptr ? ENOMEM : 0;
}

// 0 when `signature` is exactly the base64url text of the MAC of `text`.
// The texts are compared in constant time.
int jwt_hmac_verify(const unsigned char* key, int key_len, const EVP_MD* digest,
                    const char* text, const char* signature) {
  char* expected = nullptr;
  const int made = jwt_hmac_sign(key, key_len, digest, text, &expected);
  if (made != 0) return made;
  const size_t expected_len = strlen(expected);
  const int result = strlen(signature) == expected_len &&
                             CRYPTO_memcmp(expected, signature, expected_len) == 0
                         ? 0
                         : EINVAL;
  OPENSSL_cleanse(expected, expected_len);
  free(expected);
  return result;
}

// The base64url text (malloc'd, in *out) of the raw RSA (PKCS#1 v1.5) or
// DER-encoded ECDSA signature of `text` under the PEM private key: 0,
// EINVAL or ENOMEM.
int jwt_pem_sign(const unsigned char* key, int key_len, const EVP_MD* digest,
                 const char* text, int key_type, char** out) {
  BIO* mem = BIO_new_mem_buf(key, key_len);
  if (mem == nullptr) return ENOMEM;
  int result = EINVAL;
  EVP_MD_CTX* ctx = nullptr;
  unsigned char* sig = nullptr;
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(mem, nullptr, NoPassphrase, nullptr);
  if (pkey == nullptr || EVP_PKEY_get_base_id(pkey) != key_type) goto done;
  ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) {
    result = ENOMEM;
    goto done;
  }
  if (EVP_DigestSignInit(ctx, nullptr, digest, nullptr, pkey) != 1 ||
      EVP_DigestUpdate(ctx, text, strlen(text)) != 1) {
    goto done;
  }
  {
    size_t sig_len = 0;
    if (EVP_DigestSignFinal(ctx, nullptr, &sig_len) != 1 || sig_len == 0) {
      goto done;
    }
    sig = static_cast<unsigned char*>(malloc(sig_len));
    if (sig == nullptr) {
      result = ENOMEM;
      goto done;
    }
    if (EVP_DigestSignFinal(ctx, sig, &sig_len) != 1) goto done;
    *out = jwt_b64url_encode(sig, sig_len);
    result = *out == nullptr ? ENOMEM : 0;
  }
done:
  free(sig);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  BIO_free(mem);
  return result;
}

// 0 when `signature` is exactly the base64url text of a valid signature of
// `text` under the PEM public key.
int jwt_pem_verify(const unsigned char* key, int key_len, const EVP_MD* digest,
                   int key_type, const char* text, const char* signature) {
  int sig_len = 0;
  unsigned char* sig = jwt_b64url_decode(signature, &sig_len);
  if (sig == nullptr) return EINVAL;
  // One signature, one text: padding, the standard alphabet, other bits
  // after the last byte, blanks or an "=" inside all decode to the same
  // bytes, and a deny-list or replay cache keyed on the token text must not
  // be passed by writing them differently.
  const int canonical =
      jwt_b64url_canonical(signature, sig, static_cast<size_t>(sig_len));
  if (canonical != 0) {
    free(sig);
    return canonical;
  }
  BIO* mem = BIO_new_mem_buf(key, key_len);
  if (mem == nullptr) {
    free(sig);
    return ENOMEM;
  }
  int result = EINVAL;
  EVP_MD_CTX* ctx = nullptr;
  EVP_PKEY* pkey = PEM_read_bio_PUBKEY(mem, nullptr, NoPassphrase, nullptr);
  if (pkey != nullptr && EVP_PKEY_get_base_id(pkey) == key_type) {
    ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
      result = ENOMEM;
    } else if (EVP_DigestVerifyInit(ctx, nullptr, digest, nullptr, pkey) == 1 &&
               EVP_DigestUpdate(ctx, text, strlen(text)) == 1 &&
               EVP_DigestVerifyFinal(ctx, sig, static_cast<size_t>(sig_len)) ==
                   1) {
      result = 0;
    }
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  BIO_free(mem);
  free(sig);
  return result;
}

// ---- Token text ----

// {"typ":"JWT","alg":"<name>"} ({"alg":"none"} for none), then a flush.
bool jwt_emit_header(jwt* j, BIO* out) {
  if (!Puts(out, "{")) return false;
  if (j->alg != JWT_ALGORITHM_NONE && !Puts(out, "\"typ\":\"JWT\",")) {
    return false;
  }
  const char* name = ValidAlg(j->alg) ? kAlgNames[j->alg] : "";
  if (BIO_printf(out, "\"alg\":\"%s\"", name) <= 0) return false;
  return Puts(out, "}") && Flush(out);
}

// The claims' compact JSON text, up to its first NUL, then a flush. Claims
// that have no JSON text (a non-finite number, nesting past the reader's
// limit) are not emitted: no reader could take the token back.
bool jwt_emit_claims(const std::string& text, BIO* out) {
  return Write(out, text.c_str(), strlen(text.c_str())) && Flush(out);
}

// Header JSON, ".", claims JSON; 0, EINVAL (no claims, or claims without a
// JSON text) or EIO.
int jwt_emit_plain(jwt* j, BIO* out) {
  if (j->claims == nullptr) return EINVAL;
  const std::string claims = Json::toString(*j->claims);
  if (claims.empty()) return EINVAL;
  if (!jwt_emit_header(j, out) || !Puts(out, ".") ||
      !jwt_emit_claims(claims, out)) {
    return EIO;
  }
  return 0;
}

// The header JSON text of the object's algorithm, as jwt_emit_header
// writes it, into `buf` (room for the longest); its length.
size_t HeaderText(const jwt* j, char buf[64]) {
  const char* name = ValidAlg(j->alg) ? kAlgNames[j->alg] : "";
  const char* typ = j->alg != JWT_ALGORITHM_NONE ? "\"typ\":\"JWT\"," : "";
  const int n = snprintf(buf, 64, "{%s\"alg\":\"%s\"}", typ, name);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The signing input of the object: the base64url texts of its header and of
// its claims (up to their first NUL), joined by "." (malloc'd) in *input.
// Each part is encoded on its own. 0; EINVAL when the claims have no JSON
// text (no reader could take the token back); ENOMEM.
int SigningInput(const jwt* j, char** input_out) {
  *input_out = nullptr;
  const std::string claims = Json::toString(*j->claims);
  if (claims.empty()) return EINVAL;
  char header[64];
  const size_t header_len = HeaderText(j, header);
  char* head = jwt_b64url_encode(reinterpret_cast<unsigned char*>(header),
                                 header_len);
  char* body = jwt_b64url_encode(
      reinterpret_cast<const unsigned char*>(claims.c_str()),
      strlen(claims.c_str()));
  char* input = nullptr;
  if (head != nullptr && body != nullptr) {
    const size_t a = strlen(head);
    const size_t b = strlen(body);
    input = static_cast<char*>(malloc(a + 1 + b + 1));
    if (input != nullptr) {
      memcpy(input, head, a);
      input[a] = '.';
      memcpy(input + a + 1, body, b + 1);
    }
  }
  free(head);
  free(body);
  *input_out = input;
  return input != nullptr ? 0 : ENOMEM;
}

// The base64url text of the signature of `input` under the object's key and
// algorithm (not none), malloc'd in *text: 0, EINVAL or ENOMEM.
int SignatureText(const jwt* j, const char* input, char** text) {
  if (!ValidAlg(j->alg)) return EINVAL;
  if (IsHmac(j->alg)) {
    return jwt_hmac_sign(j->key, j->key_len, AlgDigest(j->alg), input, text);
  }
  return jwt_pem_sign(j->key, j->key_len, AlgDigest(j->alg), input,
                      AlgKeyType(j->alg), text);
}

// Writes the token text to `out`: 0 or an error code.
int jwt_emit_token(jwt* j, BIO* out) {
  if (j->claims == nullptr) return EINVAL;
  char* input = nullptr;
  int result = SigningInput(j, &input);
  if (result != 0) return result;
  char* sig_text = nullptr;
  if (!Puts(out, input) || !Puts(out, ".")) {
    result = EIO;
  } else if (j->alg == JWT_ALGORITHM_NONE) {
    result = Flush(out) ? 0 : EIO;
  } else {
    result = SignatureText(j, input, &sig_text);
    if (result == 0) result = Puts(out, sig_text) && Flush(out) ? 0 : EIO;
  }
  free(sig_text);
  free(input);
  return result;
}

// What an emitter writes into a memory BIO, as malloc'd text with errno 0;
// null with errno EINVAL (null object), ENOMEM, or the emitter's result.
char* EmitToString(jwt* j, int (*emit)(jwt*, BIO*)) {
  if (j == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  BIO* mem = BIO_new(BIO_s_mem());
  if (mem == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  char* text = nullptr;
  const int result = emit(j, mem);
  if (result == 0) {
    text = ReadPending(mem);
    errno = text == nullptr ? ENOMEM : 0;
  } else {
    errno = result;
  }
  BIO_free(mem);
  return text;
}

// Runs an emitter into a BIO over `fp`, which stays open: 0, EINVAL (null
// object or stream), ENOMEM, or the emitter's result.
int EmitToStream(jwt* j, FILE* fp, int (*emit)(jwt*, BIO*)) {
  if (j == nullptr || fp == nullptr) return EINVAL;
  BIO* out = BIO_new_fp(fp, BIO_NOCLOSE);
  if (out == nullptr) return ENOMEM;
  const int result = emit(j, out);
  BIO_free(out);
  return result;
}

}  // namespace

// ---- Object ----

int jwt_new(jwt** out) {
  if (out == nullptr) return EINVAL;
  *out = static_cast<jwt*>(calloc(1, sizeof(jwt)));
  return *out == nullptr ? ENOMEM : 0;
}

void jwt_free(jwt* j) {
  if (j == nullptr) return;
  delete j->claims;
  j->claims = nullptr;
  jwt_wipe_key(j);
  free(j);
}

jwt* jwt_dup(jwt* src) {
  if (src == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  errno = 0;
  jwt* copy = static_cast<jwt*>(calloc(1, sizeof(jwt)));
  if (copy == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (src->key_len != 0) {
    copy->key = static_cast<unsigned char*>(malloc(src->key_len));
    if (copy->key == nullptr) {
      jwt_free(copy);
      errno = ENOMEM;
      return nullptr;
    }
    memcpy(copy->key, src->key, static_cast<size_t>(src->key_len));
    copy->key_len = src->key_len;
  }
  copy->alg = src->alg;
  if (src->claims != nullptr) {
    copy->claims = new (std::nothrow) Json::Value(*src->claims);
    if (copy->claims == nullptr) {
      jwt_free(copy);
      errno = ENOMEM;
      return nullptr;
    }
  }
  errno = 0;
  return copy;
}

int jwt_set_alg(jwt* j, jwt_algorithm alg, const unsigned char* key, int len) {
  if (j == nullptr) return EINVAL;
  jwt_wipe_key(j);
  if (!ValidAlg(alg)) return EINVAL;
  if (alg == JWT_ALGORITHM_NONE) {
    if (key != nullptr || len != 0) return EINVAL;
  } else {
    if (key == nullptr || len < 1) return EINVAL;
    j->key = static_cast<unsigned char*>(malloc(static_cast<size_t>(len)));
    if (j->key == nullptr) return ENOMEM;
    memcpy(j->key, key, static_cast<size_t>(len));
  }
  j->alg = alg;
  j->key_len = len;
  return 0;
}

jwt_algorithm jwt_get_alg(jwt* j) {
  return j == nullptr ? JWT_ALGORITHM_NONE : j->alg;
}

// ---- Encoding and dumping ----

// The token text is put together in one allocation; what jwt_emit_token
// would write into a memory BIO, with the same result in errno.
char* jwt_encode_str(jwt* j) {
  if (j == nullptr || j->claims == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  char* input = nullptr;
  int result = SigningInput(j, &input);
  if (result != 0) {
    errno = result;
    return nullptr;
  }
  char* sig_text = nullptr;
  if (j->alg != JWT_ALGORITHM_NONE) result = SignatureText(j, input, &sig_text);
  char* text = nullptr;
  if (result == 0) {
    const size_t a = strlen(input);
    const size_t b = sig_text ? strlen(sig_text) : 0;
    text = static_cast<char*>(malloc(a + 1 + b + 1));
    if (text == nullptr) {
      result = ENOMEM;
    } else {
      memcpy(text, input, a);
      text[a] = '.';
      if (b != 0) memcpy(text + a + 1, sig_text, b);
      text[a + 1 + b] = '\0';
    }
  }
  free(sig_text);
  free(input);
  errno = result;
  return text;
}

int jwt_encode_fp(jwt* j, FILE* fp) {
  return EmitToStream(j, fp, jwt_emit_token);
}

char* jwt_dump_str(jwt* j) {
  // Writing into memory fails only when memory runs out.
  return EmitToString(j, [](jwt* obj, BIO* out) {
    const int result = jwt_emit_plain(obj, out);
    return result == EIO ? ENOMEM : result;
  });
}

// jwt_emit_plain ends with the flush of the claims.
int jwt_dump_fp(jwt* j, FILE* fp) {
  return EmitToStream(j, fp, jwt_emit_plain);
}

// ---- Decoding ----

bool jwt_claims_read_alike(const jwt* decoded, const char* token,
                           size_t max_bytes) {
  if (decoded == nullptr || !decoded->claims_plain) return false;
  const char* first = strchr(token, '.');
  if (first == nullptr) return false;
  const char* second = strchr(first + 1, '.');
  if (second == nullptr || strchr(second + 1, '.') != nullptr) return false;
  const char* part = first + 1;
  const size_t n = static_cast<size_t>(second - part);
  if (n == 0 || n % 4 == 1 || UrlBytes(n) > max_bytes) return false;
  const int last = UrlValue(static_cast<unsigned char>(part[n - 1]));
  const int spare = n % 4 == 2 ? 0x0f : n % 4 == 3 ? 0x03 : 0;
  return last >= 0 && (last & spare) == 0;
}

namespace {

// jwt_b64_decode_json; *plain as jwt_b64url_decode sets it.
Json::Value DecodeJsonPart(const char* segment, bool* plain) {
  Json::Value result;
  *plain = false;
  if (segment == nullptr) return result;
  int len = 0;
  unsigned char* bytes = jwt_b64url_decode(segment, &len, plain);
  if (bytes == nullptr) return result;
  bytes[len] = '\0';
  const char* text = reinterpret_cast<char*>(bytes);
  (void)Json::fromString(result, text, strlen(text));
  OPENSSL_cleanse(bytes, static_cast<size_t>(len));
  free(bytes);
  return result;
}

}  // namespace

Json::Value jwt_b64_decode_json(const char* segment) {
  bool plain = false;
  return DecodeJsonPart(segment, &plain);
}

int jwt_decode(jwt** out, const char* token, const unsigned char* key,
               int key_len) {
  if (token == nullptr) return EINVAL;
  char* copy = strdup(token);
  if (copy == nullptr) return ENOMEM;
  int result = EINVAL;
  jwt* j = nullptr;
  char* dot1 = nullptr;
  char* dot2 = nullptr;
  const char* alg_name = nullptr;
  Json::Value header;

  if (out == nullptr) goto done;
  *out = nullptr;

  // Part 1 up to the first ".", part 2 up to the next, part 3 the rest.
  dot1 = strchr(copy, '.');
  if (dot1 == nullptr) goto done;
  *dot1 = '\0';
  dot2 = strchr(dot1 + 1, '.');
  if (dot2 == nullptr) goto done;
  *dot2 = '\0';

  result = jwt_new(&j);
  if (result != 0) goto done;
  result = EINVAL;

  if (key_len != 0) {
    if (key_len < 0 || key == nullptr) goto done;
    j->key = static_cast<unsigned char*>(malloc(static_cast<size_t>(key_len)));
    if (j->key == nullptr) {
      result = ENOMEM;
      goto done;
    }
    memcpy(j->key, key, static_cast<size_t>(key_len));
    j->key_len = key_len;
  }

  header = jwt_b64_decode_json(copy);
  if (!header.isObject()) goto done;
  alg_name = jwt_json_cstr(header, "alg");
  if (alg_name == nullptr) goto done;
  {
    int alg = -1;
    for (int i = 0; i < kAlgCount; ++i) {
      if (strcasecmp(alg_name, kAlgNames[i]) == 0) {
        alg = i;
        break;
      }
    }
    if (alg < 0) goto done;
    j->alg = static_cast<jwt_algorithm>(alg);
  }

  if (j->alg == JWT_ALGORITHM_NONE) {
    if (j->key_len != 0) goto done;
  } else {
    const char* typ = jwt_json_cstr(header, "typ");
    if (typ == nullptr || strcasecmp(typ, "JWT") != 0) goto done;
    if (j->key_len == 0) {
      // No key: decoded without any signature check.
      jwt_wipe_key(j);
    } else if (IsHmac(j->alg) && KeyHoldsPem(j->key, j->key_len)) {
      goto done;
    }
  }

  j->claims = new (std::nothrow)
      Json::Value(DecodeJsonPart(dot1 + 1, &j->claims_plain));
  if (j->claims == nullptr) {
    result = ENOMEM;
    goto done;
  }
  if (!j->claims->isObject()) goto done;

  if (j->alg == JWT_ALGORITHM_NONE) {
    result = 0;
    goto done;
  }

  // The signing input is the token's text up to its second ".".
  *dot1 = '.';
  if (IsHmac(j->alg)) {
    result = jwt_hmac_verify(j->key, j->key_len, AlgDigest(j->alg), copy,
                             dot2 + 1);
  } else {
    result = jwt_pem_verify(j->key, j->key_len, AlgDigest(j->alg),
                            AlgKeyType(j->alg), copy, dot2 + 1);
  }

done:
  if (result == 0) {
    *out = j;
  } else {
    jwt_free(j);
  }
  free(copy);
  return result;
}
