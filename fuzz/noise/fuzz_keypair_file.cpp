// Arbitrary content of the host's key-pair file, read at the real path in a
// private mount namespace (root) by one of its two readers.
//
// Input: the first byte picks the reader (bit 0: the IK responder answering
// a client that addresses the key of the file's first line; else
// GetOrCreateKeys, which reads, self-tests and repairs); the rest is the
// file's content.
//
// A model of the reading rules, independent of the library, says what each
// must do: line 1 is everything up to the first line feed, line 2 from there
// up to the second line feed or the end; a line is good when its leading run
// of base64url characters is the text of exactly 32 bytes. A good file is
// kept as it is; a broken one is replaced by a fresh pair whose halves
// match. GetOrCreateKeys returns the file's pair when its halves match and a
// new one otherwise; the responder completes the handshake exactly when they
// match. Nothing but the key-pair file and its lock file is left in the
// folder.
#include <dirent.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "noise.h"
#include "private_ns.h"

namespace {

const char kKeyDir[] = "/usr/orvo/etc/private/session";
const char kKeyFile[] = "/usr/orvo/etc/private/session/pair.key";

using fuzz_util::Require;

std::string B64(const std::string& bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(&out[0], out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(strlen(out.c_str()));
  return out;
}

std::string Bytes(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p), 32); }

std::string PublicOf(const std::string& priv) {
  unsigned char pub[32];
  Require(crypto_scalarmult_base(pub, reinterpret_cast<const unsigned char*>(priv.data())) == 0,
          "public key");
  return Bytes(pub);
}

bool IsBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

// The 32 bytes a key line stands for, or "" when it is no key.
std::string KeyOfLine(const std::string& line) {
  size_t run = 0;
  while (run < line.size() && IsBase64UrlChar(line[run])) ++run;
  if (run != 43) return "";
  unsigned char key[33];
  size_t len = 0;
  if (sodium_base642bin(key, sizeof(key), line.data(), run, nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      len != 32)
    return "";
  return Bytes(key);
}

struct Model {
  std::string pub, priv;  // "" for a line that is no key
  bool good() const { return !pub.empty() && !priv.empty(); }
  bool matched() const { return good() && PublicOf(priv) == pub; }
};

Model Judge(const std::string& content) {
  const size_t first = content.find('\n');
  const std::string line1 = content.substr(0, first);
  std::string line2;
  if (first != std::string::npos) {
    const size_t second = content.find('\n', first + 1);
    line2 = content.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                 : second - first - 1);
  }
  return Model{KeyOfLine(line1), KeyOfLine(line2)};
}

// The file now holds a fresh pair that the library wrote: root-only, two
// key lines whose halves match.
Model StoredFreshPair() {
  struct stat st;
  Require(stat(kKeyFile, &st) == 0 && (st.st_mode & 07777) == 0600, "a root-only file");
  const std::string now = fuzz_util::ReadBytes(kKeyFile);
  const Model fresh = Judge(now);
  Require(now.size() == 88 && now[43] == '\n' && now[87] == '\n', "two key lines stored");
  Require(fresh.matched(), "the stored halves match");
  return fresh;
}

// Nothing but the key-pair file and its lock file stays in the folder.
void CheckFolder() {
  DIR* d = opendir(kKeyDir);
  Require(d != nullptr, "open the key folder");
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "pair.key" && name != "pair.key.lock") {
      std::fprintf(stderr, "left in the key folder: %s\n", name.c_str());
      std::abort();
    }
  }
  closedir(d);
}

void RunGetOrCreateKeys(const std::string& content, const Model& model) {
  unsigned char pub[32], pri[32];
  Require(OrvoPAMLogin::Noise::GetOrCreateKeys(pub, 32, pri, 32), "GetOrCreateKeys");
  Model stored = model;
  if (model.matched()) {
    Require(fuzz_util::ReadBytes(kKeyFile) == content, "a good pair is kept");
  } else {
    stored = StoredFreshPair();  // broken, or halves of two pairs: replaced
  }
  Require(Bytes(pub) == stored.pub && Bytes(pri) == stored.priv, "the stored pair is returned");
}

void RunResponder(const std::string& content, const Model& model) {
  // The client addresses the first line's key, or some other key when the
  // line holds none.
  const std::string addressed = model.pub.empty() ? PublicOf(std::string(32, '\x5a')) : model.pub;
  OrvoPAMLogin::NoiseClient client;
  std::string msg1;
  const bool written = client.SetRemoteKey(B64(addressed)).SetPrivateKey().SetProtocol(
                           OrvoPAMLogin::kNoiseIKProtocol) &&
                       client.Write(msg1);
  // A key the client refuses (not in canonical form) is never a pair's
  // public half; the responder then still reads the file.
  Require(written || !model.matched(), "the client addresses a real public key");
  std::string out, payload, ckey, hsh;
  auto cipher = std::make_shared<OrvoPAMLogin::NoiseCipher>();
  const bool ok = OrvoPAMLogin::Noise::HandShake_ik(written ? msg1 : std::string(), out, payload,
                                                    ckey, hsh, cipher);
  Require(ok == (written && model.matched()), "the handshake completes exactly for a matched pair");
  if (ok) {
    Require(ckey == client.GetPublicKey() && out.size() == 64 && hsh.size() == 86, "outputs");
    Require(client.Read(out) && client.GetHandShakeState() == hsh, "the client reads message 2");
  }
  if (model.good()) {
    Require(fuzz_util::ReadBytes(kKeyFile) == content, "a good file is kept");
  } else {
    StoredFreshPair();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvo_test::EnterPrivateRoot();
  Require(sodium_init() >= 0, "sodium_init");
  mkdir("/usr/orvo", 0755);
  mkdir("/usr/orvo/etc", 0755);
  mkdir("/usr/orvo/etc/private", 0700);
  mkdir(kKeyDir, 0700);
  struct stat st;
  Require(stat(kKeyDir, &st) == 0 && S_ISDIR(st.st_mode), "key folder");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz_util::WriteBytes(kKeyFile, content.data(), content.size(), 0600);
  const Model model = Judge(content);
  if (data[0] & 1) {
    RunResponder(content, model);
  } else {
    RunGetOrCreateKeys(content, model);
  }
  CheckFolder();
  return 0;
}
