/*
 * Wraps the C calls of the Noise library so that tests can pass byte vectors and compare bare
 * error codes. MakeState creates a handshake and loads its keys without starting it; Pair does
 * this for two matching parties and starts both, after which WriteMsg and ReadMsg alternate
 * between them. Output vectors are made large enough for the call, then cut to the length written,
 * or emptied on an error, so a failed call leaves no stale bytes to compare.
 */
#include "noise_test_util.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace noisetest {

const char kIK[] = "Noise_IK_25519_ChaChaPoly_BLAKE2b";
const char kKK[] = "Noise_KK_25519_ChaChaPoly_BLAKE2b";

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

KeyPair Generate() {
  KeyPair kp{Bytes(32), Bytes(32)};
  NoiseDHState* dh = nullptr;
  if (noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519) != NOISE_ERROR_NONE ||
      noise_dhstate_generate_keypair(dh) != NOISE_ERROR_NONE ||
      noise_dhstate_get_keypair(dh, kp.priv.data(), 32, kp.pub.data(), 32) != NOISE_ERROR_NONE) {
    kp.priv.clear();
    kp.pub.clear();
  }
  if (dh) noise_dhstate_free(dh);
  return kp;
}

Pair::Pair(const char* protocol) {
  const bool kk = std::string(protocol) == kKK;
  EXPECT_EQ(NOISE_ERROR_NONE, MakeState(init, protocol, NOISE_ROLE_INITIATOR, is.priv, rs.pub));
  // The IK responder gets no remote key, since a key set here would make its start fail.
  EXPECT_EQ(NOISE_ERROR_NONE,
            MakeState(resp, protocol, NOISE_ROLE_RESPONDER, rs.priv, kk ? is.pub : Bytes()));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(init.p));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(resp.p));
}

int MakeState(Handshake& hs, const char* protocol, int role, const Bytes& local_priv,
          const Bytes& remote_pub) {
  int err = noise_handshakestate_new_by_name(&hs.p, protocol, role);
  if (err != NOISE_ERROR_NONE) return err;
  if (!local_priv.empty()) {
    err = noise_dhstate_set_keypair_private(noise_handshakestate_get_local_keypair_dh(hs.p),
                                            local_priv.data(), local_priv.size());
    // Whatever was created stays in hs, whose destructor frees it, so an early return leaks
    // nothing.
    if (err != NOISE_ERROR_NONE) return err;
  }
  if (!remote_pub.empty()) {
    err = noise_dhstate_set_public_key(noise_handshakestate_get_remote_public_key_dh(hs.p),
                                       remote_pub.data(), remote_pub.size());
  }
  return err;
}

int WriteMsg(NoiseHandshakeState* hs, const Bytes& payload, Bytes& msg) {
  msg.assign(65535, 0);
  NoiseBuffer mbuf, pbuf;
  noise_buffer_set_output(mbuf, msg.data(), msg.size());
  noise_buffer_set_input(pbuf, payload.data(), payload.size());
  int err = noise_handshakestate_write_message(hs, &mbuf, &pbuf);
  msg.resize(err == NOISE_ERROR_NONE ? mbuf.size : 0);
  return err;
}

int ReadMsg(NoiseHandshakeState* hs, const Bytes& msg, Bytes& payload) {
  // The library overwrites the message it reads; the copy lets a caller read the same msg again.
  Bytes copy = msg;
  payload.assign(65535, 0);
  NoiseBuffer mbuf, pbuf;
  noise_buffer_set_input(mbuf, copy.data(), copy.size());
  noise_buffer_set_output(pbuf, payload.data(), payload.size());
  int err = noise_handshakestate_read_message(hs, &mbuf, &pbuf);
  payload.resize(err == NOISE_ERROR_NONE ? pbuf.size : 0);
  return err;
}

Bytes HandshakeHash(NoiseHandshakeState* hs) {
  // 64 bytes is the BLAKE2b output size.
  Bytes h(64);
  if (noise_handshakestate_get_handshake_hash(hs, h.data(), h.size()) != NOISE_ERROR_NONE) {
    h.clear();
  }
  return h;
}

int Encrypt(NoiseCipherState* cs, const Bytes& plain, Bytes& out) {
  out = plain;
  // Encryption works in place and appends a 16-byte tag: "hello" (5 bytes) needs 21.
  out.resize(plain.size() + 16);
  NoiseBuffer buf;
  noise_buffer_set_inout(buf, out.data(), plain.size(), out.size());
  int err = noise_cipherstate_encrypt(cs, &buf);
  out.resize(err == NOISE_ERROR_NONE ? buf.size : 0);
  return err;
}

int Decrypt(NoiseCipherState* cs, const Bytes& msg, Bytes& out) {
  // Decryption is in place too, so msg itself survives for a replay.
  out = msg;
  NoiseBuffer buf;
  noise_buffer_set_input(buf, out.data(), out.size());
  int err = noise_cipherstate_decrypt_with_ad(cs, nullptr, 0, &buf);
  out.resize(err == NOISE_ERROR_NONE ? buf.size : 0);
  return err;
}

std::string Peer::Call(const std::string& line) {
  if (!ok()) return "fail";
  return process_.AskLine(line);
}

}  // namespace noisetest
