// Fuzzes jwt_decode. The first byte picks the key: none (no signature
// check), an HMAC secret, an RSA public key or an EC public key; the rest is
// the token text. A decoded object is dumped, copied and, when it can sign,
// encoded again, and that token must decode under the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_jwt_keys.h"
#include "jwt.h"

namespace {

using fuzz_jwt_keys::kEcPublic;
using fuzz_jwt_keys::kRsaPublic;
using fuzz_jwt_keys::kSecret;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string token(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* key = nullptr;
  switch (data[0] % 4) {
    case 1:
      key = kSecret;
      break;
    case 2:
      key = kRsaPublic;
      break;
    case 3:
      key = kEcPublic;
      break;
    default:
      break;
  }
  const int key_len = key ? static_cast<int>(strlen(key)) : 0;
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key);

  // The token text stops at its first NUL, as for any C caller.
  jwt* decoded = nullptr;
  const int rc = jwt_decode(&decoded, token.c_str(), key_bytes, key_len);
  const JwtOwner j(decoded);
  if (rc != 0) {
    if (j != nullptr) abort();
    return 0;
  }
  if (j == nullptr || j->claims == nullptr || !j->claims->isObject()) abort();
  // Without a key nothing is checked, and the result says so.
  if (key == nullptr && jwt_get_alg(j.get()) != JWT_ALGORITHM_NONE) abort();
  // An HMAC token is never checked with PEM text.
  if (key != nullptr && key != kSecret && jwt_get_alg(j.get()) >= JWT_ALGORITHM_HS256 &&
      jwt_get_alg(j.get()) <= JWT_ALGORITHM_HS512) {
    abort();
  }

  free(jwt_dump_str(j.get()));
  const JwtOwner copy(jwt_dup(j.get()));
  if (copy == nullptr) abort();

  const jwt_algorithm alg = jwt_get_alg(copy.get());
  if (alg <= JWT_ALGORITHM_HS512) {
    const orvo::MallocOwner<char> again(jwt_encode_str(copy.get()));
    if (again == nullptr) abort();
    jwt* back_made = nullptr;
    const int back_rc = jwt_decode(&back_made, again.get(),
                                   alg == JWT_ALGORITHM_NONE ? nullptr : key_bytes,
                                   alg == JWT_ALGORITHM_NONE ? 0 : key_len);
    const JwtOwner back(back_made);
    if (back_rc != 0 || jwt_get_alg(back.get()) != alg || !(*back->claims == *j->claims)) {
      abort();
    }
  }
  return 0;
}
