// Transport cipher of the encrypted channel: the private part of
// OrvoPAMLogin::NoiseCipher and the cipher opener that both handshake sides
// use. Internal to the library.
#pragma once

#include <stdint.h>

#include <ctime>
#include <memory>
#include <string>

#include <noise/protocol.h>

#include "noise.h"
#include "noise_states.h"

namespace OrvoPAMLogin {

class NoiseCipherPrivate {
 public:
  // Receive nonces a message may lie before or after the next expected one.
  static constexpr uint64_t kWindow = 1000;
  // Slots of the ring of nonces already taken (slot = nonce % kRingSize).
  static constexpr size_t kRingSize = 1000;
  // Marks a slot that holds no nonce. The Noise counter never reaches it
  // (2^64 - 1 is reserved), so no real nonce is mistaken for it.
  static constexpr uint64_t kEmptySlot = UINT64_MAX;
  // Largest transport message, decoded.
  static constexpr size_t kMessageMax = 4096;
  // Seconds of inactivity after which is_timeout answers true.
  static constexpr int64_t kIdleSeconds = 900;

  NoiseCipherPrivate();
  NoiseCipherPrivate(const NoiseCipherPrivate&) = delete;
  NoiseCipherPrivate& operator=(const NoiseCipherPrivate&) = delete;

  // Splits the finished handshake h into m_send and m_recv and starts the
  // receive bookkeeping afresh; h stays the caller's.
  bool open(NoiseHandshakeState* h);
  void update_timeout();
  unsigned long decrypt_get_nonce();
  // Moves the receive state and m_nonce to nonce; both stay when the
  // receive state refuses it.
  bool decrypt_set_nonce(unsigned long nonce);

  bool is_open();
  bool is_timeout(long now);
  bool decrypt(const std::string& in, std::string& out);
  bool decrypt(const std::string& in, std::string& out, unsigned long nonce, bool allow_replay);
  bool encrypt(const std::string& in, std::string& out);

  orvo::CipherStateOwner m_send;
  orvo::CipherStateOwner m_recv;
  uint64_t m_nonce;
  time_t m_time;
  uint64_t m_replay[kRingSize];

 private:
  void clear_replay();
};

// The one way to open a NoiseCipher: from a handshake whose last message has
// been written or read. Logs nothing itself; callers log their own line.
class CipherOpener {
 public:
  bool do_open(NoiseHandshakeState* h, std::shared_ptr<NoiseCipher> cipher);
};

extern CipherOpener cipherOpener;

// Helpers that the three units of the channel share.

// The Noise library's text for err, for the Noise-call log form.
std::string NoiseErrorText(int err);

// Readies the Noise library. A failure is logged in the Noise-call form as
// "noise_init()" under the caller's unit and line.
bool NoiseInit(const char* unit, int line);

}  // namespace OrvoPAMLogin
