// Test-only calls: a prologue and a fixed ephemeral key, for replaying
// published vectors. In their own object so the library never links them.
#include <noise/testing.h>

#include "internal.h"

#include <sodium.h>

#include <cstring>

using namespace orvo_noise;

extern "C" {

int noise_handshakestate_set_prologue(NoiseHandshakeState* state, const void* prologue,
                                      size_t prologue_len) {
  if (!state || (!prologue && prologue_len)) return NOISE_ERROR_INVALID_PARAM;
  if (state->action != NOISE_ACTION_NONE || state->prologue_set) return NOISE_ERROR_INVALID_STATE;
  state->symmetric.MixHash(static_cast<const uint8_t*>(prologue), prologue_len);
  state->prologue_set = true;
  return NOISE_ERROR_NONE;
}

int noise_handshakestate_set_fixed_ephemeral(NoiseHandshakeState* state,
                                             const uint8_t* private_key,
                                             size_t private_key_len) {
  if (!state || !private_key) return NOISE_ERROR_INVALID_PARAM;
  if (private_key_len != kDhLen) return NOISE_ERROR_INVALID_LENGTH;
  if (state->action != NOISE_ACTION_NONE) return NOISE_ERROR_INVALID_STATE;
  std::memcpy(state->fixed_e, private_key, kDhLen);
  state->has_fixed_e = true;
  return NOISE_ERROR_NONE;
}

}  // extern "C"
