// Complete IK and KK handshakes against python3-dissononce in both roles,
// then transport messages both ways, including out-of-order delivery and
// a damaged message.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "noise_test_util.h"

using namespace noisetest;

namespace {

struct Case {
  const char* protocol;
  const char* pattern;  // the peer's name for it
  bool we_initiate;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.pattern << (c.we_initiate ? " initiator" : " responder");
}

class NoiseInterop : public ::testing::TestWithParam<Case> {};

Bytes Filled(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

TEST_P(NoiseInterop, HandshakeAndTransport) {
  const Case c = GetParam();
  const bool ik = std::string(c.pattern) == "IK";
  Peer peer;
  ASSERT_TRUE(peer.ok());
  const Bytes peer_pub = FromHex(peer.Call("keygen"));
  ASSERT_EQ(32u, peer_pub.size());
  const KeyPair own = Generate();
  ASSERT_EQ(32u, own.priv.size());

  // Who knows whose static key beforehand: KK both, IK only the initiator.
  const bool peer_knows_us = !ik || !c.we_initiate;
  const bool we_know_peer = !ik || c.we_initiate;
  ASSERT_EQ("ok", peer.Call(std::string("setup ") + c.pattern + (c.we_initiate ? " resp " : " init ") +
                            (peer_knows_us ? ToHexField(own.pub) : "-")));
  Handshake hs;
  ASSERT_EQ(NOISE_ERROR_NONE,
            MakeState(hs, c.protocol, c.we_initiate ? NOISE_ROLE_INITIATOR : NOISE_ROLE_RESPONDER,
                  own.priv, we_know_peer ? peer_pub : Bytes()));
  ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(hs.p));

  const Bytes p1 = Text("first message payload");
  const Bytes p2 = Filled(300, 3);
  Bytes msg, got;
  if (c.we_initiate) {
    ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(hs.p, p1, msg));
    EXPECT_EQ((ik ? 96u : 48u) + p1.size(), msg.size());
    EXPECT_EQ(ToHexField(p1), peer.Call("read " + ToHexField(msg)));
    msg = FromHex(peer.Call("write " + ToHexField(p2)));
    ASSERT_EQ(NOISE_ERROR_NONE, ReadMsg(hs.p, msg, got));
    EXPECT_EQ(ToHex(p2), ToHex(got));
  } else {
    msg = FromHex(peer.Call("write " + ToHexField(p1)));
    ASSERT_EQ(NOISE_ERROR_NONE, ReadMsg(hs.p, msg, got));
    EXPECT_EQ(ToHex(p1), ToHex(got));
    ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(hs.p, p2, msg));
    EXPECT_EQ(48u + p2.size(), msg.size());
    EXPECT_EQ(ToHexField(p2), peer.Call("read " + ToHexField(msg)));
  }
  ASSERT_EQ(NOISE_ACTION_SPLIT, noise_handshakestate_get_action(hs.p));
  EXPECT_EQ(peer.Call("hash"), ToHexField(HandshakeHash(hs.p)));

  // Each side learned or kept the other's static key.
  ASSERT_TRUE(noise_handshakestate_has_remote_public_key(hs.p));
  Bytes rs(32);
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_get_public_key(
                                  noise_handshakestate_get_remote_public_key_dh(hs.p), rs.data(), 32));
  EXPECT_EQ(ToHex(peer_pub), ToHex(rs));
  EXPECT_EQ(ToHexField(own.pub), peer.Call("rs"));

  Cipher send, recv;
  ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_split(hs.p, &send.p, &recv.p));

  // Both directions, sizes from empty to the largest transport message.
  const size_t sizes[] = {0, 1, 15, 16, 17, 1000, 4080, 65535 - 16};
  uint8_t seed = 1;
  for (size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    const Bytes plain = Filled(n, seed++);
    Bytes ct;
    ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(send.p, plain, ct));
    EXPECT_EQ(ToHexField(plain), peer.Call("dec " + ToHexField(ct)));
    ct = FromHex(peer.Call("enc " + ToHexField(plain)));
    ASSERT_EQ(plain.size() + 16, ct.size());
    ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(recv.p, ct, got));
    EXPECT_EQ(ToHex(plain), ToHex(got));
  }

  // Out of order: the third of three messages is taken first by moving the
  // receive nonce forward, then the skipped ones by moving back.
  Bytes a = FromHex(peer.Call("enc " + ToHexField(Text("a"))));
  Bytes b = FromHex(peer.Call("enc " + ToHexField(Text("b"))));
  Bytes third = FromHex(peer.Call("enc " + ToHexField(Text("third"))));
  const uint64_t next = sizeof(sizes) / sizeof(sizes[0]);
  ASSERT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(recv.p, next + 2));
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(recv.p, third, got));
  EXPECT_EQ("third", std::string(got.begin(), got.end()));
  EXPECT_NE(NOISE_ERROR_NONE, Decrypt(recv.p, a, got));  // wrong nonce
  ASSERT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(recv.p, next));
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(recv.p, a, got));
  EXPECT_EQ("a", std::string(got.begin(), got.end()));
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(recv.p, b, got));
  EXPECT_EQ("b", std::string(got.begin(), got.end()));
  ASSERT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(recv.p, next + 3));

  // Our sender jumps ahead too; the peer follows with its own nonce.
  ASSERT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(send.p, 1000));
  Bytes ct;
  ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(send.p, Text("jump"), ct));
  EXPECT_EQ("fail", peer.Call("dec " + ToHexField(ct)));  // the peer is still behind
  EXPECT_EQ("ok", peer.Call("nonce 1000"));
  EXPECT_EQ(ToHexField(Text("jump")), peer.Call("dec " + ToHexField(ct)));

  // A damaged message fails and costs no nonce: the genuine one follows.
  Bytes genuine = FromHex(peer.Call("enc " + ToHexField(Text("genuine"))));
  Bytes damaged = genuine;
  damaged.back() ^= 0x01;
  EXPECT_EQ(NOISE_ERROR_MAC_FAILURE, Decrypt(recv.p, damaged, got));
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(recv.p, genuine, got));
  EXPECT_EQ("genuine", std::string(got.begin(), got.end()));
}

INSTANTIATE_TEST_SUITE_P(Roles, NoiseInterop,
                         ::testing::Values(Case{kIK, "IK", true}, Case{kIK, "IK", false},
                                           Case{kKK, "KK", true}, Case{kKK, "KK", false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.pattern) +
                                  (info.param.we_initiate ? "_Initiator" : "_Responder");
                         });

}  // namespace
