// Transport cipher of the encrypted channel: encrypts and decrypts base64url
// transport messages with the two cipher states of a finished handshake,
// keeps incoming nonces inside a window around the next expected one and
// refuses nonces that were already taken.
#define ORVO_LOG_UNIT "noise_cipher"
#include "orvo_log.h"

#include "noise_cipher.h"

#include <string.h>

#include <cerrno>
#include <cstring>

#include "tokens.h"

namespace OrvoPAMLogin {

CipherOpener cipherOpener;

std::string NoiseErrorText(int err) {
  char text[1024];
  memset(text, 0, sizeof(text));
  noise_strerror(err, text, sizeof(text));
  return text;
}

bool NoiseInit(const char* unit, int line) {
  const int err = noise_init();
  if (err != NOISE_ERROR_NONE) {
    ::orvo::LogNoiseFailure(unit, line, "noise_init()", NoiseErrorText(err).c_str());
    return false;
  }
  return true;
}

// ---- NoiseCipherPrivate ----

NoiseCipherPrivate::NoiseCipherPrivate() : m_nonce(0), m_time(time(NULL)) { clear_replay(); }

void NoiseCipherPrivate::clear_replay() {
  for (size_t i = 0; i < kRingSize; ++i) m_replay[i] = kEmptySlot;
}

bool NoiseCipherPrivate::open(NoiseHandshakeState* h) {
  NoiseCipherState* send = nullptr;
  NoiseCipherState* recv = nullptr;
  int err = noise_handshakestate_split(h, &send, &recv);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_split(h, &m_send, &m_recv)", NoiseErrorText(err).c_str());
    return false;
  }
  m_send.reset(send);
  m_recv.reset(recv);
  // The new receive state starts at nonce 0: what was recorded for the old
  // keys says nothing about the new ones.
  m_nonce = 0;
  clear_replay();
  update_timeout();
  return true;
}

void NoiseCipherPrivate::update_timeout() { m_time = time(NULL); }

unsigned long NoiseCipherPrivate::decrypt_get_nonce() { return m_nonce; }

bool NoiseCipherPrivate::decrypt_set_nonce(unsigned long nonce) {
  int err = noise_cipherstate_set_nonce(m_recv.get(), nonce);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_cipherstate_set_nonce(m_recv, nonce)", NoiseErrorText(err).c_str());
    return false;
  }
  m_nonce = nonce;
  return true;
}

bool NoiseCipherPrivate::is_open() { return m_send != nullptr && m_recv != nullptr; }

bool NoiseCipherPrivate::is_timeout(long now) {
  // Differences taken without overflow for any `now`.
  int64_t t = static_cast<int64_t>(m_time);
  int64_t n = static_cast<int64_t>(now);
  uint64_t diff = n >= t ? static_cast<uint64_t>(n) - static_cast<uint64_t>(t)
                         : static_cast<uint64_t>(t) - static_cast<uint64_t>(n);
  return diff > static_cast<uint64_t>(kIdleSeconds);
}

bool NoiseCipherPrivate::encrypt(const std::string& in, std::string& out) {
  if (in.size() + 1 > kMessageMax) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d message exceed 4095", ORVO_LOG_UNIT, __LINE__);
    return false;
  }
  // The plaintext's buffer, wiped when the call ends.
  orvo::SecretBuffer<kMessageMax> buffer;
  // The text and its terminating NUL go into the buffer; the NUL is not
  // part of the plaintext.
  memcpy(buffer.data, in.c_str(), in.size() + 1);
  NoiseBuffer mbuf;
  noise_buffer_set_inout(mbuf, buffer.data, in.size(), buffer.size());
  int err = noise_cipherstate_encrypt(m_send.get(), &mbuf);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_cipherstate_encrypt(m_send, &mbuf)", NoiseErrorText(err).c_str());
    return false;
  }
  if ("" == (out = orvojwt::bin_to_base64((unsigned char*)mbuf.data, mbuf.size))) {
    ORVO_LOG_SHORT("\"\" == (out = orvojwt::bin_to_base64((unsigned char*) mbuf.data, mbuf.size))");
    return false;
  }
  update_timeout();
  return true;
}

bool NoiseCipherPrivate::decrypt(const std::string& in, std::string& out) {
  if (in.empty()) return false;
  // The plaintext's buffer, wiped when the call ends.
  orvo::SecretBuffer<kMessageMax> buffer;
  NoiseBuffer mbuf;
  noise_buffer_set_inout(mbuf, buffer.data, 0, buffer.size());
  if (0 == (mbuf.size = orvojwt::base64_to_bin(in, buffer.data, buffer.size()))) {
    ORVO_LOG_SHORT("0 == (mbuf.size = orvojwt::base64_to_bin(in, buffer, sizeof(buffer)))");
    return false;
  }
  int err = noise_cipherstate_decrypt_with_ad(m_recv.get(), NULL, 0, &mbuf);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_cipherstate_decrypt_with_ad(m_recv, NULL, 0, &mbuf)",
                   NoiseErrorText(err).c_str());
    return false;
  }
  m_replay[m_nonce % kRingSize] = m_nonce;
  ++m_nonce;
  out = orvojwt::bin_to_base64((unsigned char*)mbuf.data, mbuf.size);
  update_timeout();
  return true;
}

bool NoiseCipherPrivate::decrypt(const std::string& in, std::string& out, unsigned long nonce,
                                 bool allow_replay) {
  const uint64_t cur = decrypt_get_nonce();
  const uint64_t n = nonce;
  if (cur + kWindow < n || n + kWindow < cur) {
    ORVO_LOG_RAW(LOG_ERR, "%s:%d exceed replay tolerant max.", ORVO_LOG_UNIT, __LINE__);
    return false;
  }
  if (n == cur) return decrypt(in, out);

  if (n < cur) {
    // Every nonce taken so far lies below cur, and within the window a slot
    // can only have been overwritten by a nonce that pushed this one out of
    // the window, so the slot tells whether this nonce was taken.
    if (!allow_replay && m_replay[n % kRingSize] == n) {
      ORVO_LOG_RAW(LOG_ERR, "%s:%d the request replayed.", ORVO_LOG_UNIT, __LINE__);
      return false;
    }
  }

  // Decrypt at the message's own nonce, then keep the receive counter where
  // it belongs: back at cur for an older message or after a failure, past
  // the message for a later one that verified.
  if (!decrypt_set_nonce(n)) return false;
  bool ok = decrypt(in, out);
  if (n < cur || !ok) decrypt_set_nonce(cur);
  return ok;
}

// ---- NoiseCipher ----

NoiseCipher::NoiseCipher() : m_impl(new NoiseCipherPrivate) {}

NoiseCipher::~NoiseCipher() = default;

bool NoiseCipher::is_open() { return m_impl->is_open(); }

bool NoiseCipher::is_timeout(long now) { return m_impl->is_timeout(now); }

bool NoiseCipher::decrypt(const std::string& in, std::string& out) {
  return m_impl->decrypt(in, out);
}

bool NoiseCipher::decrypt(const std::string& in, std::string& out, unsigned long nonce,
                          bool allow_replay) {
  return m_impl->decrypt(in, out, nonce, allow_replay);
}

bool NoiseCipher::encrypt(const std::string& in, std::string& out) {
  return m_impl->encrypt(in, out);
}

// ---- CipherOpener ----

bool CipherOpener::do_open(NoiseHandshakeState* h, std::shared_ptr<NoiseCipher> cipher) {
  if (!cipher) return false;
  return cipher->m_impl->open(h);
}

}  // namespace OrvoPAMLogin
