// The JWT codec's object. Its fields are visible to the library's units so
// that the session-token functions can set the claims directly; client
// programs see only the declarations of <tokens.h>.
#pragma once

#include <json/value.h>

#include <tokens.h>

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
};
