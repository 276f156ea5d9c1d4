// Helpers for the JWT codec tests: base64url and HMAC written here with
// OpenSSL directly (not through the codec), PEM key generation, JSON text,
// and running PyJWT as the independent peer.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json_peer.h"
#include "jwt.h"
#include "tokens.h"

namespace jwt_test {

using orvo_test::JsonText;
using orvo_test::ParseJson;
using orvo_test::RunPython;
using orvo_test::SplitDots;

// Base64url without padding of arbitrary bytes.
inline std::string B64Url(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = p[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

inline std::string FromB64Url(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '-') d = 62;
    else if (c == '_') d = 63;
    else break;
    v = (v << 6) | d;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xff);
    }
  }
  return out;
}

inline const EVP_MD* Digest(const std::string& alg) {
  const std::string bits = alg.substr(2);
  if (bits == "256") return EVP_sha256();
  if (bits == "384") return EVP_sha384();
  return EVP_sha512();
}

// The base64url HMAC of `input` under `key` for HS256/384/512.
inline std::string HmacB64(const std::string& alg, const std::string& key,
                           const std::string& input) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(Digest(alg), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac,
       &len);
  return B64Url(std::string(reinterpret_cast<char*>(mac), len));
}

// header.claims.HMAC token from the JSON texts as given.
inline std::string HsToken(const std::string& alg, const std::string& key,
                           const std::string& header, const std::string& claims) {
  const std::string input = B64Url(header) + "." + B64Url(claims);
  return input + "." + HmacB64(alg, key, input);
}




// A PEM key pair made with OpenSSL: PKCS#8 private, SubjectPublicKeyInfo
// public.
struct PemPair {
  std::string priv;
  std::string pub;
};

inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// `kind` is "RSA" (2048 bits) or an EC curve name ("P-256", ...).
inline PemPair MakePem(const std::string& kind) {
  EVP_PKEY* key = kind == "RSA"
                      ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind.c_str());
  PemPair pair;
  if (key == nullptr) {
    ADD_FAILURE() << "key generation failed: " << kind;
    return pair;
  }
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_PUBKEY(pub, key);
  pair.priv = BioText(priv);
  pair.pub = BioText(pub);
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return pair;
}

// The private key of `pair` encrypted under a pass phrase (PKCS#8, AES).
inline std::string EncryptedPem(const PemPair& pair, const char* pass) {
  BIO* in = BIO_new_mem_buf(pair.priv.data(), static_cast<int>(pair.priv.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                const_cast<char*>(pass));
  std::string text = BioText(out);
  BIO_free(out);
  EVP_PKEY_free(key);
  return text;
}

inline const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Owning handles for codec objects and returned texts: the library's own.
using JwtPtr = JwtOwner;
using CStr = orvo::MallocOwner<char>;

// A new object with `alg`, `key` and the claims parsed from `claims`.
inline JwtPtr MakeJwt(jwt_algorithm alg, const std::string& key,
                      const std::string& claims) {
  jwt* j = nullptr;
  EXPECT_EQ(jwt_new(&j), 0);
  if (alg != JWT_ALGORITHM_NONE) {
    EXPECT_EQ(jwt_set_alg(j, alg, U(key), static_cast<int>(key.size())), 0);
  }
  j->claims = new Json::Value(ParseJson(claims));
  return JwtPtr(j);
}

// The token of `j`, or "" with the failure recorded.
inline std::string Encode(jwt* j) {
  CStr text(jwt_encode_str(j));
  if (!text) {
    ADD_FAILURE() << "jwt_encode_str failed, errno " << errno;
    return "";
  }
  return text.get();
}

// jwt_decode with `key` ("" = no key); the result code, the object in `out`.
inline int Decode(const std::string& token, const std::string& key,
                  JwtPtr* out = nullptr) {
  jwt* j = nullptr;
  const int rc = jwt_decode(&j, token.c_str(), key.empty() ? nullptr : U(key),
                            static_cast<int>(key.size()));
  if (rc != 0) {
    EXPECT_EQ(j, nullptr);
  }
  if (out) {
    out->reset(j);
  } else {
    jwt_free(j);
  }
  return rc;
}


}  // namespace jwt_test
