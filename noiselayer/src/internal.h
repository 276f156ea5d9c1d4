// Internal pieces of the Noise layer: the hash, HMAC and HKDF over
// BLAKE2b, the ChaChaPoly cipher core, the symmetric state and the layout
// of the opaque objects. Not installed; only the layer's own sources and
// its tests include it.
#ifndef ORVO_NOISELAYER_INTERNAL_H
#define ORVO_NOISELAYER_INTERNAL_H

#include <noise/protocol.h>

#include <cstddef>
#include <cstdint>

namespace orvo_noise {

constexpr size_t kDhLen = 32;      // Curve25519 key and shared-secret size
constexpr size_t kHashLen = 64;    // BLAKE2b-512 output
constexpr size_t kBlockLen = 128;  // BLAKE2b block, the HMAC block size
constexpr size_t kKeyLen = 32;     // ChaChaPoly key
constexpr size_t kTagLen = 16;     // Poly1305 tag
constexpr size_t kMaxMessage = 65535;  // largest Noise message
constexpr uint64_t kNonceReserved = UINT64_MAX;  // never used for encryption

// HASH(a || b), BLAKE2b with 64-byte output, no key. b may be null when
// blen is 0.
void Hash2(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen,
           uint8_t out[kHashLen]);

// RFC 2104 HMAC over BLAKE2b (block 128, output 64) of data1 || data2.
void HmacBlake2b(const uint8_t* key, size_t keylen, const uint8_t* data1, size_t len1,
                 const uint8_t* data2, size_t len2, uint8_t out[kHashLen]);

// HKDF(chaining_key, input_key_material, n) of the Noise framework, n = 2
// when out3 is null, else 3. Outputs are 64 bytes each.
void Hkdf(const uint8_t ck[kHashLen], const uint8_t* ikm, size_t ikmlen,
          uint8_t out1[kHashLen], uint8_t out2[kHashLen], uint8_t* out3);

// ChaCha20-Poly1305 (IETF) under the Noise nonce layout: 4 zero bytes and
// then n as 8 bytes little-endian. out gets len + 16 bytes; out may equal
// in. Returns a NOISE_ERROR_* code.
int AeadEncrypt(const uint8_t key[kKeyLen], uint64_t n, const uint8_t* ad, size_t adlen,
                const uint8_t* in, size_t len, uint8_t* out);
// out gets len - 16 bytes and is written only when the tag verifies; out
// must not overlap in.
int AeadDecrypt(const uint8_t key[kKeyLen], uint64_t n, const uint8_t* ad, size_t adlen,
                const uint8_t* in, size_t len, uint8_t* out);

// X25519: 0 on success; NOISE_ERROR_INVALID_PUBLIC_KEY when pub is not in
// canonical form (bit 255 set, or a value of 2^255-19 or more) or the result
// is all zero (a low-order public key).
int Dh(const uint8_t priv[kDhLen], const uint8_t pub[kDhLen], uint8_t out[kDhLen]);

// A cipher state as the framework defines it: key k (or none) and nonce n.
struct CipherCore {
  uint8_t k[kKeyLen];
  bool has_key;
  uint64_t n;
};

// The symmetric state: cipher state, chaining key and handshake hash.
struct SymmetricState {
  CipherCore cs;
  uint8_t ck[kHashLen];
  uint8_t h[kHashLen];

  void Initialize(const char* protocol_name);
  void MixKey(const uint8_t* ikm, size_t len);
  void MixHash(const uint8_t* data, size_t len);
  void MixKeyAndHash(const uint8_t* ikm, size_t len);
  // out gets len (+16 once a key is set) bytes; out must not overlap in.
  int EncryptAndHash(const uint8_t* in, size_t len, uint8_t* out, size_t* outlen);
  // out gets len (-16 once a key is set) bytes; out must not overlap in.
  int DecryptAndHash(const uint8_t* in, size_t len, uint8_t* out, size_t* outlen);
  // Two keys, the first for initiator to responder.
  void Split(uint8_t k1[kKeyLen], uint8_t k2[kKeyLen]);
  // Room that EncryptAndHash adds to a plaintext of the current state.
  size_t Overhead() const { return cs.has_key ? kTagLen : 0; }
};

}  // namespace orvo_noise

// The opaque objects of the public interface (plain data, so that a free
// can wipe them whole).
struct NoiseDHState_s {
  uint8_t private_key[orvo_noise::kDhLen];
  uint8_t public_key[orvo_noise::kDhLen];
  bool has_private;
  bool has_public;
  bool owned;   // part of a handshake state, released with it
  bool frozen;  // its handshake has started: the key may no longer change
};

struct NoiseCipherState_s {
  orvo_noise::CipherCore core;
};

enum class NoisePattern { IK, KK };

struct NoiseHandshakeState_s {
  NoisePattern pattern;
  int role;
  int action;
  int message_index;  // messages processed so far
  bool prologue_set;
  orvo_noise::SymmetricState symmetric;
  NoiseDHState_s local_static;
  NoiseDHState_s remote_static;
  uint8_t e_private[orvo_noise::kDhLen];
  uint8_t e_public[orvo_noise::kDhLen];
  bool has_e;
  uint8_t re[orvo_noise::kDhLen];
  bool has_re;
  uint8_t fixed_e[orvo_noise::kDhLen];  // test replays only
  bool has_fixed_e;
};

#endif  // ORVO_NOISELAYER_INTERNAL_H
