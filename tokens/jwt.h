// The JWT codec's object. Its fields are visible to the library's units so
// that the session-token functions can set the claims directly; client
// programs see only the declarations of <tokens.h>.
#pragma once

#include <json/value.h>

#include <cstddef>

#include <tokens.h>

#include "owners.h"

struct jwt {
  // Signing algorithm; JWT_ALGORITHM_NONE exactly when there is no key.
  jwt_algorithm alg;
  // The object's own malloc'd copy of the key bytes (HMAC secret or PEM
  // text), wiped before release; null when there is none.
  unsigned char* key;
  // Number of key bytes; 0 when there is no key.
  int key_len;
  // Owning pointer to the claims (allocated with new), or null. The codec
  // never replaces it; jwt_free deletes it.
  Json::Value* claims;
  // Set by jwt_decode: the claims part was plain base64url text (the
  // alphabet alone, no lone character), read without OpenSSL's filter.
  bool claims_plain;
};

// Owns a codec object and releases it with jwt_free.
using JwtOwner = orvo::Owner<jwt, jwt_free>;

// True when the claims part of `token`, which jwt_decode turned into
// `decoded`, is read alike by the decoder and by a reader that decodes the
// leading run of base64url characters of the text between its first and
// last "." into at most `max_bytes` bytes: the token holds exactly two ".",
// and its claims part is base64url text alone (claims_plain), with no bits
// set after its last byte, standing for at most `max_bytes` bytes. Both
// readers then see the same bytes.
bool jwt_claims_read_alike(const jwt* decoded, const char* token,
                           size_t max_bytes);
