// Initiator of the channel against an independent dissononce responder:
// key pairs, both protocols end to end, and handshake messages and calls
// that must fail cleanly.
#include <gtest/gtest.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "noise.h"
#include "syslog_capture.h"
#include "test_noise_client_peer.h"

using OrvoPAMLogin::kNoiseIKProtocol;
using OrvoPAMLogin::kNoiseKKProtocol;
using OrvoPAMLogin::NoiseCipher;
using OrvoPAMLogin::NoiseClient;
using nc_test::B64;
using nc_test::CountLog;
using nc_test::Peer;

namespace {

// Each test starts with an empty log capture, so CountLog and SyslogLines see only what that test
// caused.
class NoiseClientTest : public ::testing::Test {
 protected:
  void SetUp() override { orvo_test::ClearSyslog(); }
};

using nc_test::Bytes;

// ---- Keys ----

TEST_F(NoiseClientTest, GeneratedPairIsACurve25519Pair) {
  // A new client holds no keys and both getters return empty text until CreateKeys runs.
  NoiseClient client;
  EXPECT_EQ("", client.GetPublicKey());
  EXPECT_EQ("", client.GetPrivateKey());
  ASSERT_TRUE(client.CreateKeys());
  const std::string pub = client.GetPublicKey();
  const std::string priv = client.GetPrivateKey();
  // 32 bytes are 256 bits, which take 43 characters of six bits without padding.
  EXPECT_EQ(43u, pub.size());
  EXPECT_EQ(43u, priv.size());
  // dissononce derives the same public key from the private one.
  Peer peer("responder", "ik", priv);
  EXPECT_EQ(peer.pub(), pub);

  // A second call on the same client replaces both halves, not just one.
  ASSERT_TRUE(client.CreateKeys());
  EXPECT_NE(pub, client.GetPublicKey());
  EXPECT_NE(priv, client.GetPrivateKey());
}

TEST_F(NoiseClientTest, SetPrivateKeyKeepsTheMatchingPublicKey) {
  const std::string own = nc_test::RandomKey();
  Peer peer("responder", "ik", own);

  NoiseClient client;
  // Without an argument the setter makes a key itself; with one it takes the text and derives the
  // public key from it.
  client.SetPrivateKey();  // generates a pair
  const std::string generated = client.GetPublicKey();
  EXPECT_EQ(43u, generated.size());
  EXPECT_EQ(43u, client.GetPrivateKey().size());

  client.SetPrivateKey(own);
  EXPECT_EQ(own, client.GetPrivateKey());
  EXPECT_EQ(peer.pub(), client.GetPublicKey());

  // Texts that are not a 32-byte key leave no public key behind.
  for (const std::string& bad : {std::string("abc"), own.substr(0, 42), own + "A"}) {
    // The good key goes in first, so an empty public key afterwards shows that the bad text
    // cleared the old one. The bad texts decode to the wrong size: 3 characters give 2 bytes, 42
    // give 31 and 44 give 33.
    client.SetPrivateKey(own);
    client.SetPrivateKey(bad);
    // The setter keeps the bad text as given, so only the empty public key tells a caller that the
    // private key is unusable.
    EXPECT_EQ(bad, client.GetPrivateKey());
    EXPECT_EQ("", client.GetPublicKey()) << bad;
  }
}

// ---- Whole handshakes ----

struct HandshakeCase {
  // Becomes the suffix of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* pattern;
  bool own_key;  // a given private key rather than a generated pair
  // Counted in base64url characters, not bytes.
  size_t msg1_len;
};

class NoiseClientHandshake : public ::testing::TestWithParam<HandshakeCase> {
 protected:
  void SetUp() override { orvo_test::ClearSyslog(); }
};

// Runs one complete session by hand rather than through nc_test::Handshake, so that each answer of
// the responder and each length can be checked on the way.
TEST_P(NoiseClientHandshake, AgainstDissononceResponder) {
  const HandshakeCase& c = GetParam();
  const std::string resp_priv = nc_test::RandomKey();
  // A short-lived party turns the private key into its public half. The real responder can't be
  // started yet, because for KK it needs the client's public key, which is set further down.
  const std::string resp_pub = Peer("responder", "ik", resp_priv).pub();

  NoiseClient client;
  client.SetRemoteKey(resp_pub);
  if (c.own_key) {
    client.SetPrivateKey(nc_test::RandomKey());
  } else {
    client.SetPrivateKey();
  }
  ASSERT_EQ(43u, client.GetPublicKey().size());
  // KK: the responder knows the initiator's key beforehand.
  Peer responder("responder", c.pattern, resp_priv,
                 std::string(c.pattern) == "kk" ? client.GetPublicKey() : "-");

  ASSERT_TRUE(client.SetProtocol(std::string(c.pattern) == "ik" ? kNoiseIKProtocol
                                                                : kNoiseKKProtocol));
  // The hash stays empty until message 2 has been read.
  EXPECT_EQ("", client.GetHandShakeState());
  std::string msg1;
  ASSERT_TRUE(client.Write(msg1));
  EXPECT_EQ(c.msg1_len, msg1.size());

  auto r = responder.Ask("read " + msg1);
  // The answer is "ok", the payload, the initiator's static key and one more word. For IK the
  // responder was not given that key, so it can only have learned it from message 1.
  ASSERT_EQ(4u, r.size());
  ASSERT_EQ("ok", r[0]);
  EXPECT_EQ("-", r[1]) << "message 1 carries no payload";
  EXPECT_EQ(client.GetPublicKey(), r[2]);

  auto w = responder.Ask("write");
  // The answer is "msg", message 2 and the responder's handshake hash. Message 2 is a 32-byte
  // ephemeral key and a 16-byte tag in both patterns: 48 bytes, or 64 characters.
  ASSERT_EQ(3u, w.size());
  EXPECT_EQ(64u, w[1].size());
  ASSERT_TRUE(client.Read(w[1]));
  // A BLAKE2b hash has 64 bytes, so 512 bits take 86 characters. Equal hashes mean that both sides
  // saw the same handshake.
  EXPECT_EQ(86u, client.GetHandShakeState().size());
  EXPECT_EQ(w[2], client.GetHandShakeState());

  // The caller makes the cipher object closed, and GetCipher opens it from the finished handshake.
  auto cipher = std::make_shared<NoiseCipher>();
  ASSERT_TRUE(client.GetCipher(cipher));
  EXPECT_TRUE(cipher->is_open());

  // Transport both ways, interleaved.
  for (const std::string text : {"first", "", "third with \x01 bytes"}) {
    std::string ct, plain;
    // Each direction counts its own nonces, so alternating them must not disturb either. The empty
    // text checks that a message made of nothing but its tag gets through.
    ASSERT_TRUE(cipher->encrypt(text, ct));
    ASSERT_TRUE(responder.Decrypt(ct, plain));
    EXPECT_EQ(text, plain);

    const std::string reply = "re: " + text;
    std::string out;
    ASSERT_TRUE(cipher->decrypt(responder.Encrypt(reply), out));
    // The two calls are not symmetric: encrypt takes raw bytes, while decrypt hands back the
    // plaintext as base64url.
    EXPECT_EQ(B64(reply), out);
  }
  // A session without errors must leave the log empty.
  EXPECT_EQ(0u, orvo_test::SyslogLines().size());
}

// IK message 1 carries the ephemeral key (32 bytes), the encrypted static key (32 + 16) and the
// tag of an empty payload (16): 96 bytes, or 128 characters. KK sends no static key, so 32 + 16 =
// 48 bytes make 64 characters.
INSTANTIATE_TEST_SUITE_P(
    Protocols, NoiseClientHandshake,
    ::testing::Values(HandshakeCase{"IK_generated", "ik", false, 128},
                      HandshakeCase{"IK_given_key", "ik", true, 128},
                      HandshakeCase{"KK_generated", "kk", false, 64},
                      HandshakeCase{"KK_given_key", "kk", true, 64}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

// ---- SetProtocol ----

TEST_F(NoiseClientTest, OtherProtocolNamesAreRefusedAndTheHandshakeStays) {
  Peer responder("responder", "ik");
  NoiseClient client;
  client.SetRemoteKey(responder.pub()).SetPrivateKey();
  ASSERT_TRUE(client.SetProtocol(kNoiseIKProtocol));
  // Names must match exactly. The list varies the pattern, the hash, the cipher and the letter
  // case one at a time, then adds trailing characters and the empty name.
  for (const std::string& name :
       {std::string("Noise_XX_25519_ChaChaPoly_BLAKE2b"),
        std::string("Noise_IK_25519_ChaChaPoly_BLAKE2s"),
        std::string("Noise_IK_25519_AESGCM_BLAKE2b"), std::string("noise_ik_25519_chachapoly_blake2b"),
        std::string("NOISE_KK_25519_CHACHAPOLY_BLAKE2B"), std::string(kNoiseIKProtocol) + " ",
        std::string(kNoiseIKProtocol, sizeof(kNoiseIKProtocol)), std::string("")}) {
    // Cleared on every turn, as the count below would otherwise add up over the names.
    orvo_test::ClearSyslog();
    EXPECT_FALSE(client.SetProtocol(name)) << name;
    EXPECT_EQ(1, CountLog("protocol != kNoiseIKProtocol && protocol != kNoiseKKProtocol")) << name;
  }
  // The IK handshake chosen before is still the one that runs.
  std::string msg1;
  ASSERT_TRUE(client.Write(msg1));
  // The length identifies the pattern: a KK message 1 would have 64 characters.
  EXPECT_EQ(128u, msg1.size());
  auto r = responder.Ask("read " + msg1);
  ASSERT_EQ("ok", r.at(0));
  auto w = responder.Ask("write");
  EXPECT_TRUE(client.Read(w.at(1)));
}

// ---- Write ----

TEST_F(NoiseClientTest, WriteFailuresLogTheStepThatFoundThem) {
  // Only a valid public key is needed here, since Write never talks to the responder.
  const std::string rkey = Peer("responder", "ik").pub();
  struct Case {
    const char* name;
    std::string remote;
    bool private_key;
    bool protocol;
    // Expected log lines in order, from the innermost failing step outwards.
    std::vector<std::string> logged;
  };
  // Only the missing remote key is caught before the inner Write, so it logs one line; the others
  // log the inner step and then the outer call. Of the bad remote keys, 42 characters decode to 31
  // bytes and 44 to 33, and "!" is outside the alphabet.
  const std::vector<Case> cases = {
      {"no remote key", "", true, true, {"m_impl->m_rkey.empty()"}},
      {"no protocol", rkey, true, false, {" !m_handshake", "!m_impl->Write(message)"}},
      {"no private key",
       rkey,
       false,
       true,
       {"sizeof(skey) != orvojwt::base64_to_bin(m_skey, skey, sizeof(skey))",
        "!m_impl->Write(message)"}},
      {"remote key 42 chars",
       rkey.substr(0, 42),
       true,
       true,
       {"sizeof(rkey) != orvojwt::base64_to_bin(m_rkey, rkey, sizeof(rkey))",
        "!m_impl->Write(message)"}},
      {"remote key 44 chars",
       rkey + "A",
       true,
       true,
       {"sizeof(rkey) != orvojwt::base64_to_bin(m_rkey, rkey, sizeof(rkey))",
        "!m_impl->Write(message)"}},
      {"remote key not base64url",
       "!" + rkey.substr(1),
       true,
       true,
       {"sizeof(rkey) != orvojwt::base64_to_bin(m_rkey, rkey, sizeof(rkey))",
        "!m_impl->Write(message)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvo_test::ClearSyslog();
    NoiseClient client;
    client.SetRemoteKey(c.remote);
    if (c.private_key) client.SetPrivateKey();
    if (c.protocol) {
      // SetProtocol succeeds even with missing or malformed keys, because they are decoded only
      // when Write starts the handshake.
      ASSERT_TRUE(client.SetProtocol(kNoiseKKProtocol));
    }
    // A marker text shows that a failed Write leaves the caller's string alone.
    std::string message = "unchanged";
    EXPECT_FALSE(client.Write(message));
    EXPECT_EQ("unchanged", message);
    const auto lines = orvo_test::SyslogLines();
    // Must be fatal: the loop below indexes c.logged by the number of captured lines.
    ASSERT_EQ(c.logged.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(0u, lines[i].text.find("noise_client:")) << lines[i].text;
      EXPECT_NE(std::string::npos, lines[i].text.find(c.logged[i])) << lines[i].text;
      EXPECT_EQ(LOG_ERR, lines[i].priority);
    }
  }
}

// One SetProtocol allows one Write. The handshake is already under way the second time, so
// starting it again is refused.
TEST_F(NoiseClientTest, SecondWriteOnOneHandshakeFailsAtStart) {
  NoiseClient client;
  client.SetRemoteKey(Peer("responder", "ik").pub()).SetPrivateKey();
  ASSERT_TRUE(client.SetProtocol(kNoiseIKProtocol));
  std::string msg1, again;
  ASSERT_TRUE(client.Write(msg1));
  EXPECT_FALSE(client.Write(again));
  EXPECT_EQ(1, CountLog("Failed [noise_handshakestate_start(m_handshake)], noise_err="));
  EXPECT_EQ(1, CountLog("!m_impl->Write(message)"));
}

// ---- Read ----

// A client that has written message 1 to a dissononce responder, and the
// responder's genuine message 2.
struct Started {
  NoiseClient client;
  // Held by pointer because the party can be started only after the client has its keys.
  std::unique_ptr<Peer> responder;
  std::string msg2;
  // The order matters: the client's keys come first for the KK responder, then the responder's key
  // goes to the client, and both must be in place before Write. The checks are EXPECT because
  // gtest's ASSERT macros return from the function and can't be used in a constructor.
  explicit Started(const std::string& pattern) {
    client.SetPrivateKey();
    // A KK responder knows the client's key beforehand.
    responder.reset(
        new Peer("responder", pattern, "-", pattern == "kk" ? client.GetPublicKey() : "-"));
    client.SetRemoteKey(responder->pub());
    EXPECT_TRUE(client.SetProtocol(pattern == "ik" ? kNoiseIKProtocol : kNoiseKKProtocol));
    std::string msg1;
    EXPECT_TRUE(client.Write(msg1));
    EXPECT_EQ("ok", responder->Ask("read " + msg1).at(0));
    // Kept but not passed to the client, so each test decides what the client reads.
    msg2 = responder->Ask("write").at(1);
  }
};

// Changes one bit of the decoded bytes and encodes again, so the text stays valid base64url of the
// same length and only the cryptographic check can fail. The index must lie inside the decoded
// bytes.
std::string Flip(const std::string& b64, size_t byte) {
  std::string bytes = Bytes(b64);
  bytes[byte] ^= 0x01;
  return B64(bytes);
}

TEST_F(NoiseClientTest, MalformedMessage2FailsCleanly) {
  // Message 2 of a KK handshake, for the "wrong protocol" case.
  const std::string kk_msg2 = Started("kk").msg2;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas can't capture; the KK message is passed in for that
    // reason.
    std::string (*make)(const std::string& genuine, const std::string& kk_msg2);
    const char* logged;
  };
  // The first three texts fail in decoding, the last of them with 48 + 4100 = 4148 bytes. The rest
  // decode and fail in the handshake: a genuine message has 48 bytes, so 47, 32 and 49 are wrong,
  // byte 47 is the last of the tag and byte 0 the first of the ephemeral key.
  const std::vector<Case> cases = {
      {"empty", [](const std::string&, const std::string&) { return std::string(); },
       "0 == (mbuf.size = orvojwt::base64_to_bin(message, buffer, sizeof(buffer)))"},
      {"not base64url", [](const std::string&, const std::string&) { return std::string("!!!!"); },
       "0 == (mbuf.size = orvojwt::base64_to_bin(message, buffer, sizeof(buffer)))"},
      {"over 4096 bytes",
       [](const std::string& g, const std::string&) { return B64(Bytes(g) + std::string(4100, 'x')); },
       "0 == (mbuf.size = orvojwt::base64_to_bin(message, buffer, sizeof(buffer)))"},
      {"short by one byte",
       [](const std::string& g, const std::string&) { return B64(Bytes(g).substr(0, 47)); },
       "Failed [noise_handshakestate_read_message(m_handshake, &mbuf, NULL)], noise_err="},
      {"ephemeral key only",
       [](const std::string& g, const std::string&) { return B64(Bytes(g).substr(0, 32)); },
       "Failed [noise_handshakestate_read_message(m_handshake, &mbuf, NULL)], noise_err="},
      {"one byte too long",
       [](const std::string& g, const std::string&) { return B64(Bytes(g) + "x"); },
       "Failed [noise_handshakestate_read_message(m_handshake, &mbuf, NULL)], noise_err="},
      {"altered tag", [](const std::string& g, const std::string&) { return Flip(g, 47); },
       "Failed [noise_handshakestate_read_message(m_handshake, &mbuf, NULL)], noise_err="},
      {"altered ephemeral key", [](const std::string& g, const std::string&) { return Flip(g, 0); },
       "Failed [noise_handshakestate_read_message(m_handshake, &mbuf, NULL)], noise_err="},
      {"message 2 of a KK handshake",
       [](const std::string&, const std::string& kk) { return kk; },
       "Failed [noise_handshakestate_read_message(m_handshake, &mbuf, NULL)], noise_err="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair of parties for each case, because one failed read spoils the handshake for the
    // next.
    Started s("ik");
    orvo_test::ClearSyslog();
    EXPECT_FALSE(s.client.Read(c.make(s.msg2, kk_msg2)));
    EXPECT_EQ(1, CountLog(c.logged));
    EXPECT_EQ(1, CountLog("!m_impl->Read(message)"));
    EXPECT_EQ("", s.client.GetHandShakeState());
    auto cipher = std::make_shared<NoiseCipher>();
    EXPECT_FALSE(s.client.GetCipher(cipher));
    EXPECT_FALSE(cipher->is_open());
  }

  // A failed read inside the handshake leaves it failed: the genuine message
  // no longer helps, a new SetProtocol does.
  Started s("ik");
  ASSERT_FALSE(s.client.Read(Flip(s.msg2, 47)));
  EXPECT_FALSE(s.client.Read(s.msg2));
  // The responder has finished its side, so it must start over too before the client's new
  // handshake can match.
  s.responder->Ask("reset");
  auto cipher = std::make_shared<NoiseCipher>();
  EXPECT_EQ("", nc_test::Handshake(s.client, *s.responder, "ik", cipher));
}

TEST_F(NoiseClientTest, CallsOutOfOrderFail) {
  Peer responder("responder", "ik");
  NoiseClient client;
  auto cipher = std::make_shared<NoiseCipher>();

  // Nothing chosen yet.
  EXPECT_FALSE(client.Read("AAAA"));
  EXPECT_EQ(1, CountLog(" !m_handshake"));
  EXPECT_FALSE(client.GetCipher(cipher));
  // The log was not cleared in between, so this counts the line from Read and the one from
  // GetCipher.
  EXPECT_EQ(2, CountLog(" !m_handshake"));

  // Read before Write.
  client.SetRemoteKey(responder.pub()).SetPrivateKey();
  ASSERT_TRUE(client.SetProtocol(kNoiseIKProtocol));
  orvo_test::ClearSyslog();
  // 64 times "A" decodes to 48 zero bytes, the size of a real message 2, so what is wrong is the
  // moment and not the length.
  EXPECT_FALSE(client.Read(std::string(64, 'A')));
  EXPECT_EQ(1, CountLog("NOISE_ACTION_READ_MESSAGE != noise_handshakestate_get_action(m_handshake)"));

  // The cipher before Read: the split is refused, the cipher stays closed.
  std::string msg1;
  // The refused Read did no harm: the same handshake can still write message 1.
  ASSERT_TRUE(client.Write(msg1));
  orvo_test::ClearSyslog();
  EXPECT_FALSE(client.GetCipher(cipher));
  // The cipher logs the failed split under its own prefix, and the client adds a second line for
  // the call that failed.
  EXPECT_EQ(1, CountLog("noise_cipher:"));
  EXPECT_EQ(1, CountLog("Failed [noise_handshakestate_split(h, &m_send, &m_recv)], noise_err="));
  EXPECT_EQ(1, CountLog("!cipherOpener.do_open(m_handshake, cipher)"));
  EXPECT_FALSE(cipher->is_open());

  // The handshake still completes; a second cipher from it is refused and
  // leaves the cipher that the first opened working.
  ASSERT_EQ("ok", responder.Ask("read " + msg1).at(0));
  ASSERT_TRUE(client.Read(responder.Ask("write").at(1)));
  ASSERT_TRUE(client.GetCipher(cipher));
  orvo_test::ClearSyslog();
  // Keys can be split off a handshake only once. The same cipher object is passed again to show
  // that the refusal doesn't close it.
  EXPECT_FALSE(client.GetCipher(cipher));
  EXPECT_EQ(1, CountLog("!cipherOpener.do_open(m_handshake, cipher)"));
  std::string out;
  EXPECT_TRUE(cipher->decrypt(responder.Encrypt("still open"), out));
  EXPECT_EQ(B64("still open"), out);
}

TEST_F(NoiseClientTest, HashSurvivesANewProtocolChoice) {
  Peer responder("responder", "ik");
  NoiseClient client;
  client.SetRemoteKey(responder.pub()).SetPrivateKey();
  auto cipher = std::make_shared<NoiseCipher>();
  ASSERT_EQ("", nc_test::Handshake(client, responder, "ik", cipher));
  const std::string hash = client.GetHandShakeState();
  ASSERT_TRUE(client.SetProtocol(kNoiseKKProtocol));
  // The hash outlives the handshake it came from, so a filled hash doesn't prove that the
  // currently chosen handshake has finished.
  EXPECT_EQ(hash, client.GetHandShakeState());
}

}  // namespace
