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
  if (text.size() % 4 == 1) return false;
  unsigned bits = 0;
  int nbits = 0;
  for (char c : text) {
    const char* p = strchr(kAlphabet, c);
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
std::string FromPeer(const std::string& word) { return word == "-" ? "" : word; }

Peer::Peer(const std::string& role, const std::string& pattern, const std::string& own_priv,
           const std::string& remote_pub) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  std::vector<std::string> argv = {ORVO_PYTHON, NC_PEER_SCRIPT, role, pattern, own_priv,
                                   remote_pub};
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  std::istringstream first(ReadLine());
  std::string word;
  first >> word >> pub_;
  if (word != "pub") ADD_FAILURE() << "dissononce peer did not start";
}

Peer::~Peer() {
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string Peer::ReadLine() {
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    char buf[8192];
    const ssize_t n = read(from_, buf, sizeof(buf));
    if (n <= 0) return "";
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> Peer::Ask(const std::string& line) {
  const std::string text = line + "\n";
  if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  std::istringstream answer(ReadLine());
  std::vector<std::string> words;
  std::string w;
  while (answer >> w) words.push_back(w);
  return words;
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

int CountLog(const std::string& needle) {
  int n = 0;
  for (const auto& line : orvo_test::SyslogLines())
    if (line.text.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace nc_test
