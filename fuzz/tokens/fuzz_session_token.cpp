// verify() and payload() over arbitrary token texts. The key file lives at
// its fixed path inside a private mount namespace (an overlay over /usr), so
// the host is never touched; without root the target refuses to run.
//
// Input: first byte odd: the rest is a claims text that the harness signs
// under the session key, so that verify() gets past the signature and
// reaches the claims; even: the rest is a token text as it stands.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tokens.h"

namespace {

[[noreturn]] void Die(const char* what) {
  fprintf(stderr, "fuzz_session_token: %s: %s (run as root)\n", what, strerror(errno));
  exit(2);
}

void EnterPrivateUsr() {
  if (unshare(CLONE_NEWNS) != 0) Die("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("make / private");
  // The overlay's upper layer lives in a private tmpfs over /run (so the
  // library's messages to /dev/log go nowhere); /tmp, where corpora may be,
  // stays as it is.
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) Die("/run tmpfs");
  if (mkdir("/run/.usr.upper", 0755) != 0 || mkdir("/run/.usr.work", 0755) != 0) Die("mkdir");
  if (mount("overlay", "/usr", "overlay", 0,
            "lowerdir=/usr,upperdir=/run/.usr.upper,workdir=/run/.usr.work") != 0)
    Die("overlay /usr");
  if (system("mkdir -p /usr/orvo/etc/private/session") != 0) Die("mkdir key folder");
}

unsigned char g_key[32];

std::string B64(const std::string& s) {
  return orvojwt::bin_to_base64(
      reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), s.size());
}

std::string SignClaimsText(const std::string& claims) {
  const std::string input = B64("{\"typ\":\"JWT\",\"alg\":\"HS256\"}") + "." + B64(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), g_key, sizeof(g_key), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &mac_len);
  return input + "." + orvojwt::bin_to_base64(mac, mac_len);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterPrivateUsr();
  unsigned char* key = orvojwt::GetOrCreateSessionHashKey();
  if (key == nullptr) Die("session key");
  memcpy(g_key, key, sizeof(g_key));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string token = (data[0] & 1) ? SignClaimsText(rest) : rest;

  const Json::Value claims = orvojwt::verify(token);
  if (!claims.isNull() && !claims.isObject()) abort();
  const Json::Value unverified = orvojwt::payload(token);
  if (!unverified.isObject()) abort();
  // What verifies reads the same with and without the check.
  if (!claims.isNull() && claims != unverified) abort();
  return 0;
}
