// Arbitrary handshake message 1 for both responders.
//
// Input: the first byte selects the responder (bit 0: KK, else IK) and how
// the rest is handed over (bit 1: as the base64url text itself, else as raw
// message bytes that are encoded first). The host pair and the KK client key
// are fixed, so the seed corpus (messages made for these keys) reaches the
// end of the handshake.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "noise.h"
#include "private_ns.h"

namespace {

std::string B64(const unsigned char* bytes, size_t len) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(len, variant), '\0');
  sodium_bin2base64(&out[0], out.size(), bytes, len, variant);
  out.resize(strlen(out.c_str()));
  return out;
}

std::string g_client_pub;

// True when the 32 bytes are a Curve25519 key in canonical form.
bool Canonical(const unsigned char* key) {
  if (key[31] & 0x80) return false;
  if (key[31] != 0x7f || key[0] < 0xed) return true;
  for (int i = 1; i < 31; ++i)
    if (key[i] != 0xff) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvo_test::EnterPrivateRoot();
  if (sodium_init() < 0) abort();
  unsigned char server_priv[32], server_pub[32], client_priv[32], client_pub[32];
  for (int i = 0; i < 32; ++i) {
    server_priv[i] = static_cast<unsigned char>(i + 1);
    client_priv[i] = static_cast<unsigned char>(i + 0x21);
  }
  crypto_scalarmult_base(server_pub, server_priv);
  crypto_scalarmult_base(client_pub, client_priv);
  g_client_pub = B64(client_pub, 32);
  const std::string text = B64(server_pub, 32) + "\n" + B64(server_priv, 32) + "\n";
  if (!orvo_test::WriteFile("/usr/orvo/etc/private/session/pair.key", text, 0600)) abort();
  chmod("/usr/orvo/etc/private", 0700);
  chmod("/usr/orvo/etc/private/session", 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool kk = data[0] & 1;
  const bool as_text = data[0] & 2;
  const std::string in = as_text ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                 : B64(data + 1, size - 1);
  std::string out, payload, ckey = g_client_pub, hsh;
  auto cipher = std::make_shared<OrvoPAMLogin::NoiseCipher>();
  const bool ok = kk ? OrvoPAMLogin::Noise::HandShake_kk(in, out, payload, ckey, hsh, cipher)
                     : OrvoPAMLogin::Noise::HandShake_ik(in, out, payload, ckey, hsh, cipher);
  if (ok) {
    // A finished handshake always yields these shapes.
    if (out.size() != 64 || hsh.size() != 86 || ckey.size() != 43 || !cipher->is_open()) abort();
    if (kk && ckey != g_client_pub) abort();
    // One key, one text: the client key is reported in canonical form
    // (bit 255 clear, below 2^255-19).
    unsigned char key[33];
    size_t key_len = 0;
    if (sodium_base642bin(key, sizeof(key), ckey.data(), ckey.size(), nullptr, &key_len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        key_len != 32 || !Canonical(key))
      abort();
    std::string ct;
    if (!cipher->encrypt("reply", ct)) abort();
  }
  return 0;
}
