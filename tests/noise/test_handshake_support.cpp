/*
 * Backs the responder tests with key-file fixtures, a child-process Noise peer and the test
 * program's entry point. Keys travel as raw byte strings and become base64url only for the key
 * file or the peer's command line. The fixtures work on one fixed path, so tests share that state
 * and reset it first. The entry point enters the private root and initialises libsodium before a
 * test runs.
 */
#include "test_handshake_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "private_ns.h"
#include "syslog_capture.h"

namespace hs_test {

const char* const kKeyFile = "/usr/orvo/etc/private/session/pair.key";
const char* const kKeyDir = "/usr/orvo/etc/private/session";
const char* const kLockFile = "/usr/orvo/etc/private/session/pair.key.lock";

std::string B64(const std::string& bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length counts a terminating NUL: 32 bytes need 44 here, and the later resize
  // leaves 43 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(&out[0], out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(strlen(out.c_str()));
  return out;
}

std::string Unb64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  // With no end pointer given, libsodium fails on leftover characters, so a valid prefix followed
  // by junk also yields "".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(&out[0]), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return "";
  out.resize(len);
  return out;
}

std::string PeerArg(const std::string& bytes) { return bytes.empty() ? "-" : B64(bytes); }

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  randombytes_buf(&out[0], n);
  return out;
}

std::string PublicOf(const std::string& priv) {
  unsigned char pub[crypto_scalarmult_BYTES];
  if (priv.size() != crypto_scalarmult_SCALARBYTES ||
      crypto_scalarmult_base(pub, reinterpret_cast<const unsigned char*>(priv.data())) != 0)
    return "";
  return std::string(reinterpret_cast<char*>(pub), sizeof(pub));
}

void ResetKeyDir() {
  orvo_test::RemoveTree("/usr/orvo/etc/private");
  // These two results go unchecked because the directories may already exist; the next two must
  // succeed, since their tree was just removed.
  mkdir("/usr/orvo", 0755);
  mkdir("/usr/orvo/etc", 0755);
  ASSERT_EQ(0, mkdir("/usr/orvo/etc/private", 0700)) << strerror(errno);
  ASSERT_EQ(0, mkdir(kKeyDir, 0700)) << strerror(errno);
}

void FreshHostPair(std::string& pub, std::string& priv) {
  ResetKeyDir();
  unsigned char p[32], s[32];
  ASSERT_TRUE(OrvoPAMLogin::Noise::GetOrCreateKeys(p, 32, s, 32));
  pub.assign(reinterpret_cast<char*>(p), 32);
  priv.assign(reinterpret_cast<char*>(s), 32);
  sodium_memzero(s, sizeof(s));
}

std::string PairText(const std::string& pub, const std::string& priv) {
  return B64(pub) + "\n" + B64(priv) + "\n";
}

KeyFileState StatKeyFile() {
  KeyFileState s;
  struct stat st;
  // lstat describes a link itself, not its target. With no entry, the defaults are returned and
  // exists stays false.
  if (lstat(kKeyFile, &st) != 0) return s;
  s.exists = true;
  s.mode = st.st_mode & 07777;
  s.uid = st.st_uid;
  // Nanoseconds expose a rewrite within the same second, and the inode exposes a replacement by a
  // new file.
  s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  s.inode = st.st_ino;
  s.content = orvo_test::ReadFile(kKeyFile);
  return s;
}

bool ParseKeyFile(const std::string& content, std::string& pub, std::string& priv) {
  // 32 bytes encode to 43 characters, so 43 + 1 + 43 + 1 = 88. CRLF line ends or a missing final
  // line feed are rejected here.
  if (content.size() != 88 || content[43] != '\n' || content[87] != '\n') return false;
  pub = Unb64(content.substr(0, 43));
  priv = Unb64(content.substr(44, 43));
  return pub.size() == 32 && priv.size() == 32;
}

int CountLog(const std::string& needle) {
  int n = 0;
  for (const auto& line : orvo_test::SyslogLines())
    if (line.text.find(needle) != std::string::npos) ++n;
  return n;
}

Answer Respond(const std::string& pattern, const std::string& msg1, const std::string& ckey) {
  Answer a;
  a.ckey = ckey;
  // Any pattern other than "ik" runs KK.
  a.ok = pattern == "ik"
             ? OrvoPAMLogin::Noise::HandShake_ik(msg1, a.out, a.payload, a.ckey, a.hsh, a.cipher)
             : OrvoPAMLogin::Noise::HandShake_kk(msg1, a.out, a.payload, a.ckey, a.hsh, a.cipher);
  return a;
}

namespace {

std::vector<std::string> PeerArgv(const std::string& role, const std::string& pattern,
                                  const std::vector<std::string>& args,
                                  const std::vector<std::string>& options) {
  auto at = [&args](size_t i) { return i < args.size() ? args[i] : std::string("-"); };
  const bool initiator = role == "initiator";
  // The peer command takes its own key first, but an initiator's args start with the remote key,
  // hence the swap: initiator {R} becomes own "-", remote R.
  const std::string own = initiator ? at(1) : at(0);
  const std::string remote = initiator ? at(0) : at(1);
  std::vector<std::string> argv = {ORVO_PYTHON, ORVO_NOISE_PEER, role, pattern, own, remote};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

std::string FirstWordAfter(orvo_test::LineProcess& process, const std::string& word) {
  std::istringstream first(process.ReadLine());
  std::string w, value;
  first >> w >> value;
  // A non-fatal failure, because ASSERT macros cannot be used in a function that returns a value.
  if (w != word) ADD_FAILURE() << "peer did not start";
  return value;
}

}  // namespace

Peer::Peer(const std::string& role, const std::string& pattern,
           const std::vector<std::string>& args, const std::vector<std::string>& options)
    : process_(PeerArgv(role, pattern, args, options)), pub_(FirstWordAfter(process_, "pub")) {}

}  // namespace hs_test

int main(int argc, char** argv) {
  // The real key path, mode and owner, in a private mount namespace so the
  // host's /usr stays untouched.
  orvo_test::EnterPrivateRoot();
  // Writing to a peer that has exited then returns an error instead of killing the test program.
  signal(SIGPIPE, SIG_IGN);
  // A repeated initialisation returns 1, so only negative values mean failure.
  if (sodium_init() < 0) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
