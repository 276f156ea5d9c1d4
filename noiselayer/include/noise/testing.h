/*
 * Test-only calls of the Noise layer, for replaying published test
 * vectors: a prologue and fixed ephemeral keys. The library itself never
 * calls them; they live in their own object so that nothing links them in
 * unless it names them.
 */
#ifndef ORVO_NOISELAYER_TESTING_H
#define ORVO_NOISELAYER_TESTING_H

#include <noise/protocol.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the prologue mixed in at start; only before noise_handshakestate_start. */
int noise_handshakestate_set_prologue(NoiseHandshakeState *state,
                                      const void *prologue, size_t prologue_len);

/* Makes the handshake use this private key as its ephemeral key instead of
 * drawing one; only before noise_handshakestate_start. */
int noise_handshakestate_set_fixed_ephemeral(NoiseHandshakeState *state,
                                             const uint8_t *private_key,
                                             size_t private_key_len);

#ifdef __cplusplus
}
#endif

#endif /* ORVO_NOISELAYER_TESTING_H */
