// Refusals of the Noise layer: low-order keys, damaged, short and long
// messages, unknown protocol names and calls in the wrong state.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "noise_test_util.h"

using namespace noisetest;

namespace {

// Runs a whole handshake and splits both sides.
struct Channel {
  // The states pair up crosswise: rrecv opens what isend encrypts, and irecv opens what rsend
  // encrypts.
  Cipher isend, irecv, rsend, rrecv;
  explicit Channel(const char* protocol) {
    // The handshakes end with this local when the constructor returns; the four cipher states are
    // owned by the members and live on.
    Pair p(protocol);
    Bytes m, pl;
    // Both patterns take two messages, and only after the second can either side split.
    EXPECT_EQ(NOISE_ERROR_NONE, WriteMsg(p.init.p, {}, m));
    EXPECT_EQ(NOISE_ERROR_NONE, ReadMsg(p.resp.p, m, pl));
    EXPECT_EQ(NOISE_ERROR_NONE, WriteMsg(p.resp.p, {}, m));
    EXPECT_EQ(NOISE_ERROR_NONE, ReadMsg(p.init.p, m, pl));
    EXPECT_EQ(NOISE_ERROR_NONE, noise_handshakestate_split(p.init.p, &isend.p, &irecv.p));
    EXPECT_EQ(NOISE_ERROR_NONE, noise_handshakestate_split(p.resp.p, &rsend.p, &rrecv.p));
  }
};

const char* const kProtocols[] = {kIK, kKK};

// Curve25519 points of small order (and their non-canonical encodings): a
// DH with any of them gives the all-zero secret.
const char* const kLowOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

// The library accepts such a point when the key is set and when the handshake starts. The refusal
// comes with the first write, because message 1 of both patterns mixes in a DH of the new
// ephemeral with the remote static key. The error also sticks: the second write reports the wrong
// state, not the bad key again.
TEST(NoiseErrors, LowOrderRemoteStaticRefused) {
  for (const char* protocol : kProtocols) {
    for (const char* point : kLowOrderPoints) {
      SCOPED_TRACE(std::string(protocol) + " " + point);
      KeyPair own = Generate();
      Handshake hs;
      ASSERT_EQ(NOISE_ERROR_NONE,
                MakeState(hs, protocol, NOISE_ROLE_INITIATOR, own.priv, FromHex(point)));
      ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(hs.p));
      Bytes msg;
      EXPECT_EQ(NOISE_ERROR_INVALID_PUBLIC_KEY, WriteMsg(hs.p, {}, msg));
      EXPECT_EQ(NOISE_ACTION_FAILED, noise_handshakestate_get_action(hs.p));
      EXPECT_EQ(NOISE_ERROR_INVALID_STATE, WriteMsg(hs.p, {}, msg));
    }
  }
}

TEST(NoiseErrors, LowOrderEphemeralRefused) {
  for (const char* protocol : kProtocols) {
    for (const char* point : kLowOrderPoints) {
      SCOPED_TRACE(std::string(protocol) + " " + point);
      // In message 1 (the responder meets it in es) and in message 2 (the
      // initiator meets it in ee).
      for (int which = 0; which < 2; which++) {
        // Each case needs a new pair, because a refused message ends the handshake for good.
        Pair p(protocol);
        Bytes m, pl;
        ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(p.init.p, {}, m));
        if (which == 1) {
          ASSERT_EQ(NOISE_ERROR_NONE, ReadMsg(p.resp.p, m, pl));
          ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(p.resp.p, {}, m));
        }
        const Bytes e = FromHex(point);
        // Both messages begin with the sender's ephemeral public key, 32 bytes in the clear. The
        // DH with it comes before the first tag is checked, so the reader reports the bad key and
        // not a MAC failure.
        std::memcpy(m.data(), e.data(), 32);
        NoiseHandshakeState* reader = which == 0 ? p.resp.p : p.init.p;
        EXPECT_EQ(NOISE_ERROR_INVALID_PUBLIC_KEY, ReadMsg(reader, m, pl));
        EXPECT_EQ(NOISE_ACTION_FAILED, noise_handshakestate_get_action(reader));
      }
    }
  }
}

// Flips one bit in each byte of each handshake message in turn. Bytes 0 to 31 are the clear
// ephemeral key, which has no tag of its own; a change there is still caught because the key goes
// into both the handshake hash and the DH, so the next tag does not fit.
TEST(NoiseErrors, DamagedHandshakeMessageFailsTheHandshake) {
  for (const char* protocol : kProtocols) {
    for (int which = 0; which < 2; which++) {
      Pair ref(protocol);
      Bytes m, pl;
      ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(ref.init.p, Text("hi"), m));
      // The ref pair only serves to measure message 1: with the payload "hi" it is 32 + 48 + 2 +
      // 16 = 98 bytes for IK and 32 + 2 + 16 = 50 for KK. Message 2 has the same form in both
      // patterns: a 32-byte ephemeral key and a 16-byte payload tag, 48 in all, plus the 2 bytes
      // of text.
      const size_t len = which == 0 ? m.size() : 48 + 2;
      for (size_t pos = 0; pos < len; pos++) {
        SCOPED_TRACE(std::string(protocol) + " message " + std::to_string(which + 1) +
                     " byte " + std::to_string(pos));
        Pair p(protocol);
        ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(p.init.p, Text("hi"), m));
        NoiseHandshakeState* reader = p.resp.p;
        if (which == 1) {
          ASSERT_EQ(NOISE_ERROR_NONE, ReadMsg(p.resp.p, m, pl));
          ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(p.resp.p, Text("hi"), m));
          reader = p.init.p;
        }
        m[pos] ^= 0x20;
        EXPECT_NE(NOISE_ERROR_NONE, ReadMsg(reader, m, pl));
        EXPECT_EQ(NOISE_ACTION_FAILED, noise_handshakestate_get_action(reader));
        // A failed handshake cannot be continued, restarted or split.
        EXPECT_EQ(NOISE_ERROR_INVALID_STATE, ReadMsg(reader, m, pl));
        EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_handshakestate_start(reader));
        Cipher s, r;
        EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_handshakestate_split(reader, &s.p, &r.p));
        // The helper returns an empty vector when the library refuses to give the hash.
        EXPECT_TRUE(HandshakeHash(reader).empty());
      }
    }
  }
}

// Message 1 with an empty payload is the shortest valid one, so every shorter prefix leaves some
// field incomplete. The reader must call that a length error at each cut, not a MAC failure, and
// the handshake must be over afterwards.
TEST(NoiseErrors, ShortAndLongHandshakeMessages) {
  for (const char* protocol : kProtocols) {
    Pair ref(protocol);
    Bytes full, pl;
    ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(ref.init.p, {}, full));
    for (size_t len = 0; len < full.size(); len++) {
      SCOPED_TRACE(std::string(protocol) + " length " + std::to_string(len));
      Pair p(protocol);
      Bytes m;
      ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(p.init.p, {}, m));
      m.resize(len);
      EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH, ReadMsg(p.resp.p, m, pl));
      EXPECT_EQ(NOISE_ACTION_FAILED, noise_handshakestate_get_action(p.resp.p));
    }
    SCOPED_TRACE(protocol);
    {
      // One byte more is taken for payload and breaks its tag.
      Pair p(protocol);
      Bytes m;
      ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(p.init.p, {}, m));
      // For IK the message grows from 96 to 97 bytes. After the 80 bytes of ephemeral and
      // encrypted static key, 17 remain, which read as one byte of ciphertext and a tag shifted by
      // one.
      m.push_back(0);
      EXPECT_EQ(NOISE_ERROR_MAC_FAILURE, ReadMsg(p.resp.p, m, pl));
    }
    {
      // Over the 65535-byte limit of a Noise message.
      Pair p(protocol);
      Bytes m;
      ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(p.init.p, {}, m));
      // The added bytes are zeros. Were they taken as payload, the result would be a MAC failure
      // as above; the length error shows that the limit is checked first.
      m.resize(65536);
      EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH, ReadMsg(p.resp.p, m, pl));
    }
  }
}

TEST(NoiseErrors, MessageAndPayloadLimits) {
  for (const char* protocol : kProtocols) {
    SCOPED_TRACE(protocol);
    // What message 1 adds to its payload: a 32-byte ephemeral key and the 16-byte payload tag, and
    // for IK also the initiator's static key, 32 bytes encrypted with a 16-byte tag of its own.
    const size_t overhead = std::string(protocol) == kIK ? 96 : 48;
    {
      // The largest payload fills the message to 65535 bytes; the reader
      // needs room for all of it.
      Pair p(protocol);
      // 65439 bytes for IK and 65487 for KK.
      const Bytes payload(65535 - overhead, 0x5a);
      Bytes m, pl;
      ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(p.init.p, payload, m));
      EXPECT_EQ(65535u, m.size());
      Bytes small(payload.size() - 1);
      NoiseBuffer mbuf, pbuf;
      // The read into the short buffer is expected to fail, which would use up a responder. It
      // therefore runs on a second pair, and p stays intact for the full read below.
      Pair q(protocol);
      Bytes m2;
      ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(q.init.p, payload, m2));
      noise_buffer_set_input(mbuf, m2.data(), m2.size());
      noise_buffer_set_output(pbuf, small.data(), small.size());
      EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH,
                noise_handshakestate_read_message(q.resp.p, &mbuf, &pbuf));
      ASSERT_EQ(NOISE_ERROR_NONE, ReadMsg(p.resp.p, m, pl));
      EXPECT_EQ(payload, pl);
    }
    {
      Pair p(protocol);
      // One byte more would make a message of 65536 bytes, while WriteMsg offers a buffer of
      // 65535. The failed write ends the handshake, as a failed read does.
      const Bytes payload(65536 - overhead, 0x5a);
      Bytes m;
      EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH, WriteMsg(p.init.p, payload, m));
      EXPECT_EQ(NOISE_ACTION_FAILED, noise_handshakestate_get_action(p.init.p));
    }
    {
      // A message buffer one byte too small.
      Pair p(protocol);
      // Even an empty payload needs the whole overhead, so 95 bytes are too few for IK and 47 for
      // KK.
      Bytes out(overhead - 1);
      NoiseBuffer mbuf;
      noise_buffer_set_output(mbuf, out.data(), out.size());
      EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH,
                noise_handshakestate_write_message(p.init.p, &mbuf, nullptr));
    }
    {
      // A null payload reads as empty, and is dropped on reading, though
      // its tag is still checked.
      Pair p(protocol);
      Bytes out(4096);
      NoiseBuffer mbuf;
      noise_buffer_set_output(mbuf, out.data(), out.size());
      ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_write_message(p.init.p, &mbuf, nullptr));
      EXPECT_EQ(overhead, mbuf.size);
      // After the write mbuf describes the message itself, so its last byte belongs to the payload
      // tag, and the same buffer can go straight to the reader.
      out[mbuf.size - 1] ^= 1;
      EXPECT_EQ(NOISE_ERROR_MAC_FAILURE,
                noise_handshakestate_read_message(p.resp.p, &mbuf, nullptr));
    }
  }
}

// Calls the library directly, because ReadMsg works on a copy and would hide what happens to the
// caller's buffer.
TEST(NoiseErrors, ReadWipesTheMessage) {
  Pair p(kIK);
  Bytes out(4096), pay(4096);
  NoiseBuffer mbuf, pbuf;
  noise_buffer_set_output(mbuf, out.data(), out.size());
  ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_write_message(p.init.p, &mbuf, nullptr));
  // The length is taken before the read, which gets mbuf by pointer and may alter its size.
  const size_t n = mbuf.size;
  noise_buffer_set_output(pbuf, pay.data(), pay.size());
  ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_read_message(p.resp.p, &mbuf, &pbuf));
  EXPECT_EQ(0u, pbuf.size);
  // The whole message is zero afterwards, including the ephemeral key that travelled in the clear.
  EXPECT_EQ(Bytes(n, 0), Bytes(out.begin(), out.begin() + n));
}

TEST(NoiseErrors, UnknownProtocolNames) {
  // Names must match exactly. The rows vary the pattern, hash, curve, cipher, letter case, a
  // trailing space, a modifier and a missing part, and end with no name at all.
  const char* const names[] = {
      "Noise_XX_25519_ChaChaPoly_BLAKE2b", "Noise_IK_25519_ChaChaPoly_BLAKE2s",
      "Noise_IK_448_ChaChaPoly_BLAKE2b",   "Noise_KK_25519_AESGCM_BLAKE2b",
      "noise_ik_25519_chachapoly_blake2b", "Noise_IK_25519_ChaChaPoly_BLAKE2b ",
      "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2b", "Noise_IK_25519_ChaChaPoly",
      "",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The pointer starts as a non-null dummy, its own address, so the null check below proves that
    // the failed call reset it. The dummy is never followed.
    NoiseHandshakeState* hs = reinterpret_cast<NoiseHandshakeState*>(&hs);
    EXPECT_EQ(NOISE_ERROR_UNKNOWN_NAME,
              noise_handshakestate_new_by_name(&hs, name, NOISE_ROLE_INITIATOR));
    EXPECT_EQ(nullptr, hs);
  }
  NoiseHandshakeState* hs = nullptr;
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM,
            noise_handshakestate_new_by_name(&hs, nullptr, NOISE_ROLE_INITIATOR));
  // 0 is neither of the two roles.
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_handshakestate_new_by_name(&hs, kIK, 0));
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM,
            noise_handshakestate_new_by_name(nullptr, kIK, NOISE_ROLE_INITIATOR));
  EXPECT_EQ(nullptr, hs);
  NoiseDHState* dh = nullptr;
  // An unknown DH id is reported as such, and the output pointer is null after the failure.
  EXPECT_EQ(NOISE_ERROR_UNKNOWN_ID, noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519 + 1));
  EXPECT_EQ(nullptr, dh);
}

TEST(NoiseErrors, StartNeedsTheKeysOfThePattern) {
  // Only a's private and b's public half are used, in either role. The two need not belong to one
  // exchange, since no message is sent here.
  const KeyPair a = Generate(), b = Generate();
  struct Row {
    const char* protocol;
    int role;
    // Which keys are set before the start; expected is the result of the start.
    bool local, remote;
    int expected;
  } rows[] = {
      {kIK, NOISE_ROLE_INITIATOR, false, true, NOISE_ERROR_LOCAL_KEY_REQUIRED},
      {kIK, NOISE_ROLE_INITIATOR, true, false, NOISE_ERROR_REMOTE_KEY_REQUIRED},
      {kIK, NOISE_ROLE_RESPONDER, false, false, NOISE_ERROR_LOCAL_KEY_REQUIRED},
      {kIK, NOISE_ROLE_RESPONDER, true, false, NOISE_ERROR_NONE},
      // The IK responder learns the initiator's key from message 1.
      {kIK, NOISE_ROLE_RESPONDER, true, true, NOISE_ERROR_NOT_APPLICABLE},
      {kKK, NOISE_ROLE_INITIATOR, true, false, NOISE_ERROR_REMOTE_KEY_REQUIRED},
      {kKK, NOISE_ROLE_RESPONDER, true, false, NOISE_ERROR_REMOTE_KEY_REQUIRED},
      {kKK, NOISE_ROLE_RESPONDER, false, true, NOISE_ERROR_LOCAL_KEY_REQUIRED},
      {kKK, NOISE_ROLE_RESPONDER, true, true, NOISE_ERROR_NONE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.protocol) + " role " + std::to_string(r.role) + " local " +
                 std::to_string(r.local) + " remote " + std::to_string(r.remote));
    Handshake hs;
    // Setting the keys succeeds in every row, even where the pattern has no use for the remote
    // key: a missing or surplus key is found only by the start.
    ASSERT_EQ(NOISE_ERROR_NONE, MakeState(hs, r.protocol, r.role, r.local ? a.priv : Bytes(),
                                      r.remote ? b.pub : Bytes()));
    // Both patterns need a local static key in both roles, so this answer depends on the local
    // column alone.
    EXPECT_EQ(!r.local, noise_handshakestate_needs_local_keypair(hs.p) != 0);
    EXPECT_EQ(r.remote, noise_handshakestate_has_remote_public_key(hs.p) != 0);
    EXPECT_EQ(r.expected, noise_handshakestate_start(hs.p));
    // A successful start gives the first move to the initiator. A refused start leaves the action
    // at none, not at failed as a refused message does.
    EXPECT_EQ(r.expected == NOISE_ERROR_NONE ? (r.role == NOISE_ROLE_INITIATOR
                                                    ? NOISE_ACTION_WRITE_MESSAGE
                                                    : NOISE_ACTION_READ_MESSAGE)
                                             : NOISE_ACTION_NONE,
              noise_handshakestate_get_action(hs.p));
  }
}

// Leads one handshake through all its stages and tries the calls that do not fit each of them.
// Unlike a damaged message, a call at the wrong time must not spoil the handshake: the same two
// states go on to finish it, so each refusal is also checked by the steps that follow.
TEST(NoiseErrors, CallsInTheWrongState) {
  for (const char* protocol : kProtocols) {
    SCOPED_TRACE(protocol);
    const KeyPair a = Generate(), b = Generate();
    Handshake init, resp;
    const bool kk = std::string(protocol) == kKK;
    ASSERT_EQ(NOISE_ERROR_NONE, MakeState(init, protocol, NOISE_ROLE_INITIATOR, a.priv, b.pub));
    ASSERT_EQ(NOISE_ERROR_NONE,
              MakeState(resp, protocol, NOISE_ROLE_RESPONDER, b.priv, kk ? a.pub : Bytes()));
    Bytes m, pl;
    Cipher s, r;
    // Not started.
    EXPECT_EQ(NOISE_ACTION_NONE, noise_handshakestate_get_action(init.p));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, WriteMsg(init.p, {}, m));
    // 96 bytes is a full IK message 1 with no payload, so the refusal is due to the state and not
    // to the length.
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, ReadMsg(resp.p, Bytes(96), pl));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_handshakestate_split(init.p, &s.p, &r.p));
    EXPECT_TRUE(HandshakeHash(init.p).empty());
    ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(init.p));
    ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_start(resp.p));
    // Started twice; prologue and ephemeral only before the start.
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_handshakestate_start(init.p));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_handshakestate_set_prologue(init.p, "x", 1));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE,
              noise_handshakestate_set_fixed_ephemeral(init.p, a.priv.data(), 32));
    // The started handshake keeps its keys: the same key again is fine,
    // another one is refused.
    NoiseDHState* local = noise_handshakestate_get_local_keypair_dh(init.p);
    NoiseDHState* remote = noise_handshakestate_get_remote_public_key_dh(init.p);
    EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_set_keypair_private(local, a.priv.data(), 32));
    EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_set_public_key(remote, b.pub.data(), 32));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_dhstate_set_keypair_private(local, b.priv.data(), 32));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_dhstate_set_public_key(remote, a.pub.data(), 32));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_dhstate_generate_keypair(local));
    // Owned by the handshake: not freed on their own.
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_dhstate_free(local));
    // Wrong direction for each side.
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, ReadMsg(init.p, Bytes(96), pl));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, WriteMsg(resp.p, {}, m));
    // The refused calls above have not moved either side.
    EXPECT_EQ(NOISE_ACTION_WRITE_MESSAGE, noise_handshakestate_get_action(init.p));
    EXPECT_EQ(NOISE_ACTION_READ_MESSAGE, noise_handshakestate_get_action(resp.p));
    ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(init.p, {}, m));
    // WriteMsg empties its output when it fails. Writing into m here would lose message 1, which
    // the responder has yet to read.
    Bytes unused;
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, WriteMsg(init.p, {}, unused));
    // Mid-handshake: no split, no hash.
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_handshakestate_split(init.p, &s.p, &r.p));
    EXPECT_TRUE(HandshakeHash(init.p).empty());
    // m is reused for message 2, while message 1 is still needed for the reads out of turn.
    const Bytes m1 = m;
    ASSERT_EQ(NOISE_ERROR_NONE, ReadMsg(resp.p, m1, pl));
    // After message 1 it is the responder's turn to write, so the same message is refused by state
    // before its content matters.
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, ReadMsg(resp.p, m1, pl));
    ASSERT_EQ(NOISE_ERROR_NONE, WriteMsg(resp.p, {}, m));
    ASSERT_EQ(NOISE_ERROR_NONE, ReadMsg(init.p, m, pl));
    // Done: no further message either way.
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, WriteMsg(init.p, {}, unused));
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, ReadMsg(init.p, m1, pl));
    // One variable cannot take both cipher states, and neither output may be null. These two
    // refusals do not use up the split, which succeeds next.
    EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_handshakestate_split(init.p, &s.p, &s.p));
    EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_handshakestate_split(init.p, nullptr, &r.p));
    ASSERT_EQ(NOISE_ERROR_NONE, noise_handshakestate_split(init.p, &s.p, &r.p));
    EXPECT_EQ(NOISE_ACTION_COMPLETE, noise_handshakestate_get_action(init.p));
    // A second split is refused and writes nothing.
    NoiseCipherState* s2 = s.p;
    NoiseCipherState* r2 = r.p;
    EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_handshakestate_split(init.p, &s2, &r2));
    EXPECT_EQ(s.p, s2);
    EXPECT_EQ(r.p, r2);
    // The hash, which is refused until the handshake is done, can still be read after the split.
    EXPECT_EQ(64u, HandshakeHash(init.p).size());
  }
}

TEST(NoiseTransport, DamagedMessageLeavesNonceAndBuffer) {
  for (const char* protocol : kProtocols) {
    Channel ch(protocol);
    Bytes ct, got;
    // The message is 21 bytes, 5 of ciphertext and 16 of tag, so the loop damages both parts.
    ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(ch.isend.p, Text("hello"), ct));
    for (size_t pos = 0; pos < ct.size(); pos++) {
      SCOPED_TRACE(std::string(protocol) + " byte " + std::to_string(pos));
      Bytes bad = ct;
      bad[pos] ^= 0x80;
      // The library is called directly because the Decrypt helper empties its output on a failure.
      // The comparison shows that the tag is checked before any plaintext is written: size and
      // bytes stay as they were.
      const Bytes before = bad;
      NoiseBuffer buf;
      noise_buffer_set_input(buf, bad.data(), bad.size());
      EXPECT_EQ(NOISE_ERROR_MAC_FAILURE,
                noise_cipherstate_decrypt_with_ad(ch.rrecv.p, nullptr, 0, &buf));
      EXPECT_EQ(before.size(), buf.size);
      EXPECT_EQ(before, bad);
    }
    // Associated data takes part in the tag.
    const uint8_t ad[] = {1, 2, 3};
    Bytes copy = ct;
    NoiseBuffer buf;
    noise_buffer_set_input(buf, copy.data(), copy.size());
    EXPECT_EQ(NOISE_ERROR_MAC_FAILURE, noise_cipherstate_decrypt_with_ad(ch.rrecv.p, ad, 3, &buf));
    // The nonce did not move: the genuine message still decrypts.
    ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(ch.rrecv.p, ct, got));
    EXPECT_EQ("hello", std::string(got.begin(), got.end()));
    // A replay is refused: its nonce has gone.
    EXPECT_EQ(NOISE_ERROR_MAC_FAILURE, Decrypt(ch.rrecv.p, ct, got));
  }
}

// Both receivers stand at nonce 0 for the first check, so only the key can make the initiator fail
// on its own message. That failure leaves irecv at 0, ready for the responder's first message.
TEST(NoiseTransport, DirectionsAreSeparate) {
  Channel ch(kIK);
  Bytes ct, got;
  ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(ch.isend.p, Text("to responder"), ct));
  EXPECT_EQ(NOISE_ERROR_MAC_FAILURE, Decrypt(ch.irecv.p, ct, got));  // own receive key
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(ch.rrecv.p, ct, got));
  ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(ch.rsend.p, Text("to initiator"), ct));
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(ch.irecv.p, ct, got));
  EXPECT_EQ("to initiator", std::string(got.begin(), got.end()));
  // The same plaintext twice gives two different messages.
  Bytes again;
  ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(ch.rsend.p, Text("to initiator"), again));
  // The two were sent under nonces 0 and 1.
  EXPECT_NE(ct, again);
}

TEST(NoiseTransport, LengthLimits) {
  Channel ch(kKK);
  struct Row {
    // The plaintext length and the capacity of the buffer. The 16-byte tag must fit as well: 100
    // bytes need 116, and 115 are refused. With 65535 - 15 bytes the buffer has room, but the
    // result would be 65536, over the limit for a message.
    size_t size, max_size;
    int expected;
  } encrypt_rows[] = {
      {0, 16, NOISE_ERROR_NONE},
      {0, 15, NOISE_ERROR_INVALID_LENGTH},
      {100, 115, NOISE_ERROR_INVALID_LENGTH},
      {100, 116, NOISE_ERROR_NONE},
      {65535 - 16, 65535, NOISE_ERROR_NONE},
      {65535 - 15, 65536, NOISE_ERROR_INVALID_LENGTH},
      {20, 10, NOISE_ERROR_INVALID_LENGTH},  // size beyond the capacity
  };
  // Larger than any capacity in the table. The bytes do not matter, only the lengths.
  Bytes space(70000);
  for (const Row& r : encrypt_rows) {
    SCOPED_TRACE("encrypt " + std::to_string(r.size) + "/" + std::to_string(r.max_size));
    NoiseBuffer buf;
    noise_buffer_set_inout(buf, space.data(), r.size, r.max_size);
    EXPECT_EQ(r.expected, noise_cipherstate_encrypt(ch.isend.p, &buf));
    // A refused call leaves the size as it was; a successful one adds the tag.
    EXPECT_EQ(r.expected == NOISE_ERROR_NONE ? r.size + 16 : r.size, buf.size);
  }
  // The first three are shorter than a tag, the last is over the message limit.
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(65536)}) {
    SCOPED_TRACE("decrypt " + std::to_string(n));
    Bytes m(n, 0), got;
    EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH, Decrypt(ch.rrecv.p, m, got));
  }
}

// The three messages are sealed under nonces 0, 1 and 2. A successful decryption moves the
// receiver one on, a failed one leaves it in place, and set_nonce moves it either way, which lets
// a receiver skip a lost message and come back to it.
TEST(NoiseTransport, SetNonce) {
  Channel ch(kIK);
  Bytes c0, c1, c2, got;
  ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(ch.isend.p, Text("0"), c0));
  ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(ch.isend.p, Text("1"), c1));
  ASSERT_EQ(NOISE_ERROR_NONE, Encrypt(ch.isend.p, Text("2"), c2));
  // The receiver is still at nonce 0, so the message sent under 2 does not open.
  EXPECT_EQ(NOISE_ERROR_MAC_FAILURE, Decrypt(ch.rrecv.p, c2, got));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(ch.rrecv.p, 0));  // same place
  EXPECT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(ch.rrecv.p, 2));
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(ch.rrecv.p, c2, got));
  EXPECT_EQ("2", std::string(got.begin(), got.end()));
  // Back to a skipped nonce: the message sent under it opens there, and
  // the one already taken does not open at the wrong nonce.
  ASSERT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(ch.rrecv.p, 1));
  // This failure keeps the receiver at 1, where the next line needs it.
  EXPECT_EQ(NOISE_ERROR_MAC_FAILURE, Decrypt(ch.rrecv.p, c2, got));
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(ch.rrecv.p, c1, got));
  EXPECT_EQ("1", std::string(got.begin(), got.end()));
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_cipherstate_set_nonce(nullptr, 1));
  // The last nonce value is reserved: nothing is encrypted or decrypted
  // under it.
  ASSERT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(ch.isend.p, UINT64_MAX - 1));
  Bytes last;
  // UINT64_MAX - 1 is the last usable nonce. Using it moves the counter to the reserved value,
  // where the next call is refused instead of wrapping round to 0 and repeating a nonce under the
  // same key.
  EXPECT_EQ(NOISE_ERROR_NONE, Encrypt(ch.isend.p, Text("last"), last));
  EXPECT_EQ(NOISE_ERROR_INVALID_NONCE, Encrypt(ch.isend.p, Text("over"), c0));
  ASSERT_EQ(NOISE_ERROR_NONE, noise_cipherstate_set_nonce(ch.rrecv.p, UINT64_MAX - 1));
  ASSERT_EQ(NOISE_ERROR_NONE, Decrypt(ch.rrecv.p, last, got));
  // This is a replay as well, but the reserved nonce is noticed before the tag is looked at, so
  // the error differs from the usual MAC failure.
  EXPECT_EQ(NOISE_ERROR_INVALID_NONCE, Decrypt(ch.rrecv.p, last, got));
}

TEST(NoiseTransport, NullArguments) {
  Channel ch(kIK);
  Bytes data(32);
  NoiseBuffer buf;
  // Empty text with room for the tag: a buffer that encryption would accept, so only the null
  // argument can be the cause of the refusal.
  noise_buffer_set_inout(buf, data.data(), 0, data.size());
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_cipherstate_encrypt(nullptr, &buf));
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_cipherstate_encrypt(ch.isend.p, nullptr));
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM,
            noise_cipherstate_decrypt_with_ad(nullptr, nullptr, 0, &buf));
  // Null associated data is allowed with length 0, as the Decrypt helper passes it, but not with a
  // length of 3. The empty buffer is too short to decrypt as well, yet the parameter error comes
  // first.
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM,
            noise_cipherstate_decrypt_with_ad(ch.rrecv.p, nullptr, 3, &buf));
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_cipherstate_free(nullptr));
}

TEST(NoiseDh, KeyPairs) {
  NoiseDHState* dh = nullptr;
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_new_by_id(&dh, NOISE_DH_CURVE25519));
  EXPECT_EQ(32u, noise_dhstate_get_public_key_length(dh));
  EXPECT_EQ(32u, noise_dhstate_get_private_key_length(dh));
  // One byte more than a key, so that the calls with length 33 below stay within the buffers.
  Bytes priv(33), pub(33);
  // No key yet.
  EXPECT_EQ(NOISE_ERROR_INVALID_STATE, noise_dhstate_get_keypair(dh, priv.data(), 32, pub.data(), 32));
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_generate_keypair(dh));
  // Private and public length, at least one of them wrong in each row. The calls that take a
  // single key use the row's length if it is wrong and 0 if it is right, so each call gets a bad
  // length every time: {31, 32} asks for a public key of 0 bytes and sets a private key of 31.
  const size_t lens[][2] = {{31, 32}, {33, 32}, {32, 31}, {32, 33}, {0, 0}};
  for (const auto& l : lens) {
    SCOPED_TRACE(std::to_string(l[0]) + "," + std::to_string(l[1]));
    EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH,
              noise_dhstate_get_keypair(dh, priv.data(), l[0], pub.data(), l[1]));
    EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH, noise_dhstate_get_public_key(dh, pub.data(), l[1] == 32 ? 0 : l[1]));
    EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH,
              noise_dhstate_set_keypair_private(dh, priv.data(), l[0] == 32 ? 0 : l[0]));
    EXPECT_EQ(NOISE_ERROR_INVALID_LENGTH,
              noise_dhstate_set_public_key(dh, pub.data(), l[1] == 32 ? 0 : l[1]));
  }
  // The generated pair is still there after all the refused calls.
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_get_keypair(dh, priv.data(), 32, pub.data(), 32));
  // The public half is the one the private half derives.
  NoiseDHState* other = nullptr;
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_new_by_id(&other, NOISE_DH_CURVE25519));
  Bytes pub2(32);
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_set_keypair_private(other, priv.data(), 32));
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_get_public_key(other, pub2.data(), 32));
  EXPECT_EQ(Bytes(pub.begin(), pub.begin() + 32), pub2);
  // A second generation gives another pair.
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_generate_keypair(other));
  Bytes priv3(32), pub3(32);
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_get_keypair(other, priv3.data(), 32, pub3.data(), 32));
  EXPECT_NE(Bytes(priv.begin(), priv.begin() + 32), priv3);
  EXPECT_NE(pub2, pub3);
  // A public key alone is no key pair.
  ASSERT_EQ(NOISE_ERROR_NONE, noise_dhstate_set_public_key(other, pub2.data(), 32));
  // Setting only the public key drops the private half generated before, so the old private key
  // cannot be read out beside a foreign public key.
  EXPECT_EQ(NOISE_ERROR_INVALID_STATE,
            noise_dhstate_get_keypair(other, priv3.data(), 32, pub3.data(), 32));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_free(dh));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_dhstate_free(other));
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_dhstate_free(nullptr));
  // The length query has no error code to return, so a null state gives 0.
  EXPECT_EQ(0u, noise_dhstate_get_public_key_length(nullptr));
}

TEST(NoiseErrorText, Texts) {
  const int codes[] = {NOISE_ERROR_NONE,           NOISE_ERROR_NO_MEMORY,
                       NOISE_ERROR_UNKNOWN_ID,     NOISE_ERROR_UNKNOWN_NAME,
                       NOISE_ERROR_MAC_FAILURE,    NOISE_ERROR_NOT_APPLICABLE,
                       NOISE_ERROR_SYSTEM,         NOISE_ERROR_REMOTE_KEY_REQUIRED,
                       NOISE_ERROR_LOCAL_KEY_REQUIRED, NOISE_ERROR_INVALID_LENGTH,
                       NOISE_ERROR_INVALID_PARAM,  NOISE_ERROR_INVALID_STATE,
                       NOISE_ERROR_INVALID_NONCE,  NOISE_ERROR_INVALID_PRIVATE_KEY,
                       NOISE_ERROR_INVALID_PUBLIC_KEY};
  std::set<std::string> seen;
  for (int code : codes) {
    char buf[1024] = {0};
    EXPECT_EQ(NOISE_ERROR_NONE, noise_strerror(code, buf, sizeof(buf)));
    EXPECT_NE(std::string::npos, std::string(buf).find_first_not_of(' ')) << code;
    // The insertion fails when the text is already in the set, so two codes with the same wording
    // are caught.
    EXPECT_TRUE(seen.insert(buf).second) << "same text twice: " << buf;
  }
  char buf[1024] = {0};
  EXPECT_EQ(NOISE_ERROR_NONE, noise_strerror(0x1234, buf, sizeof(buf)));
  // A code outside the list still succeeds, and its text names the value in hexadecimal.
  EXPECT_STREQ("Unknown error 0x1234", buf);
  // Truncated to the buffer, always terminated.
  char small[4];
  // Filled with a non-zero byte first, so the terminator found at index 3 must come from the call:
  // three characters of text and the closing zero.
  std::memset(small, 'x', sizeof(small));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_strerror(NOISE_ERROR_MAC_FAILURE, small, sizeof(small)));
  EXPECT_EQ('\0', small[3]);
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_strerror(NOISE_ERROR_NONE, nullptr, 10));
  EXPECT_EQ(NOISE_ERROR_INVALID_PARAM, noise_strerror(NOISE_ERROR_NONE, buf, 0));
  EXPECT_EQ(NOISE_ERROR_NONE, noise_init());
}

}  // namespace
