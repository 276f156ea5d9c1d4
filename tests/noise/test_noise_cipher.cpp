// Transport cipher of the channel, opened by the library's initiator against
// an independent dissononce responder: transport both ways, the length
// limits, the receive-nonce window with its replay ring, reopening and the
// idle test.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deadline.h"
#include "noise.h"
#include "syslog_capture.h"
#include "test_noise_client_peer.h"

using OrvoPAMLogin::NoiseCipher;
using OrvoPAMLogin::NoiseClient;
using nc_test::B64;
using nc_test::CountLog;
using nc_test::Peer;

namespace {

const char kWindowLog[] = "exceed replay tolerant max.";
const char kReplayLog[] = "the request replayed.";
const char kDecryptLog[] = "Failed [noise_cipherstate_decrypt_with_ad(m_recv, NULL, 0, &mbuf)], noise_err=";
const char kDecodeLog[] = "0 == (mbuf.size = orvojwt::base64_to_bin(in, buffer, sizeof(buffer)))";

// One channel: the library's client and cipher, a dissononce responder.
// Reset() runs a fresh handshake with the same responder process.
class Channel {
 public:
  // The client keeps one key pair across handshakes, so that a KK responder
  // can know its public key beforehand.
  explicit Channel(const std::string& pattern = "ik")
      : pattern_(pattern),
        client_key_(nc_test::RandomKey()),
        peer_("responder", pattern, "-", pattern == "kk" ? PublicOf(client_key_) : "-") {
    Reset();
  }
  void Reset() {
    if (cipher_) {
      EXPECT_EQ("ok", peer_.Ask("reset").at(0));
    }
    client_.reset(new NoiseClient);
    client_->SetRemoteKey(peer_.pub()).SetPrivateKey(client_key_);
    cipher_ = std::make_shared<NoiseCipher>();
    ASSERT_EQ("", nc_test::Handshake(*client_, peer_, pattern_, cipher_));
  }
  NoiseCipher& cipher() { return *cipher_; }
  std::shared_ptr<NoiseCipher> shared() { return cipher_; }
  Peer& peer() { return peer_; }

 private:
  static std::string PublicOf(const std::string& priv) {
    NoiseClient c;
    c.SetPrivateKey(priv);
    return c.GetPublicKey();
  }
  std::string pattern_;
  std::string client_key_;
  Peer peer_;
  std::unique_ptr<NoiseClient> client_;
  std::shared_ptr<NoiseCipher> cipher_;
};

class NoiseCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { orvo_test::ClearSyslog(); }
};

using nc_test::Bytes;

std::string Flip(const std::string& b64, size_t byte) {
  std::string bytes = Bytes(b64);
  bytes[byte % bytes.size()] ^= 0x20;
  return B64(bytes);
}

// ---- An unopened cipher ----

TEST_F(NoiseCipherTest, UnopenedCipherRefusesEverything) {
  NoiseCipher cipher;
  EXPECT_FALSE(cipher.is_open());
  EXPECT_FALSE(cipher.is_timeout(time(NULL)));

  std::string out = "prev";
  EXPECT_FALSE(cipher.encrypt("text", out));
  EXPECT_EQ(1, CountLog("noise_cipher:"));
  EXPECT_EQ(1, CountLog("Failed [noise_cipherstate_encrypt(m_send, &mbuf)], noise_err="));

  orvo_test::ClearSyslog();
  EXPECT_FALSE(cipher.decrypt(std::string(43, 'A'), out));
  EXPECT_EQ(1, CountLog(kDecryptLog));

  orvo_test::ClearSyslog();
  EXPECT_FALSE(cipher.decrypt(std::string(43, 'A'), out, 0, false));
  EXPECT_EQ(1, CountLog(kDecryptLog));
  EXPECT_FALSE(cipher.decrypt(std::string(43, 'A'), out, 5, false));
  EXPECT_EQ(1, CountLog("Failed [noise_cipherstate_set_nonce(m_recv, nonce)], noise_err="));
  EXPECT_EQ("prev", out);

  orvo_test::ClearSyslog();
  EXPECT_FALSE(cipher.decrypt("", out));
  EXPECT_EQ(0u, orvo_test::SyslogLines().size());
}

// ---- Transport both ways ----

class NoiseCipherInterop : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { orvo_test::ClearSyslog(); }
};

TEST_P(NoiseCipherInterop, BothDirections) {
  Channel ch(GetParam());
  const std::vector<std::string> texts = {"hello", "", std::string("a\0b", 3), "x",
                                          std::string(1000, 'q'), "hello"};
  std::vector<std::string> sent;
  for (const std::string& text : texts) {
    std::string ct, plain;
    ASSERT_TRUE(ch.cipher().encrypt(text, ct));
    EXPECT_EQ(text.size() + 16, Bytes(ct).size());
    EXPECT_EQ(std::string::npos, ct.find('='));
    ASSERT_TRUE(ch.peer().Decrypt(ct, plain));
    EXPECT_EQ(text, plain);
    sent.push_back(ct);

    std::string out;
    ASSERT_TRUE(ch.cipher().decrypt(ch.peer().Encrypt(text), out));
    EXPECT_EQ(B64(text), out);
  }
  // The send counter moves: the same text never gives the same message.
  EXPECT_NE(sent.front(), sent.back());
  EXPECT_EQ(0u, orvo_test::SyslogLines().size());
}

INSTANTIATE_TEST_SUITE_P(Protocols, NoiseCipherInterop, ::testing::Values("ik", "kk"));

// ---- Lengths around the 4096-byte message limit ----

TEST_F(NoiseCipherTest, EncryptLengthLimits) {
  Channel ch;
  struct Case {
    size_t len;
    const char* logged;  // null: encrypts
  } cases[] = {
      {4079, nullptr},
      {4080, nullptr},  // text + 16-byte tag fill 4096 bytes
      {4081, "Failed [noise_cipherstate_encrypt(m_send, &mbuf)], noise_err="},
      {4095, "Failed [noise_cipherstate_encrypt(m_send, &mbuf)], noise_err="},
      {4096, "message exceed 4095"},
      {10000, "message exceed 4095"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    orvo_test::ClearSyslog();
    const std::string text(c.len, 'z');
    std::string out = "prev";
    if (c.logged == nullptr) {
      ASSERT_TRUE(ch.cipher().encrypt(text, out));
      std::string plain;
      ASSERT_TRUE(ch.peer().Decrypt(out, plain));
      EXPECT_EQ(text, plain);
      EXPECT_EQ(0u, orvo_test::SyslogLines().size());
    } else {
      EXPECT_FALSE(ch.cipher().encrypt(text, out));
      EXPECT_EQ("prev", out);
      EXPECT_EQ(1u, orvo_test::SyslogLines().size());
      EXPECT_EQ(1, CountLog(c.logged));
    }
  }
  // The failures did not move the send counter: the peer is still in step.
  std::string ct, plain;
  ASSERT_TRUE(ch.cipher().encrypt("after", ct));
  ASSERT_TRUE(ch.peer().Decrypt(ct, plain));
  EXPECT_EQ("after", plain);
}

TEST_F(NoiseCipherTest, DecryptLengthLimits) {
  Channel ch;
  std::string out;
  // 4080 bytes of plaintext make a 4096-byte message: the largest accepted.
  ASSERT_TRUE(ch.cipher().decrypt(ch.peer().Encrypt(std::string(4080, 'p')), out));
  EXPECT_EQ(B64(std::string(4080, 'p')), out);

  // One byte more does not fit the buffer.
  out = "prev";
  EXPECT_FALSE(ch.cipher().decrypt(ch.peer().Encrypt(std::string(4081, 'p')), out, 1, false));
  EXPECT_EQ(1, CountLog(kDecodeLog));
  EXPECT_EQ("prev", out);

  // Shorter than a tag, and texts that are not base64url.
  const std::vector<std::pair<std::string, const char*>> bad = {
      {B64(std::string(15, 'a')), kDecryptLog},
      {"!!!!", kDecodeLog},
      {"A", kDecodeLog},
  };
  for (const auto& b : bad) {
    orvo_test::ClearSyslog();
    EXPECT_FALSE(ch.cipher().decrypt(b.first, out)) << b.first;
    EXPECT_EQ(1, CountLog(b.second)) << b.first;
  }
  // Nothing moved: the message at nonce 1 is still next in order.
  ASSERT_TRUE(ch.cipher().decrypt(ch.peer().EncryptAt(1, "one"), out));
  EXPECT_EQ(B64("one"), out);
}

TEST_F(NoiseCipherTest, AlteredMessageLeavesTheNonce) {
  Channel ch;
  const std::string genuine = ch.peer().Encrypt("genuine");
  std::string out = "prev";
  for (size_t byte : {0, 6, 7, 22}) {
    orvo_test::ClearSyslog();
    EXPECT_FALSE(ch.cipher().decrypt(Flip(genuine, byte), out)) << byte;
    EXPECT_EQ(1, CountLog(kDecryptLog));
  }
  EXPECT_EQ("prev", out);
  ASSERT_TRUE(ch.cipher().decrypt(genuine, out));
  EXPECT_EQ(B64("genuine"), out);
}

// ---- The receive-nonce window and the replay ring ----

// What arrives in the step under test.
enum Kind {
  kGenuine,      // encrypted by the peer under the nonce given with it
  kForged,       // the genuine message with one byte altered
  kMislabelled,  // encrypted under nonce + 1, given with nonce
  kReplay,       // the very message already delivered with this nonce
};

struct WindowCase {
  const char* name;
  std::vector<unsigned long> before;  // delivered first, in this order, all accepted
  unsigned long nonce;
  Kind kind;
  bool allow_replay;
  bool result;
  const char* logged;  // null: nothing logged
  unsigned long next;  // next expected nonce afterwards
};

std::string Text(unsigned long nonce) { return "message " + std::to_string(nonce); }

class NoiseCipherWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { channel_ = new Channel; }
  static void TearDownTestSuite() {
    delete channel_;
    channel_ = nullptr;
  }
  void SetUp() override {
    channel_->Reset();
    orvo_test::ClearSyslog();
  }
  static Channel* channel_;
};
Channel* NoiseCipherWindow::channel_ = nullptr;

TEST_F(NoiseCipherWindow, Table) {
  const std::vector<WindowCase> cases = {
      // In order and ahead of order.
      {"first in order", {}, 0, kGenuine, false, true, nullptr, 1},
      {"one ahead", {0}, 2, kGenuine, false, true, nullptr, 3},
      {"window edge ahead", {}, 1000, kGenuine, false, true, nullptr, 1001},
      {"beyond the window ahead", {}, 1001, kGenuine, false, false, kWindowLog, 0},
      {"forged ahead", {0, 1, 2}, 7, kForged, false, false, kDecryptLog, 3},
      {"mislabelled ahead", {}, 3, kMislabelled, false, false, kDecryptLog, 0},
      {"forged at the expected nonce", {0}, 1, kForged, false, false, kDecryptLog, 1},
      // Older messages, delivered late.
      {"late, never seen", {0, 1, 2, 7}, 5, kGenuine, false, true, nullptr, 8},
      {"late nonce 0", {4}, 0, kGenuine, false, true, nullptr, 5},
      {"late at the old window edge", {0, 1000, 1500}, 501, kGenuine, false, true, nullptr, 1501},
      {"late beyond the old window edge", {0, 1000, 1500}, 500, kGenuine, false, false, kWindowLog,
       1501},
      {"late, its slot held by a nonce 1000 older", {5, 1004, 1006}, 1005, kGenuine, false, true,
       nullptr, 1007},
      {"forged late", {0, 1, 2, 7}, 5, kForged, false, false, kDecryptLog, 8},
      {"forged late with replay allowed", {0, 1, 2, 7}, 5, kForged, true, false, kDecryptLog, 8},
      {"mislabelled late", {0, 1, 2, 7}, 4, kMislabelled, false, false, kDecryptLog, 8},
      {"reordered delivery", {2, 0, 1, 4, 3}, 5, kGenuine, false, true, nullptr, 6},
      // Replays.
      {"replay", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, kReplay, false, false, kReplayLog, 10},
      {"replay allowed", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, kReplay, true, true, nullptr, 10},
      {"replay of nonce 0", {0, 1}, 0, kReplay, false, false, kReplayLog, 2},
      {"replay of nonce 0 allowed", {0, 1}, 0, kReplay, true, true, nullptr, 2},
      {"replay of a late message", {0, 1, 2, 7, 5}, 5, kReplay, false, false, kReplayLog, 8},
      {"replay of the latest", {0, 1, 2}, 2, kReplay, false, false, kReplayLog, 3},
      {"replay of a skipped-to message", {0, 7}, 7, kReplay, false, false, kReplayLog, 8},
      {"replay of 0 after the ring wrapped", {0, 1000}, 0, kReplay, false, false, kWindowLog, 1001},
  };
  auto run = [](const WindowCase& c) {
    channel_->Reset();
    orvo_test::ClearSyslog();
    NoiseCipher& cipher = channel_->cipher();
    Peer& peer = channel_->peer();

    std::map<unsigned long, std::string> delivered;
    for (unsigned long n : c.before) {
      const std::string ct = peer.EncryptAt(n, Text(n));
      std::string out;
      ASSERT_TRUE(cipher.decrypt(ct, out, n, false)) << "setup nonce " << n;
      ASSERT_EQ(B64(Text(n)), out);
      delivered[n] = ct;
    }
    ASSERT_EQ(0u, orvo_test::SyslogLines().size());

    std::string message;
    switch (c.kind) {
      case kGenuine: message = peer.EncryptAt(c.nonce, Text(c.nonce)); break;
      case kForged: message = Flip(peer.EncryptAt(c.nonce, Text(c.nonce)), 3); break;
      case kMislabelled: message = peer.EncryptAt(c.nonce + 1, Text(c.nonce)); break;
      case kReplay: message = delivered.at(c.nonce); break;
    }
    std::string out = "prev";
    EXPECT_EQ(c.result, cipher.decrypt(message, out, c.nonce, c.allow_replay));
    EXPECT_EQ(c.result ? B64(Text(c.nonce)) : "prev", out);
    if (c.logged) {
      EXPECT_EQ(1u, orvo_test::SyslogLines().size());
      EXPECT_EQ(1, CountLog(c.logged));
      EXPECT_EQ(1, CountLog("noise_cipher:"));
    } else {
      EXPECT_EQ(0u, orvo_test::SyslogLines().size());
    }

    // The next expected nonce: the window ends 1000 past it, and the
    // receive state decrypts in order from it.
    orvo_test::ClearSyslog();
    EXPECT_FALSE(cipher.decrypt(peer.EncryptAt(c.next + 1001, "far"), out, c.next + 1001, false));
    EXPECT_EQ(1, CountLog(kWindowLog));
    ASSERT_TRUE(cipher.decrypt(peer.EncryptAt(c.next, Text(c.next)), out)) << "next " << c.next;
    EXPECT_EQ(B64(Text(c.next)), out);

    // A refused message changed nothing: the genuine one under the same
    // nonce is still taken, unless its nonce was taken before.
    if (!c.result && c.kind != kReplay && c.logged != kWindowLog && c.nonce != c.next &&
        !delivered.count(c.nonce)) {
      ASSERT_TRUE(cipher.decrypt(peer.EncryptAt(c.nonce, Text(c.nonce)), out, c.nonce, false));
      EXPECT_EQ(B64(Text(c.nonce)), out);
    }
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

TEST_F(NoiseCipherWindow, ReopeningStartsTheReceiveBookkeepingAfresh) {
  // Advance the first session well past the start, then open the same cipher
  // from a new handshake.
  std::shared_ptr<NoiseCipher> cipher = channel_->shared();
  Peer& peer = channel_->peer();
  std::string out;
  for (unsigned long n : {0ul, 1ul, 2ul, 900ul, 1800ul}) {
    ASSERT_TRUE(cipher->decrypt(peer.EncryptAt(n, Text(n)), out, n, false)) << n;
  }

  ASSERT_EQ("ok", peer.Ask("reset").at(0));
  NoiseClient client;
  client.SetRemoteKey(peer.pub()).SetPrivateKey();
  ASSERT_EQ("", nc_test::Handshake(client, peer, "ik", cipher));

  // Nonces 0..2 of the new session are new, whatever the old one took.
  orvo_test::ClearSyslog();
  for (unsigned long n : {1ul, 0ul, 2ul}) {
    ASSERT_TRUE(cipher->decrypt(peer.EncryptAt(n, Text(n)), out, n, false)) << n;
    EXPECT_EQ(B64(Text(n)), out);
  }
  EXPECT_EQ(0u, orvo_test::SyslogLines().size());
  // And the window is measured from the new session's nonces.
  EXPECT_FALSE(cipher->decrypt(peer.EncryptAt(1004, "far"), out, 1004, false));
  EXPECT_EQ(1, CountLog(kWindowLog));
}

// ---- Idle test ----

TEST_F(NoiseCipherTest, IdleTestAroundFifteenMinutes) {
  // The cipher takes its time at construction; make sure the clock did not
  // tick meanwhile, trying again up to a deadline when it did.
  std::unique_ptr<NoiseCipher> cipher;
  time_t t = 0;
  bool steady = false;
  for (const orvo_test::Deadline deadline(orvo_test::kChildBudget); !steady && !deadline.Passed();) {
    t = time(NULL);
    cipher.reset(new NoiseCipher);
    steady = time(NULL) == t;
  }
  ASSERT_TRUE(steady) << "the clock ticked during every try";
  const struct {
    long now;
    bool timeout;
  } cases[] = {
      {t, false},       {t + 900, false},  {t - 900, false}, {t + 901, true},
      {t - 901, true},  {LONG_MAX, true},  {LONG_MIN, true}, {0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.timeout, cipher->is_timeout(c.now)) << c.now - t;
}

}  // namespace
