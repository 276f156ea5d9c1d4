// The token codec and the session tokens against a golden file: every input
// that the codec's tests, the PyJWT interop tests, the session tests and the
// token fuzz corpora pass, with what the library gave back for it when the
// file was recorded (token text, result, errno, the claims, every log line).
// Any change to the code must reproduce the file exactly.
//
// One line per input, fields separated by tabs, bytes as hex ("-" for none):
//   K  id  key-bytes                     a key, named by the lines below
//   F  key-bytes                         the session hash key file's content
//   D  key-id  token                     jwt_decode
//   E  alg  key-id  claims-json          jwt_set_alg, jwt_encode_str/_fp,
//                                        jwt_dump_str of an object
//   B  segment                           jwt_b64_decode_json
//   S  claims-json                       orvojwt::sign
//   V  token                             orvojwt::verify
//   P  token                             orvojwt::payload
//   G                                    orvojwt::get_key
// each followed by a tab and the escaped outcome. record-golden writes the
// file; without ORVO_GOLDEN_RECORD this program checks it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_jwt_keys.h"
#include "hex.h"
#include "jwt.h"
#include "private_ns.h"
#include "syslog_capture.h"
#include "test_jwt_util.h"
#include "tokens.h"

namespace {

using jwt_test::B64Url;
using jwt_test::HmacB64;
using orvo_test::FromHex;
using orvo_test::JsonText;
using orvo_test::ParseJson;
using orvo_test::ToHexField;

const std::string kKeyDir = "/usr/orvo/etc/private/session";
const std::string kKeyFile = kKeyDir + "/hash.key";

// errno as the caller leaves it before every call: any value the library
// sets, or clears, shows.
constexpr int kErrnoBefore = EDOM;

// Printable ASCII as it is, everything else (tab and "\" included) escaped.
std::string Escape(const std::string& s) {
  std::string out;
  char buf[8];
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  std::string item;
  while (std::getline(ss, item, '\t')) f.push_back(item);
  return f;
}

// The log lines since the last call, as "priority:text" joined by " | ".
std::string TakeLog() {
  std::string out;
  for (const auto& l : orvo_test::SyslogLines()) {
    if (!out.empty()) out += " | ";
    out += std::to_string(l.priority) + ":" + l.text;
  }
  orvo_test::ClearSyslog();
  return out;
}

std::string ValueText(const Json::Value& v) { return JsonText(v); }

// The SubjectPublicKeyInfo PEM of a PEM private key; "" when it is none.
std::string PublicOf(const std::string& priv) {
  BIO* in = BIO_new_mem_buf(priv.data(), static_cast<int>(priv.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (key == nullptr) return "";
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(out, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string pub(data, static_cast<size_t>(n));
  BIO_free(out);
  EVP_PKEY_free(key);
  return pub;
}

// ---- Running one input ----

std::string RunDecode(const std::string& key, const std::string& token) {
  jwt* j = reinterpret_cast<jwt*>(0x1);
  errno = kErrnoBefore;
  const int rc = jwt_decode(&j, token.c_str(),
                            key.empty() ? nullptr
                                        : reinterpret_cast<const unsigned char*>(key.data()),
                            static_cast<int>(key.size()));
  std::string out = "rc=" + std::to_string(rc) + " errno=" + std::to_string(errno);
  if (rc != 0) {
    if (j != nullptr) out += " out=set";
    return out;
  }
  out += " alg=" + std::to_string(jwt_get_alg(j)) + " keylen=" + std::to_string(j->key_len);
  out += " claims=" + (j->claims ? ValueText(*j->claims) : std::string("-"));
  jwt_free(j);
  return out;
}

// Token text as the test shows it: ES signatures are random, so for them
// the text up to the signature and whether the signature checks out.
std::string TokenShown(int alg, const std::string& pub, const std::string& token) {
  if (alg < JWT_ALGORITHM_ES256 || token.empty()) return token;
  const size_t last = token.rfind('.');
  jwt* j = nullptr;
  const int rc = jwt_decode(&j, token.c_str(), reinterpret_cast<const unsigned char*>(pub.data()),
                            static_cast<int>(pub.size()));
  jwt_free(j);
  return token.substr(0, last + 1) + "<ES signature: decode " + std::to_string(rc) + ">";
}

std::string RunEncode(int alg, const std::string& key, const std::string& claims_json) {
  jwt* j = nullptr;
  if (jwt_new(&j) != 0) return "jwt_new failed";
  std::string out;
  if (alg != JWT_ALGORITHM_NONE || !key.empty()) {
    const int rc = jwt_set_alg(j, static_cast<jwt_algorithm>(alg),
                               key.empty() ? nullptr
                                           : reinterpret_cast<const unsigned char*>(key.data()),
                               static_cast<int>(key.size()));
    out += "set_alg=" + std::to_string(rc) + " ";
  }
  if (claims_json != "-") j->claims = new Json::Value(ParseJson(claims_json));
  const std::string pub = alg >= JWT_ALGORITHM_ES256 ? PublicOf(key) : "";

  errno = kErrnoBefore;
  char* text = jwt_encode_str(j);
  out += "errno=" + std::to_string(errno) + " text=" +
         (text ? TokenShown(alg, pub, text) : std::string("-"));
  free(text);

  FILE* fp = tmpfile();
  if (fp != nullptr) {
    errno = kErrnoBefore;
    const int rc = jwt_encode_fp(j, fp);
    const int err = errno;
    fflush(fp);
    rewind(fp);
    std::string written;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) written.append(buf, n);
    fclose(fp);
    out += " fp=" + std::to_string(rc) + " fp_errno=" + std::to_string(err) +
           " fp_text=" + TokenShown(alg, pub, written);
  }

  errno = kErrnoBefore;
  char* dump = jwt_dump_str(j);
  out += " dump_errno=" + std::to_string(errno) + " dump=" + (dump ? dump : "-");
  free(dump);
  jwt_free(j);
  return out;
}

std::string RunSegment(const std::string& segment) {
  errno = kErrnoBefore;
  const Json::Value v = jwt_b64_decode_json(segment.c_str());
  return "errno=" + std::to_string(errno) + " value=" + ValueText(v);
}

std::string RunSign(const std::string& claims_json) {
  const Json::Value claims = ParseJson(claims_json);
  TakeLog();
  errno = kErrnoBefore;
  const std::string token = orvojwt::sign(claims);
  return "errno=" + std::to_string(errno) + " token=" + token + " log=" + TakeLog();
}

std::string RunVerify(const std::string& token) {
  TakeLog();
  errno = kErrnoBefore;
  const Json::Value v = orvojwt::verify(token);
  return "errno=" + std::to_string(errno) + " claims=" + ValueText(v) + " log=" + TakeLog();
}

std::string RunPayload(const std::string& token) {
  TakeLog();
  errno = kErrnoBefore;
  const Json::Value v = orvojwt::payload(token);
  return "errno=" + std::to_string(errno) + " claims=" + ValueText(v) + " log=" + TakeLog();
}

std::string RunGetKey() {
  TakeLog();
  errno = kErrnoBefore;
  const std::string text = orvojwt::get_key();
  return "errno=" + std::to_string(errno) + " text=" + text + " log=" + TakeLog();
}

// The outcome of one input line (without its outcome field); keys by id.
std::string RunInput(const std::vector<std::string>& f,
                     const std::map<std::string, std::string>& keys) {
  auto key = [&](const std::string& id) {
    const auto it = keys.find(id);
    return it == keys.end() ? std::string() : it->second;
  };
  const std::string& op = f[0];
  if (op == "D") return RunDecode(key(f[1]), FromHex<std::string>(f[2]));
  if (op == "E") return RunEncode(std::stoi(f[1]), key(f[2]),
                                  f[3] == "-" ? "-" : FromHex<std::string>(f[3]));
  if (op == "B") return RunSegment(FromHex<std::string>(f[1]));
  if (op == "S") return RunSign(FromHex<std::string>(f[1]));
  if (op == "V") return RunVerify(FromHex<std::string>(f[1]));
  if (op == "P") return RunPayload(FromHex<std::string>(f[1]));
  if (op == "G") return RunGetKey();
  return "unknown input";
}

void WriteKeyFile(const std::string& bytes) {
  orvo_test::RemoveTree(kKeyDir);
  if (system(("mkdir -p " + kKeyDir).c_str()) != 0 ||
      !orvo_test::WriteFile(kKeyFile, bytes, 0600)) {
    ADD_FAILURE() << "cannot write the session key file";
  }
}

// The library's first calls in a process set up OpenSSL and libsodium and
// may leave errno changed; the golden file shows calls after that.
void WarmUp() {
  const std::string token = orvojwt::sign(Json::Value(Json::objectValue));
  orvojwt::verify(token);
  orvojwt::verify("a.b.c");
  jwt* j = nullptr;
  jwt_decode(&j, token.c_str(), nullptr, 0);
  jwt_free(j);
  TakeLog();
}

// ---- Recording ----

// Inputs in the order first seen, each once; keys named by their order.
class Recorder {
 public:
  std::string KeyId(const std::string& bytes) {
    if (bytes.empty()) return "-";
    auto it = key_ids_.find(bytes);
    if (it != key_ids_.end()) return it->second;
    const std::string id = "k" + std::to_string(key_ids_.size());
    key_ids_[bytes] = id;
    key_lines_.push_back("K\t" + id + "\t" + ToHexField(bytes));
    return id;
  }
  void Add(const std::string& line) {
    if (seen_.insert(line).second) inputs_.push_back(line);
  }
  // A trace line of the tracer (keys as bytes) as an input line.
  void AddTrace(const std::string& line) {
    const auto f = Fields(line);
    if (f.empty()) return;
    if (f[0] == "D" && f.size() == 3) {
      Add("D\t" + KeyId(FromHex<std::string>(f[1])) + "\t" + f[2]);
    } else if (f[0] == "E" && f.size() == 4) {
      Add("E\t" + f[1] + "\t" + KeyId(FromHex<std::string>(f[2])) + "\t" + f[3]);
    } else if ((f[0] == "B" || f[0] == "S" || f[0] == "V" || f[0] == "P") && f.size() == 2) {
      Add(line);
    }
  }
  void Write(const std::string& path, const std::string& session_key) {
    std::map<std::string, std::string> keys;
    for (const auto& k : key_lines_) {
      const auto f = Fields(k);
      keys[f[1]] = FromHex<std::string>(f[2]);
    }
    std::ofstream out(path);
    out << "F\t" << ToHexField(session_key) << "\n";
    for (const auto& k : key_lines_) out << k << "\n";
    WriteKeyFile(session_key);
    WarmUp();
    for (const auto& in : inputs_) out << in << "\t" << Escape(RunInput(Fields(in), keys)) << "\n";
  }

 private:
  std::map<std::string, std::string> key_ids_;
  std::vector<std::string> key_lines_;
  std::vector<std::string> inputs_;
  std::set<std::string> seen_;
};

std::vector<std::string> CorpusFiles(const std::string& dir) {
  // Sorted, hidden files left out.
  std::vector<std::string> contents;
  for (const auto& n : orvo_test::FolderEntries(dir))
    if (n[0] != '.') contents.push_back(orvo_test::ReadFile(dir + "/" + n));
  return contents;
}

// The signing input of a token as verify sees it: up to its first NUL,
// then up to its second "."; "" when it has fewer than two.
std::string SigningInput(const std::string& token) {
  const std::string text(token.c_str());
  const size_t first = text.find('.');
  if (first == std::string::npos) return "";
  const size_t second = text.find('.', first + 1);
  if (second == std::string::npos) return "";
  return text.substr(0, second);
}

// Tokens that pass the HMAC under the session key with claims parts of
// every shape where the decoder's reading and verify's reading of the
// claims could part: padding, blanks, line breaks, the standard alphabet,
// a NUL, more than 4096 bytes, a lone character, trailing bits.
void AddClaimsShapes(Recorder& r, const std::string& key) {
  const std::string hs[] = {R"({"typ":"JWT","alg":"HS256"})", R"({"typ":"JWT","alg":"HS384"})",
                            R"({"typ":"JWT","alg":"HS512"})", R"({"alg":"hs256","typ":"jwt"})"};
  const char* macs[] = {"HS256", "HS384", "HS512", "HS256"};
  const std::string small = R"({"user":"admin","uid":1026,"sid":"a?b>c~d"})";
  std::vector<std::string> claims_parts;
  for (const std::string& c :
       {small, std::string("{}"), std::string(R"({"a":1})"), std::string(R"({"ab":1})"),
        std::string("{\"a\":1}\0junk", 12), std::string("{\"a\":\"x\0y\"}", 11),
        std::string(R"({"a":1} x)"), std::string("[1,2]"), std::string(""), std::string("null"),
        std::string(R"({"d":)") + std::string(300, '[') + std::string(300, ']') + "}",
        R"({"p":")" + std::string(4096 - 8, 'q') + "\"}",
        R"({"p":")" + std::string(4096 - 7, 'q') + "\"}",
        R"({"p":")" + std::string(3960, 'x') + "\"}", std::string(R"({"a":1,"a":2})"),
        std::string(R"({"e":"\u00e9\ud83d\ude00","n":-0.0,"f":1e308,"i":18446744073709551615})"),
        std::string("\xef\xbb\xbf{\"bom\":1}"), std::string(" {\"ws\":1} "),
        std::string("{\"c\":1}/*x*/"), std::string("{\"big\":1e400}"),
        std::string("{\"tiny\":1e-400,\"sub\":4e-320}"), std::string("{\"neg\":-1e400}"),
        std::string("{\"deep\":") + std::string(1100, '[') + std::string(1100, ']') + "}"}) {
    const std::string b = B64Url(c);
    claims_parts.push_back(b);
    claims_parts.push_back(b + "==");
    claims_parts.push_back(b + "=");
    if (b.size() > 8) {
      claims_parts.push_back(b.substr(0, 4) + " " + b.substr(4));
      claims_parts.push_back(b.substr(0, 4) + "\n" + b.substr(4));
      claims_parts.push_back("    " + b);
      claims_parts.push_back(b.substr(0, 5) + "=" + b.substr(6));
      claims_parts.push_back(b.substr(0, b.size() - 1));
      std::string std64 = b;
      for (char& ch : std64) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
      claims_parts.push_back(std64);
      std::string bits = b;
      bits.back() = bits.back() == 'A' ? 'B' : bits.back() == 'Q' ? 'R' : bits.back() ^ 1;
      claims_parts.push_back(bits);
      claims_parts.push_back(b + "!");
      claims_parts.push_back(b + "\x80");
    }
  }
  claims_parts.push_back("");
  claims_parts.push_back("e");
  claims_parts.push_back("e30");
  claims_parts.push_back("e30.");
  for (size_t h = 0; h < 4; ++h) {
    for (const auto& part : claims_parts) {
      const std::string input = B64Url(hs[h]) + "." + part;
      if (input.find('.', input.find('.') + 1) != std::string::npos) continue;
      if (h != 0 && part.size() > 1000) continue;  // large ones under HS256 only
      const std::string token = input + "." + HmacB64(macs[h], key, input);
      r.Add("V\t" + ToHexField(token));
      if (h == 0) r.Add("P\t" + ToHexField(token));
      if (h == 0) r.Add("D\t" + r.KeyId(key) + "\t" + ToHexField(token));
    }
  }
  // Signature texts around the right one.
  const std::string input = B64Url(hs[0]) + "." + B64Url(small);
  const std::string mac = HmacB64("HS256", key, input);
  for (const std::string& sig : {mac, mac + "=", mac + ".", " " + mac, mac.substr(1),
                                 mac + std::string(1, '\0') + "x", std::string("")}) {
    r.Add("V\t" + ToHexField(input + "." + sig));
  }
}

void Record(const std::string& path) {
  Recorder r;
  std::string session_key;
  for (int i = 0; i < 32; ++i) session_key += static_cast<char>(0x5a ^ (i * 37));
  // The tracer's lines from the test runs.
  if (const char* traces = getenv("ORVO_GOLDEN_TRACES")) {
    std::ifstream in(traces);
    std::string line;
    while (std::getline(in, line)) r.AddTrace(line);
  }
  // Every captured session token once more, MACed under the session key, so
  // that verify also gets past the signature with it.
  {
    std::ifstream in(getenv("ORVO_GOLDEN_TRACES") ? getenv("ORVO_GOLDEN_TRACES") : "/dev/null");
    std::string line;
    while (std::getline(in, line)) {
      const auto f = Fields(line);
      if (f.size() != 2 || (f[0] != "V" && f[0] != "P")) continue;
      const std::string input = SigningInput(FromHex<std::string>(f[1]));
      if (input.empty()) continue;
      r.Add("V\t" + ToHexField(input + "." + HmacB64("HS256", session_key, input)));
    }
  }
  // The decoder fuzz target's corpus, with the key its first byte picks.
  const char* fuzz_keys[] = {nullptr, fuzz_jwt_keys::kSecret, fuzz_jwt_keys::kRsaPublic,
                             fuzz_jwt_keys::kEcPublic};
  for (const auto& data : CorpusFiles(std::string(ORVO_FUZZ_TOKENS_DIR) + "/fuzz_jwt_decode")) {
    if (data.empty()) continue;
    const char* key = fuzz_keys[static_cast<unsigned char>(data[0]) % 4];
    r.Add("D\t" + r.KeyId(key ? key : "") + "\t" + ToHexField(std::string(data.c_str() + 1)));
  }
  // The session fuzz target's corpus: odd first byte, a claims text the
  // harness signs; even, a token as it stands.
  for (const auto& data :
       CorpusFiles(std::string(ORVO_FUZZ_TOKENS_DIR) + "/fuzz_session_token")) {
    if (data.empty()) continue;
    const std::string rest = data.substr(1);
    std::string token = rest;
    if (data[0] & 1) {
      const std::string input = B64Url(R"({"typ":"JWT","alg":"HS256"})") + "." + B64Url(rest);
      token = input + "." + HmacB64("HS256", session_key, input);
    }
    r.Add("V\t" + ToHexField(token));
    r.Add("P\t" + ToHexField(token));
  }
  AddClaimsShapes(r, session_key);
  r.Add("G");
  r.Write(path, session_key);
}

// ---- Checking ----

TEST(Golden, EveryRecordedOutcomeIsReproduced) {
  std::ifstream in(ORVO_GOLDEN_FILE);
  ASSERT_TRUE(in.good()) << ORVO_GOLDEN_FILE;
  std::map<std::string, std::string> keys;
  std::string line;
  size_t checked = 0, differ = 0;
  bool warmed = false;
  while (std::getline(in, line)) {
    auto f = Fields(line);
    if (f.empty()) continue;
    if (f[0] == "K") {
      keys[f[1]] = FromHex<std::string>(f[2]);
      continue;
    }
    if (f[0] == "F") {
      WriteKeyFile(FromHex<std::string>(f[1]));
      continue;
    }
    if (!warmed) {
      WarmUp();
      warmed = true;
    }
    const std::string want = f.back();
    f.pop_back();
    const std::string got = Escape(RunInput(f, keys));
    ++checked;
    if (got != want && ++differ <= 20) {
      ADD_FAILURE() << "input: " << line.substr(0, line.size() - want.size() - 1).substr(0, 300)
                    << "\n  want: " << want.substr(0, 600) << "\n  got:  " << got.substr(0, 600);
    }
  }
  EXPECT_EQ(differ, 0u) << "of " << checked << " recorded outcomes";
  EXPECT_GT(checked, 0u);
}

}  // namespace

int main(int argc, char** argv) {
  orvo_test::EnterPrivateRoot();
  if (const char* path = getenv("ORVO_GOLDEN_RECORD")) {
    Record(path);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
