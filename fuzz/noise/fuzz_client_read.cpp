// Arbitrary handshake message 2 into the initiator's Read, both protocols.
// The initiator (a NoiseClient with fixed static keys) writes a real
// message 1 each run, and a raw responder of the Noise layer answers it, so
// the genuine message 2 is at hand and inputs can be made from it.
//
// Input: the first byte picks the protocol (bit 0: KK, else IK) and what
// Read is given (bits 1-2):
//   0  the rest as raw message bytes, base64url-encoded
//   1  the rest as the text itself
//   2  the genuine message 2 with the rest XOR-ed over its bytes (longer
//      input extends it), base64url-encoded
//   3  the genuine message 2's text with the rest appended as text
// Bit 3 makes Read see the same text a second time afterwards.
//
// What Read must answer follows from the text alone: true exactly when the
// run of base64url characters at its start is the genuine message 2's text
// (48 bytes are 64 characters with no spare bits, so no other run decodes
// to those bytes). After true the handshake hash equals the responder's and
// the opened cipher talks to the responder in both directions; a second
// Read is always refused and leaves the hash alone.
#include <noise/protocol.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "noise.h"
#include "tokens.h"

namespace {

using OrvoPAMLogin::NoiseCipher;
using OrvoPAMLogin::NoiseClient;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string B64(const uint8_t* bytes, size_t len) {
  return orvojwt::bin_to_base64(const_cast<uint8_t*>(bytes), len);
}

std::string B64(const std::string& bytes) {
  return B64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool IsBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

std::string LeadingRun(const std::string& text) {
  size_t n = 0;
  while (n < text.size() && IsBase64UrlChar(text[n])) ++n;
  return text.substr(0, n);
}

void PublicOf(const uint8_t* priv, uint8_t* pub) {
  NoiseDHState* dh = nullptr;
  Check(noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519) == NOISE_ERROR_NONE);
  Check(noise_dhstate_set_keypair_private(dh, priv, 32) == NOISE_ERROR_NONE);
  Check(noise_dhstate_get_public_key(dh, pub, 32) == NOISE_ERROR_NONE);
  noise_dhstate_free(dh);
}

// Fixed static keys of both ends.
struct Keys {
  uint8_t client_priv[32], client_pub[32], server_priv[32], server_pub[32];
  Keys() {
    memset(client_priv, 0x71, 32);
    memset(server_priv, 0x82, 32);
    PublicOf(client_priv, client_pub);
    PublicOf(server_priv, server_pub);
  }
};

// The raw responder that answers the client's message 1, and what it made.
struct Responder {
  NoiseHandshakeState* hs = nullptr;
  std::string message2;  // raw bytes
  std::string hash;      // raw bytes
  NoiseCipherState* send = nullptr;  // responder to client
  NoiseCipherState* recv = nullptr;  // client to responder

  Responder(bool kk, const Keys& keys, const std::string& message1_text) {
    const char* protocol = kk ? OrvoPAMLogin::kNoiseKKProtocol : OrvoPAMLogin::kNoiseIKProtocol;
    Check(noise_handshakestate_new_by_name(&hs, protocol, NOISE_ROLE_RESPONDER) ==
          NOISE_ERROR_NONE);
    Check(noise_dhstate_set_keypair_private(noise_handshakestate_get_local_keypair_dh(hs),
                                            keys.server_priv, 32) == NOISE_ERROR_NONE);
    if (kk) {
      Check(noise_dhstate_set_public_key(noise_handshakestate_get_remote_public_key_dh(hs),
                                         keys.client_pub, 32) == NOISE_ERROR_NONE);
    }
    Check(noise_handshakestate_start(hs) == NOISE_ERROR_NONE);
    uint8_t buf[4096];
    const unsigned long n = orvojwt::base64_to_bin(message1_text, buf, sizeof(buf));
    NoiseBuffer m;
    noise_buffer_set_input(m, buf, n);
    Check(noise_handshakestate_read_message(hs, &m, nullptr) == NOISE_ERROR_NONE);
    noise_buffer_set_output(m, buf, sizeof(buf));
    Check(noise_handshakestate_write_message(hs, &m, nullptr) == NOISE_ERROR_NONE);
    message2.assign(reinterpret_cast<char*>(m.data), m.size);
    uint8_t h[64];
    Check(noise_handshakestate_get_handshake_hash(hs, h, sizeof(h)) == NOISE_ERROR_NONE);
    hash.assign(reinterpret_cast<char*>(h), sizeof(h));
    Check(noise_handshakestate_split(hs, &send, &recv) == NOISE_ERROR_NONE);
  }
  ~Responder() {
    noise_cipherstate_free(send);
    noise_cipherstate_free(recv);
    noise_handshakestate_free(hs);
  }
};

// The opened client cipher and the responder's states work as one channel.
void CheckChannel(const std::shared_ptr<NoiseCipher>& cipher, Responder& resp) {
  std::string ct;
  Check(cipher->encrypt("ping", ct));
  uint8_t buf[4096];
  unsigned long n = orvojwt::base64_to_bin(ct, buf, sizeof(buf));
  NoiseBuffer m;
  noise_buffer_set_inout(m, buf, n, sizeof(buf));
  Check(noise_cipherstate_decrypt_with_ad(resp.recv, nullptr, 0, &m) == NOISE_ERROR_NONE);
  Check(std::string(reinterpret_cast<char*>(m.data), m.size) == "ping");

  memcpy(buf, "pong", 4);
  noise_buffer_set_inout(m, buf, 4, sizeof(buf));
  Check(noise_cipherstate_encrypt(resp.send, &m) == NOISE_ERROR_NONE);
  std::string plain;
  Check(cipher->decrypt(B64(m.data, m.size), plain));
  Check(plain == B64(std::string("pong")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const Keys keys;
  const bool kk = data[0] & 1;
  const int mode = (data[0] >> 1) & 3;
  const bool twice = data[0] & 8;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* protocol = kk ? OrvoPAMLogin::kNoiseKKProtocol : OrvoPAMLogin::kNoiseIKProtocol;

  NoiseClient client;
  client.SetRemoteKey(B64(keys.server_pub, 32)).SetPrivateKey(B64(keys.client_priv, 32));
  Check(client.SetProtocol(protocol));
  std::string message1;
  Check(client.Write(message1));
  Responder resp(kk, keys, message1);
  const std::string genuine = B64(resp.message2);

  std::string text;
  switch (mode) {
    case 0:
      text = B64(rest);
      break;
    case 1:
      text = rest;
      break;
    case 2: {
      std::string bytes = resp.message2;
      if (rest.size() > bytes.size()) bytes.resize(rest.size());
      for (size_t i = 0; i < rest.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ rest[i]);
      text = B64(bytes);
      break;
    }
    default:
      text = genuine + rest;
      break;
  }

  const bool expect = LeadingRun(text) == genuine;
  Check(client.Read(text) == expect);
  Check(client.GetHandShakeState() == (expect ? B64(resp.hash) : std::string()));
  if (twice) {
    Check(!client.Read(text));
    Check(client.GetHandShakeState() == (expect ? B64(resp.hash) : std::string()));
  }
  auto cipher = std::make_shared<NoiseCipher>();
  Check(client.GetCipher(cipher) == expect);
  if (expect) CheckChannel(cipher, resp);
  return 0;
}
