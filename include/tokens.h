// Public interface of the session tokens: base64url helpers, random strings,
// HS256 session tokens under the host's session hash key, sealed objects, and
// the JWT codec beneath them.
#pragma once

#ifndef ORVO_EXPORT
#define ORVO_EXPORT __attribute__((visibility("default")))
#endif

// ==== Section: JWT codec ====
// ==== End of section: JWT codec ====

// ==== Section: orvojwt ====
#include <json/value.h>

#include <string>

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
// WARNING: the session hash key returned by get_key() is the same key that
// signs every session token. Whoever holds that text can forge tokens; hand
// it only to code that may sign.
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
// ==== End of section: orvojwt ====
