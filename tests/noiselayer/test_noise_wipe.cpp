// The own static key pair of a handshake once its secrets are wiped: after
// the split, and after a message that failed. The DH state then holds no
// private key, and asking for the key pair is refused as on any state
// without one; nothing is copied out.
#include <gtest/gtest.h>

#include <string>

#include "noise_test_util.h"

using namespace noisetest;

namespace {

// Runs the first `steps` message calls of a handshake, all successful: the
// initiator writes message 1, the responder reads it, writes message 2, the
// initiator reads it. Returns the last message written.
Bytes Exchange(Pair& p, int steps) {
  Bytes m, pl;
  for (int step = 0; step < steps; ++step) {
    NoiseHandshakeState* hs = step == 1 || step == 2 ? p.resp.p : p.init.p;
    const bool write = step % 2 == 0;
    EXPECT_EQ(NOISE_ERROR_NONE, write ? WriteMsg(hs, {}, m) : ReadMsg(hs, Bytes(m), pl))
        << "step " << step;
  }
  return m;
}

int Split(NoiseHandshakeState* hs) {
  Cipher s, r;
  return noise_handshakestate_split(hs, &s.p, &r.p);
}

// A message buffer too small for any handshake message: the write fails
// after the state check.
int WriteIntoTooSmall(NoiseHandshakeState* hs) {
  uint8_t out[8];
  NoiseBuffer mbuf;
  noise_buffer_set_output(mbuf, out, sizeof(out));
  return noise_handshakestate_write_message(hs, &mbuf, nullptr);
}

Bytes Damaged(Bytes m) {
  m.back() ^= 0x01;
  return m;
}

// How a case brings one party's handshake to the wipe: after `steps`
// successful message calls (see Exchange), that party splits, fails to read
// the last message (damaged), or fails to write the next one.
struct WipeCase {
  const char* name;
  int steps;
  enum { kSplit, kFailedRead, kFailedWrite } end;
  bool responder;
};

const WipeCase kWipeCases[] = {
    {"initiator_after_split", 4, WipeCase::kSplit, false},
    {"responder_after_split", 3, WipeCase::kSplit, true},
    {"responder_after_failed_read", 1, WipeCase::kFailedRead, true},
    {"initiator_after_failed_read", 3, WipeCase::kFailedRead, false},
    {"initiator_after_failed_write", 0, WipeCase::kFailedWrite, false},
    {"responder_after_failed_write", 2, WipeCase::kFailedWrite, true},
};

// Runs the case; returns the party that it wiped.
NoiseHandshakeState* BringToWipe(const WipeCase& c, Pair& p) {
  const Bytes last = Exchange(p, c.steps);
  NoiseHandshakeState* hs = c.responder ? p.resp.p : p.init.p;
  Bytes pl;
  switch (c.end) {
    case WipeCase::kSplit:
      EXPECT_EQ(NOISE_ERROR_NONE, Split(hs));
      break;
    case WipeCase::kFailedRead:
      EXPECT_EQ(NOISE_ERROR_MAC_FAILURE, ReadMsg(hs, Damaged(last), pl));
      break;
    case WipeCase::kFailedWrite:
      EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH, WriteIntoTooSmall(hs));
      break;
  }
  return hs;
}

class NoiseWipe
    : public ::testing::TestWithParam<std::tuple<const char*, WipeCase>> {};

TEST_P(NoiseWipe, NoPrivateKeyIsHandedOut) {
  const char* protocol = std::get<0>(GetParam());
  const WipeCase& c = std::get<1>(GetParam());
  Pair p(protocol);
  NoiseHandshakeState* hs = BringToWipe(c, p);
  ASSERT_EQ(c.end == WipeCase::kSplit ? NOISE_ACTION_COMPLETE : NOISE_ACTION_FAILED,
            noise_handshakestate_get_action(hs));
  const KeyPair& own = hs == p.init.p ? p.is : p.rs;
  NoiseDHState* local = noise_handshakestate_get_local_keypair_dh(hs);

  Bytes priv(32, 0x5a), pub(32, 0x5a);
  EXPECT_EQ(NOISE_ERROR_INVALID_STATE,
            noise_dhstate_get_keypair(local, priv.data(), 32, pub.data(), 32));
  EXPECT_EQ(Bytes(32, 0x5a), priv) << "a private key was copied out";
  EXPECT_EQ(Bytes(32, 0x5a), pub);
  // The public key is no secret and stays.
  EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_get_public_key(local, pub.data(), 32));
  EXPECT_EQ(own.pub, pub);
  // The wiped key cannot be passed off as the one set before: neither the
  // real key nor the all-zero bytes the wipe left are taken.
  EXPECT_EQ(NOISE_ERROR_INVALID_STATE,
            noise_dhstate_set_keypair_private(local, own.priv.data(), 32));
  const Bytes zero(32, 0);
  EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_dhstate_set_keypair_private(local, zero.data(), 32));
  EXPECT_EQ(0, noise_handshakestate_needs_local_keypair(hs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseWipe, ::testing::Combine(::testing::Values(kIK, kKK), ::testing::ValuesIn(kWipeCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == std::string(kIK) ? "ik_" : "kk_") +
             std::get<1>(info.param).name;
    });

TEST(NoiseWipeControl, KeyPairIsHandedOutUntilTheWipe) {
  for (const char* protocol : {kIK, kKK}) {
    SCOPED_TRACE(protocol);
    Pair p(protocol);
    // Mid-handshake the own pair is still there.
    Exchange(p, 2);
    for (NoiseHandshakeState* hs : {p.init.p, p.resp.p}) {
      const KeyPair& own = hs == p.init.p ? p.is : p.rs;
      Bytes priv(32), pub(32);
      ASSERT_EQ(NOISE_ERROR_NONE,
                noise_dhstate_get_keypair(noise_handshakestate_get_local_keypair_dh(hs),
                                          priv.data(), 32, pub.data(), 32));
      EXPECT_EQ(own.priv, priv);
      EXPECT_EQ(own.pub, pub);
    }
  }
}

}  // namespace
