// Token signatures of the JWT codec: which digest and which kind of key each
// algorithm takes, which keys may check a token, and the HMAC and PEM-key
// (RSA, EC) signing and checking beneath them. Everything that decides
// whether a signature is accepted lives here.
#pragma once

#include <tokens.h>

#include "owners.h"

// The number of algorithms of jwt_algorithm, none included: values from 0 up
// to this one (excluded) are valid.
constexpr int kJwtAlgorithmCount = JWT_ALGORITHM_ES512 + 1;

// Whether `alg` is one of the HMAC algorithms (HS256, HS384, HS512).
bool IsHmacAlgorithm(jwt_algorithm alg);

// Whether the key may check tokens of `alg`: an HMAC secret that holds PEM
// text ("-----BEGIN") is refused, so that a published RSA or EC public key
// never lets anyone sign HS tokens that verify under it.
bool KeyMayCheck(jwt_algorithm alg, const unsigned char* key, int key_len);

// The base64url text of the signature of `input` (its bytes up to the NUL)
// under `key` with `alg`, malloc'd in *text: 0; EINVAL for none or an
// invalid algorithm, a key that does not suit it, or a signing call that
// fails; ENOMEM.
int SignatureText(jwt_algorithm alg, const unsigned char* key, int key_len,
                  const char* input, orvo::MallocOwner<char>* text);

// 0 when `signature` is exactly the base64url text of a valid signature of
// `input` under `key` with `alg` (not none); EINVAL or ENOMEM otherwise.
int CheckSignature(jwt_algorithm alg, const unsigned char* key, int key_len,
                   const char* input, const char* signature);
