// Feeds arbitrary bytes to read_message of a responder (as message 1) and
// of an initiator (as message 2, after its own message 1), for IK and KK.
// The first byte picks the case: bit 0 KK instead of IK, bit 1 the
// initiator's read. A message that verifies is taken on through the split
// and one transport message each way.
#include <noise/protocol.h>
#include <noise/testing.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kIK[] = "Noise_IK_25519_ChaChaPoly_BLAKE2b";
const char kKK[] = "Noise_KK_25519_ChaChaPoly_BLAKE2b";

// Calls abort() directly instead of assert(), so the checks, and the library calls made inside
// their arguments, still run when NDEBUG is defined.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Two static key pairs from constant private bytes, so a corpus message made for these keys
// verifies on every run. One DH object serves both pairs in turn: each public key must be copied
// out before the next private key is set.
struct Keys {
  uint8_t init_priv[32], init_pub[32], resp_priv[32], resp_pub[32];
  Keys() {
    std::memset(init_priv, 0x11, 32);
    std::memset(resp_priv, 0x22, 32);
    NoiseDHState* dh = nullptr;
    Check(noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519) == NOISE_ERROR_NONE);
    Check(noise_dhstate_set_keypair_private(dh, init_priv, 32) == NOISE_ERROR_NONE);
    Check(noise_dhstate_get_public_key(dh, init_pub, 32) == NOISE_ERROR_NONE);
    Check(noise_dhstate_set_keypair_private(dh, resp_priv, 32) == NOISE_ERROR_NONE);
    Check(noise_dhstate_get_public_key(dh, resp_pub, 32) == NOISE_ERROR_NONE);
    noise_dhstate_free(dh);
  }
};

// Builds a started handshake state for one side; the caller owns it and must free it.
NoiseHandshakeState* Party(const Keys& k, bool kk, bool initiator) {
  NoiseHandshakeState* hs = nullptr;
  Check(noise_handshakestate_new_by_name(&hs, kk ? kKK : kIK,
                                         initiator ? NOISE_ROLE_INITIATOR
                                                   : NOISE_ROLE_RESPONDER) == NOISE_ERROR_NONE);
  Check(noise_dhstate_set_keypair_private(noise_handshakestate_get_local_keypair_dh(hs),
                                          initiator ? k.init_priv : k.resp_priv,
                                          32) == NOISE_ERROR_NONE);
  // In KK both sides know the other's static key beforehand, and in IK only the initiator does. An
  // IK responder gets none here because it learns the initiator's key from message 1.
  if (initiator || kk) {
    Check(noise_dhstate_set_public_key(noise_handshakestate_get_remote_public_key_dh(hs),
                                       initiator ? k.resp_pub : k.init_pub,
                                       32) == NOISE_ERROR_NONE);
  }
  // A fixed ephemeral replaces the random one, which keeps the handshake repeatable. It has to be
  // set before the start call below.
  uint8_t e[32];
  std::memset(e, initiator ? 0x33 : 0x44, 32);
  Check(noise_handshakestate_set_fixed_ephemeral(hs, e, 32) == NOISE_ERROR_NONE);
  Check(noise_handshakestate_start(hs) == NOISE_ERROR_NONE);
  return hs;
}

// True when the 32 bytes are a Curve25519 key in canonical form.
bool Canonical(const uint8_t* key) {
  if (key[31] & 0x80) return false;
  if (key[31] != 0x7f || key[0] < 0xed) return true;
  for (int i = 1; i < 31; ++i)
    if (key[i] != 0xff) return true;
  return false;
}

// Once the handshake's secrets are wiped, its own key pair is not handed out.
void CheckWiped(NoiseHandshakeState* hs) {
  uint8_t priv[32], pub[32];
  std::memset(priv, 0x5a, sizeof(priv));
  Check(noise_dhstate_get_keypair(noise_handshakestate_get_local_keypair_dh(hs), priv, 32, pub,
                                  32) == NOISE_ERROR_INVALID_STATE &&
        priv[0] == 0x5a);
}

// Needs a handshake that has reached its split; the caller keeps ownership of hs, while the two
// cipher states are freed here.
void Transport(NoiseHandshakeState* hs) {
  NoiseCipherState* send = nullptr;
  NoiseCipherState* recv = nullptr;
  Check(noise_handshakestate_split(hs, &send, &recv) == NOISE_ERROR_NONE);
  uint8_t buf[64] = "transport";
  NoiseBuffer b;
  noise_buffer_set_inout(b, buf, 9, sizeof(buf));
  // The 9 bytes of "transport" plus the 16-byte ChaChaPoly tag make 25.
  Check(noise_cipherstate_encrypt(send, &b) == NOISE_ERROR_NONE && b.size == 25);
  // Our own message under the other direction's key must not verify.
  Check(noise_cipherstate_decrypt_with_ad(recv, nullptr, 0, &b) == NOISE_ERROR_MAC_FAILURE);
  noise_cipherstate_free(send);
  noise_cipherstate_free(recv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Keys keys;
  if (size < 1 || size > 70000) return 0;
  const bool kk = data[0] & 1;
  const bool initiator_reads = data[0] & 2;
  std::vector<uint8_t> msg(data + 1, data + size);
  std::vector<uint8_t> payload(65535);
  std::vector<uint8_t> out(65535);

  NoiseHandshakeState* reader;
  if (initiator_reads) {
    reader = Party(keys, kk, true);
    NoiseBuffer m1;
    noise_buffer_set_output(m1, out.data(), out.size());
    Check(noise_handshakestate_write_message(reader, &m1, nullptr) == NOISE_ERROR_NONE);
  } else {
    reader = Party(keys, kk, false);
  }
  NoiseBuffer mbuf, pbuf;
  noise_buffer_set_input(mbuf, msg.data(), msg.size());
  noise_buffer_set_output(pbuf, payload.data(), payload.size());
  const int err = noise_handshakestate_read_message(reader, &mbuf, &pbuf);
  if (err == NOISE_ERROR_NONE) {
    Check(pbuf.size <= msg.size());
    // A message that verifies brought keys in canonical form only.
    uint8_t rs[32];
    Check(noise_dhstate_get_public_key(noise_handshakestate_get_remote_public_key_dh(reader), rs,
                                       32) == NOISE_ERROR_NONE &&
          Canonical(rs));
    Check(Canonical(msg.data()));  // the ephemeral key
    if (initiator_reads) {
      Check(noise_handshakestate_get_action(reader) == NOISE_ACTION_SPLIT);
    } else {
      Check(noise_handshakestate_get_action(reader) == NOISE_ACTION_WRITE_MESSAGE);
      NoiseBuffer m2;
      noise_buffer_set_output(m2, out.data(), out.size());
      Check(noise_handshakestate_write_message(reader, &m2, nullptr) == NOISE_ERROR_NONE);
    }
    uint8_t hash[64];
    Check(noise_handshakestate_get_handshake_hash(reader, hash, sizeof(hash)) == NOISE_ERROR_NONE);
    Transport(reader);
    CheckWiped(reader);
  } else {
    CheckWiped(reader);
    Check(noise_handshakestate_get_action(reader) == NOISE_ACTION_FAILED);
    NoiseCipherState* s = nullptr;
    NoiseCipherState* r = nullptr;
    Check(noise_handshakestate_split(reader, &s, &r) == NOISE_ERROR_INVALID_STATE && !s && !r);
  }
  noise_handshakestate_free(reader);
  return 0;
}
