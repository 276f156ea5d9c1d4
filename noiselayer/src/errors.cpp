// Error texts of the Noise layer.
#include "internal.h"

#include <cstdio>

// Turns a Noise layer error code into text in the caller's buffer, cut to fit and terminated. A
// code outside the table still succeeds and gives its hex value: 0x4600 becomes "Unknown error
// 0x4600".
extern "C" int noise_strerror(int err, char* buf, size_t size) {
  if (!buf || size == 0) return NOISE_ERROR_INVALID_PARAM;
  const char* text = nullptr;
  // A new NOISE_ERROR_* code needs its own case here, or it is reported by number only.
  switch (err) {
    case NOISE_ERROR_NONE: text = "No error"; break;
    case NOISE_ERROR_NO_MEMORY: text = "Out of memory"; break;
    case NOISE_ERROR_UNKNOWN_ID: text = "Unknown algorithm identifier"; break;
    case NOISE_ERROR_UNKNOWN_NAME: text = "Unknown protocol name"; break;
    case NOISE_ERROR_MAC_FAILURE: text = "MAC failure"; break;
    case NOISE_ERROR_NOT_APPLICABLE: text = "Not applicable"; break;
    case NOISE_ERROR_SYSTEM: text = "Crypto library could not be initialised"; break;
    case NOISE_ERROR_REMOTE_KEY_REQUIRED: text = "Remote static public key required"; break;
    case NOISE_ERROR_LOCAL_KEY_REQUIRED: text = "Local static key pair required"; break;
    case NOISE_ERROR_INVALID_LENGTH: text = "Invalid length"; break;
    case NOISE_ERROR_INVALID_PARAM: text = "Invalid parameter"; break;
    case NOISE_ERROR_INVALID_STATE: text = "Operation not permitted in this state"; break;
    case NOISE_ERROR_INVALID_NONCE: text = "Invalid nonce"; break;
    case NOISE_ERROR_INVALID_PRIVATE_KEY: text = "Invalid private key"; break;
    case NOISE_ERROR_INVALID_PUBLIC_KEY: text = "Invalid public key"; break;
    default: break;
  }
  if (text) {
    std::snprintf(buf, size, "%s", text);
  } else {
    // The cast matches what %x expects, so a negative code prints as its unsigned bit pattern.
    std::snprintf(buf, size, "Unknown error 0x%x", static_cast<unsigned>(err));
  }
  return NOISE_ERROR_NONE;
}
