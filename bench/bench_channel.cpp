// The encrypted channel against its floors:
// - each side of the IK and KK handshakes against the X25519 work a side
//   cannot avoid (four variable-base and two fixed-base scalar
//   multiplications, libsodium);
// - transport encrypt/decrypt against ChaCha20-Poly1305 (IETF) plus the
//   base64url coding of the message (and, for decrypt, of the plaintext).
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "noise.h"
#include "private_ns.h"
#include "tokens.h"

namespace {

using orvo_bench::Clock;
using orvo_bench::Fail;
using orvo_bench::Nanos;
using orvo_bench::Paired;
using orvo_bench::Samples;
using OrvoPAMLogin::NoiseCipher;
using OrvoPAMLogin::NoiseClient;

constexpr double kHandshakeTarget = 1.15;
constexpr double kTransportTarget = 1.5;
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

std::string g_responder_public;  // base64url
std::string g_client_private;    // base64url
std::string g_client_public;     // base64url

// Returns the text without its terminator: sodium_base64_encoded_len counts the closing NUL, so
// the string is first made one character too long and then cut at that NUL. A 32-byte key needs a
// 44-byte buffer and gives 43 characters.
std::string B64(const unsigned char* bin, size_t len) {
  std::string s(sodium_base64_encoded_len(len, kVariant), '\0');
  sodium_bin2base64(&s[0], s.size(), bin, len, kVariant);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// The scalar multiplications of one side of an IK or KK handshake: the
// static and the ephemeral public key (fixed base) and the four DH results.
struct X25519Floor {
  unsigned char scalar[32];
  unsigned char point[32];
  unsigned char out[32];

  X25519Floor() {
    randombytes_buf(scalar, sizeof(scalar));
    unsigned char other[32];
    randombytes_buf(other, sizeof(other));
    // The point has to be a real public key, hence the base multiplication of a random scalar:
    // crypto_scalarmult returns nonzero when the shared result is all zero, and Run treats that as
    // a failure.
    crypto_scalarmult_base(point, other);
  }
  // Reuses one scalar and one point for every multiplication. X25519 runs in constant time, so
  // repeated inputs cost the same as fresh ones.
  void Run() {
    for (int i = 0; i < 2; ++i) {
      crypto_scalarmult_base(out, scalar);
      benchmark::DoNotOptimize(out);
    }
    for (int i = 0; i < 4; ++i) {
      if (crypto_scalarmult(out, scalar, point) != 0) Fail("crypto_scalarmult");
      benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
  }
};

// Gives both responder handshakes one signature, so that the timed code differs only in the
// pattern. It writes the reply to `out`; the received payload is dropped.
bool Respond(bool ik, const std::string& in, std::string& out, std::string& ckey,
             std::shared_ptr<NoiseCipher> cipher, std::string& hsh) {
  std::string payload;
  return ik ? OrvoPAMLogin::Noise::HandShake_ik(in, out, payload, ckey, hsh, cipher)
            : OrvoPAMLogin::Noise::HandShake_kk(in, out, payload, ckey, hsh, cipher);
}

// One benchmark gives both sides' rows: every iteration runs one whole
// handshake, timing the initiator's and the responder's calls apart, and the
// floor once, before or after it in turn.
void BM_Handshake(benchmark::State& state, bool ik) {
  const char* protocol = ik ? OrvoPAMLogin::kNoiseIKProtocol : OrvoPAMLogin::kNoiseKKProtocol;
  X25519Floor floor;
  Samples initiator, responder;
  bool floor_first = true;
  for (auto _ : state) {
    double floor_ns = 0;
    // Leaves its result in floor_ns, which is declared per iteration, so the one call made before
    // or after the handshake supplies the floor sample for both sides.
    auto run_floor = [&] {
      const auto t = Clock::now();
      floor.Run();
      floor_ns = Nanos(t, Clock::now());
    };
    if (floor_first) run_floor();

    // A fresh client serves each handshake. Building it and setting its keys, like making the two
    // ciphers, happens before t0 and is not timed.
    NoiseClient client;
    client.SetRemoteKey(g_responder_public).SetPrivateKey(g_client_private);
    // In KK both static keys are known beforehand, so the responder is given the client's. In IK
    // that key travels inside message 1, so ckey starts empty.
    std::string m1, m2, hsh, ckey = ik ? "" : g_client_public;
    auto rcipher = std::make_shared<NoiseCipher>();
    auto icipher = std::make_shared<NoiseCipher>();

    // Neighbouring steps share a clock reading: t0 to t1 is the initiator's first message, t1 to
    // t2 the responder, t2 to t3 the initiator's finish. With steps of 120, 200 and 90 µs the
    // initiator's sample is 210 µs and the responder's 200 µs.
    const auto t0 = Clock::now();
    if (!client.SetProtocol(protocol) || !client.Write(m1)) Fail("initiator message 1");
    const auto t1 = Clock::now();
    if (!Respond(ik, m1, m2, ckey, rcipher, hsh)) Fail("responder");
    const auto t2 = Clock::now();
    if (!client.Read(m2) || !client.GetCipher(icipher)) Fail("initiator message 2");
    const auto t3 = Clock::now();
    // Equal hashes show that both sides saw the same transcript. The check sits after t3 so that
    // it adds nothing to the samples.
    if (hsh != client.GetHandShakeState()) Fail("handshake hashes differ");

    if (!floor_first) run_floor();
    floor_first = !floor_first;
    initiator.library.push_back(Nanos(t0, t1) + Nanos(t2, t3));
    responder.library.push_back(Nanos(t1, t2));
    initiator.floor.push_back(floor_ns);
    responder.floor.push_back(floor_ns);
    // Manual time is given in seconds, hence the 1e-9. It covers the handshake and the floor but
    // not the set-up, and the library uses it to decide how many iterations to run.
    state.SetIterationTime((Nanos(t0, t3) + floor_ns) * 1e-9);
  }
  const std::string name = ik ? "IK handshake" : "KK handshake";
  orvo_bench::Report(state, name + ", initiator (`NoiseClient` SetProtocol+Write, Read+GetCipher)",
                     initiator, kHandshakeTarget);
  orvo_bench::Report(state, name + ", responder (`Noise::HandShake_" + (ik ? "ik" : "kk") + "`)",
                     responder, kHandshakeTarget);
}

// An open pair of ciphers: the initiator's and the responder's.
struct Channel {
  std::shared_ptr<NoiseCipher> initiator = std::make_shared<NoiseCipher>();
  std::shared_ptr<NoiseCipher> responder = std::make_shared<NoiseCipher>();
  // Runs one complete IK handshake, so ckey may start empty. Afterwards what the initiator's
  // cipher encrypts is what the responder's cipher decrypts.
  Channel() {
    NoiseClient client;
    client.SetRemoteKey(g_responder_public).SetPrivateKey(g_client_private);
    std::string m1, m2, hsh, ckey;
    if (!client.SetProtocol(OrvoPAMLogin::kNoiseIKProtocol) || !client.Write(m1) ||
        !Respond(true, m1, m2, ckey, responder, hsh) || !client.Read(m2) ||
        !client.GetCipher(initiator)) {
      Fail("channel set-up");
    }
  }
};

std::string Text(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + randombytes_uniform(26));
  return s;
}

// The floor's own ChaCha20-Poly1305 sender and receiver, with Noise's nonce
// layout (four zero bytes, the counter little-endian).
struct Aead {
  unsigned char key[crypto_aead_chacha20poly1305_ietf_KEYBYTES];
  uint64_t send = 0, recv = 0;
  // Room for 4096 bytes of plaintext and the 16-byte tag. Encrypt does not check the size, so
  // callers must keep to that limit; the largest message used here is 4080 bytes, which becomes
  // 4096 with its tag.
  std::vector<unsigned char> buf = std::vector<unsigned char>(4096 + 16);
  std::vector<char> text = std::vector<char>(sodium_base64_encoded_len(4096 + 16, kVariant));

  Aead() { crypto_aead_chacha20poly1305_ietf_keygen(key); }
  static void Nonce(uint64_t n, unsigned char nonce[12]) {
    std::memset(nonce, 0, 4);
    // Counter 258 (0x0102), for example, puts 2 in nonce[4], 1 in nonce[5] and 0 in the rest.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(n >> (8 * i));
  }
  // Encrypts and encodes, as a transport message.
  void Encrypt(const std::string& in, std::string& out) {
    unsigned char nonce[12];
    Nonce(send++, nonce);
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(
        buf.data(), &len, reinterpret_cast<const unsigned char*>(in.data()), in.size(),
        nullptr, 0, nullptr, nonce, key);
    sodium_bin2base64(text.data(), text.size(), buf.data(), len, kVariant);
    // Copies up to the NUL that sodium_bin2base64 wrote, so a longer text left over from an
    // earlier call does not leak into this one.
    out.assign(text.data());
  }
  // Decodes, decrypts and encodes the plaintext as base64url text.
  void Decrypt(const std::string& in, std::string& out) {
    size_t len = 0;
    // With no ignore set and no end pointer, the whole input must be valid base64url, or the call
    // fails.
    if (sodium_base642bin(buf.data(), buf.size(), in.data(), in.size(), nullptr, &len,
                          nullptr, kVariant) != 0) {
      Fail("floor base64 decode");
    }
    unsigned char nonce[12];
    Nonce(recv++, nonce);
    unsigned long long plain = 0;
    // Decrypts in place, which libsodium permits. `plain` comes back 16 less than `len`, as the
    // tag is checked and dropped.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(buf.data(), &plain, nullptr, buf.data(), len,
                                                  nullptr, 0, nonce, key) != 0) {
      Fail("floor decrypt");
    }
    sodium_bin2base64(text.data(), text.size(), buf.data(), plain, kVariant);
    out.assign(text.data());
  }
};

// Shorter messages get larger batches, so that the two clock readings weigh little on each call:
// 32 bytes gives 64 calls, 1024 gives 16 and 4080 gives 8.
int Batch(size_t n) { return n <= 64 ? 64 : n <= 1024 ? 16 : 8; }

void BM_Encrypt(benchmark::State& state, size_t n) {
  Channel ch;
  Aead aead;
  const std::string in = Text(n);
  std::string out_lib, out_floor;
  Paired(state, "transport `encrypt` (" + std::to_string(n) + " bytes)", kTransportTarget,
         Batch(n),
         [&] {
           if (!ch.initiator->encrypt(in, out_lib)) Fail("encrypt");
           benchmark::DoNotOptimize(out_lib);
         },
         [&] {
           aead.Encrypt(in, out_floor);
           benchmark::DoNotOptimize(out_floor);
         });
}

// Does not use Paired, because a message can be decrypted only once, at its own place in the nonce
// sequence. Each iteration therefore encrypts a fresh batch for both sides, untimed, and then
// times only the decryption.
void BM_Decrypt(benchmark::State& state, size_t n) {
  Channel ch;
  Aead aead;
  const std::string in = Text(n);
  const int batch = Batch(n);
  std::vector<std::string> lib_msgs(batch), floor_msgs(batch);
  std::string out;
  Samples s;
  bool library_first = true;
  // The check that the floor's and the library's plaintexts agree.
  std::string expected;
  {
    std::string probe;
    // Going through both Encrypt and Decrypt moves both floor counters to 1, so they are still in
    // step when the loop starts.
    aead.Encrypt(in, probe);
    aead.Decrypt(probe, expected);
  }
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      if (!ch.initiator->encrypt(in, lib_msgs[i])) Fail("encrypt");
      aead.Encrypt(in, floor_msgs[i]);
    }
    double lib_ns = 0, floor_ns = 0;
    for (int side = 0; side < 2; ++side) {
      // While library_first is true, side 0 runs the library and side 1 the floor; when it is
      // false the order is reversed.
      const bool run_library = (side == 0) == library_first;
      const auto t0 = Clock::now();
      if (run_library) {
        for (int i = 0; i < batch; ++i) {
          if (!ch.responder->decrypt(lib_msgs[i], out)) Fail("decrypt");
          benchmark::DoNotOptimize(out);
        }
      } else {
        for (int i = 0; i < batch; ++i) {
          aead.Decrypt(floor_msgs[i], out);
          benchmark::DoNotOptimize(out);
        }
      }
      (run_library ? lib_ns : floor_ns) = Nanos(t0, Clock::now());
    }
    library_first = !library_first;
    // `out` holds the last plaintext of whichever side ran second. As the order alternates, two
    // successive iterations check both sides.
    if (out != expected) Fail("decrypted text");
    s.library.push_back(lib_ns / batch);
    s.floor.push_back(floor_ns / batch);
    state.SetIterationTime((lib_ns + floor_ns) * 1e-9);
  }
  orvo_bench::Report(state, "transport `decrypt` (" + std::to_string(n) + " bytes)", s,
                     kTransportTarget);
}

}  // namespace

int main(int argc, char** argv) {
  // The responder's static key pair lives at its fixed path, root only: in a
  // private namespace.
  orvo_test::EnterPrivateRoot();
  if (system("mkdir -p /usr/orvo/etc/private/session") != 0) Fail("key folder");
  // Must come before the first use of libsodium below. It returns 1 when the library is already
  // initialised, so only a negative value is a failure.
  if (sodium_init() < 0) Fail("sodium_init");
  unsigned char pub[32], pri[32];
  if (!OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32)) Fail("responder key pair");
  g_responder_public = B64(pub, 32);
  unsigned char cpub[32], cpri[32];
  // crypto_box keys are X25519 pairs, the kind the handshakes need for the client's static key.
  crypto_box_keypair(cpub, cpri);
  g_client_private = B64(cpri, 32);
  g_client_public = B64(cpub, 32);

  const double t = orvo_bench::MinTime();
  benchmark::RegisterBenchmark("handshake/IK", BM_Handshake, true)->UseManualTime()->MinTime(t);
  benchmark::RegisterBenchmark("handshake/KK", BM_Handshake, false)->UseManualTime()->MinTime(t);
  for (size_t n : {32, 1024, 4080}) {
    benchmark::RegisterBenchmark(("encrypt/" + std::to_string(n)).c_str(), BM_Encrypt, n)
        ->UseManualTime()->MinTime(t);
  }
  for (size_t n : {32, 1024, 4080}) {
    benchmark::RegisterBenchmark(("decrypt/" + std::to_string(n)).c_str(), BM_Decrypt, n)
        ->UseManualTime()->MinTime(t);
  }
  return orvo_bench::RunAll(argc, argv);
}
