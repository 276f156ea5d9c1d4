// Owners of the Noise layer's states, declared once for the three units of
// the channel. Internal to the library.
#pragma once

#include <noise/protocol.h>

#include "owners.h"

namespace orvo {

// A standalone DH state (a key pair made or derived outside a handshake).
using DHStateOwner = Owner<NoiseDHState, noise_dhstate_free>;
using HandshakeStateOwner = Owner<NoiseHandshakeState, noise_handshakestate_free>;
using CipherStateOwner = Owner<NoiseCipherState, noise_cipherstate_free>;

// Creates a standalone DH state for the algorithm `id` into `owner`; the
// Noise layer's result. On failure `owner` holds nothing.
inline int NewDHState(DHStateOwner& owner, int id) {
  NoiseDHState* state = nullptr;
  const int err = noise_dhstate_new_by_id(&state, id);
  owner.reset(state);
  return err;
}

// Creates a handshake state for `protocol` and `role` into `owner`; the
// Noise layer's result. On failure `owner` holds nothing.
inline int NewHandshakeState(HandshakeStateOwner& owner, const char* protocol, int role) {
  NoiseHandshakeState* state = nullptr;
  const int err = noise_handshakestate_new_by_name(&state, protocol, role);
  owner.reset(state);
  return err;
}

}  // namespace orvo
