// Curve25519 DH states: standalone ones for key generation, and the two
// that every handshake state owns for its static keys.
#include "internal.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

using namespace orvo_noise;

extern "C" {

// Holds Curve25519 keys: a state has room for a private and a public half with a flag for each,
// and the calls here create, fill, copy out and release it. When a private half is generated or
// supplied, the public half is derived from it, so the two match; a remote party's key goes in as
// a public half alone. A refused or failed call leaves the stored keys as they were. A state
// inside a handshake is marked owned, which bars freeing it here, and becomes frozen at start,
// which bars replacing its keys.
int noise_init(void) {
  return sodium_init() < 0 ? NOISE_ERROR_SYSTEM : NOISE_ERROR_NONE;
}

int noise_dhstate_new_by_id(NoiseDHState** state, int id) {
  if (!state) return NOISE_ERROR_INVALID_PARAM;
  *state = nullptr;
  if (id != NOISE_DH_CURVE25519) return NOISE_ERROR_UNKNOWN_ID;
  if (sodium_init() < 0) return NOISE_ERROR_SYSTEM;
  // Zeroed memory is the valid empty state: no keys, not owned, not frozen. No constructor or
  // destructor runs on it, so the members must stay plain data.
  auto* dh = static_cast<NoiseDHState*>(std::calloc(1, sizeof(NoiseDHState)));
  if (!dh) return NOISE_ERROR_NO_MEMORY;
  *state = dh;
  return NOISE_ERROR_NONE;
}

int noise_dhstate_free(NoiseDHState* state) {
  if (!state) return NOISE_ERROR_INVALID_PARAM;
  if (state->owned) return NOISE_ERROR_INVALID_STATE;  // freed with its handshake
  sodium_memzero(state, sizeof(*state));
  std::free(state);
  return NOISE_ERROR_NONE;
}

size_t noise_dhstate_get_public_key_length(const NoiseDHState* state) {
  return state ? kDhLen : 0;
}

size_t noise_dhstate_get_private_key_length(const NoiseDHState* state) {
  return state ? kDhLen : 0;
}

int noise_dhstate_generate_keypair(NoiseDHState* state) {
  if (!state) return NOISE_ERROR_INVALID_PARAM;
  if (state->frozen) return NOISE_ERROR_INVALID_STATE;
  uint8_t priv[kDhLen];
  uint8_t pub[kDhLen];
  randombytes_buf(priv, sizeof(priv));
  // Curve25519 clamping: the low three bits of byte 0 and the top bit of byte 31 are cleared, and
  // bit 6 of byte 31 is set. For example, 0xFF in byte 0 becomes 0xF8, and 0x00 in byte 31 becomes
  // 0x40.
  priv[0] &= 248;
  priv[31] &= 127;
  priv[31] |= 64;
  if (crypto_scalarmult_base(pub, priv) != 0) {
    sodium_memzero(priv, sizeof(priv));
    return NOISE_ERROR_INVALID_PRIVATE_KEY;
  }
  std::memcpy(state->private_key, priv, kDhLen);
  std::memcpy(state->public_key, pub, kDhLen);
  state->has_private = true;
  state->has_public = true;
  sodium_memzero(priv, sizeof(priv));
  return NOISE_ERROR_NONE;
}

int noise_dhstate_get_keypair(const NoiseDHState* state, uint8_t* private_key,
                              size_t private_key_len, uint8_t* public_key,
                              size_t public_key_len) {
  if (!state || !private_key || !public_key) return NOISE_ERROR_INVALID_PARAM;
  if (private_key_len != kDhLen || public_key_len != kDhLen) return NOISE_ERROR_INVALID_LENGTH;
  // A state holding only a remote public key is refused; noise_dhstate_get_public_key serves that
  // case.
  if (!state->has_private) return NOISE_ERROR_INVALID_STATE;
  std::memcpy(private_key, state->private_key, kDhLen);
  std::memcpy(public_key, state->public_key, kDhLen);
  return NOISE_ERROR_NONE;
}

int noise_dhstate_set_keypair_private(NoiseDHState* state, const uint8_t* private_key,
                                      size_t private_key_len) {
  if (!state || !private_key) return NOISE_ERROR_INVALID_PARAM;
  if (private_key_len != kDhLen) return NOISE_ERROR_INVALID_LENGTH;
  if (state->frozen) {
    // A started handshake keeps its keys; setting the same one again is
    // harmless and succeeds.
    return state->has_private && sodium_memcmp(state->private_key, private_key, kDhLen) == 0
               ? NOISE_ERROR_NONE
               : NOISE_ERROR_INVALID_STATE;
  }
  uint8_t pub[kDhLen];
  if (crypto_scalarmult_base(pub, private_key) != 0) return NOISE_ERROR_INVALID_PRIVATE_KEY;
  std::memcpy(state->private_key, private_key, kDhLen);
  std::memcpy(state->public_key, pub, kDhLen);
  state->has_private = true;
  state->has_public = true;
  return NOISE_ERROR_NONE;
}

int noise_dhstate_set_public_key(NoiseDHState* state, const uint8_t* public_key,
                                 size_t public_key_len) {
  if (!state || !public_key) return NOISE_ERROR_INVALID_PARAM;
  if (public_key_len != kDhLen) return NOISE_ERROR_INVALID_LENGTH;
  if (state->frozen) {
    // After start, only the same remote key is accepted again. A state that holds an own key pair
    // is refused even if its public half matches.
    return state->has_public && !state->has_private &&
                   sodium_memcmp(state->public_key, public_key, kDhLen) == 0
               ? NOISE_ERROR_NONE
               : NOISE_ERROR_INVALID_STATE;
  }
  // An earlier private half would not belong to the new public key, so it is wiped and its flag
  // cleared.
  sodium_memzero(state->private_key, kDhLen);
  std::memcpy(state->public_key, public_key, kDhLen);
  state->has_private = false;
  state->has_public = true;
  return NOISE_ERROR_NONE;
}

int noise_dhstate_get_public_key(const NoiseDHState* state, uint8_t* public_key,
                                 size_t public_key_len) {
  if (!state || !public_key) return NOISE_ERROR_INVALID_PARAM;
  if (public_key_len != kDhLen) return NOISE_ERROR_INVALID_LENGTH;
  if (!state->has_public) return NOISE_ERROR_INVALID_STATE;
  std::memcpy(public_key, state->public_key, kDhLen);
  return NOISE_ERROR_NONE;
}

}  // extern "C"
