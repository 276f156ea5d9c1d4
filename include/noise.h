// Public interface of the encrypted request channel (Noise IK and KK over
// Curve25519, ChaChaPoly and BLAKE2b).
//
// Never include this header together with <login.h>: the namespace
// OrvoPAMLogin here and the exported login function OrvoPAMLogin share a name.
#pragma once

#ifndef ORVO_EXPORT
#define ORVO_EXPORT __attribute__((visibility("default")))
#endif

// ==== Section: transport cipher ====
// ==== End of section: transport cipher ====

// ==== Section: handshake initiator ====
// ==== End of section: handshake initiator ====

// ==== Section: responder ====
// ==== End of section: responder ====
