// Shared helpers of the responder tests: the key-pair file, an independent
// Noise peer (dissononce under /usr/bin/python3), base64url and syslog checks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hs_test {

extern const char* const kKeyFile;
extern const char* const kKeyDir;

// base64url without padding, independent of the library (libsodium).
std::string B64(const std::string& bytes);
std::string Unb64(const std::string& text);  // "" when not valid
// base64url as the peer takes it on its command line ("-" for no bytes).
std::string PeerArg(const std::string& bytes);
std::string RandomBytes(size_t n);
// Curve25519 public key of a 32-byte private key.
std::string PublicOf(const std::string& priv);

// A fresh empty key directory (mode 0700) without a key-pair file.
void ResetKeyDir();
// The file's two lines as written by a key-pair text of pub and priv bytes.
std::string PairText(const std::string& pub, const std::string& priv);

struct KeyFileState {
  bool exists = false;
  std::string content;
  mode_t mode = 0;
  uid_t uid = 0;
  long long mtime_ns = 0;
  ino_t inode = 0;
};
KeyFileState StatKeyFile();

// Decoded halves of a well-formed key-pair file; false when the file is not
// exactly two 43-character lines.
bool ParseKeyFile(const std::string& content, std::string& pub, std::string& priv);

// Count of captured syslog lines that contain needle.
int CountLog(const std::string& needle);

// One dissononce party in a child process, driven line by line.
class Peer {
 public:
  // role "initiator" or "responder"; pattern "ik" or "kk"; args as the
  // script takes them (keys in base64url).
  Peer(const std::string& role, const std::string& pattern,
       const std::vector<std::string>& args);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const std::string& pub() const { return pub_; }
  // Sends one command and returns the words of the answer.
  std::vector<std::string> Ask(const std::string& line);

 private:
  std::string ReadLine();
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
  std::string pub_;
};

}  // namespace hs_test
