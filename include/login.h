// Public interface of the PAM login library: the login record, the login
// functions, the two-factor probe and the relay-connection check.
//
// Never include this header together with <noise.h>: the exported function
// OrvoPAMLogin and the namespace OrvoPAMLogin of the encrypted channel share
// a name.
#pragma once

#ifndef ORVO_EXPORT
#define ORVO_EXPORT __attribute__((visibility("default")))
#endif

// ==== Section: login record and login functions ====
// ==== End of section: login record and login functions ====

// ==== Section: relay check and two-factor probe ====
// ==== End of section: relay check and two-factor probe ====
