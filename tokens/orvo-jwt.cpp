// Base64url text, random strings, the session hash key and its HS256 session
// tokens, and secretbox-sealed objects.
#define ORVO_LOG_UNIT "orvo-jwt"
#include "orvo_log.h"
#include "fd_read.h"
#include "fd_write.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base64url.h"
#include "json_text.h"
#include "jwt.h"
#include "orvo_host.h"
#include "tokens.h"

namespace orvojwt {
namespace {

// Every base64 call of this unit uses the URL-safe alphabet without padding.
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// Largest claims text read back from a token.
constexpr unsigned long kMaxClaimsBytes = 4096;

// Sealed objects: the largest ciphertext crypto_open takes, and so the
// largest message that can be sealed and opened again.
constexpr unsigned long kMaxCipherBytes = 256;
constexpr unsigned long kMaxSealedMessage =
    kMaxCipherBytes - crypto_secretbox_MACBYTES;
constexpr char kSealAlg[] = "crypto_secretbox_easy";

// The number of characters at the start of `text` that belong to the
// base64url alphabet of kVariant, as base64url.h holds it: decoding stops at
// the first other byte ("=", white space and NUL bytes included), and what
// follows it is never looked at.
size_t AlphabetRun(const std::string& text) {
  return orvo::base64url::LeadingRun(text.data(), text.size());
}

// Decodes the leading run of alphabet characters of `text` into `out`
// (capacity `cap`) and returns the number of bytes written: 0 when the run
// leaves a lone character, set bits after its last byte, or bytes beyond
// `cap`. The run is measured here and only it is handed to libsodium, whose
// decoder would otherwise take every byte from 0x80 up as a "_". errno ends
// as libsodium leaves it when given the whole text: ERANGE when the bytes do
// not fit, and EINVAL whenever characters follow the run.
unsigned long DecodeLeading(const std::string& text, unsigned char* out,
                            unsigned long cap) {
  const size_t run = AlphabetRun(text);
  size_t len = 0;
  (void)sodium_base642bin(out, cap, text.data(), run, nullptr, &len, nullptr,
                          kVariant);
  if (run != text.size()) errno = EINVAL;
  return len;
}

// Text to a string of at most 4096 decoded bytes, up to the first NUL among
// them; "" when nothing decodes.
std::string base64_to_text(const std::string& text) {
  unsigned char buf[kMaxClaimsBytes];
  memset(buf, 0, sizeof(buf));
  const unsigned long n = base64_to_bin(text, buf, sizeof(buf));
  if (n == 0) return "";
  const void* nul = memchr(buf, 0, n);
  const size_t len =
      nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - buf)
          : n;
  return std::string(reinterpret_cast<const char*>(buf), len);
}

}  // namespace

// ---------------------------------------------------------------------------
// Base64url text and random strings

std::string bin_to_base64(unsigned char* bin, unsigned long len) {
  std::string result;
  const size_t b64_len = sodium_base64_encoded_len(len, kVariant);
  if (sodium_init() == -1) {
    ORVO_LOG_CHECK("sodium_init() == -1");
    return result;
  }
  char* b64 = nullptr;
  if (NULL == (b64 = (char*)sodium_malloc(b64_len))) {
    ORVO_LOG_CHECK("NULL == (b64 = (char *) sodium_malloc(b64_len))");
    return result;
  }
  sodium_bin2base64(b64, b64_len, bin, len, kVariant);
  result.assign(b64);
  sodium_free(b64);
  return result;
}

unsigned long base64_to_bin(const std::string& b64, unsigned char* bin,
                            unsigned long bin_len) {
  if (sodium_init() == -1) {
    ORVO_LOG_CHECK("sodium_init() == -1");
    return 0;
  }
  return DecodeLeading(b64, bin, bin_len);
}

bool crypto_random(std::string& out, unsigned long len) {
  const size_t b64_out_len = sodium_base64_encoded_len(len, kVariant);
  if (sodium_init() == -1) {
    ORVO_LOG_CHECK("sodium_init() == -1");
    return false;
  }
  unsigned char* bin_out = nullptr;
  if (NULL == (bin_out = (unsigned char*)sodium_malloc(len))) {
    ORVO_LOG_CHECK("NULL == (bin_out = (unsigned char *)sodium_malloc(len))");
    return false;
  }
  char* b64_out = nullptr;
  if (NULL == (b64_out = (char*)sodium_malloc(b64_out_len))) {
    ORVO_LOG_CHECK(
        "NULL == (b64_out = (char *)sodium_malloc(b64_out_len))");
    sodium_free(bin_out);
    return false;
  }
  randombytes_buf(bin_out, len);
  sodium_bin2base64(b64_out, b64_out_len, bin_out, len, kVariant);
  out.assign(b64_out);
  sodium_free(b64_out);
  sodium_free(bin_out);
  return true;
}

// ---------------------------------------------------------------------------
// Session hash key and session tokens

namespace {

constexpr char kKeyDir[] = "/usr/orvo/etc/private/session";
constexpr char kKeyPath[] = "/usr/orvo/etc/private/session/hash.key";
constexpr size_t kKeyBytes = 32;

// The key GetOrCreateSessionHashKey last gave out, for the whole process.
unsigned char session_hash_key[kKeyBytes];

// Reads exactly `len` bytes from `fd` into `out` unless the file ends first;
// false on a short file or a read error.
bool ReadFull(int fd, unsigned char* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = read(fd, out + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Reads the first 32 bytes of the key file (`fd` when open, else -1) into
// the caller's `key`, wiped again when the file is short. It is opened without
// following a final link, without blocking, and must be a regular file: a
// link would make some other readable file the key, and a FIFO would hang
// every caller. No stdio buffer holds a copy; nothing shared is touched.
bool ReadKeyFile(unsigned char* key, int fd = -1) {
  if (fd < 0) fd = orvo::OpenRegularFile(kKeyPath);
  if (fd < 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d open file failed. %m", ORVO_LOG_UNIT,
                 __LINE__);
    return false;
  }
  if (!ReadFull(fd, key, kKeyBytes)) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d cannot read session hash key %m",
                 ORVO_LOG_UNIT, __LINE__);
    sodium_memzero(key, kKeyBytes);
    close(fd);
    return false;
  }
  close(fd);
  return true;
}

// Draws a new key into the caller's `key` and publishes it as the key file.
// The bytes go to a private temporary file in the same folder, are synced,
// and the file is then linked into place, which never replaces a file that
// exists: readers see either no key file or a complete one. When another
// process published its key first, that key is read and used.
bool CreateKeyFile(unsigned char* key) {
  std::string tmp = std::string(kKeyDir) + "/.hash.key.XXXXXX";
  const int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d open file failed. %m", ORVO_LOG_UNIT,
                 __LINE__);
    return false;
  }
  // A key that is not stored whole is wiped and never used.
  randombytes_buf(key, kKeyBytes);
  bool ok = fchmod(fd, 0600) == 0 && orvo::WriteAll(fd, key, kKeyBytes) &&
            fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d Cannot write session key: %s", ORVO_LOG_UNIT,
                 __LINE__, kKeyPath);
    unlink(tmp.c_str());
    sodium_memzero(key, kKeyBytes);
    return false;
  }
  const int linked = link(tmp.c_str(), kKeyPath);
  const int link_errno = errno;
  unlink(tmp.c_str());
  if (linked != 0) {
    sodium_memzero(key, kKeyBytes);
    if (link_errno == EEXIST) return ReadKeyFile(key);
    errno = link_errno;
    ORVO_LOG_RAW(LOG_ERR, "%s:%d Cannot write session key: %s", ORVO_LOG_UNIT,
                 __LINE__, kKeyPath);
    return false;
  }
  return true;
}

// The claims of a token, read as payload reads them (defined beside it).
bool ParseClaims(const std::string& token, Json::Value& claims);

// One call's own copy of the session hash key, wiped when the call ends on
// every path: sign, verify and get_key work on the key they read themselves,
// which no other call can change or wipe under them.
struct KeyCopy {
  KeyCopy() = default;
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;
  ~KeyCopy() { sodium_memzero(bytes, sizeof(bytes)); }
  unsigned char bytes[kKeyBytes] = {};
};

// The session hash key into `key` (32 bytes), read from its file or drawn and
// stored when there is none; false, with `key` wiped, when there is no key.
bool LoadSessionKey(unsigned char* key) {
  const int fd = orvo::OpenRegularFile(kKeyPath);  // it exists when it opens
  if (fd >= 0 || OLIBCFileExist(kKeyPath)) return ReadKeyFile(key, fd);
  if (sodium_init() == -1) {
    ORVO_LOG_CHECK("sodium_init() == -1");
    return false;
  }
  return CreateKeyFile(key);
}

}  // namespace

std::string get_key() {
  KeyCopy key;
  if (!LoadSessionKey(key.bytes)) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d GetOrCreateSessionHashKey failed",
                 ORVO_LOG_UNIT, __LINE__);
    return "";
  }
  const size_t b64_len = sodium_base64_encoded_len(kKeyBytes, kVariant);
  if (sodium_init() == -1) return "";
  char* b64 = (char*)sodium_malloc(b64_len);
  if (b64 == nullptr) return "";
  sodium_bin2base64(b64, b64_len, key.bytes, kKeyBytes, kVariant);
  std::string result(b64);
  sodium_free(b64);
  return result;
}

std::string sign(const Json::Value& claims) {
  std::string result;
  KeyCopy key;
  if (!LoadSessionKey(key.bytes)) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d GetOrCreateSessionHashKey failed",
                 ORVO_LOG_UNIT, __LINE__);
    return result;
  }
  jwt* token = nullptr;
  if (jwt_new(&token) != 0 || token == nullptr) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d jwt failed. %m", ORVO_LOG_UNIT, __LINE__);
    return result;
  }
  token->claims = const_cast<Json::Value*>(&claims);  // the encoder only reads
  if (jwt_set_alg(token, JWT_ALGORITHM_HS256, key.bytes,
                  static_cast<int>(kKeyBytes)) != 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d jwt_set_alg failed. %m", ORVO_LOG_UNIT,
                 __LINE__);
  } else if (char* text = jwt_encode_str(token)) {
    result.assign(text);
    free(text);
  }
  // The claims are the caller's: the object lets go of them before its end.
  token->claims = nullptr;
  jwt_free(token);
  return result;
}

Json::Value verify(const std::string& token) {
  KeyCopy key;
  if (!LoadSessionKey(key.bytes)) {
    ORVO_LOG_RAW(LOG_DEBUG, "%s:%d GetOrCreateSessionHashKey failed",
                 ORVO_LOG_UNIT, __LINE__);
    return Json::Value();
  }
  jwt* decoded = nullptr;
  const int rc = jwt_decode(&decoded, token.c_str(), key.bytes,
                            static_cast<int>(kKeyBytes));
  const std::unique_ptr<jwt, void (*)(jwt*)> held(decoded, jwt_free);
  if (rc != 0) {
    ORVO_LOG_RAW(LOG_DEBUG, "%s:%d jwt_decode failed. (%d) %m", ORVO_LOG_UNIT,
                 __LINE__, rc);
    return Json::Value();
  }
  // Claims: a JSON object of at most 4096 bytes, parsed once where alike.
  Json::Value claims(Json::objectValue);
  const bool alike = jwt_claims_read_alike(decoded, token.c_str(), kMaxClaimsBytes);
  if (alike) claims.swap(*decoded->claims);
  if (!alike && !ParseClaims(std::string(token.c_str()), claims)) return {};
  return claims;
}

Json::Value payload(const std::string& token) {
  Json::Value claims(Json::objectValue);
  ParseClaims(token, claims);
  return claims;
}

namespace {

// Claims of a token: the part between its first and last "." decoded; false
// for fewer than two "." or claims that are no JSON object (`claims` unset).
bool ParseClaims(const std::string& token, Json::Value& claims) {
  const size_t first = token.find('.');
  const size_t last = token.rfind('.');
  if (first == std::string::npos || first == last) return false;
  const std::string text =
      base64_to_text(token.substr(first + 1, last - first - 1));
  Json::Value parsed;
  if (!Json::fromString(parsed, text) || !parsed.isObject()) return false;
  claims.swap(parsed);
  return true;
}

}  // namespace

// The shared buffer receives only a key that was read or drawn whole, so the
// bytes behind its address are never zeros or half a key.
unsigned char* GetOrCreateSessionHashKey() {
  KeyCopy key;
  if (!LoadSessionKey(key.bytes)) return nullptr;
  memcpy(session_hash_key, key.bytes, kKeyBytes);
  return session_hash_key;
}

// ---------------------------------------------------------------------------
// Sealed objects

namespace {

// A member of a sealed object as text; absent members and members that are
// not strings read as "" (and so fail the checks that follow).
std::string MemberText(const Json::Value& obj, const char* name) {
  if (!obj.isObject()) return "";
  const Json::Value* member = obj.find(name, name + strlen(name));
  if (member == nullptr || !member->isString()) return "";
  return member->asString();
}

}  // namespace

bool crypto_easy(Json::Value& obj, unsigned char* message, unsigned long len,
                 const std::string& key) {
  if (sodium_init() == -1) {
    ORVO_LOG_CHECK("sodium_init() == -1");
    return false;
  }
  if (!obj.isNull() && !obj.isObject()) {
    ORVO_LOG_CHECK("!obj.isNull() && !obj.isObject()");
    return false;
  }
  // crypto_open takes 17 to 256 ciphertext bytes: anything else sealed here
  // could never be opened again.
  if (0 == len || kMaxSealedMessage < len) {
    ORVO_LOG_CHECK("0 == len || kMaxSealedMessage < len");
    return false;
  }
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  randombytes_buf(nonce, sizeof(nonce));
  unsigned char key_bin[crypto_secretbox_KEYBYTES];
  memset(key_bin, 0, sizeof(key_bin));
  const unsigned long key_len = DecodeLeading(key, key_bin, sizeof(key_bin));
  if (crypto_secretbox_KEYBYTES != key_len) {
    ORVO_LOG_CHECK("crypto_secretbox_KEYBYTES != key_len");
    sodium_memzero(key_bin, sizeof(key_bin));
    return false;
  }
  const unsigned long cipher_len = len + crypto_secretbox_MACBYTES;
  const size_t b64_nonce_len =
      sodium_base64_encoded_len(crypto_secretbox_NONCEBYTES, kVariant);
  const size_t b64_cipher_len = sodium_base64_encoded_len(cipher_len, kVariant);
  char* b64_nonce = nullptr;
  char* b64_cipher = nullptr;
  unsigned char* cipher = nullptr;
  bool ok = false;
  if (NULL == (b64_nonce = (char*)sodium_malloc(b64_nonce_len))) {
    ORVO_LOG_CHECK("NULL == (b64_nonce = (char *)sodium_malloc(b64_nonce_len))");
  } else if (NULL == (b64_cipher = (char*)sodium_malloc(b64_cipher_len))) {
    ORVO_LOG_CHECK(
        "NULL == (b64_cipher = (char *)sodium_malloc(b64_cipher_len))");
  } else if (NULL == (cipher = (unsigned char*)sodium_malloc(cipher_len))) {
    ORVO_LOG_CHECK("NULL == (cipher = (unsigned char *)sodium_malloc(cipher_len))");
  } else {
    crypto_secretbox_easy(cipher, message, len, nonce, key_bin);
    sodium_bin2base64(b64_nonce, b64_nonce_len, nonce, sizeof(nonce),
                      kVariant);
    sodium_bin2base64(b64_cipher, b64_cipher_len, cipher, cipher_len,
                      kVariant);
    obj["nonce"] = b64_nonce;
    obj["ciphertext"] = b64_cipher;
    obj["alg"] = kSealAlg;
    ok = true;
  }
  sodium_memzero(key_bin, sizeof(key_bin));
  if (cipher) sodium_free(cipher);
  if (b64_cipher) sodium_free(b64_cipher);
  if (b64_nonce) sodium_free(b64_nonce);
  return ok;
}

bool crypto_open(unsigned char* out, unsigned long out_len,
                 const Json::Value& obj, const std::string& key) {
  if (!obj.isNull() && !obj.isObject()) {
    ORVO_LOG_CHECK("!obj.isNull() && !obj.isObject()");
    return false;
  }
  const std::string nonce_text = MemberText(obj, "nonce");
  const std::string cipher_text = MemberText(obj, "ciphertext");
  const std::string alg = MemberText(obj, "alg");

  unsigned char key_bin[crypto_secretbox_KEYBYTES];
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  unsigned char cipher[kMaxCipherBytes];
  memset(key_bin, 0, sizeof(key_bin));
  memset(nonce, 0, sizeof(nonce));
  memset(cipher, 0, sizeof(cipher));
  unsigned long key_len = 0, nonce_len = 0, cipher_len = 0;

  if (sodium_init() == -1) {
    ORVO_LOG_CHECK("sodium_init() == -1");
    return false;
  }
  if (alg != kSealAlg) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d alg not support", ORVO_LOG_UNIT, __LINE__);
    return false;
  }
  key_len = DecodeLeading(key, key_bin, sizeof(key_bin));
  nonce_len = DecodeLeading(nonce_text, nonce, sizeof(nonce));
  cipher_len = DecodeLeading(cipher_text, cipher, sizeof(cipher));

  bool ok = false;
  unsigned long plant_len = 0;
  unsigned char* plant = nullptr;
  if (crypto_secretbox_KEYBYTES != key_len) {
    ORVO_LOG_CHECK("crypto_secretbox_KEYBYTES != key_len");
  } else if (crypto_secretbox_NONCEBYTES != nonce_len) {
    ORVO_LOG_CHECK("crypto_secretbox_NONCEBYTES != nonce_len");
  } else if (crypto_secretbox_MACBYTES >= cipher_len) {
    ORVO_LOG_CHECK("crypto_secretbox_MACBYTES >= cipher_len");
  } else if (out_len < (plant_len = cipher_len - crypto_secretbox_MACBYTES)) {
    ORVO_LOG_CHECK("out_len < plant_len");
  } else if (NULL == (plant = (unsigned char*)sodium_malloc(plant_len))) {
    ORVO_LOG_CHECK(
        "NULL == (plant = (unsigned char *)sodium_malloc(plant_len))");
  } else if (crypto_secretbox_open_easy(plant, cipher, cipher_len, nonce,
                                        key_bin) < 0) {
    ORVO_LOG_CHECK(
        "crypto_secretbox_open_easy(plant, cipher, cipher_len, nonce, key) < 0");
  } else {
    memcpy(out, plant, plant_len);
    ok = true;
  }
  if (plant) sodium_free(plant);
  sodium_memzero(key_bin, sizeof(key_bin));
  return ok;
}

}  // namespace orvojwt
