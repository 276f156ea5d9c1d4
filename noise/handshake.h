// Responder side of the encrypted channel: the host's static key-pair file,
// the IK and KK responder handshake and the responder key self-test. The
// public operations are declared in <noise.h>; this header holds what the
// unit and its tests share.
#pragma once

// The host's static Curve25519 key pair: two lines, the base64url public key
// and then the base64url private key, each ended by a line feed; mode 0600,
// owned by root.
#define SZF_SESSION_PAIR_KEY_FILE "/usr/orvo/etc/private/session/pair.key"

// Lock file beside it (empty, mode 0600): a process holds an exclusive flock
// on it while it removes, repairs or creates the key-pair file.
#define SZF_SESSION_PAIR_KEY_LOCK_FILE "/usr/orvo/etc/private/session/pair.key.lock"

// The only effective user id that reads or writes the key-pair file.
#define ZEL_ROOT_UID 0
