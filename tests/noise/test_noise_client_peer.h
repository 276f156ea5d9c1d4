// Shared helpers of the initiator and transport-cipher tests: an independent
// Noise party (python3-dissononce under /usr/bin/python3) in a child process,
// base64url written independently of the library, and a handshake of the
// library's NoiseClient against such a party.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "line_process.h"
#include "noise.h"

namespace nc_test {

// base64url without padding.
std::string B64(const std::string& bytes);
// Decodes base64url without padding; false on a character outside the
// alphabet or a length that no byte string has.
bool Unb64(const std::string& text, std::string& bytes);
// The peer's word for empty is "-".
std::string PeerText(const std::string& b64);
// The bytes of base64url text (a test failure when it does not decode).
std::string Bytes(const std::string& b64);
std::string FromPeer(const std::string& word);

// One dissononce party, driven line by line (see peer_dissononce.py).
class Peer {
 public:
  // role "initiator" or "responder"; pattern "ik" or "kk"; own_priv and
  // remote_pub in base64url, "-" for a fresh pair / no remote key.
  Peer(const std::string& role, const std::string& pattern, const std::string& own_priv = "-",
       const std::string& remote_pub = "-");

  const std::string& pub() const { return pub_; }
  // Sends one command and returns the words of the answer line.
  std::vector<std::string> Ask(const std::string& line) { return process_.Ask(line); }

  // Transport helpers: the ciphertext of `plain` (bytes) at the send
  // counter, or at `nonce` when given (the counter then follows it).
  std::string Encrypt(const std::string& plain);
  std::string EncryptAt(unsigned long nonce, const std::string& plain);
  // The plaintext bytes, or false when the message does not verify.
  bool Decrypt(const std::string& message, std::string& plain);

 private:
  orvo_test::LineProcess process_;
  std::string pub_;
};

// A fresh 32-byte private key in base64url (random).
std::string RandomKey();

// Runs one whole handshake of `client` (keys already set, protocol "ik" or
// "kk" chosen here) against `responder` and opens `cipher`. Returns an empty
// text on success, otherwise what went wrong.
std::string Handshake(OrvoPAMLogin::NoiseClient& client, Peer& responder,
                      const std::string& pattern,
                      const std::shared_ptr<OrvoPAMLogin::NoiseCipher>& cipher);

// Number of captured syslog lines that contain needle.
int CountLog(const std::string& needle);

}  // namespace nc_test
