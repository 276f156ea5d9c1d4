// Helpers of the Noise layer tests: hex, owned states, message calls on
// byte vectors, and the python3-dissononce peer process.
#pragma once

#include <noise/protocol.h>
#include <noise/testing.h>

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hex.h"
#include "line_process.h"

namespace noisetest {

using Bytes = std::vector<uint8_t>;

extern const char kIK[];
extern const char kKK[];

// Hex text: FromHex reads the peer's answers and the vectors' fields; the
// peer takes and gives bytes as ToHexField ("-" for none).
using orvo_test::FromHex;
using orvo_test::ToHex;
using orvo_test::ToHexField;

Bytes Text(const std::string& text);

struct Handshake {
  NoiseHandshakeState* p = nullptr;
  Handshake() = default;
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;
  ~Handshake() {
    if (p) noise_handshakestate_free(p);
  }
};

struct Cipher {
  NoiseCipherState* p = nullptr;
  Cipher() = default;
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  ~Cipher() {
    if (p) noise_cipherstate_free(p);
  }
};

struct KeyPair {
  Bytes priv;
  Bytes pub;
};
KeyPair Generate();

// Creates the state and sets the keys that are not empty; returns the
// first error.
int MakeState(Handshake& hs, const char* protocol, int role, const Bytes& local_priv,
          const Bytes& remote_pub);

// Two parties with fresh static keys, started for a protocol.
struct Pair {
  KeyPair is = Generate(), rs = Generate();
  Handshake init, resp;
  explicit Pair(const char* protocol);
};

// Handshake message calls on vectors; msg/payload are resized to what was
// written.
int WriteMsg(NoiseHandshakeState* hs, const Bytes& payload, Bytes& msg);
int ReadMsg(NoiseHandshakeState* hs, const Bytes& msg, Bytes& payload);
Bytes HandshakeHash(NoiseHandshakeState* hs);

int Encrypt(NoiseCipherState* cs, const Bytes& plain, Bytes& out);
int Decrypt(NoiseCipherState* cs, const Bytes& msg, Bytes& out);

// The independent peer: one python3-dissononce process per exchange.
class Peer {
 public:
  Peer() : process_({ORVO_PYTHON, NOISE_PEER_SCRIPT}) {}
  bool ok() const { return process_.started(); }
  // Sends one command line and returns the reply line (no newline); "fail"
  // when the peer is gone.
  std::string Call(const std::string& line);

 private:
  orvo_test::LineProcess process_;
};

}  // namespace noisetest
