// cpp-jwt as the benchmark peer of the session tokens, kept in a unit of its
// own: its namespace "jwt" and the codec's struct jwt cannot meet in one
// translation unit, and it is built on OpenSSL interfaces the library's own
// build leaves out.
#pragma once

#include <string>

namespace orvo_bench {

// The session claims, as cpp-jwt is given them.
struct PeerClaims {
  std::string user;
  int uid = 0;
  std::string sid;
  std::string data;  // left out when empty
};

// cpp-jwt's whole encode: claims to the HS256 token text under `key`.
std::string CppJwtEncode(const PeerClaims& claims, const std::string& key);

// cpp-jwt's whole decode: the token text to its checked claims; false when
// it does not verify under `key` or its "user" is not `user`.
bool CppJwtDecode(const std::string& token, const std::string& key, const std::string& user);

}  // namespace orvo_bench
