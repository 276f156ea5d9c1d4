// The responder key self-test and GetOrCreateKeys, which replaces a stored
// pair that fails it.
#include <syslog.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "noise.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_handshake_support.h"

using namespace hs_test;

namespace {

// The key directory is reset before each test, so no test depends on a pair that another one
// stored.
class SelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKeyDir();
    orvo_test::ClearSyslog();
  }
};

// Reads exactly 32 bytes, so the pointer must refer to a whole key; null bytes inside it are kept.
std::string Bytes(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p), 32); }

// Another key: 32 random bytes in canonical form (bit 255 clear; a value of
// 2^255-19 or more is too rare to matter). A text in another form is refused
// by the client before the handshake (see the key-form cases).
std::string OtherKeyText() {
  std::string key = RandomBytes(32);
  key[31] = static_cast<char>(key[31] & 0x7f);
  return B64(key);
}

TEST_F(SelfTest, GoodStoredPairPassesSilentlyAndStays) {
  const std::string priv = RandomBytes(32);
  const std::string content = PairText(PublicOf(priv), priv);
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, content, 0600));
  // Taken between the write and the call, so an equal modification time later proves that the file
  // was not even rewritten with the same content.
  const KeyFileState before = StatKeyFile();

  unsigned char pub[32], pri[32];
  ASSERT_TRUE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32));
  EXPECT_EQ(PublicOf(priv), Bytes(pub));
  EXPECT_EQ(priv, Bytes(pri));
  const KeyFileState after = StatKeyFile();
  EXPECT_EQ(content, after.content);
  EXPECT_EQ(before.mtime_ns, after.mtime_ns);
  EXPECT_TRUE(orvo_test::SyslogLines().empty());
}

TEST_F(SelfTest, PairWhoseHalvesDoNotMatchIsReplaced) {
  const std::string priv_a = RandomBytes(32), priv_b = RandomBytes(32);
  // Each half is a valid key by itself, but they belong to different pairs, so only a trial
  // handshake can find the mismatch.
  ASSERT_TRUE(orvo_test::WriteFile(kKeyFile, PairText(PublicOf(priv_a), priv_b), 0600));

  unsigned char pub[32], pri[32];
  ASSERT_TRUE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32));
  EXPECT_NE(PublicOf(priv_a), Bytes(pub));
  EXPECT_NE(priv_b, Bytes(pri));
  // The returned halves must match each other, and the file must hold this same pair.
  EXPECT_EQ(PublicOf(Bytes(pri)), Bytes(pub));
  EXPECT_EQ(PairText(Bytes(pub), Bytes(pri)), StatKeyFile().content);
  EXPECT_EQ(0600u, StatKeyFile().mode);

  // The client encrypts message 1 to public key A while the responder holds private key B, so the
  // responder can't read it. One line each means that only the stored pair failed and its first
  // replacement passed.
  EXPECT_EQ(1, CountLog("Failed [noise_handshakestate_read_message(handshake, &mbuf, &pbuf)]"));
  EXPECT_EQ(1, CountLog("Failed [!HandShake_ik(msgA, msgB, payload, out_ipkey, hsh, cipher)]"));
  EXPECT_EQ(0, CountLog("Already try 2 time"));
  // The new pair is what the responder now answers under.
  EXPECT_TRUE(OrvoPAMLogin::Noise::TestResponseKey(B64(Bytes(pub))));
}

TEST_F(SelfTest, TestResponseKeyPassesOnlyForTheStoredPublicKey) {
  unsigned char pub[32], pri[32];
  ASSERT_TRUE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32));
  const std::string stored = B64(Bytes(pub));
  orvo_test::ClearSyslog();
  EXPECT_TRUE(OrvoPAMLogin::Noise::TestResponseKey(stored));
  EXPECT_TRUE(OrvoPAMLogin::Noise::TestResponseKey(stored)) << "each test uses a fresh client";
  EXPECT_TRUE(orvo_test::SyslogLines().empty());

  const struct {
    std::string key;
    const char* log;
  } refused[] = {
      {OtherKeyText(), "Failed [!HandShake_ik(msgA, msgB, payload, out_ipkey, hsh, cipher)]"},
      {B64(Bytes(pri)), "Failed [!HandShake_ik(msgA, msgB, payload, out_ipkey, hsh, cipher)]"},
      {"", "Failed [!nc.Write(msgA)]"},
      {stored.substr(0, 42), "Failed [!nc.Write(msgA)]"},
      {stored + "A", "Failed [!nc.Write(msgA)]"},
  };
  for (const auto& c : refused) {
    orvo_test::ClearSyslog();
    EXPECT_FALSE(OrvoPAMLogin::Noise::TestResponseKey(c.key)) << c.key;
    EXPECT_EQ(1, CountLog(c.log)) << c.key;
  }
  // A failed test never touches the stored pair; only GetOrCreateKeys does.
  EXPECT_EQ(PairText(Bytes(pub), Bytes(pri)), StatKeyFile().content);
}

TEST_F(SelfTest, MissingFileGetsATestedPair) {
  unsigned char pub[32], pri[32];
  ASSERT_TRUE(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32));
  EXPECT_EQ(PairText(Bytes(pub), Bytes(pri)), StatKeyFile().content);
  // The mask strips the facility bits, leaving the severity to compare. Other lines are allowed
  // here, but none at debug level.
  for (const auto& line : orvo_test::SyslogLines())
    EXPECT_NE(LOG_DEBUG, line.priority & LOG_PRIMASK) << line.text;
}

}  // namespace
