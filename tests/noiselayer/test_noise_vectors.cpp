// Replays the published IK and KK vectors byte for byte: both handshake
// messages, the handshake hash and the transport messages that follow.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>

#include "noise_test_util.h"

using namespace noisetest;

namespace {

// A file that cannot be read or parsed adds a non-fatal failure and the function still returns.
// With nothing parsed the result is a null value, which the isArray() check in ReplayByteForByte
// stops at.
Json::Value LoadVectors() {
  Json::Value root;
  std::ifstream in(std::string(ORVO_TEST_DATA_DIR) + "/noise-vectors.json");
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) ADD_FAILURE() << errors;
  return root["vectors"];
}

// A member the vector lacks reads as "-", the suite's mark for no bytes, so an optional key or
// payload comes out empty instead of failing.
Bytes Field(const Json::Value& v, const char* name) { return FromHex(v.get(name, "-").asString()); }

// One side of a vector: its state with prologue, keys and fixed ephemeral.
void Prepare(Handshake& hs, const Json::Value& v, bool initiator) {
  // The prefix picks the side's members: for the initiator f("static") reads "init_static", for
  // the responder "resp_static".
  const char* side = initiator ? "init_" : "resp_";
  auto f = [&](const char* what) { return Field(v, (std::string(side) + what).c_str()); };
  const std::string name = v["protocol_name"].asString();
  // A failed ASSERT leaves only this helper, so the caller has to check HasFatalFailure() before
  // it uses the state.
  ASSERT_EQ(NOISE_ERROR_NONE,
            MakeState(hs, name.c_str(), initiator ? NOISE_ROLE_INITIATOR : NOISE_ROLE_RESPONDER,
                  f("static"), f("remote_static")));
  Bytes prologue = f("prologue");
  ASSERT_EQ(NOISE_ERROR_NONE,
            noise_handshakestate_set_prologue(hs.p, prologue.data(), prologue.size()));
  Bytes e = f("ephemeral");
  // A handshake normally draws a random ephemeral key. Fixing it makes the messages repeatable, so
  // they can be compared with the vector's ciphertext.
  ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_set_fixed_ephemeral(hs.p, e.data(), e.size()));
  // Start comes last: prologue and keys have to be in place before the handshake begins.
  ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(hs.p));
}

TEST(NoiseVectors, ReplayByteForByte) {
  Json::Value vectors = LoadVectors();
  ASSERT_TRUE(vectors.isArray());
  ASSERT_FALSE(vectors.empty());
  for (Json::ArrayIndex i = 0; i < vectors.size(); i++) {
    const Json::Value& v = vectors[i];
    SCOPED_TRACE("vector " + std::to_string(i) + " " + v["protocol_name"].asString());
    Handshake init, resp;
    Prepare(init, v, true);
    Prepare(resp, v, false);
    if (HasFatalFailure()) return;
    // Declared outside the message loop because the split at message 1 fills them and all later
    // messages use them, each cipher carrying its nonce count from one message to the next.
    Cipher init_send, init_recv, resp_send, resp_recv;
    const Json::Value& messages = v["messages"];
    for (Json::ArrayIndex m = 0; m < messages.size(); m++) {
      SCOPED_TRACE("message " + std::to_string(m));
      const Bytes payload = Field(messages[m], "payload");
      const Bytes expected = Field(messages[m], "ciphertext");
      // The sides take turns: messages 0, 2, 4 come from the initiator, 1, 3, 5 from the
      // responder.
      const bool from_initiator = m % 2 == 0;
      Bytes wire, got;
      if (m < 2) {
        NoiseHandshakeState* sender = from_initiator ? init.p : resp.p;
        NoiseHandshakeState* receiver = from_initiator ? resp.p : init.p;
        ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(sender, payload, wire));
        EXPECT_EQ(ToHex(expected), ToHex(wire));
        ASSERT_EQ(NOISE_ERROR_NONE, ReadMsg(receiver, wire, got));
        EXPECT_EQ(ToHex(payload), ToHex(got));
        if (m == 1) {
          // Both sides must be ready to split once message 1 has been read; splitting earlier
          // would be refused.
          ASSERT_EQ(NOISE_ACTION_SPLIT, noise_handshakestate_get_action(init.p));
          ASSERT_EQ(NOISE_ACTION_SPLIT, noise_handshakestate_get_action(resp.p));
          if (v.isMember("handshake_hash")) {
            EXPECT_EQ(v["handshake_hash"].asString(), ToHex(HandshakeHash(init.p)));
          }
          EXPECT_EQ(ToHex(HandshakeHash(init.p)), ToHex(HandshakeHash(resp.p)));
          // Split yields the send cipher first, then the receive cipher, from the view of the side
          // it is called on. The initiator's send cipher therefore pairs with the responder's
          // receive cipher.
          ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_split(init.p, &init_send.p, &init_recv.p));
          ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_split(resp.p, &resp_send.p, &resp_recv.p));
        }
      } else {
        // Message 2 goes from init_send to resp_recv, message 3 from resp_send to init_recv.
        NoiseCipherState* sender = from_initiator ? init_send.p : resp_send.p;
        NoiseCipherState* receiver = from_initiator ? resp_recv.p : init_recv.p;
        ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(sender, payload, wire));
        EXPECT_EQ(ToHex(expected), ToHex(wire));
        ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(receiver, wire, got));
        EXPECT_EQ(ToHex(payload), ToHex(got));
      }
    }
    // The hash stays readable after the split.
    if (v.isMember("handshake_hash")) {
      EXPECT_EQ(v["handshake_hash"].asString(), ToHex(HandshakeHash(resp.p)));
    }
  }
}

// The public half derived from a private key: in the KK vectors the
// responder knows the initiator's public key beforehand.
TEST(NoiseVectors, PublicKeyDerivedFromPrivate) {
  Json::Value vectors = LoadVectors();
  for (const Json::Value& v : vectors) {
    // Vectors without this member give no public key to compare with.
    if (!v.isMember("resp_remote_static")) continue;
    SCOPED_TRACE(v["init_static"].asString());
    NoiseDHState* dh = nullptr;
    ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519));
    Bytes priv = Field(v, "init_static"), pub(32), back(32);
    // EXPECT from here on, so that a mismatch still reaches the free at the end of the loop body.
    EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_set_keypair_private(dh, priv.data(), priv.size()));
    EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_get_public_key(dh, pub.data(), pub.size()));
    EXPECT_EQ(v["resp_remote_static"].asString(), ToHex(pub));
    // Reading the pair back shows that the state kept the private key unchanged.
    EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_get_keypair(dh, back.data(), 32, pub.data(), 32));
    EXPECT_EQ(ToHex(priv), ToHex(back));
    EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_free(dh));
  }
}

}  // namespace
