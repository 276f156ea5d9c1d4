// Public interface of the session tokens: base64url helpers, random strings,
// HS256 session tokens under the host's session hash key, sealed objects, and
// the JWT codec beneath them.
#pragma once

#ifndef ORVO_EXPORT
#define ORVO_EXPORT __attribute__((visibility("default")))
#endif

#include <json/value.h>

#include <cstdint>
#include <cstdio>
#include <string>

// ---- JWT codec ----
// A compact JSON Web Token codec: three base64url parts (header, claims,
// signature) joined by ".", signed with HMAC (HS256/384/512), RSA PKCS#1 v1.5
// (RS256/384/512) or ECDSA (ES256/384/512) over SHA-256/384/512.
//
// Functions return 0 or an errno value (EINVAL, ENOMEM); those returning a
// pointer give null with errno set on failure. Nothing is logged, and no
// exception leaves the codec for malformed input. One object must not be
// used by two threads at once.
//
// WARNING: jwt_decode() called with key_len 0 decodes the token WITHOUT
// checking any signature: anyone can write such a token. The result then
// reports JWT_ALGORITHM_NONE. Never trust claims decoded without a key.
//
// WARNING: ES256/384/512 signatures are carried as the DER encoding of the
// ECDSA (r, s) pair, not as the fixed-width r||s concatenation that other
// JWT implementations use. Tokens of the ES family therefore do not verify
// elsewhere, and foreign ES tokens do not verify here, unless the signature
// is converted.
//
// WARNING: the curve of an EC key is not tied to the algorithm: an ES256
// token signed with a P-384 or P-521 key is written, and accepted under that
// key's public half, as readily as one signed with a P-256 key (likewise for
// ES384 and ES512). A caller that expects one curve checks the key it passes.
//
// Keys: for HS algorithms the key is the HMAC secret (any bytes, at least
// one). For RS and ES algorithms it is PEM text: a private key for encoding,
// a SubjectPublicKeyInfo public key ("-----BEGIN PUBLIC KEY-----") for
// decoding. Encrypted private keys are refused; no pass phrase is ever asked
// for. jwt_decode() refuses an HS token when the key is PEM text (holds a
// "-----BEGIN" line), so a public key can never be abused as an HMAC secret.
// An HS secret must therefore not contain "-----BEGIN".
// The header's algorithm chooses among HS256/384/512: one secret verifies
// all three. No claim (expiry, not-before, ...) is checked.

enum jwt_algorithm : int32_t {
  JWT_ALGORITHM_NONE = 0,
  JWT_ALGORITHM_HS256 = 1,
  JWT_ALGORITHM_HS384 = 2,
  JWT_ALGORITHM_HS512 = 3,
  JWT_ALGORITHM_RS256 = 4,
  JWT_ALGORITHM_RS384 = 5,
  JWT_ALGORITHM_RS512 = 6,
  JWT_ALGORITHM_ES256 = 7,
  JWT_ALGORITHM_ES384 = 8,
  JWT_ALGORITHM_ES512 = 9,
};

// One token: algorithm, key copy and claims. Its fields are in "jwt.h" of
// the library; callers hold it by pointer only.
struct jwt;

extern "C" {

// A new object (algorithm none, no key, no claims) at *out. EINVAL when out
// is null; ENOMEM (and *out null) when it cannot be allocated.
ORVO_EXPORT int jwt_new(jwt** out);

// Releases the object, its claims and its key (wiped first). Null is fine.
ORVO_EXPORT void jwt_free(jwt* j);

// A copy sharing nothing with src, errno 0; null with errno EINVAL (null
// src) or ENOMEM.
ORVO_EXPORT jwt* jwt_dup(jwt* src);

// Replaces algorithm and key. The old key is wiped first whatever the
// result, so after a refusal the object holds algorithm none and no key.
// NONE takes no key (null, 0); every other algorithm needs len >= 1 bytes.
// EINVAL for an algorithm outside NONE..ES512 or a key that does not fit.
ORVO_EXPORT int jwt_set_alg(jwt* j, jwt_algorithm alg,
                            const unsigned char* key, int len);

// The object's algorithm.
ORVO_EXPORT jwt_algorithm jwt_get_alg(jwt* j);

// The signed token text (malloc'd, released with free), errno 0; null with
// errno set on failure. The object's claims must be set; EINVAL otherwise.
ORVO_EXPORT char* jwt_encode_str(jwt* j);

// Writes the token to fp (left open). Returns 0 or an error code (EIO when
// the stream cannot be written); on a signing failure the header, claims and
// their "." are already written.
ORVO_EXPORT int jwt_encode_fp(jwt* j, FILE* fp);

// Parses a token into a new object at *out (release with jwt_free).
// With a key (key_len > 0) the signature must match under that key; with
// key_len 0 nothing is checked (see the WARNING above). A "none" token with
// a key, an unknown "alg", an HS/RS/ES header without "typ" "JWT", an HS
// token with a PEM key, and a header or claims part that is not a JSON
// object give EINVAL. The "alg" name is matched without regard to case.
// The signature part must be exactly the base64url text (no padding, no
// blanks, zero bits after the last byte) of the signature it carries: an
// HMAC text that differs from the expected one, or an RS or ES text that
// decodes to a valid signature but is not its own canonical text, is EINVAL.
ORVO_EXPORT int jwt_decode(jwt** out, const char* token,
                           const unsigned char* key, int key_len);

// The JSON value of one base64url token part (any JSON type), read up to
// the first NUL of the decoded bytes; a null value when the part is empty,
// does not decode or is not JSON.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
ORVO_EXPORT Json::Value jwt_b64_decode_json(const char* segment);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // extern "C"

// The header JSON, ".", and the claims JSON, unencoded and unsigned
// (malloc'd, released with free); null with errno ENOMEM on failure, or
// EINVAL when the claims were never set.
ORVO_EXPORT char* jwt_dump_str(jwt* j);

// The same text written to fp (left open): 0, ENOMEM, EINVAL (no claims) or
// EIO (the stream cannot be written).
ORVO_EXPORT int jwt_dump_fp(jwt* j, FILE* fp);

namespace orvojwt {

// ---- Base64url text and random strings ----
// Text is the URL-safe base64 alphabet ("A"-"Z", "a"-"z", "0"-"9", "-", "_")
// without "=" padding and without line breaks.

// The base64url text of `len` bytes at `bin`; "" on failure and for len 0.
ORVO_EXPORT std::string bin_to_base64(unsigned char* bin, unsigned long len);

// Decodes the run of alphabet characters at the start of `b64` into `bin`
// (capacity `bin_len` bytes); decoding stops at the first character outside
// the alphabet ("=", ".", white space, NUL, ...) and nothing after it is
// looked at. Returns the number of bytes written, or 0 when that run leaves a
// lone character or set bits after its last byte, when its bytes exceed
// `bin_len`, or when libsodium cannot be initialised. After a 0 the buffer
// may hold bytes written before the failure was found. Judge the result by
// the count: a key is good only when the count equals the key size.
ORVO_EXPORT unsigned long base64_to_bin(const std::string& b64,
                                        unsigned char* bin,
                                        unsigned long bin_len);

// Draws `len` random bytes and puts their base64url text into `out`
// (43 characters for 32 bytes). False, with `out` untouched, on failure.
ORVO_EXPORT bool crypto_random(std::string& out, unsigned long len);

// ---- Session hash key and session tokens ----
// Session tokens are compact JWTs signed with HS256 under the host's session
// hash key, kept as 32 raw bytes in /usr/orvo/etc/private/session/hash.key
// (created, mode 0600, by the first call that finds it missing; its folder
// must exist).
//
// WARNING: tokens carry no expiry, issue time or audience of their own.
// sign() adds no claim and verify() checks no time: a token verifies for as
// long as the key file stays. A caller that needs an expiry puts one into
// the claims and checks it itself after verify().
//
// WARNING: get_key() hands out the session hash key itself, and that one key
// both signs every session token and is the key callers seal objects with
// (crypto_easy / crypto_open below). Whoever holds its text can forge any
// session token and open every object sealed under it; hand it only to code
// trusted with both.
//
// None of these functions is safe to call from several threads at once: the
// key buffer is shared by the whole process. Serialise the calls.

// The 32 key bytes, read from the key file or drawn and stored when there is
// none; null when there is no key. The bytes stay the key only until the
// next call of any session-token function: copy them at once.
ORVO_EXPORT unsigned char* GetOrCreateSessionHashKey();

// The session hash key as 43 characters of base64url text (the key form of
// crypto_easy / crypto_open); "" on failure.
ORVO_EXPORT std::string get_key();

// A session token for `claims`, copied unchanged; "" on failure.
ORVO_EXPORT std::string sign(const Json::Value& claims);

// The claims (an object) of a token whose signature checks out under the
// session hash key; a null value when it does not, when there is no key, or
// when its claims are not a JSON object of at most 4096 bytes.
ORVO_EXPORT Json::Value verify(const std::string& token);

// WARNING: the claims of `token` WITHOUT any check of its signature: anyone
// can write them. Never base a decision on them; use verify() for that.
// An empty object when the text does not hold two "." or its claims part
// does not decode to a JSON object.
ORVO_EXPORT Json::Value payload(const std::string& token);

// ---- Sealed objects ----
// A sealed object is {"nonce": ..., "ciphertext": ..., "alg":
// "crypto_secretbox_easy"} (XSalsa20-Poly1305 secretbox, base64url members)
// under a 32-byte key given as 43 characters of base64url text.

// Seals `len` bytes at `message` into `obj` (an object or null; other members
// are kept). Messages of 1 to 240 bytes only: crypto_open cannot open longer
// or empty ones, so they are refused. False, with `obj` unchanged, on
// failure.
ORVO_EXPORT bool crypto_easy(Json::Value& obj, unsigned char* message,
                             unsigned long len, const std::string& key);

// Opens a sealed object into `out` (capacity `out_len`); writes exactly the
// plaintext bytes (no NUL added; the rest of the buffer is left as it was).
// The plaintext length is the decoded "ciphertext" length minus 16.
// False, with `out` unchanged, on failure.
ORVO_EXPORT bool crypto_open(unsigned char* out, unsigned long out_len,
                             const Json::Value& obj, const std::string& key);

}  // namespace orvojwt
