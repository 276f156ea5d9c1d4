// The responder and a first message whose keys are not in canonical form.
// X25519 ignores bit 255 and reduces values of 2^255-19 or more, so such a
// key stands for a canonical one: a handshake with it would complete, and the
// IK responder would report the client key under a second text. The
// independent initiator (dissononce) sends its keys in the form each case
// chooses; each case first runs with the canonical form of the same key as
// a control, so the refusal is down to the form alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "noise.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_handshake_support.h"

using namespace hs_test;

namespace {

// 2^255-19 + k, little-endian (k below 19).
std::string PrimePlus(int k) {
  std::string v(32, '\xff');
  v[0] = static_cast<char>(0xed + k);
  v[31] = '\x7f';
  return v;
}

std::string WithBit255(std::string v) {
  v[31] = static_cast<char>(v[31] | 0x80);
  return v;
}

// The canonical text of the key that v stands for.
std::string Canonical(std::string v) {
  v[31] = static_cast<char>(v[31] & 0x7f);
  if (v.compare(1, 30, std::string(30, '\xff')) != 0 || v[31] != '\x7f' ||
      static_cast<unsigned char>(v[0]) < 0xed)
    return v;
  std::string k(32, '\0');
  k[0] = static_cast<char>(static_cast<unsigned char>(v[0]) - 0xed);
  return k;
}

struct KeyFormCase {
  const char* name;
  const char* pattern;
  enum { kStatic, kEphemeral } key;
  // The static key as sent, from the client's real public key (kStatic).
  std::string (*sent)(const std::string& real);
  // The sent key has no private key behind it: the client computes the ss
  // DH from the responder's private key, as the responder will.
  bool ss_from_responder;
};

const KeyFormCase kKeyForms[] = {
    {"ik_static_bit_255", "ik", KeyFormCase::kStatic,
     [](const std::string& real) { return WithBit255(real); }, false},
    {"ik_static_prime_plus_2", "ik", KeyFormCase::kStatic,
     [](const std::string&) { return PrimePlus(2); }, true},
    {"ik_static_two_to_255_minus_1", "ik", KeyFormCase::kStatic,
     [](const std::string&) { return PrimePlus(18); }, true},
    {"ik_static_all_ones", "ik", KeyFormCase::kStatic,
     [](const std::string&) { return std::string(32, '\xff'); }, true},
    {"kk_static_bit_255", "kk", KeyFormCase::kStatic,
     [](const std::string& real) { return WithBit255(real); }, false},
    {"ik_ephemeral_bit_255", "ik", KeyFormCase::kEphemeral, nullptr, false},
    {"kk_ephemeral_bit_255", "kk", KeyFormCase::kEphemeral, nullptr, false},
};

std::vector<std::string> LogTexts() {
  std::vector<std::string> texts;
  for (const auto& line : orvo_test::SyslogLines()) texts.push_back(line.text);
  return texts;
}

class ResponderKeyFormBase : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshHostPair(server_pub_, server_priv_);
  }

  // Message 1 of an initiator with the real key pair of client_priv that
  // sends `sent` as its static key ("" for its real one); bit255 sets bit
  // 255 of its ephemeral key.
  std::string Message1(const std::string& pattern, const std::string& client_priv,
                       const std::string& sent, bool ss_from_responder, bool bit255,
                       std::string& sent_text) {
    std::vector<std::string> options;
    if (!sent.empty()) options = {"--send-static", B64(sent)};
    if (ss_from_responder) {
      options.push_back("--ss-private");
      options.push_back(B64(server_priv_));
    }
    if (bit255) options.push_back("--ephemeral-bit255");
    Peer peer("initiator", pattern, {B64(server_pub_), B64(client_priv)}, options);
    sent_text = sent.empty() ? peer.pub() : B64(sent);
    auto msg1 = peer.Ask("write " + B64("hello"));
    EXPECT_EQ(3u, msg1.size());
    if (msg1.size() != 3) return "";
    const std::string raw = Unb64(msg1[1]);
    EXPECT_EQ(bit255, (static_cast<unsigned char>(raw.at(31)) & 0x80) != 0);
    return msg1[1];
  }

  std::string server_pub_, server_priv_;
};

class ResponderKeyForm : public ResponderKeyFormBase,
                         public ::testing::WithParamInterface<KeyFormCase> {};

TEST_P(ResponderKeyForm, RefusedAsALowOrderKeyIs) {
  const KeyFormCase& c = GetParam();
  const std::string client_priv = RandomBytes(32);
  const std::string real = PublicOf(client_priv);
  const bool ephemeral = c.key == KeyFormCase::kEphemeral;
  const std::string sent = ephemeral ? std::string() : c.sent(real);
  const std::string canonical = ephemeral ? std::string() : Canonical(sent);
  if (!ephemeral) {
    ASSERT_NE(B64(sent), B64(canonical));
  }
  const bool kk = std::string(c.pattern) == "kk";

  // Control: the same key in canonical form completes the handshake, and
  // the IK responder reports that form.
  std::string text;
  const std::string good = Message1(c.pattern, client_priv, canonical, c.ss_from_responder,
                                    false, text);
  orvo_test::ClearSyslog();
  Answer control = Respond(c.pattern, good, kk ? text : "CKEY");
  ASSERT_TRUE(control.ok) << "the control handshake must complete";
  EXPECT_EQ(text, control.ckey);
  EXPECT_TRUE(control.cipher->is_open());

  // The refusal that a low-order key meets: message 1 with the all-zero
  // ephemeral point in place of its own.
  std::string raw = Unb64(good);
  raw.replace(0, 32, std::string(32, '\0'));
  orvo_test::ClearSyslog();
  EXPECT_FALSE(Respond(c.pattern, B64(raw), kk ? text : "CKEY").ok);
  const std::vector<std::string> low_order_log = LogTexts();
  ASSERT_EQ(1u, low_order_log.size());
  EXPECT_NE(std::string::npos,
            low_order_log[0].find(
                "Failed [noise_handshakestate_read_message(handshake, &mbuf, &pbuf)], "
                "noise_err=Invalid public key"))
      << low_order_log[0];

  // The non-canonical form: the same failure, the same log, no output.
  const std::string bad = Message1(c.pattern, client_priv, sent, c.ss_from_responder, ephemeral,
                                   text);
  orvo_test::ClearSyslog();
  const std::string given_ckey = kk ? text : "CKEY";
  Answer a = Respond(c.pattern, bad, given_ckey);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(low_order_log, LogTexts());
  EXPECT_EQ("OUT", a.out);
  EXPECT_EQ("a previous, longer payload text", a.payload);
  EXPECT_EQ(given_ckey, a.ckey) << "a client key was reported";
  EXPECT_EQ("HSH", a.hsh);
  EXPECT_FALSE(a.cipher->is_open());
}

INSTANTIATE_TEST_SUITE_P(Cases, ResponderKeyForm, ::testing::ValuesIn(kKeyForms),
                         [](const auto& info) { return std::string(info.param.name); });

using ResponderKeyFormPlain = ResponderKeyFormBase;

TEST_F(ResponderKeyFormPlain, BitSetStaticKeyAndTheStoredKeysOtherForm) {
  // With bit 255 set on its static key, a client needs no help: every DH
  // matches the real key's. The responder's refusal is all that keeps the
  // second text of its key out.
  const std::string client_priv = RandomBytes(32);
  const std::string sent = WithBit255(PublicOf(client_priv));
  Peer peer("initiator", "ik", {B64(server_pub_), B64(client_priv)},
            {"--send-static", B64(sent)});
  auto msg1 = peer.Ask("write -");
  ASSERT_EQ(3u, msg1.size());
  orvo_test::ClearSyslog();
  Answer a = Respond("ik", msg1[1], "CKEY");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ("CKEY", a.ckey);
  EXPECT_EQ(1, CountLog("Failed [noise_handshakestate_read_message(handshake, &mbuf, &pbuf)]"));

  // The self-test refuses the stored key's other form before any handshake.
  const std::string stored_bit255 = B64(WithBit255(server_pub_));
  orvo_test::ClearSyslog();
  EXPECT_FALSE(OrvoPAMLogin::Noise::TestResponseKey(stored_bit255));
  EXPECT_EQ(1, CountLog("Failed [!nc.Write(msgA)]"));
  EXPECT_EQ(0, CountLog("Failed [!HandShake_ik(msgA, msgB, payload, out_ipkey, hsh, cipher)]"));
  EXPECT_TRUE(OrvoPAMLogin::Noise::TestResponseKey(B64(server_pub_)));
}

// The library's initiator meets the same rule: a responder ephemeral key with
// bit 255 set in message 2, and a responder key given to it in that form.
class ClientPairingKeyForm : public ResponderKeyFormBase,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Protocol() const {
    return std::string(GetParam()) == "ik" ? OrvoPAMLogin::kNoiseIKProtocol
                                           : OrvoPAMLogin::kNoiseKKProtocol;
  }
  // Message 1 of a client set up for a responder with peer_priv, read by
  // that responder; the responder's answer, or "" when it had none.
  std::string Message2(OrvoPAMLogin::NoiseClient& nc, const std::string& peer_priv,
                       bool bit255) {
    std::vector<std::string> args = {B64(peer_priv)};
    if (std::string(GetParam()) == "kk") args.push_back(nc.GetPublicKey());
    std::vector<std::string> options;
    if (bit255) options.push_back("--ephemeral-bit255");
    Peer peer("responder", GetParam(), args, options);
    std::string msg1;
    EXPECT_TRUE(nc.SetProtocol(Protocol()));
    EXPECT_TRUE(nc.Write(msg1));
    if (peer.Ask("read " + msg1).at(0) != "ok") return "";
    auto write2 = peer.Ask("write");
    if (write2.size() != 3) return "";
    EXPECT_EQ(bit255, (static_cast<unsigned char>(Unb64(write2[1]).at(31)) & 0x80) != 0);
    return write2[1];
  }
};

TEST_P(ClientPairingKeyForm, EphemeralWithBit255IsRefused) {
  const std::string peer_priv = RandomBytes(32);
  // Control: the same responder without the bit.
  {
    OrvoPAMLogin::NoiseClient nc;
    nc.SetRemoteKey(B64(PublicOf(peer_priv))).SetPrivateKey();
    EXPECT_TRUE(nc.Read(Message2(nc, peer_priv, false)));
  }
  OrvoPAMLogin::NoiseClient nc;
  nc.SetRemoteKey(B64(PublicOf(peer_priv))).SetPrivateKey();
  const std::string msg2 = Message2(nc, peer_priv, true);
  ASSERT_FALSE(msg2.empty());
  orvo_test::ClearSyslog();
  EXPECT_FALSE(nc.Read(msg2));
  EXPECT_EQ(1, CountLog("Failed [noise_handshakestate_read_message(m_handshake, &mbuf, NULL)], "
                        "noise_err=Invalid public key"));
  auto cipher = std::make_shared<OrvoPAMLogin::NoiseCipher>();
  EXPECT_FALSE(nc.GetCipher(cipher));
  EXPECT_FALSE(cipher->is_open());
}

TEST_P(ClientPairingKeyForm, ResponderKeyWithBit255IsRefusedAtWrite) {
  OrvoPAMLogin::NoiseClient nc;
  ASSERT_TRUE(nc.SetRemoteKey(B64(WithBit255(server_pub_))).SetPrivateKey().SetProtocol(Protocol()));
  orvo_test::ClearSyslog();
  std::string msg1 = "unchanged";
  EXPECT_FALSE(nc.Write(msg1));
  EXPECT_EQ("unchanged", msg1);
  EXPECT_EQ(1, CountLog("Failed [noise_handshakestate_write_message(m_handshake, &mbuf, NULL)], "
                        "noise_err=Invalid public key"));
}

INSTANTIATE_TEST_SUITE_P(Patterns, ClientPairingKeyForm, ::testing::Values("ik", "kk"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
