// Hash, HMAC, HKDF, ChaChaPoly and the symmetric state of the Noise
// framework (revision 34), over libsodium's BLAKE2b, ChaCha20-Poly1305 IETF
// and X25519.
#include "internal.h"

#include <sodium.h>

#include <cstring>

namespace orvo_noise {

// Feeds both parts into one running state, so the digest is that of the joined bytes without a
// joined buffer. Nothing marks where a ends: "ab" with "c" and "a" with "bc" hash alike.
void Hash2(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen,
           uint8_t out[kHashLen]) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, kHashLen);
  if (alen) crypto_generichash_update(&st, a, alen);
  if (blen) crypto_generichash_update(&st, b, blen);
  crypto_generichash_final(&st, out, kHashLen);
  sodium_memzero(&st, sizeof(st));
}

// HMAC(K, m) = H((K ^ opad) || H((K ^ ipad) || m)) with K zero-padded to
// the 128-byte block (hashed first when longer). libsodium's keyed BLAKE2b
// is a different construction and must not stand in for this.
void HmacBlake2b(const uint8_t* key, size_t keylen, const uint8_t* data1, size_t len1,
                 const uint8_t* data2, size_t len2, uint8_t out[kHashLen]) {
  uint8_t block[kBlockLen];
  uint8_t inner[kHashLen];
  std::memset(block, 0, sizeof(block));
  if (keylen > kBlockLen) {
    // The digest fills the first 64 bytes of the block, and the other 64 stay zero from the
    // memset. A key of exactly 128 bytes is still copied as it is.
    Hash2(key, keylen, nullptr, 0, block);
  } else if (keylen) {
    std::memcpy(block, key, keylen);
  }
  for (size_t i = 0; i < kBlockLen; i++) block[i] ^= 0x36;
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, kHashLen);
  crypto_generichash_update(&st, block, kBlockLen);
  if (len1) crypto_generichash_update(&st, data1, len1);
  if (len2) crypto_generichash_update(&st, data2, len2);
  crypto_generichash_final(&st, inner, kHashLen);
  // Turns the inner pad into the outer one without a second copy of the key: a padding byte that
  // is 0x36 here becomes 0x36 ^ 0x6a = 0x5c.
  for (size_t i = 0; i < kBlockLen; i++) block[i] ^= 0x36 ^ 0x5c;
  crypto_generichash_init(&st, nullptr, 0, kHashLen);
  crypto_generichash_update(&st, block, kBlockLen);
  crypto_generichash_update(&st, inner, kHashLen);
  crypto_generichash_final(&st, out, kHashLen);
  sodium_memzero(&st, sizeof(st));
  sodium_memzero(block, sizeof(block));
  sodium_memzero(inner, sizeof(inner));
}

void Hkdf(const uint8_t ck[kHashLen], const uint8_t* ikm, size_t ikmlen,
          uint8_t out1[kHashLen], uint8_t out2[kHashLen], uint8_t* out3) {
  uint8_t temp_key[kHashLen];
  uint8_t t1[kHashLen];
  uint8_t t2[kHashLen];
  const uint8_t one = 0x01, two = 0x02, three = 0x03;
  // The chaining key is the HMAC key and the input material is the message. After this call ck is
  // no longer read, so an output may overwrite it.
  HmacBlake2b(ck, kHashLen, ikm, ikmlen, nullptr, 0, temp_key);
  HmacBlake2b(temp_key, kHashLen, &one, 1, nullptr, 0, t1);
  HmacBlake2b(temp_key, kHashLen, t1, kHashLen, &two, 1, t2);
  if (out3) HmacBlake2b(temp_key, kHashLen, t2, kHashLen, &three, 1, out3);
  // Outputs may alias the chaining key, so they are written last.
  std::memcpy(out1, t1, kHashLen);
  std::memcpy(out2, t2, kHashLen);
  sodium_memzero(temp_key, sizeof(temp_key));
  sodium_memzero(t1, sizeof(t1));
  sodium_memzero(t2, sizeof(t2));
}

// The shifts fix the byte order whatever the host uses: n = 258 gives four zero bytes, then 02 01
// and six more zeros.
static void NoiseNonce(uint64_t n, uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES]) {
  std::memset(nonce, 0, crypto_aead_chacha20poly1305_IETF_NPUBBYTES);
  for (int i = 0; i < 8; i++) nonce[4 + i] = static_cast<uint8_t>(n >> (8 * i));
}

int AeadEncrypt(const uint8_t key[kKeyLen], uint64_t n, const uint8_t* ad, size_t adlen,
                const uint8_t* in, size_t len, uint8_t* out) {
  uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  NoiseNonce(n, nonce);
  unsigned long long clen = 0;
  // The tag is appended to the ciphertext. No counter is kept here, so the caller must supply a
  // fresh n for each message under the same key.
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out, &clen, in, len, ad, adlen, nullptr,
                                                nonce, key) != 0) {
    return NOISE_ERROR_INVALID_LENGTH;
  }
  return NOISE_ERROR_NONE;
}

int AeadDecrypt(const uint8_t key[kKeyLen], uint64_t n, const uint8_t* ad, size_t adlen,
                const uint8_t* in, size_t len, uint8_t* out) {
  // Shorter input cannot hold a tag. The check also keeps len - kTagLen in DecryptAndHash from
  // wrapping around, as it only runs after success here.
  if (len < kTagLen) return NOISE_ERROR_INVALID_LENGTH;
  uint8_t nonce[crypto_aead_chacha20poly1305_IETF_NPUBBYTES];
  NoiseNonce(n, nonce);
  unsigned long long mlen = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &mlen, nullptr, in, len, ad, adlen,
                                                nonce, key) != 0) {
    return NOISE_ERROR_MAC_FAILURE;
  }
  return NOISE_ERROR_NONE;
}

namespace {

// True when pub is a Curve25519 public key in its one canonical form: the
// u-coordinate as 32 bytes little-endian, below 2^255-19, bit 255 clear.
// X25519 ignores bit 255 and reduces larger values, so without this check
// one key would have several texts (and a peer's static key could be
// reported under a text other than its own).
bool IsCanonical(const uint8_t pub[kDhLen]) {
  if (pub[31] & 0x80) return false;
  // Below 2^255-19 unless the bytes are 0xed..0xff, 0xff x 30, 0x7f.
  if (pub[31] != 0x7f || pub[0] < 0xed) return true;
  for (size_t i = 1; i < kDhLen - 1; ++i) {
    if (pub[i] != 0xff) return true;
  }
  return false;
}

}  // namespace

int Dh(const uint8_t priv[kDhLen], const uint8_t pub[kDhLen], uint8_t out[kDhLen]) {
  // Every public key, static or ephemeral, set or received, meets a DH in
  // the message that brings it, so this one check covers them all.
  if (!IsCanonical(pub)) {
    sodium_memzero(out, kDhLen);
    return NOISE_ERROR_INVALID_PUBLIC_KEY;
  }
  // libsodium refuses an all-zero result, which a low-order point gives.
  if (crypto_scalarmult(out, priv, pub) != 0) {
    sodium_memzero(out, kDhLen);
    return NOISE_ERROR_INVALID_PUBLIC_KEY;
  }
  return NOISE_ERROR_NONE;
}

// A name of up to 64 bytes is used directly and zero-padded, so a 33-byte name is followed by 31
// zeros; a longer one is hashed. Both peers must pass the identical name to start from the same h
// and ck.
void SymmetricState::Initialize(const char* protocol_name) {
  size_t len = std::strlen(protocol_name);
  std::memset(h, 0, sizeof(h));
  if (len <= kHashLen) {
    std::memcpy(h, protocol_name, len);
  } else {
    Hash2(reinterpret_cast<const uint8_t*>(protocol_name), len, nullptr, 0, h);
  }
  std::memcpy(ck, h, kHashLen);
  // Leaves has_key false, so EncryptAndHash and DecryptAndHash copy their input until MixKey or
  // MixKeyAndHash sets a key.
  sodium_memzero(&cs, sizeof(cs));
}

void SymmetricState::MixKey(const uint8_t* ikm, size_t len) {
  uint8_t temp_k[kHashLen];
  // ck is both input and first output, which works because Hkdf writes out1 after its last HMAC.
  Hkdf(ck, ikm, len, ck, temp_k, nullptr);
  std::memcpy(cs.k, temp_k, kKeyLen);  // HASHLEN 64: truncated to 32
  cs.has_key = true;
  // Counting restarts at zero because the key has just been replaced; resetting n under an
  // unchanged key would repeat nonces.
  cs.n = 0;
  sodium_memzero(temp_k, sizeof(temp_k));
}

// Even empty data changes h, to the hash of h itself, so both peers must make the same calls in
// the same order, including those with len 0.
void SymmetricState::MixHash(const uint8_t* data, size_t len) {
  uint8_t out[kHashLen];
  Hash2(h, kHashLen, data, len, out);
  std::memcpy(h, out, kHashLen);
}

void SymmetricState::MixKeyAndHash(const uint8_t* ikm, size_t len) {
  uint8_t temp_h[kHashLen];
  uint8_t temp_k[kHashLen];
  Hkdf(ck, ikm, len, ck, temp_h, temp_k);
  // The second output goes into the transcript hash and the third becomes the cipher key, so the
  // input material affects ck, h and k together.
  MixHash(temp_h, kHashLen);
  std::memcpy(cs.k, temp_k, kKeyLen);
  cs.has_key = true;
  cs.n = 0;
  sodium_memzero(temp_h, sizeof(temp_h));
  sodium_memzero(temp_k, sizeof(temp_k));
}

int SymmetricState::EncryptAndHash(const uint8_t* in, size_t len, uint8_t* out,
                                   size_t* outlen) {
  if (cs.has_key) {
    if (cs.n == kNonceReserved) return NOISE_ERROR_INVALID_NONCE;
    // The current h is the associated data, so the peer can only decrypt with an identical
    // transcript. It must therefore be used before MixHash below changes it.
    int err = AeadEncrypt(cs.k, cs.n, h, kHashLen, in, len, out);
    if (err != NOISE_ERROR_NONE) return err;
    cs.n++;
    *outlen = len + kTagLen;
  } else {
    if (len) std::memmove(out, in, len);
    *outlen = len;
  }
  // The ciphertext is hashed, not the plaintext, because the receiver hashes the bytes it
  // received.
  MixHash(out, *outlen);
  return NOISE_ERROR_NONE;
}

int SymmetricState::DecryptAndHash(const uint8_t* in, size_t len, uint8_t* out,
                                   size_t* outlen) {
  if (cs.has_key) {
    if (cs.n == kNonceReserved) return NOISE_ERROR_INVALID_NONCE;
    int err = AeadDecrypt(cs.k, cs.n, h, kHashLen, in, len, out);
    // A failed tag returns before n and h change, so the state is as it was before the call.
    if (err != NOISE_ERROR_NONE) return err;
    cs.n++;
    *outlen = len - kTagLen;
  } else {
    if (len) std::memmove(out, in, len);
    *outlen = len;
  }
  // Reads in again after out has been written, so overlapping buffers would put different bytes
  // into h than the sender hashed.
  MixHash(in, len);
  return NOISE_ERROR_NONE;
}

void SymmetricState::Split(uint8_t k1[kKeyLen], uint8_t k2[kKeyLen]) {
  uint8_t t1[kHashLen];
  uint8_t t2[kHashLen];
  // No new input material: both keys follow from ck alone, which stays unchanged, and each is cut
  // from 64 to 32 bytes.
  Hkdf(ck, nullptr, 0, t1, t2, nullptr);
  std::memcpy(k1, t1, kKeyLen);
  std::memcpy(k2, t2, kKeyLen);
  sodium_memzero(t1, sizeof(t1));
  sodium_memzero(t2, sizeof(t2));
}

}  // namespace orvo_noise
