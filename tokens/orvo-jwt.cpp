// Base64url text, random strings, the session hash key and its HS256 session
// tokens, and secretbox-sealed objects.
#define ORVO_LOG_UNIT "orvo-jwt"
#include "orvo_log.h"
#include "fd_read.h"
#include "file_publish.h"
#include "owners.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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
  const auto b64 = orvo::GuardedAlloc<char>(b64_len);
  if (b64 == nullptr) {
    ORVO_LOG_CHECK("NULL == (b64 = (char *) sodium_malloc(b64_len))");
    return result;
  }
  sodium_bin2base64(b64.get(), b64_len, bin, len, kVariant);
  result.assign(b64.get());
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
  const auto bin_out = orvo::GuardedAlloc<unsigned char>(len);
  if (bin_out == nullptr) {
    ORVO_LOG_CHECK("NULL == (bin_out = (unsigned char *)sodium_malloc(len))");
    return false;
  }
  const auto b64_out = orvo::GuardedAlloc<char>(b64_out_len);
  if (b64_out == nullptr) {
    ORVO_LOG_CHECK(
        "NULL == (b64_out = (char *)sodium_malloc(b64_out_len))");
    return false;
  }
  randombytes_buf(bin_out.get(), len);
  sodium_bin2base64(b64_out.get(), b64_out_len, bin_out.get(), len, kVariant);
  out.assign(b64_out.get());
  return true;
}

// ---------------------------------------------------------------------------
// Session hash key and session tokens

namespace {

constexpr char kKeyPath[] = "/usr/orvo/etc/private/session/hash.key";
constexpr size_t kKeyBytes = 32;
// The key file is read and written by its owner alone.
constexpr mode_t kKeyFileMode = 0600;

// The key GetOrCreateSessionHashKey last gave out, for the whole process.
unsigned char session_hash_key[kKeyBytes];

// One call's own copy of the session hash key, wiped when the call ends on
// every path: sign, verify and get_key work on the key they read themselves,
// which no other call can change or wipe under them.
using SessionKey = orvo::SecretBuffer<kKeyBytes>;

// The 32 key bytes from the open key file into `key`; false on a short file
// or a read error. A short file leaves errno as the caller had it.
bool ReadKeyBytes(int fd, SessionKey& key) {
  const int before = errno;
  if (orvo::ReadFull(fd, key.data, key.size())) return true;
  if (errno == 0) errno = before;
  return false;
}

// Reads the first 32 bytes of the key file (`file` when open, else it is
// opened here) into the caller's `key`, wiped again when the file is short.
// It is opened without following a final link, without blocking, and must
// be a regular file: a link would make some other readable file the key,
// and a FIFO would hang every caller. No stdio buffer holds a copy; nothing
// shared is touched.
bool ReadKeyFile(SessionKey& key, orvo::UniqueFd file = orvo::UniqueFd()) {
  if (!file.valid()) file.Reset(orvo::OpenRegularFile(kKeyPath));
  if (!file.valid()) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d open file failed. %m", ORVO_LOG_UNIT,
                 __LINE__);
    return false;
  }
  if (!ReadKeyBytes(file.get(), key)) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d cannot read session hash key %m",
                 ORVO_LOG_UNIT, __LINE__);
    orvo::Wipe(key.data, key.size());
    return false;
  }
  return true;
}

// Draws a new key into the caller's `key` and publishes it as the key file.
// The bytes go to a file in the same folder that has no name yet (or, where
// the file system cannot make one, a temporary name), are synced, and the
// file is then put in place, which never replaces a file that exists; the
// folder is synced last. Readers see either no key file or a complete one,
// also after a power cut. When another process published its key first,
// that key is read and used.
bool CreateKeyFile(SessionKey& key) {
  orvo::PendingFile file;
  if (!file.Open(kKeyPath, kKeyFileMode)) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d open file failed. %m", ORVO_LOG_UNIT,
                 __LINE__);
    return false;
  }
  // A key that is not stored whole is wiped and never used.
  randombytes_buf(key.data, key.size());
  if (file.Write(key.data, key.size()) &&
      file.Publish(orvo::PublishMode::kNoReplace)) {
    return true;
  }
  const int err = errno;
  orvo::Wipe(key.data, key.size());
  if (err == EEXIST && file.failed_step() == orvo::PendingFile::Step::kPublish) {
    // Another process published its key first: that key is the one.
    return ReadKeyFile(key);
  }
  errno = err;
  ORVO_LOG_RAW(LOG_ERR, "%s:%d Cannot write session key: %s", ORVO_LOG_UNIT,
               __LINE__, kKeyPath);
  return false;
}

// The session hash key into `key`, read from its file or drawn and stored
// when there is none; false, with `key` wiped, when there is no key.
bool LoadSessionKey(SessionKey& key) {
  orvo::UniqueFd file(orvo::OpenRegularFile(kKeyPath));  // it exists when it opens
  if (file.valid() || OLIBCFileExist(kKeyPath)) return ReadKeyFile(key, std::move(file));
  if (sodium_init() == -1) {
    ORVO_LOG_CHECK("sodium_init() == -1");
    return false;
  }
  return CreateKeyFile(key);
}

// Frees a codec object that borrowed the caller's claims: it lets go of
// them first, so that jwt_free never deletes them.
void FreeBorrowingClaims(jwt* token) {
  token->claims = nullptr;
  jwt_free(token);
}

// A codec object whose claims are the caller's.
using BorrowingJwtOwner = orvo::Owner<jwt, FreeBorrowingClaims>;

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

std::string get_key() {
  SessionKey key;
  if (!LoadSessionKey(key)) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d GetOrCreateSessionHashKey failed",
                 ORVO_LOG_UNIT, __LINE__);
    return "";
  }
  const size_t b64_len = sodium_base64_encoded_len(kKeyBytes, kVariant);
  if (sodium_init() == -1) return "";
  const auto b64 = orvo::GuardedAlloc<char>(b64_len);
  if (b64 == nullptr) return "";
  sodium_bin2base64(b64.get(), b64_len, key.data, key.size(), kVariant);
  return std::string(b64.get());
}

std::string sign(const Json::Value& claims) {
  std::string result;
  SessionKey key;
  if (!LoadSessionKey(key)) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d GetOrCreateSessionHashKey failed",
                 ORVO_LOG_UNIT, __LINE__);
    return result;
  }
  jwt* made = nullptr;
  if (jwt_new(&made) != 0 || made == nullptr) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d jwt failed. %m", ORVO_LOG_UNIT, __LINE__);
    return result;
  }
  const BorrowingJwtOwner token(made);
  token->claims = const_cast<Json::Value*>(&claims);  // the encoder only reads
  if (jwt_set_alg(token.get(), JWT_ALGORITHM_HS256, key.data,
                  static_cast<int>(key.size())) != 0) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d jwt_set_alg failed. %m", ORVO_LOG_UNIT,
                 __LINE__);
    return result;
  }
  const orvo::MallocOwner<char> text(jwt_encode_str(token.get()));
  if (text != nullptr) result.assign(text.get());
  return result;
}

Json::Value payload(const std::string& token) {
  Json::Value claims(Json::objectValue);
  ParseClaims(token, claims);
  return claims;
}

Json::Value verify(const std::string& token) {
  SessionKey key;
  if (!LoadSessionKey(key)) {
    ORVO_LOG_RAW(LOG_DEBUG, "%s:%d GetOrCreateSessionHashKey failed",
                 ORVO_LOG_UNIT, __LINE__);
    return Json::Value();
  }
  jwt* made = nullptr;
  const int rc = jwt_decode(&made, token.c_str(), key.data,
                            static_cast<int>(key.size()));
  const JwtOwner decoded(made);
  if (rc != 0) {
    ORVO_LOG_RAW(LOG_DEBUG, "%s:%d jwt_decode failed. (%d) %m", ORVO_LOG_UNIT,
                 __LINE__, rc);
    return Json::Value();
  }
  // Claims: a JSON object of at most 4096 bytes, parsed once where alike.
  Json::Value claims(Json::objectValue);
  const bool alike = jwt_claims_read_alike(decoded.get(), token.c_str(), kMaxClaimsBytes);
  if (alike) claims.swap(*decoded->claims);
  if (!alike && !ParseClaims(std::string(token.c_str()), claims)) return {};
  return claims;
}

// The shared buffer receives only a key that was read or drawn whole, so the
// bytes behind its address are never zeros or half a key.
unsigned char* GetOrCreateSessionHashKey() {
  SessionKey key;
  if (!LoadSessionKey(key)) return nullptr;
  memcpy(session_hash_key, key.data, key.size());
  return session_hash_key;
}

// ---------------------------------------------------------------------------
// Sealed objects

namespace {

// The binary key of a sealed object, wiped on every path.
using SealKey = orvo::SecretBuffer<crypto_secretbox_KEYBYTES>;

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
  SealKey key_bin;
  const unsigned long key_len = DecodeLeading(key, key_bin.data, key_bin.size());
  if (crypto_secretbox_KEYBYTES != key_len) {
    ORVO_LOG_CHECK("crypto_secretbox_KEYBYTES != key_len");
    return false;
  }
  const unsigned long cipher_len = len + crypto_secretbox_MACBYTES;
  const size_t b64_nonce_len =
      sodium_base64_encoded_len(crypto_secretbox_NONCEBYTES, kVariant);
  const size_t b64_cipher_len = sodium_base64_encoded_len(cipher_len, kVariant);
  const auto b64_nonce = orvo::GuardedAlloc<char>(b64_nonce_len);
  if (b64_nonce == nullptr) {
    ORVO_LOG_CHECK("NULL == (b64_nonce = (char *)sodium_malloc(b64_nonce_len))");
    return false;
  }
  const auto b64_cipher = orvo::GuardedAlloc<char>(b64_cipher_len);
  if (b64_cipher == nullptr) {
    ORVO_LOG_CHECK(
        "NULL == (b64_cipher = (char *)sodium_malloc(b64_cipher_len))");
    return false;
  }
  const auto cipher = orvo::GuardedAlloc<unsigned char>(cipher_len);
  if (cipher == nullptr) {
    ORVO_LOG_CHECK("NULL == (cipher = (unsigned char *)sodium_malloc(cipher_len))");
    return false;
  }
  crypto_secretbox_easy(cipher.get(), message, len, nonce, key_bin.data);
  sodium_bin2base64(b64_nonce.get(), b64_nonce_len, nonce, sizeof(nonce),
                    kVariant);
  sodium_bin2base64(b64_cipher.get(), b64_cipher_len, cipher.get(), cipher_len,
                    kVariant);
  obj["nonce"] = b64_nonce.get();
  obj["ciphertext"] = b64_cipher.get();
  obj["alg"] = kSealAlg;
  return true;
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

  SealKey key_bin;
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  unsigned char cipher[kMaxCipherBytes];
  memset(nonce, 0, sizeof(nonce));
  memset(cipher, 0, sizeof(cipher));

  if (sodium_init() == -1) {
    ORVO_LOG_CHECK("sodium_init() == -1");
    return false;
  }
  if (alg != kSealAlg) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d alg not support", ORVO_LOG_UNIT, __LINE__);
    return false;
  }
  const unsigned long key_len = DecodeLeading(key, key_bin.data, key_bin.size());
  const unsigned long nonce_len = DecodeLeading(nonce_text, nonce, sizeof(nonce));
  const unsigned long cipher_len = DecodeLeading(cipher_text, cipher, sizeof(cipher));

  if (crypto_secretbox_KEYBYTES != key_len) {
    ORVO_LOG_CHECK("crypto_secretbox_KEYBYTES != key_len");
    return false;
  }
  if (crypto_secretbox_NONCEBYTES != nonce_len) {
    ORVO_LOG_CHECK("crypto_secretbox_NONCEBYTES != nonce_len");
    return false;
  }
  if (crypto_secretbox_MACBYTES >= cipher_len) {
    ORVO_LOG_CHECK("crypto_secretbox_MACBYTES >= cipher_len");
    return false;
  }
  const unsigned long plant_len = cipher_len - crypto_secretbox_MACBYTES;
  if (out_len < plant_len) {
    ORVO_LOG_CHECK("out_len < plant_len");
    return false;
  }
  const auto plant = orvo::GuardedAlloc<unsigned char>(plant_len);
  if (plant == nullptr) {
    ORVO_LOG_CHECK(
        "NULL == (plant = (unsigned char *)sodium_malloc(plant_len))");
    return false;
  }
  if (crypto_secretbox_open_easy(plant.get(), cipher, cipher_len, nonce,
                                 key_bin.data) < 0) {
    ORVO_LOG_CHECK(
        "crypto_secretbox_open_easy(plant, cipher, cipher_len, nonce, key) < 0");
    return false;
  }
  memcpy(out, plant.get(), plant_len);
  return true;
}

}  // namespace orvojwt
