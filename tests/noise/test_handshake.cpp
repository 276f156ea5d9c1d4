// The IK and KK responder: full exchanges with an independent initiator
// (dissononce) and with the library's own client, in both roles, and the
// messages it must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "noise.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_handshake_support.h"

using namespace hs_test;
using OrvoPAMLogin::NoiseCipher;
using OrvoPAMLogin::NoiseClient;

namespace {

// The library plaintext goes out as the text's bytes, possibly with its NUL.
bool SameText(const std::string& bytes, const std::string& text) {
  // Either form passes, so "abc" matches the three bytes "abc" as well as "abc" plus a NUL.
  // Anything else fails, including two trailing NULs.
  return bytes == text || bytes == text + std::string(1, '\0');
}

// Each test starts with its own host key pair and an empty captured log. The clear comes last so
// that entries written while the keys were being set up cannot count in a test's log checks.
class Responder : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshHostPair(server_pub_, server_priv_);
    orvo_test::ClearSyslog();
  }

  // Transport in both directions between the responder's cipher and the
  // peer, several messages each way so the counters are exercised too.
  void ExpectTransport(Peer& peer, NoiseCipher& cipher) {
    // An ASSERT that fails in here ends only this helper. The calling test carries on after the
    // call, already marked as failed.
    for (int i = 0; i < 3; ++i) {
      const std::string text = "request number " + std::to_string(i);
      std::string ct;
      // encrypt takes plain text, but decrypt hands back base64 of the plaintext. That is why the
      // reply below is compared with B64(reply) and not with the reply itself.
      ASSERT_TRUE(cipher.encrypt(text, ct));
      auto pt = peer.Ask("dec " + ct);
      ASSERT_EQ(2u, pt.size());
      ASSERT_EQ("pt", pt[0]);
      EXPECT_TRUE(SameText(Unb64(pt[1]), text)) << pt[1];

      // The NUL and the 0xff byte would be lost or cut off if the reply were treated as a C string
      // at some point on the way.
      const std::string reply = "reply " + std::to_string(i) + std::string(1, '\0') + "\xff";
      auto msg = peer.Ask("enc " + PeerArg(reply));
      ASSERT_EQ(2u, msg.size());
      std::string out;
      ASSERT_TRUE(cipher.decrypt(msg[1], out));
      EXPECT_EQ(B64(reply), out);
    }
  }

  // Raw key bytes, not text, so tests wrap the key in B64 before handing it to a peer or client.
  std::string server_pub_, server_priv_;
};

struct PeerCase {
  // Becomes part of the GoogleTest test name, so it may hold only letters, digits and underscores,
  // and must be unique within the table.
  const char* name;
  const char* pattern;
  // A std::string because one case has a NUL inside. The explicit length 5 keeps "ab\0cd" whole on
  // the way in, and the responder is then expected to hand back "ab", cut at that NUL.
  std::string payload;   // what the initiator puts into message 1
  std::string expected;  // what the responder hands back
};

// The longest payloads fill message 1 to 4096 raw bytes. IK adds 32 for the ephemeral key, 48 for
// the encrypted static key and 16 for the payload tag, so 4000 + 96. KK sends no static key, so
// 4048 + 48. One byte more is refused, as the undecodable-message test shows with 4097.
const PeerCase kPeerCases[] = {
    {"ik_empty", "ik", "", ""},
    {"ik_five_letters", "ik", "hello", "hello"},
    {"ik_nul_third_byte", "ik", std::string("ab\0cd", 5), "ab"},
    {"ik_longest", "ik", std::string(4000, 'p'), std::string(4000, 'p')},
    {"kk_empty", "kk", "", ""},
    {"kk_five_letters", "kk", "hello", "hello"},
    {"kk_longest", "kk", std::string(4048, 'q'), std::string(4048, 'q')},
};

class ResponderWithPeer : public Responder, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(ResponderWithPeer, AnswersIndependentInitiator) {
  const PeerCase& c = GetParam();
  const std::string client_priv = RandomBytes(32);
  const std::string client_pub = B64(PublicOf(client_priv));
  Peer peer("initiator", c.pattern, {B64(server_pub_), B64(client_priv)});
  // Checks that the peer derived the same public key as PublicOf, since the later ckey comparison
  // relies on client_pub being the key the peer really uses.
  ASSERT_EQ(client_pub, peer.pub());

  auto msg1 = peer.Ask("write " + PeerArg(c.payload));
  ASSERT_EQ(3u, msg1.size());
  // In KK the responder must know the client key beforehand, so ckey is an input. In IK it is
  // learned from message 1, and "CKEY" is there to be overwritten.
  Answer a = Respond(c.pattern, msg1[1], std::string(c.pattern) == "kk" ? client_pub : "CKEY");
  ASSERT_TRUE(a.ok);
  // Message 2 without a payload is a 32-byte ephemeral key and a 16-byte tag, and 48 bytes make 64
  // base64 characters.
  EXPECT_EQ(64u, a.out.size());
  EXPECT_EQ(c.expected, a.payload);
  EXPECT_EQ(client_pub, a.ckey);  // learned (IK) or left as given (KK)
  // 86 characters are what a 64-byte hash takes in base64 without padding.
  EXPECT_EQ(86u, a.hsh.size());
  EXPECT_TRUE(a.cipher->is_open());

  auto read2 = peer.Ask("read " + a.out);
  ASSERT_EQ(4u, read2.size());
  ASSERT_EQ("ok", read2[0]);
  EXPECT_EQ(read2[3], a.hsh) << "both ends must agree on the handshake hash";
  ExpectTransport(peer, *a.cipher);
  EXPECT_TRUE(orvo_test::SyslogLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ResponderWithPeer, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The library's client against the library's responder, and against an
// independent responder.
class ClientPairing : public Responder, public ::testing::WithParamInterface<const char*> {
 protected:
  // The parameter is a const char*, so it is turned into a std::string to compare the text and not
  // the pointer.
  std::string Protocol() const {
    return std::string(GetParam()) == "ik" ? OrvoPAMLogin::kNoiseIKProtocol
                                           : OrvoPAMLogin::kNoiseKKProtocol;
  }
};

TEST_P(ClientPairing, LibraryClientAndLibraryResponder) {
  const std::string pattern = GetParam();
  NoiseClient nc;
  // SetPrivateKey is called without a key, and the public half is read back later through
  // GetPublicKey. The setters chain, and the result of the last one tells whether the setup
  // worked.
  ASSERT_TRUE(nc.SetRemoteKey(B64(server_pub_)).SetPrivateKey().SetProtocol(Protocol()));
  std::string msg1;
  ASSERT_TRUE(nc.Write(msg1));
  // With no payload, IK sends 32 + 48 + 16 = 96 bytes, which is 128 characters. KK sends 32 + 16 =
  // 48 bytes, which is 64.
  EXPECT_EQ(pattern == "ik" ? 128u : 64u, msg1.size());

  Answer a = Respond(pattern, msg1, pattern == "kk" ? nc.GetPublicKey() : "CKEY");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ("", a.payload);
  EXPECT_EQ(nc.GetPublicKey(), a.ckey);
  // Reading message 2 completes the handshake, so the hash and the cipher are taken only after it.
  ASSERT_TRUE(nc.Read(a.out));
  EXPECT_EQ(nc.GetHandShakeState(), a.hsh);
  auto client_cipher = std::make_shared<NoiseCipher>();
  ASSERT_TRUE(nc.GetCipher(client_cipher));

  for (int i = 0; i < 3; ++i) {
    const std::string text = "client says " + std::to_string(i);
    std::string ct, pt;
    ASSERT_TRUE(client_cipher->encrypt(text, ct));
    ASSERT_TRUE(a.cipher->decrypt(ct, pt));
    EXPECT_TRUE(SameText(Unb64(pt), text));
    const std::string back = "server says " + std::to_string(i);
    ASSERT_TRUE(a.cipher->encrypt(back, ct));
    ASSERT_TRUE(client_cipher->decrypt(ct, pt));
    EXPECT_TRUE(SameText(Unb64(pt), back));
  }
}

// The peer plays the responder with a key pair made here, so the host's stored pair has no part in
// this test.
TEST_P(ClientPairing, LibraryClientAndIndependentResponder) {
  const std::string pattern = GetParam();
  const std::string peer_priv = RandomBytes(32);
  NoiseClient nc;
  nc.SetRemoteKey(B64(PublicOf(peer_priv))).SetPrivateKey();
  std::vector<std::string> args = {B64(peer_priv)};
  // A KK responder needs the client's public key from the start, so the client's key pair must be
  // set before the peer is created.
  if (pattern == "kk") args.push_back(nc.GetPublicKey());
  Peer peer("responder", pattern, args);
  ASSERT_TRUE(nc.SetProtocol(Protocol()));
  std::string msg1;
  ASSERT_TRUE(nc.Write(msg1));

  auto read1 = peer.Ask("read " + msg1);
  ASSERT_EQ(4u, read1.size());
  ASSERT_EQ("ok", read1[0]);
  EXPECT_EQ("-", read1[1]);  // the client sends no payload
  EXPECT_EQ(nc.GetPublicKey(), read1[2]);
  auto write2 = peer.Ask("write");
  ASSERT_EQ(3u, write2.size());
  ASSERT_TRUE(nc.Read(write2[1]));
  EXPECT_EQ(write2[2], nc.GetHandShakeState());
  auto cipher = std::make_shared<NoiseCipher>();
  ASSERT_TRUE(nc.GetCipher(cipher));
  ExpectTransport(peer, *cipher);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ClientPairing, ::testing::Values("ik", "kk"),
                         [](const auto& info) { return std::string(info.param); });

// Message 1 variations that the responder must refuse. Each leaves every
// output as it was and the cipher unopened.
struct RefusalCase {
  const char* name;
  // May differ from the responder below. The first two cases use this to feed a message of one
  // pattern to the other pattern's responder.
  const char* made_by;    // pattern of the initiator that writes message 1
  const char* responder;  // responder called
  // Changes the raw message 1 (nullptr: keep it).
  std::string (*alter)(const std::string& raw);
  // KK: which initiator key the responder's caller supplies.
  enum { kRightKey, kOtherKey, kShortKey } ckey;
  // Must appear exactly once in the log, so a case fails if it is refused for a different reason
  // than the one it was written for.
  const char* log;  // expected failure entry
};

// Offsets count raw bytes. In IK, 3 lies in the ephemeral key (0 to 31) and 40 in the encrypted
// static key (32 to 79). In KK with the 12-byte payload used below, 50 lies in the tag (44 to 59),
// which follows the ciphertext.
std::string Flip(const std::string& raw, size_t at) {
  std::string m = raw;
  m[at] = static_cast<char>(m[at] ^ 0x01);
  return m;
}

const char* const kReadFailed = "Failed [noise_handshakestate_read_message(handshake, &mbuf, &pbuf)]";

// The ckey column matters only where the responder is KK. The short key has 42 characters, or 252
// bits, which hold 31 whole bytes instead of 32, so it fails the key size check and not the
// message read.
const RefusalCase kRefusals[] = {
    {"ik_message_to_kk_responder", "ik", "kk", nullptr, RefusalCase::kRightKey, kReadFailed},
    {"kk_message_to_ik_responder", "kk", "ik", nullptr, RefusalCase::kRightKey, kReadFailed},
    {"kk_other_client_key", "kk", "kk", nullptr, RefusalCase::kOtherKey, kReadFailed},
    {"kk_42_char_client_key", "kk", "kk", nullptr, RefusalCase::kShortKey,
     "Failed [sizeof(rkey) != orvojwt::base64_to_bin(ckey, rkey, sizeof(rkey))]"},
    {"ik_one_byte", "ik", "ik", [](const std::string& m) { return m.substr(0, 1); },
     RefusalCase::kRightKey, kReadFailed},
    {"ik_ephemeral_only", "ik", "ik", [](const std::string& m) { return m.substr(0, 32); },
     RefusalCase::kRightKey, kReadFailed},
    {"ik_tag_cut", "ik", "ik", [](const std::string& m) { return m.substr(0, m.size() - 1); },
     RefusalCase::kRightKey, kReadFailed},
    {"kk_tag_cut", "kk", "kk", [](const std::string& m) { return m.substr(0, m.size() - 1); },
     RefusalCase::kRightKey, kReadFailed},
    {"ik_ephemeral_altered", "ik", "ik", [](const std::string& m) { return Flip(m, 3); },
     RefusalCase::kRightKey, kReadFailed},
    {"ik_static_altered", "ik", "ik", [](const std::string& m) { return Flip(m, 40); },
     RefusalCase::kRightKey, kReadFailed},
    {"ik_payload_tag_altered", "ik", "ik",
     [](const std::string& m) { return Flip(m, m.size() - 1); }, RefusalCase::kRightKey,
     kReadFailed},
    {"kk_ephemeral_altered", "kk", "kk", [](const std::string& m) { return Flip(m, 0); },
     RefusalCase::kRightKey, kReadFailed},
    {"kk_payload_altered", "kk", "kk", [](const std::string& m) { return Flip(m, 50); },
     RefusalCase::kRightKey, kReadFailed},
    {"ik_trailing_byte", "ik", "ik", [](const std::string& m) { return m + "x"; },
     RefusalCase::kRightKey, kReadFailed},
};

class ResponderRefuses : public Responder, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ResponderRefuses, AndLeavesOutputsAlone) {
  const RefusalCase& c = GetParam();
  const std::string client_priv = RandomBytes(32);
  Peer peer("initiator", c.made_by, {B64(server_pub_), B64(client_priv)});
  auto msg1 = peer.Ask("write " + B64("some payload"));
  ASSERT_EQ(3u, msg1.size());
  // The change is made on the decoded bytes and the result is encoded again. The message therefore
  // still decodes, and the refusal comes from the handshake and not from broken base64.
  std::string raw = Unb64(msg1[1]);
  if (c.alter) raw = c.alter(raw);

  std::string ckey = "CKEY";
  if (std::string(c.responder) == "kk") {
    switch (c.ckey) {
      case RefusalCase::kRightKey: ckey = peer.pub(); break;
      case RefusalCase::kOtherKey: ckey = B64(PublicOf(RandomBytes(32))); break;
      case RefusalCase::kShortKey: ckey = peer.pub().substr(0, 42); break;
    }
  }
  const std::string given_ckey = ckey;
  Answer a = Respond(c.responder, B64(raw), ckey);
  EXPECT_FALSE(a.ok);
  // "OUT", "HSH" and the long payload text are the values the outputs hold before the call, so
  // finding them again shows that nothing was written.
  EXPECT_EQ("OUT", a.out);
  EXPECT_EQ("a previous, longer payload text", a.payload);
  EXPECT_EQ(given_ckey, a.ckey);
  EXPECT_EQ("HSH", a.hsh);
  EXPECT_FALSE(a.cipher->is_open());
  EXPECT_EQ(1, CountLog(c.log));
  EXPECT_EQ(0, CountLog("noise static keys broken.")) << "the key file is not to blame";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResponderRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Responder, UndecodableMessageIsRefusedAfterTheKeysWereRead) {
  const char* const log =
      "Failed [0 == (mbuf.size = orvojwt::base64_to_bin(in, message, sizeof(message)))]";
  // These inputs are empty text, characters outside the base64 alphabet, a single character that
  // carries only 6 bits, and valid base64 of one byte too many.
  for (const std::string& in : {std::string(), std::string("!!!!"), std::string("A"),
                                B64(RandomBytes(4097))}) {
    orvo_test::ClearSyslog();
    for (const char* pattern : {"ik", "kk"}) {
      // The key is random but well formed, so the KK responder cannot be refusing because of its
      // ckey argument.
      Answer a = Respond(pattern, in, B64(PublicOf(RandomBytes(32))));
      EXPECT_FALSE(a.ok);
      EXPECT_EQ("OUT", a.out);
      EXPECT_FALSE(a.cipher->is_open());
    }
    // One entry from the IK call and one from the KK call.
    EXPECT_EQ(2, CountLog(log)) << in.substr(0, 16);
  }
}

TEST_F(Responder, MessageForAReplacedKeyPairIsRefused) {
  Peer peer("initiator", "ik", {B64(server_pub_)});
  auto msg1 = peer.Ask("write -");
  ASSERT_EQ(3u, msg1.size());
  // The host's pair is replaced after the initiator fetched the public key.
  ResetKeyDir();
  unsigned char pub[32], pri[32];
  // Stores a new pair in the emptied key directory. The peer encrypted its static key for the old
  // public key, so the responder's new private key yields a different shared secret and the tag
  // check fails.
  ASSERT_TRUE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32));
  orvo_test::ClearSyslog();
  Answer a = Respond("ik", msg1[1]);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(1, CountLog(kReadFailed));
}

TEST_F(Responder, ReplayedMessageOneIsAnsweredAgainWithFreshEphemeral) {
  // The responder keeps no record of handshakes: a replayed message 1 gets a
  // new answer (documented for callers: its payload proves no freshness).
  Peer peer("initiator", "ik", {B64(server_pub_)});
  auto msg1 = peer.Ask("write " + B64("transfer"));
  ASSERT_EQ(3u, msg1.size());
  Answer first = Respond("ik", msg1[1]);
  Answer second = Respond("ik", msg1[1]);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ("transfer", second.payload);
  // The handshake hash covers the responder's ephemeral key, so a fresh ephemeral changes both the
  // answer and the hash.
  EXPECT_NE(first.out, second.out);
  EXPECT_NE(first.hsh, second.hsh);
  // Only the answer that reaches the real initiator opens a usable channel.
  auto read2 = peer.Ask("read " + second.out);
  ASSERT_EQ("ok", read2.at(0));
  EXPECT_EQ(second.hsh, read2.at(3));
}

// The same cipher object goes through two handshakes. After the second it must hold only the new
// channel's keys.
TEST_F(Responder, CipherPassedAgainIsOpenedForTheNewChannel) {
  auto cipher = std::make_shared<NoiseCipher>();
  std::string out, payload, ckey, hsh;
  Peer old_peer("initiator", "ik", {B64(server_pub_)});
  ASSERT_TRUE(OrvoPAMLogin::Noise::HandShake_ik(old_peer.Ask("write -").at(1), out, payload,
                                                ckey, hsh, cipher));
  ASSERT_EQ("ok", old_peer.Ask("read " + out).at(0));

  Peer new_peer("initiator", "ik", {B64(server_pub_)});
  ASSERT_TRUE(OrvoPAMLogin::Noise::HandShake_ik(new_peer.Ask("write -").at(1), out, payload,
                                                ckey, hsh, cipher));
  ASSERT_EQ("ok", new_peer.Ask("read " + out).at(0));
  EXPECT_EQ(new_peer.pub(), ckey);

  std::string ct;
  ASSERT_TRUE(cipher->encrypt("to the new peer", ct));
  // The old peer finished its handshake and has received nothing since, so both sides are at their
  // first message. Decryption fails because of the key, not because of a counter mismatch or a
  // channel that was never opened.
  EXPECT_EQ("fail", old_peer.Ask("dec " + ct).at(0));
  auto pt = new_peer.Ask("dec " + ct);
  ASSERT_EQ("pt", pt.at(0));
  EXPECT_TRUE(SameText(Unb64(pt.at(1)), "to the new peer"));
}

}  // namespace
