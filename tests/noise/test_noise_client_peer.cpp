/*
 * Talks to a Noise party in a child process and runs the library's client against it. Commands and
 * answers are words split by spaces, so bytes travel as base64url and an empty value as "-". The
 * Peer constructor consumes the child's first line, its public key, before any Ask can expect an
 * answer. Handshake carries both messages between client and party, compares the hashes and opens
 * the cipher last.
 */
#include "test_noise_client_peer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "syslog_capture.h"

namespace nc_test {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// Bits enter at the low end and leave six at a time from the top. The byte 0x01 gives 0 (A) with
// two bits left, which are shifted up to 16 (Q): "AQ".
std::string B64(const std::string& bytes) {
  std::string out;
  unsigned bits = 0;
  int nbits = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    nbits += 8;
    while (nbits >= 6) {
      nbits -= 6;
      out += kAlphabet[(bits >> nbits) & 63];
    }
  }
  if (nbits > 0) out += kAlphabet[(bits << (6 - nbits)) & 63];
  return out;
}

bool Unb64(const std::string& text, std::string& bytes) {
  bytes.clear();
  // Such a length ends in six spare bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  unsigned bits = 0;
  int nbits = 0;
  for (char c : text) {
    const char* p = strchr(kAlphabet, c);
    // strchr also finds the terminating null of the alphabet, so a null character needs its own
    // test.
    if (c == '\0' || p == nullptr) return false;
    bits = (bits << 6) | static_cast<unsigned>(p - kAlphabet);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      bytes += static_cast<char>((bits >> nbits) & 0xff);
    }
  }
  return true;
}

std::string PeerText(const std::string& b64) { return b64.empty() ? "-" : b64; }

std::string Bytes(const std::string& b64) {
  std::string bytes;
  EXPECT_TRUE(Unb64(b64, bytes)) << b64;
  return bytes;
}
std::string FromPeer(const std::string& word) { return word == "-" ? "" : word; }

Peer::Peer(const std::string& role, const std::string& pattern, const std::string& own_priv,
           const std::string& remote_pub)
    : process_({ORVO_PYTHON, ORVO_NOISE_PEER, role, pattern, own_priv, remote_pub}) {
  // Any other first word is reported as a test failure, but construction goes on.
  std::istringstream first(process_.ReadLine());
  std::string word;
  first >> word >> pub_;
  if (word != "pub") ADD_FAILURE() << "dissononce peer did not start";
}

std::string Peer::Encrypt(const std::string& plain) {
  auto a = Ask("enc " + PeerText(B64(plain)));
  EXPECT_EQ(2u, a.size());
  EXPECT_EQ("ct", a.empty() ? "" : a[0]);
  return a.size() == 2 ? a[1] : "";
}

std::string Peer::EncryptAt(unsigned long nonce, const std::string& plain) {
  auto a = Ask("snonce " + std::to_string(nonce));
  EXPECT_EQ(std::vector<std::string>{"ok"}, a);
  return Encrypt(plain);
}

bool Peer::Decrypt(const std::string& message, std::string& plain) {
  auto a = Ask("dec " + PeerText(message));
  // Raises no test failure, so a test can expect a refusal.
  if (a.size() != 2 || a[0] != "pt") return false;
  return Unb64(FromPeer(a[1]), plain);
}

std::string RandomKey() {
  unsigned char key[32];
  if (getrandom(key, sizeof(key), 0) != static_cast<ssize_t>(sizeof(key))) return "";
  return B64(std::string(reinterpret_cast<char*>(key), sizeof(key)));
}

std::string Handshake(OrvoPAMLogin::NoiseClient& client, Peer& responder,
                      const std::string& pattern,
                      const std::shared_ptr<OrvoPAMLogin::NoiseCipher>& cipher) {
  // Any pattern other than "ik" selects KK.
  if (!client.SetProtocol(pattern == "ik" ? OrvoPAMLogin::kNoiseIKProtocol
                                          : OrvoPAMLogin::kNoiseKKProtocol))
    return "SetProtocol";
  std::string msg1;
  if (!client.Write(msg1)) return "Write";
  auto r = responder.Ask("read " + msg1);
  if (r.size() != 4 || r[0] != "ok") return "peer read";
  auto w = responder.Ask("write");
  if (w.size() != 3 || w[0] != "msg") return "peer write";
  if (!client.Read(w[1])) return "Read";
  if (client.GetHandShakeState() != w[2]) return "hash differs";
  if (!client.GetCipher(cipher)) return "GetCipher";
  return "";
}

// Counts lines, not occurrences: a line with the text twice counts once.
int CountLog(const std::string& needle) {
  int n = 0;
  for (const auto& line : orvo_test::SyslogLines())
    if (line.text.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace nc_test
