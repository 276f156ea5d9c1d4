// A preloaded tracer for recording the golden file of the token codec: it
// stands in front of the library's codec and session-token calls, writes
// every input a test passes (token texts, keys, claims) as one line to the
// file named by ORVO_GOLDEN_TRACE, and calls the library's own function.
// It takes LD_PRELOAD out of the environment at once, so the Python peers
// that the tests start run without it. See record-golden.
#include <dlfcn.h>
#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hex.h"
#include "jwt.h"
#include "tokens.h"

namespace {

using orvo_test::ToHexField;

constexpr char kVersion[] = "ORVO_PAM_LOGIN_1";

std::string JsonOf(const Json::Value* v) {
  if (v == nullptr) return "-";
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  const std::string text = Json::writeString(b, *v);
  return ToHexField(text.data(), text.size());
}

// Appends one line; errno is kept as the caller left it.
void Trace(const std::string& line) {
  const int saved = errno;
  static const char* path = getenv("ORVO_GOLDEN_TRACE");
  if (path != nullptr) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const std::string text = line + "\n";
      if (write(fd, text.data(), text.size()) < 0) perror("golden trace");
      close(fd);
    }
  }
  errno = saved;
}

void TraceObject(jwt* j) {
  if (j == nullptr) return;
  Trace("E\t" + std::to_string(j->alg) + "\t" +
        ToHexField(j->key, j->key ? static_cast<size_t>(j->key_len) : 0) + "\t" +
        JsonOf(j->claims));
}

template <typename Fn>
Fn Real(const char* name) {
  void* sym = dlvsym(RTLD_NEXT, name, kVersion);
  if (sym == nullptr) {
    fprintf(stderr, "golden trace: %s not found\n", name);
    abort();
  }
  return reinterpret_cast<Fn>(sym);
}

__attribute__((constructor)) void DropPreload() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" {

int jwt_decode(jwt** out, const char* token, const unsigned char* key,
               int key_len) {
  static auto real = Real<int (*)(jwt**, const char*, const unsigned char*, int)>(
      "jwt_decode");
  if (out != nullptr && token != nullptr && key_len >= 0 &&
      (key != nullptr || key_len == 0)) {
    Trace("D\t" + ToHexField(key, static_cast<size_t>(key_len)) + "\t" +
          ToHexField(token, strlen(token)));
  }
  return real(out, token, key, key_len);
}

char* jwt_encode_str(jwt* j) {
  static auto real = Real<char* (*)(jwt*)>("jwt_encode_str");
  TraceObject(j);
  return real(j);
}

int jwt_encode_fp(jwt* j, FILE* fp) {
  static auto real = Real<int (*)(jwt*, FILE*)>("jwt_encode_fp");
  TraceObject(j);
  return real(j, fp);
}

Json::Value jwt_b64_decode_json(const char* segment) {
  static auto real = Real<Json::Value (*)(const char*)>("jwt_b64_decode_json");
  if (segment != nullptr) Trace("B\t" + ToHexField(segment, strlen(segment)));
  return real(segment);
}

}  // extern "C"

char* jwt_dump_str(jwt* j) {
  static auto real = Real<char* (*)(jwt*)>("_Z12jwt_dump_strP3jwt");
  TraceObject(j);
  return real(j);
}

namespace orvojwt {

std::string sign(const Json::Value& claims) {
  static auto real = Real<std::string (*)(const Json::Value&)>(
      "_ZN7orvojwt4signB5cxx11ERKN4Json5ValueE");
  Trace("S\t" + JsonOf(&claims));
  return real(claims);
}

Json::Value verify(const std::string& token) {
  static auto real = Real<Json::Value (*)(const std::string&)>(
      "_ZN7orvojwt6verifyERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  Trace("V\t" + ToHexField(token.data(), token.size()));
  return real(token);
}

Json::Value payload(const std::string& token) {
  static auto real = Real<Json::Value (*)(const std::string&)>(
      "_ZN7orvojwt7payloadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  Trace("P\t" + ToHexField(token.data(), token.size()));
  return real(token);
}

}  // namespace orvojwt
