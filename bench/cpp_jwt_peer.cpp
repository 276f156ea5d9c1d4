/*
 * Turns session claims into HS256 tokens and back through cpp-jwt, each call building its own
 * token object, so nothing is kept between calls.
 */
#include "cpp_jwt_peer.h"

#include <jwt/jwt.hpp>

namespace orvo_bench {

std::string CppJwtEncode(const PeerClaims& claims, const std::string& key) {
  using namespace jwt::params;
  jwt::jwt_object obj{algorithm("HS256"), secret(key)};
  obj.add_claim("user", claims.user);
  obj.add_claim("uid", claims.uid);
  obj.add_claim("sid", claims.sid);
  if (!claims.data.empty()) obj.add_claim("data", claims.data);
  // Despite its name, signature() returns the whole token: header, payload and signature, joined
  // by dots.
  return obj.signature();
}

bool CppJwtDecode(const std::string& token, const std::string& key, const std::string& user) {
  using namespace jwt::params;
  std::error_code ec;
  auto obj = jwt::decode(token, algorithms({"HS256"}), ec, secret(key));
  // The user claim is read only if decoding left no error in ec.
  return !ec && obj.payload().get_claim_value<std::string>("user") == user;
}

}  // namespace orvo_bench
