// Feeds a sequence of operations to one opened transport cipher. The other
// end of the channel is a raw responder cipher state of the Noise layer; the
// handshake uses fixed keys so that every run is the same.
//
// Operations (first byte of each, modulo 4):
//   0 genuine: nonce (2 bytes), allow_replay (1), length (1), plaintext;
//     the responder encrypts the plaintext under that nonce and the cipher
//     decrypts it with the nonce form
//   1 raw plain: length (2), bytes; decrypt(in, out) of the bytes as text
//   2 raw nonce form: nonce (8), allow_replay (1), length (2), bytes
//   3 encrypt: length (2), bytes; the responder must decrypt them back
// A model of the next expected nonce and of the nonces taken says what the
// nonce form must answer; any disagreement aborts.
#include <noise/protocol.h>
#include <noise/testing.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "noise.h"
#include "noise_cipher.h"
#include "tokens.h"

namespace {

using OrvoPAMLogin::NoiseCipher;

void Check(bool ok) {
  if (!ok) std::abort();
}

NoiseHandshakeState* Party(int role, const uint8_t* own, const uint8_t* remote_pub,
                           const uint8_t* ephemeral) {
  NoiseHandshakeState* hs = nullptr;
  Check(noise_handshakestate_new_by_name(&hs, OrvoPAMLogin::kNoiseIKProtocol, role) ==
        NOISE_ERROR_NONE);
  Check(noise_dhstate_set_keypair_private(noise_handshakestate_get_local_keypair_dh(hs), own,
                                          32) == NOISE_ERROR_NONE);
  if (remote_pub) {
    Check(noise_dhstate_set_public_key(noise_handshakestate_get_remote_public_key_dh(hs),
                                       remote_pub, 32) == NOISE_ERROR_NONE);
  }
  Check(noise_handshakestate_set_fixed_ephemeral(hs, ephemeral, 32) == NOISE_ERROR_NONE);
  Check(noise_handshakestate_start(hs) == NOISE_ERROR_NONE);
  return hs;
}

// An opened cipher and the responder's two cipher states.
struct Channel {
  std::shared_ptr<NoiseCipher> cipher = std::make_shared<NoiseCipher>();
  NoiseCipherState* send = nullptr;  // responder to cipher
  NoiseCipherState* recv = nullptr;  // cipher to responder

  Channel() {
    uint8_t ipriv[32], rpriv[32], rpub[32], ie[32], re[32];
    memset(ipriv, 0x31, 32);
    memset(rpriv, 0x42, 32);
    memset(ie, 0x53, 32);
    memset(re, 0x64, 32);
    NoiseDHState* dh = nullptr;
    Check(noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519) == NOISE_ERROR_NONE);
    Check(noise_dhstate_set_keypair_private(dh, rpriv, 32) == NOISE_ERROR_NONE);
    Check(noise_dhstate_get_public_key(dh, rpub, 32) == NOISE_ERROR_NONE);
    noise_dhstate_free(dh);

    NoiseHandshakeState* init = Party(NOISE_ROLE_INITIATOR, ipriv, rpub, ie);
    NoiseHandshakeState* resp = Party(NOISE_ROLE_RESPONDER, rpriv, nullptr, re);
    uint8_t buf[4096];
    NoiseBuffer m;
    noise_buffer_set_output(m, buf, sizeof(buf));
    Check(noise_handshakestate_write_message(init, &m, nullptr) == NOISE_ERROR_NONE);
    Check(noise_handshakestate_read_message(resp, &m, nullptr) == NOISE_ERROR_NONE);
    noise_buffer_set_output(m, buf, sizeof(buf));
    Check(noise_handshakestate_write_message(resp, &m, nullptr) == NOISE_ERROR_NONE);
    Check(noise_handshakestate_read_message(init, &m, nullptr) == NOISE_ERROR_NONE);
    Check(OrvoPAMLogin::cipherOpener.do_open(init, cipher));
    Check(noise_handshakestate_split(resp, &send, &recv) == NOISE_ERROR_NONE);
    noise_handshakestate_free(init);
    noise_handshakestate_free(resp);
  }
  ~Channel() {
    noise_cipherstate_free(send);
    noise_cipherstate_free(recv);
  }
};

struct Reader {
  const uint8_t* p;
  size_t left;
  bool Take(void* out, size_t n) {
    if (left < n) return false;
    memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  std::string Bytes(size_t n) {
    n = n < left ? n : left;
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
};

std::string B64(const std::string& bytes) {
  return orvojwt::bin_to_base64((unsigned char*)bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Channel ch;
  Reader in{data, size};
  uint64_t cur = 0;               // model: next expected nonce
  std::set<uint64_t> taken;       // model: nonces already taken
  auto in_window = [&](uint64_t n) { return !(cur + 1000 < n || n + 1000 < cur); };
  auto took = [&](uint64_t n) {
    taken.insert(n);
    if (n >= cur) cur = n + 1;
  };

  for (int ops = 0; ops < 64; ++ops) {
    uint8_t op;
    if (!in.Take(&op, 1)) break;
    std::string out = "prev";
    switch (op % 4) {
      case 0: {
        uint16_t n16;
        uint8_t allow, len;
        if (!in.Take(&n16, 2) || !in.Take(&allow, 1) || !in.Take(&len, 1)) return 0;
        const uint64_t n = n16 % 2048;
        const std::string plain = in.Bytes(len);
        uint8_t buf[4096];
        memcpy(buf, plain.data(), plain.size());
        NoiseBuffer m;
        noise_buffer_set_inout(m, buf, plain.size(), sizeof(buf));
        Check(noise_cipherstate_set_nonce(ch.send, n) == NOISE_ERROR_NONE);
        Check(noise_cipherstate_encrypt(ch.send, &m) == NOISE_ERROR_NONE);
        const std::string ct = B64(std::string(reinterpret_cast<char*>(buf), m.size));
        const bool expect = in_window(n) && (allow & 1 || !taken.count(n));
        const bool got = ch.cipher->decrypt(ct, out, n, allow & 1);
        Check(got == expect);
        Check(got ? out == B64(plain) : out == "prev");
        if (got) took(n);
        break;
      }
      case 1: {
        uint16_t len;
        if (!in.Take(&len, 2)) return 0;
        const std::string text = in.Bytes(len % 6000);
        const bool got = ch.cipher->decrypt(text, out);
        if (got) {
          took(cur);
        } else {
          Check(out == "prev");
        }
        break;
      }
      case 2: {
        uint64_t n;
        uint8_t allow;
        uint16_t len;
        if (!in.Take(&n, 8) || !in.Take(&allow, 1) || !in.Take(&len, 2)) return 0;
        const std::string text = in.Bytes(len % 6000);
        const bool got = ch.cipher->decrypt(text, out, n, allow & 1);
        if (got) {
          // Only a message that verified under a nonce the rules admit.
          Check(in_window(n) && (allow & 1 || !taken.count(n)));
          took(n);
        } else {
          Check(out == "prev");
        }
        break;
      }
      case 3: {
        uint16_t len;
        if (!in.Take(&len, 2)) return 0;
        const std::string text = in.Bytes(len % 4200);
        const bool got = ch.cipher->encrypt(text, out);
        Check(got == (text.size() <= 4080));
        if (!got) break;
        uint8_t buf[4096];
        const unsigned long n = orvojwt::base64_to_bin(out, buf, sizeof(buf));
        Check(n == text.size() + 16);
        NoiseBuffer m;
        noise_buffer_set_inout(m, buf, n, sizeof(buf));
        Check(noise_cipherstate_decrypt_with_ad(ch.recv, nullptr, 0, &m) == NOISE_ERROR_NONE);
        Check(std::string(reinterpret_cast<char*>(buf), m.size) == text);
        break;
      }
    }
  }
  return 0;
}
