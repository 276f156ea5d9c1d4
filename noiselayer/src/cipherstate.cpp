// Transport cipher states: ChaChaPoly with a 64-bit counter nonce.
#include "internal.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <new>

using namespace orvo_noise;

extern "C" {

int noise_cipherstate_encrypt(NoiseCipherState* state, NoiseBuffer* buffer) {
  if (!state || !buffer || (!buffer->data && buffer->max_size)) return NOISE_ERROR_INVALID_PARAM;
  CipherCore& cs = state->core;
  if (!cs.has_key) return NOISE_ERROR_NONE;  // no key: the plaintext stands
  if (cs.n == kNonceReserved) return NOISE_ERROR_INVALID_NONCE;
  if (buffer->size > buffer->max_size || buffer->max_size - buffer->size < kTagLen ||
      buffer->size + kTagLen > kMaxMessage || !buffer->data) {
    return NOISE_ERROR_INVALID_LENGTH;
  }
  int err = AeadEncrypt(cs.k, cs.n, nullptr, 0, buffer->data, buffer->size, buffer->data);
  if (err != NOISE_ERROR_NONE) return err;
  buffer->size += kTagLen;
  cs.n++;
  return NOISE_ERROR_NONE;
}

int noise_cipherstate_decrypt_with_ad(NoiseCipherState* state, const uint8_t* ad,
                                      size_t ad_len, NoiseBuffer* buffer) {
  if (!state || !buffer || (!ad && ad_len) || (!buffer->data && buffer->size)) {
    return NOISE_ERROR_INVALID_PARAM;
  }
  CipherCore& cs = state->core;
  if (!cs.has_key) return NOISE_ERROR_NONE;
  if (cs.n == kNonceReserved) return NOISE_ERROR_INVALID_NONCE;
  if (buffer->size < kTagLen || buffer->size > kMaxMessage) return NOISE_ERROR_INVALID_LENGTH;
  // Decrypt beside the message, so that a failed tag leaves it as it was.
  size_t plain_len = buffer->size - kTagLen;
  uint8_t* plain = static_cast<uint8_t*>(std::malloc(plain_len ? plain_len : 1));
  if (!plain) return NOISE_ERROR_NO_MEMORY;
  int err = AeadDecrypt(cs.k, cs.n, ad, ad_len, buffer->data, buffer->size, plain);
  if (err == NOISE_ERROR_NONE) {
    if (plain_len) std::memcpy(buffer->data, plain, plain_len);
    sodium_memzero(buffer->data + plain_len, kTagLen);
    buffer->size = plain_len;
    cs.n++;
  }
  sodium_memzero(plain, plain_len ? plain_len : 1);
  std::free(plain);
  return err;
}

int noise_cipherstate_set_nonce(NoiseCipherState* state, uint64_t nonce) {
  if (!state) return NOISE_ERROR_INVALID_PARAM;
  if (!state->core.has_key) return NOISE_ERROR_INVALID_STATE;
  // Any value, as the Noise specification's SetNonce allows: a receiver
  // that takes messages out of order moves back to a skipped nonce and then
  // forward again. Keeping track of which nonces were taken is the caller's
  // business (the transport cipher's replay ring).
  state->core.n = nonce;
  return NOISE_ERROR_NONE;
}

int noise_cipherstate_free(NoiseCipherState* state) {
  if (!state) return NOISE_ERROR_INVALID_PARAM;
  sodium_memzero(state, sizeof(*state));
  std::free(state);
  return NOISE_ERROR_NONE;
}

}  // extern "C"
