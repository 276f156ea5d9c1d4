// Initiator side of the encrypted channel: key pairs, handshake message 1,
// handshake message 2 and the opening of the transport cipher.
#define ORVO_LOG_UNIT "noise_client"
#include "orvo_log.h"

#include "noise_client.h"

#include <string.h>

#include <cerrno>
#include <cstring>

#include "noise_cipher.h"
#include "tokens.h"

namespace OrvoPAMLogin {

// ---- NoiseClientPrivate ----

NoiseClientPrivate::~NoiseClientPrivate() {
  // The handshake state goes back to the Noise library, and the private key text is wiped before
  // the string's memory is released, because the base64url text reveals the key as fully as the
  // raw bytes do.
  ClearHandShakeState();
  orvo::Wipe(m_skey);
}

// Once the owner is empty, Write, Read and GetCipher refuse at their first check until SetProtocol
// creates a new state. The key texts and m_hh are left alone.
void NoiseClientPrivate::ClearHandShakeState() { m_handshake.reset(); }

bool NoiseClientPrivate::CreateKeys(unsigned char* pub, unsigned long pub_len,
                                    unsigned char* pri, unsigned long pri_len) {
  orvo::DHStateOwner owner;
  int err = orvo::NewDHState(owner, NOISE_DH_CURVE25519);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519)",
                   NoiseErrorText(err).c_str());
    return false;
  }
  NoiseDHState* dh = owner.get();
  // Both lengths must match exactly, and they are checked before a key is generated. For
  // Curve25519 each half is 32 bytes, so 31 or 33 is refused.
  if (pub_len != noise_dhstate_get_public_key_length(dh)) {
    ORVO_LOG_SHORT("pub_len != noise_dhstate_get_public_key_length(dh)");
    return false;
  }
  if (pri_len != noise_dhstate_get_private_key_length(dh)) {
    ORVO_LOG_SHORT("pri_len != noise_dhstate_get_private_key_length(dh)");
    return false;
  }
  err = noise_dhstate_generate_keypair(dh);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_generate_keypair(dh)", NoiseErrorText(err).c_str());
    return false;
  }
  // The library takes the private half first, the reverse of this method's own parameters. Both
  // are 32-byte buffers of the same type, so the compiler would not notice a swap.
  err = noise_dhstate_get_keypair(dh, pri, pri_len, pub, pub_len);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_get_keypair(dh, pri, pri_len, pub, pub_len)",
                   NoiseErrorText(err).c_str());
    return false;
  }
  return true;
}

// Both members change only after generation has succeeded, so a failure leaves the previous pair
// in place.
bool NoiseClientPrivate::CreateKeys() {
  orvo::SecretBuffer<kKeyLen> pub;
  orvo::SecretBuffer<kKeyLen> pri;
  if (!CreateKeys(pub.data, 32, pri.data, 32)) {
    ORVO_LOG_SHORT("!CreateKeys(pub, 32, pri, 32)");
    return false;
  }
  m_pkey = orvojwt::bin_to_base64(pub.data, pub.size());
  // Assigning over the string could free its old buffer with the former key still in it, hence the
  // wipe first.
  orvo::Wipe(m_skey);
  m_skey = orvojwt::bin_to_base64(pri.data, pri.size());
  return true;
}

// The text is kept even when it is not a valid key: m_pkey is then empty, and Write fails when it
// decodes m_skey. The key argument must not refer to m_skey itself, which is wiped before the
// copy.
void NoiseClientPrivate::SetPrivateKey(const std::string& key) {
  orvo::Wipe(m_skey);
  m_skey = key;
  // The public key is the one that belongs to this private key; none when
  // the text is not a key.
  m_pkey.clear();
  orvo::SecretBuffer<kKeyLen> skey;
  if (skey.size() != orvojwt::base64_to_bin(key, skey.data, skey.size())) return;
  orvo::DHStateOwner dh;
  int err = orvo::NewDHState(dh, NOISE_DH_CURVE25519);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519)",
                   NoiseErrorText(err).c_str());
    return;
  }
  // Setting only the private half makes the library compute the matching public half, which is
  // read back below.
  err = noise_dhstate_set_keypair_private(dh.get(), skey.data, skey.size());
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_set_keypair_private(dh, skey, sizeof(skey))",
                   NoiseErrorText(err).c_str());
    return;
  }
  unsigned char pub[kKeyLen];
  memset(pub, 0, sizeof(pub));
  err = noise_dhstate_get_public_key(dh.get(), pub, sizeof(pub));
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_get_public_key(dh, pub, sizeof(pub))",
                   NoiseErrorText(err).c_str());
    return;
  }
  m_pkey = orvojwt::bin_to_base64(pub, sizeof(pub));
}

// Must succeed before Write. An unknown name or a failed library start returns before the old
// handshake is dropped; a failure to create the new state leaves no handshake at all.
bool NoiseClientPrivate::SetProtocol(const std::string& protocol) {
  if (protocol != kNoiseIKProtocol && protocol != kNoiseKKProtocol) {
    ORVO_LOG_SHORT("protocol != kNoiseIKProtocol && protocol != kNoiseKKProtocol");
    return false;
  }
  if (!NoiseInit(ORVO_LOG_UNIT, __LINE__)) return false;
  ClearHandShakeState();
  const int err = orvo::NewHandshakeState(m_handshake, protocol.c_str(), NOISE_ROLE_INITIATOR);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_new_by_name (&m_handshake, protocol.c_str(), NOISE_ROLE_INITIATOR)",
                   NoiseErrorText(err).c_str());
    return false;
  }
  return true;
}

// Produces message 1. The keys are loaded into the handshake here, so SetPrivateKey or
// SetRemoteKey calls made later do not affect a handshake already started. Each state serves one
// start: a second Write needs SetProtocol again.
bool NoiseClientPrivate::Write(std::string& message) {
  if (!m_handshake) {
    ORVO_LOG_SHORT("!m_handshake");
    return false;
  }
  {
    // The inner block ends the life of the decoded private key as soon as the handshake holds its
    // own copy.
    orvo::SecretBuffer<kKeyLen> skey;
    if (skey.size() != orvojwt::base64_to_bin(m_skey, skey.data, skey.size())) {
      ORVO_LOG_SHORT("sizeof(skey) != orvojwt::base64_to_bin(m_skey, skey, sizeof(skey))");
      return false;
    }
    // This DH object belongs to the handshake, so it is not put into an owner or freed here.
    NoiseDHState* dh = noise_handshakestate_get_local_keypair_dh(m_handshake.get());
    int err = noise_dhstate_set_keypair_private(dh, skey.data, skey.size());
    if (err != NOISE_ERROR_NONE) {
      ORVO_LOG_NOISE("noise_dhstate_set_keypair_private(dh, skey, sizeof(skey))",
                     NoiseErrorText(err).c_str());
      return false;
    }
  }
  unsigned char rkey[kKeyLen];
  memset(rkey, 0, sizeof(rkey));
  if (sizeof(rkey) != orvojwt::base64_to_bin(m_rkey, rkey, sizeof(rkey))) {
    ORVO_LOG_SHORT("sizeof(rkey) != orvojwt::base64_to_bin(m_rkey, rkey, sizeof(rkey))");
    return false;
  }
  NoiseDHState* dh = noise_handshakestate_get_remote_public_key_dh(m_handshake.get());
  int err = noise_dhstate_set_public_key(dh, rkey, sizeof(rkey));
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_dhstate_set_public_key(dh, rkey, sizeof(rkey))",
                   NoiseErrorText(err).c_str());
    return false;
  }
  // Both keys have to be set by now: starting checks for them and mixes the static keys known in
  // advance into the handshake hash, the responder's for IK and both sides' for KK.
  err = noise_handshakestate_start(m_handshake.get());
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_start(m_handshake)", NoiseErrorText(err).c_str());
    return false;
  }
  if (NOISE_ACTION_WRITE_MESSAGE != noise_handshakestate_get_action(m_handshake.get())) {
    ORVO_LOG_SHORT("NOISE_ACTION_WRITE_MESSAGE != noise_handshakestate_get_action(m_handshake)");
    return false;
  }
  uint8_t buffer[kMessageMax];
  memset(buffer, 0, sizeof(buffer));
  NoiseBuffer mbuf;
  noise_buffer_set_output(mbuf, buffer, sizeof(buffer));
  // NULL means an empty payload. Message 1 is then 96 bytes for IK (32 ephemeral key, 48 encrypted
  // static key, 16 tag) and 48 for KK (32 plus 16), before base64url.
  err = noise_handshakestate_write_message(m_handshake.get(), &mbuf, NULL);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_write_message(m_handshake, &mbuf, NULL)",
                   NoiseErrorText(err).c_str());
    return false;
  }
  if ("" == (message = orvojwt::bin_to_base64((unsigned char*)mbuf.data, mbuf.size))) {
    ORVO_LOG_SHORT(
        "\"\" == (message = orvojwt::bin_to_base64((unsigned char*) mbuf.data, mbuf.size))");
    return false;
  }
  return true;
}

// Takes the responder's message 2, which completes either pattern, and records the handshake hash.
// The text is decoded into the same buffer that the library then decrypts in place.
bool NoiseClientPrivate::Read(const std::string& message) {
  if (!m_handshake) {
    ORVO_LOG_SHORT("!m_handshake");
    return false;
  }
  uint8_t buffer[kMessageMax];
  memset(buffer, 0, sizeof(buffer));
  NoiseBuffer mbuf;
  noise_buffer_set_inout(mbuf, buffer, 0, sizeof(buffer));
  if (0 == (mbuf.size = orvojwt::base64_to_bin(message, buffer, sizeof(buffer)))) {
    ORVO_LOG_SHORT("0 == (mbuf.size = orvojwt::base64_to_bin(message, buffer, sizeof(buffer)))");
    return false;
  }
  // Refuses a call made before Write, and also a second Read, since after message 2 the next
  // action is the split.
  if (NOISE_ACTION_READ_MESSAGE != noise_handshakestate_get_action(m_handshake.get())) {
    ORVO_LOG_SHORT("NOISE_ACTION_READ_MESSAGE != noise_handshakestate_get_action(m_handshake)");
    return false;
  }
  int err = noise_handshakestate_read_message(m_handshake.get(), &mbuf, NULL);
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_read_message(m_handshake, &mbuf, NULL)",
                   NoiseErrorText(err).c_str());
    return false;
  }
  unsigned char hash[kHashLen];
  memset(hash, 0, sizeof(hash));
  // The library gives out the hash only once the handshake has finished. Both sides obtain the
  // same value when they saw the same messages and keys.
  err = noise_handshakestate_get_handshake_hash(m_handshake.get(), hash, sizeof(hash));
  if (err != NOISE_ERROR_NONE) {
    ORVO_LOG_NOISE("noise_handshakestate_get_handshake_hash(m_handshake, hash, sizeof(hash))",
                   NoiseErrorText(err).c_str());
    return false;
  }
  if ("" == (m_hh = orvojwt::bin_to_base64((unsigned char*)hash, sizeof(hash)))) {
    ORVO_LOG_SHORT("\"\" == (m_hh = orvojwt::bin_to_base64((unsigned char*) hash, sizeof(hash)))");
    return false;
  }
  return true;
}

// Works once per handshake, after Read, because the library allows a single split. The pointer is
// passed by value, but the cipher opened is the caller's own object; a null one is refused.
bool NoiseClientPrivate::GetCipher(std::shared_ptr<NoiseCipher> cipher) {
  if (!m_handshake) {
    ORVO_LOG_SHORT("!m_handshake");
    return false;
  }
  if (!cipherOpener.do_open(m_handshake.get(), cipher)) {
    ORVO_LOG_SHORT("!cipherOpener.do_open(m_handshake, cipher)");
    return false;
  }
  return true;
}

// ---- NoiseClient ----

NoiseClient::NoiseClient() : m_impl(new NoiseClientPrivate) {}

NoiseClient::~NoiseClient() = default;

bool NoiseClient::CreateKeys() { return m_impl->CreateKeys(); }

// The text is not checked here; Write reports one that does not decode to 32 bytes.
NoiseClient& NoiseClient::SetRemoteKey(const std::string& key) {
  m_impl->m_rkey = key;
  return *this;
}

// An empty text asks for a fresh random pair, which the caller can read back through GetPrivateKey
// and GetPublicKey.
NoiseClient& NoiseClient::SetPrivateKey(const std::string& key) {
  if (key.empty()) {
    m_impl->CreateKeys();
  } else {
    m_impl->SetPrivateKey(key);
  }
  return *this;
}

bool NoiseClient::SetProtocol(const std::string& protocol) {
  return m_impl->SetProtocol(protocol);
}

bool NoiseClient::Write(std::string& message) {
  // Checked before the handshake is touched, so the caller can set the key and call Write again on
  // the same state.
  if (m_impl->m_rkey.empty()) {
    ORVO_LOG_SHORT("m_impl->m_rkey.empty()");
    return false;
  }
  if (!m_impl->Write(message)) {
    ORVO_LOG_SHORT("!m_impl->Write(message)");
    return false;
  }
  return true;
}

bool NoiseClient::Read(const std::string& message) {
  if (!m_impl->Read(message)) {
    ORVO_LOG_SHORT("!m_impl->Read(message)");
    return false;
  }
  return true;
}

bool NoiseClient::GetCipher(std::shared_ptr<OrvoPAMLogin::NoiseCipher> cipher) {
  return m_impl->GetCipher(cipher);
}

// Hands out a copy that the destructor's wipe does not reach; clearing it is up to the caller.
std::string NoiseClient::GetPrivateKey() { return m_impl->m_skey; }

std::string NoiseClient::GetPublicKey() { return m_impl->m_pkey; }

// Returns the base64url handshake hash stored by Read, which is empty until a first Read succeeds.
std::string NoiseClient::GetHandShakeState() { return m_impl->m_hh; }

}  // namespace OrvoPAMLogin
