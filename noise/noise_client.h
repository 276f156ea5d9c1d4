// Initiator side of the encrypted channel: the private part of
// OrvoPAMLogin::NoiseClient. Internal to the library.
#pragma once

#include <memory>
#include <string>

#include <noise/protocol.h>

#include "noise.h"
#include "noise_states.h"

namespace OrvoPAMLogin {

class NoiseClientPrivate {
 public:
  // Curve25519 key size, both halves.
  static constexpr unsigned long kKeyLen = 32;
  // BLAKE2b handshake hash size.
  static constexpr size_t kHashLen = 64;
  // Largest handshake message, decoded.
  static constexpr size_t kMessageMax = 4096;

  NoiseClientPrivate() = default;
  ~NoiseClientPrivate();
  NoiseClientPrivate(const NoiseClientPrivate&) = delete;
  NoiseClientPrivate& operator=(const NoiseClientPrivate&) = delete;

  void ClearHandShakeState();
  bool CreateKeys(unsigned char* pub, unsigned long pub_len, unsigned char* pri,
                  unsigned long pri_len);
  bool CreateKeys();
  // Keeps key as the own private key and its public half in m_pkey.
  void SetPrivateKey(const std::string& key);
  bool SetProtocol(const std::string& protocol);
  bool Write(std::string& message);
  bool Read(const std::string& message);
  bool GetCipher(std::shared_ptr<NoiseCipher> cipher);

  orvo::HandshakeStateOwner m_handshake;
  std::string m_pkey;
  std::string m_rkey;
  std::string m_skey;
  std::string m_hh;
};

}  // namespace OrvoPAMLogin
