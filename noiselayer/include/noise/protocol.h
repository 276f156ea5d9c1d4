/*
 * Noise Protocol Framework layer of liborvo-pam-login.
 *
 * A small C interface over libsodium for the two handshakes the channel
 * speaks, "Noise_IK_25519_ChaChaPoly_BLAKE2b" and
 * "Noise_KK_25519_ChaChaPoly_BLAKE2b", in either role: Curve25519 key
 * pairs, handshake states created by protocol name, and the two cipher
 * states a finished handshake splits into.
 *
 * Every call returns NOISE_ERROR_NONE on success or one of the
 * NOISE_ERROR_* codes below (queries return their value directly).
 * Objects are opaque and released with their *_free call, which wipes
 * every key they hold.
 */
#ifndef ORVO_NOISELAYER_PROTOCOL_H
#define ORVO_NOISELAYER_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error codes ---------------------------------------------------- */
#define NOISE_ERROR_NONE                0
#define NOISE_ERROR_NO_MEMORY           0x4501 /* allocation failed */
#define NOISE_ERROR_UNKNOWN_ID          0x4502 /* algorithm id not supported */
#define NOISE_ERROR_UNKNOWN_NAME        0x4503 /* protocol name not supported */
#define NOISE_ERROR_MAC_FAILURE         0x4504 /* authentication tag did not verify */
#define NOISE_ERROR_NOT_APPLICABLE      0x4505 /* operation does not apply to this object */
#define NOISE_ERROR_SYSTEM              0x4506 /* the crypto library could not start */
#define NOISE_ERROR_REMOTE_KEY_REQUIRED 0x4507 /* remote static public key missing */
#define NOISE_ERROR_LOCAL_KEY_REQUIRED  0x4508 /* local static key pair missing */
#define NOISE_ERROR_INVALID_LENGTH      0x4509 /* a length is wrong or a buffer too small */
#define NOISE_ERROR_INVALID_PARAM       0x450A /* null or otherwise unusable argument */
#define NOISE_ERROR_INVALID_STATE       0x450B /* call not allowed in the current state */
#define NOISE_ERROR_INVALID_NONCE       0x450C /* nonce exhausted */
#define NOISE_ERROR_INVALID_PRIVATE_KEY 0x450D /* private key unusable */
#define NOISE_ERROR_INVALID_PUBLIC_KEY  0x450E /* public key unusable (low order point) */

/* ---- Algorithm ids -------------------------------------------------- */
#define NOISE_DH_CURVE25519             0x4401

/* ---- Roles ------------------------------------------------------------ */
#define NOISE_ROLE_INITIATOR            0x5201
#define NOISE_ROLE_RESPONDER            0x5202

/* ---- Next action of a handshake state ----------------------------------- */
#define NOISE_ACTION_NONE               0      /* created, not started */
#define NOISE_ACTION_WRITE_MESSAGE      0x4101 /* write the next message */
#define NOISE_ACTION_READ_MESSAGE       0x4102 /* read the next message */
#define NOISE_ACTION_FAILED             0x4103 /* a message failed; start over */
#define NOISE_ACTION_SPLIT              0x4104 /* handshake done; split it */
#define NOISE_ACTION_COMPLETE           0x4105 /* already split */

/* ---- Opaque objects ------------------------------------------------------ */
typedef struct NoiseDHState_s NoiseDHState;
typedef struct NoiseHandshakeState_s NoiseHandshakeState;
typedef struct NoiseCipherState_s NoiseCipherState;

/* ---- Message buffers --------------------------------------------------- */
/* A caller's byte buffer: data, bytes in use (size), capacity (max_size).
 * Calls read and write in place and update size. */
typedef struct NoiseBuffer_s {
    uint8_t *data;
    size_t size;
    size_t max_size;
} NoiseBuffer;

/* The macros take the buffer itself (an lvalue), not its address. */
#define noise_buffer_init(buffer) \
    ((buffer).data = 0, (buffer).size = 0, (buffer).max_size = 0)
/* Empty buffer to be written into: size 0, capacity len. */
#define noise_buffer_set_output(buffer, ptr, len) \
    ((buffer).data = (uint8_t *)(ptr), (buffer).size = 0, (buffer).max_size = (len))
/* Buffer holding len bytes to be read: size = capacity = len. */
#define noise_buffer_set_input(buffer, ptr, len) \
    ((buffer).data = (uint8_t *)(ptr), (buffer).size = (len), (buffer).max_size = (len))
/* Buffer holding size bytes with room for max_size. */
#define noise_buffer_set_inout(buffer, ptr, len, max) \
    ((buffer).data = (uint8_t *)(ptr), (buffer).size = (len), (buffer).max_size = (max))

/* ---- Library ------------------------------------------------------------- */
/* Readies the crypto library; safe to call any number of times. */
int noise_init(void);

/* Writes the text of err (NUL-terminated, truncated to size) into buf. */
int noise_strerror(int err, char *buf, size_t size);

/* ---- Curve25519 key pairs -------------------------------------------------- */
/* New standalone DH state for the algorithm id (NOISE_DH_CURVE25519 only);
 * *state is set to null first. */
int noise_dhstate_new_by_id(NoiseDHState **state, int id);
/* Releases a standalone DH state (wiping its keys). The DH states owned by a
 * handshake are released with the handshake and are refused here. */
int noise_dhstate_free(NoiseDHState *state);
size_t noise_dhstate_get_public_key_length(const NoiseDHState *state);   /* 32 */
size_t noise_dhstate_get_private_key_length(const NoiseDHState *state);  /* 32 */
/* Fresh key pair from the system's random source. */
int noise_dhstate_generate_keypair(NoiseDHState *state);
/* Copies both halves; each length must be exactly the key length.
 * NOISE_ERROR_INVALID_STATE when the state holds no private key, as the own
 * DH state of a handshake does once its secrets are wiped (after the split
 * or a failed message). */
int noise_dhstate_get_keypair(const NoiseDHState *state,
                              uint8_t *private_key, size_t private_key_len,
                              uint8_t *public_key, size_t public_key_len);
/* Sets the key pair from its private half, deriving the public half. */
int noise_dhstate_set_keypair_private(NoiseDHState *state,
                                      const uint8_t *private_key, size_t private_key_len);
/* Sets a public key alone (a remote party's key). */
int noise_dhstate_set_public_key(NoiseDHState *state,
                                 const uint8_t *public_key, size_t public_key_len);
/* Copies the public key; the length must be exactly the key length. */
int noise_dhstate_get_public_key(const NoiseDHState *state,
                                 uint8_t *public_key, size_t public_key_len);

/* ---- Handshake states ---------------------------------------------------- */
/* New handshake state for a protocol name and role; *state is set to null
 * first. Names: "Noise_IK_25519_ChaChaPoly_BLAKE2b",
 * "Noise_KK_25519_ChaChaPoly_BLAKE2b". */
int noise_handshakestate_new_by_name(NoiseHandshakeState **state,
                                     const char *protocol_name, int role);
/* Releases the state with its DH states, wiping every key and hash. */
int noise_handshakestate_free(NoiseHandshakeState *state);
/* The DH state of the own static key pair (null when the pattern has none). */
NoiseDHState *noise_handshakestate_get_local_keypair_dh(const NoiseHandshakeState *state);
/* The DH state of the remote static public key (null when the pattern has none). */
NoiseDHState *noise_handshakestate_get_remote_public_key_dh(const NoiseHandshakeState *state);
/* Non-zero while the pattern needs a local static key pair that is not set. */
int noise_handshakestate_needs_local_keypair(const NoiseHandshakeState *state);
/* Non-zero once the remote static public key is known (set or received). */
int noise_handshakestate_has_remote_public_key(const NoiseHandshakeState *state);
/* Starts the handshake (empty prologue unless one was set); needs the keys
 * the pattern requires beforehand; only once per state. */
int noise_handshakestate_start(NoiseHandshakeState *state);
/* The next action: one of NOISE_ACTION_*. */
int noise_handshakestate_get_action(const NoiseHandshakeState *state);
/* Writes the next handshake message into message (from its start, up to
 * max_size bytes; size is set). payload may be null for an empty payload.
 * A failure after the state check leaves the handshake failed. */
int noise_handshakestate_write_message(NoiseHandshakeState *state, NoiseBuffer *message,
                                       const NoiseBuffer *payload);
/* Reads the next handshake message (size bytes of message). The payload is
 * written to payload (from its start, size set) or dropped when payload is
 * null; it is verified either way. On success the message bytes are wiped.
 * A failure after the state check leaves the handshake failed. */
int noise_handshakestate_read_message(NoiseHandshakeState *state, NoiseBuffer *message,
                                      NoiseBuffer *payload);
/* After the last message: two new cipher states, nonce 0, the sending one
 * for this side's role in *send and the receiving one in *receive. On
 * failure nothing is written. Only once per handshake. Afterwards the
 * handshake holds no secret but its hash: the own static DH state keeps its
 * public key alone, as it does after a failed message. */
int noise_handshakestate_split(NoiseHandshakeState *state, NoiseCipherState **send,
                               NoiseCipherState **receive);
/* After the last message: copies the 64-byte handshake hash (truncated to
 * max_len; bytes beyond 64 are zeroed). */
int noise_handshakestate_get_handshake_hash(const NoiseHandshakeState *state,
                                            uint8_t *hash, size_t max_len);

/* ---- Cipher states (ChaChaPoly) ------------------------------------------ */
/* Encrypts buffer's size bytes in place with no associated data and
 * appends the 16-byte tag (size grows by 16); advances the nonce. */
int noise_cipherstate_encrypt(NoiseCipherState *state, NoiseBuffer *buffer);
/* Checks the tag under the next nonce and decrypts in place (size shrinks
 * by 16); the nonce advances only on success, and the buffer is unchanged
 * on failure. */
int noise_cipherstate_decrypt_with_ad(NoiseCipherState *state, const uint8_t *ad,
                                      size_t ad_len, NoiseBuffer *buffer);
/* Sets the next nonce to any value (for messages taken out of order); which
 * nonces were already taken is the caller's to track. Refused without a key. */
int noise_cipherstate_set_nonce(NoiseCipherState *state, uint64_t nonce);
/* Releases the state, wiping its key. */
int noise_cipherstate_free(NoiseCipherState *state);

#ifdef __cplusplus
}
#endif

#endif /* ORVO_NOISELAYER_PROTOCOL_H */
