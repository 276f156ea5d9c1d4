// Shared helpers of the responder tests: the key-pair file, an independent
// Noise peer (dissononce under /usr/bin/python3), base64url and syslog checks.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "line_process.h"
#include "noise.h"

namespace hs_test {

extern const char* const kKeyFile;
extern const char* const kKeyDir;
// Locked by every process that removes, repairs or creates kKeyFile.
extern const char* const kLockFile;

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
// A fresh key directory with a new host pair from GetOrCreateKeys; pub and
// priv get its halves.
void FreshHostPair(std::string& pub, std::string& priv);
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

// What the responder made of one message 1. The outputs start with texts of
// their own, so a call that must leave them alone can be checked.
struct Answer {
  bool ok = false;
  std::string out = "OUT", payload = "a previous, longer payload text", ckey, hsh = "HSH";
  std::shared_ptr<OrvoPAMLogin::NoiseCipher> cipher =
      std::make_shared<OrvoPAMLogin::NoiseCipher>();
};

// Runs the responder of `pattern` ("ik" or "kk") on message 1; for KK ckey is
// the initiator key the caller knows beforehand.
Answer Respond(const std::string& pattern, const std::string& msg1,
               const std::string& ckey = "CKEY");

// One dissononce party in a child process (tests/noise/peer_dissononce.py),
// driven line by line with the script's commands.
class Peer {
 public:
  // role "initiator" or "responder"; pattern "ik" or "kk". An initiator takes
  // {responder public key, [own private key]}, a responder {own private key,
  // [initiator public key]}, all in base64url; a missing own key is fresh.
  // options: the script's --options (keys sent in a chosen form).
  Peer(const std::string& role, const std::string& pattern,
       const std::vector<std::string>& args, const std::vector<std::string>& options = {});

  const std::string& pub() const { return pub_; }
  // Sends one command and returns the words of the answer.
  std::vector<std::string> Ask(const std::string& line) { return process_.Ask(line); }

 private:
  orvo_test::LineProcess process_;
  std::string pub_;
};

}  // namespace hs_test
