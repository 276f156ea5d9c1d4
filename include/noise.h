// Public interface of the encrypted request channel (Noise IK and KK over
// Curve25519, ChaChaPoly and BLAKE2b).
//
// Never include this header together with <login.h>: the namespace
// OrvoPAMLogin here and the exported login function OrvoPAMLogin share a name.
#pragma once

#ifndef ORVO_EXPORT
#define ORVO_EXPORT __attribute__((visibility("default")))
#endif

#include <memory>
#include <string>

// ---- Transport cipher ----

namespace OrvoPAMLogin {
class NoiseCipherPrivate;
class CipherOpener;

// The transport cipher of one established channel: one ChaChaPoly cipher
// state for each direction, as split from a finished handshake. Create it
// empty with std::make_shared and hand the shared pointer to the handshake
// (NoiseClient::GetCipher, Noise::HandShake_ik, Noise::HandShake_kk), which
// opens it. Not thread-safe: serialise every call on one cipher.
//
// Transport messages are base64url text (no padding) of the ciphertext and
// its 16-byte tag, at most 4096 bytes decoded. The sender's nonce is its
// message counter (0 for the first message after the handshake); it is not
// part of the message, so a receiver that gets messages out of order needs
// it from the sender beside the message.
class ORVO_EXPORT NoiseCipher {
 public:
  NoiseCipher();
  ~NoiseCipher();
  NoiseCipher(const NoiseCipher&) = delete;
  NoiseCipher& operator=(const NoiseCipher&) = delete;

  // True once a handshake has opened the cipher.
  bool is_open();

  // True when the last activity (opening, encrypt, successful decrypt) lies
  // more than 900 seconds before or after `now` (seconds, as time() gives).
  // Only answers: the cipher never closes itself.
  bool is_timeout(long now);

  // Decrypts the transport message `in` as the next message in order. On
  // true `out` holds the base64url text of the decrypted bytes ("" for an
  // empty message). On false nothing changes.
  bool decrypt(const std::string& in, std::string& out);

  // Decrypts `in` as the message that the sender encrypted under `nonce`,
  // which may lie up to 1000 before or after the next expected nonce; later
  // nonces move the next expected nonce past themselves, older ones leave it
  // where it is. A nonce that was already taken is refused unless
  // `allow_replay` is true. True only when the message decrypted and
  // verified; `out` then holds the base64url text of its bytes. On false
  // nothing changes.
  bool decrypt(const std::string& in, std::string& out, unsigned long nonce, bool allow_replay);

  // Encrypts the bytes of `in` (at most 4080) into a transport message in
  // `out`. On false `out` is untouched (empty when only the encoding failed).
  bool encrypt(const std::string& in, std::string& out);

 private:
  friend class CipherOpener;
  std::unique_ptr<NoiseCipherPrivate> m_impl;
};

}  // namespace OrvoPAMLogin

// ---- Handshake initiator ----

namespace OrvoPAMLogin {

// The two protocols of the channel (exact names; no other is accepted).
constexpr char kNoiseIKProtocol[] = "Noise_IK_25519_ChaChaPoly_BLAKE2b";
constexpr char kNoiseKKProtocol[] = "Noise_KK_25519_ChaChaPoly_BLAKE2b";

class NoiseClientPrivate;

// The initiator (client) side of the channel's handshake. Keys, messages and
// the handshake hash are base64url text without padding. One handshake:
//
//   NoiseClient nc;
//   nc.SetRemoteKey(responder_pub).SetPrivateKey();   // or an own key
//   nc.SetProtocol(OrvoPAMLogin::kNoiseIKProtocol);
//   nc.Write(msg1);          // carry msg1 to the responder
//   nc.Read(msg2);           // msg2 is the responder's answer
//   auto cipher = std::make_shared<OrvoPAMLogin::NoiseCipher>();
//   nc.GetCipher(cipher);
//
// With KK the responder must know this client's public key beforehand
// (GetPublicKey). Every failure is logged and returns false.
class ORVO_EXPORT NoiseClient {
 public:
  NoiseClient();
  virtual ~NoiseClient();
  NoiseClient(const NoiseClient&) = delete;
  NoiseClient& operator=(const NoiseClient&) = delete;

  // Generates a fresh Curve25519 key pair and keeps both halves.
  bool CreateKeys();

  // The responder's static public key (43 characters); checked by Write.
  NoiseClient& SetRemoteKey(const std::string& key);

  // With an empty text, generates a fresh key pair as CreateKeys does (a
  // failure is only logged). Otherwise keeps `key` as this client's static
  // private key and its public half as the public key ("" when `key` is not
  // the base64url text of 32 bytes).
  NoiseClient& SetPrivateKey(const std::string& key = "");

  // Chooses kNoiseIKProtocol or kNoiseKKProtocol and starts a new handshake
  // (a handshake in progress is dropped). Other names are refused and the
  // current handshake stays.
  bool SetProtocol(const std::string& protocol);

  // Produces handshake message 1 into `message`.
  bool Write(std::string& message);

  // Takes the responder's handshake message 2 and keeps the handshake hash.
  // A message that does not verify fails the handshake; start over with
  // SetProtocol.
  bool Read(const std::string& message);

  // Opens `cipher` (made empty by the caller) from the finished handshake;
  // once per handshake.
  bool GetCipher(std::shared_ptr<OrvoPAMLogin::NoiseCipher> cipher);

  std::string GetPrivateKey();
  // The public half of this client's private key ("" when none is set).
  std::string GetPublicKey();
  // The handshake hash (86 characters) after Read, "" before.
  std::string GetHandShakeState();

 private:
  std::unique_ptr<NoiseClientPrivate> m_impl;
};

}  // namespace OrvoPAMLogin

// ---- Responder ----

namespace OrvoPAMLogin {
class NoiseCipher;

// Responder (root) side of the channel. The host's static key pair lives in
// the root-only file /usr/orvo/etc/private/session/pair.key; it is read anew
// on every call and created when it is missing or broken, so every function
// here needs effective user id 0 and returns false otherwise.
namespace Noise {

// Answers handshake message 1 of an initiator (base64url `in`) in one call:
// `out` gets message 2 (base64url) for the initiator, `payload` the payload of
// message 1 up to its first NUL byte, `hsh` the handshake hash (base64url, 86
// characters) and `cipher` (made empty by the caller, e.g. with make_shared)
// is opened for the transport messages that follow.
//
// HandShake_ik also hands back in `ckey` the initiator's static public key
// (base64url, 43 characters) as learned from message 1. A key has exactly one
// text: a message 1 whose keys are not in canonical form (bit 255 set, or a
// value of 2^255-19 or more, which X25519 would take for another key) is
// refused like a low-order key, so `ckey` can be compared as it stands (deny
// lists, per-key limits).
//
// Warnings for callers:
// - HandShake_ik accepts ANY initiator key: the handshake only proves that the
//   initiator holds the private half of `ckey`. Deciding whether that key may
//   use the service is the caller's job, after this call and before trusting
//   anything received.
// - Message 1 can be replayed: the responder keeps no record of earlier
//   handshakes, so the same message 1 is answered again (with a new message 2
//   that only the real initiator can read). Its `payload` is therefore not
//   proof of a fresh request; act on requests that arrive as transport
//   messages on the opened cipher instead.
// - On false the outputs already written are to be discarded.
ORVO_EXPORT bool HandShake_ik(const std::string& in, std::string& out, std::string& payload,
                              std::string& ckey, std::string& hsh,
                              std::shared_ptr<OrvoPAMLogin::NoiseCipher> cipher);

// As HandShake_ik, for an initiator whose static public key the caller knows
// beforehand: `ckey` is that key (base64url of 32 bytes) and is not changed.
// Message 1 made by any other initiator key fails.
ORVO_EXPORT bool HandShake_kk(const std::string& in, std::string& out, std::string& payload,
                              std::string& ckey, std::string& hsh,
                              std::shared_ptr<OrvoPAMLogin::NoiseCipher> cipher);

// Runs one complete IK handshake in the calling process against this host's
// own responder under the responder public key `rpkey` (base64url). True when
// `rpkey` is the public half of the stored private key.
ORVO_EXPORT bool TestResponseKey(const std::string& rpkey);

// Gets (or creates) the host's static key pair and self-tests it; `pub_len`
// and `pri_len` must both be 32. On true `pub` and `pri` hold the stored pair;
// publish orvojwt::bin_to_base64(pub, 32) to initiators.
//
// Warning: a pair that fails the self-test is DELETED and a new one is made
// and tested once more; both fail, then no pair remains. Initiators holding
// the old public key can no longer reach this host and need the new one.
ORVO_EXPORT bool GetOrCreateKeys(unsigned char* pub, unsigned long pub_len, unsigned char* pri,
                                 unsigned long pri_len);

}  // namespace Noise
}  // namespace OrvoPAMLogin
