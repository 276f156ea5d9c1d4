// The JWT codec: the token object, the algorithm names, and the compact
// token format (three base64url parts joined by "."): writing it, dumping
// it, and reading and checking it. Signatures are made and checked in
// jwt_sign.cpp.
//
// Tokens carry base64url text: the standard base64 alphabet with "+" as
// "-", "/" as "_" and no "=". The codec writes that text by table. It reads
// plain base64url text (the alphabet alone, no lone character) by table
// too; any other text of a token's header or claims part is read through
// OpenSSL's base64 filter, which decides what such text stands for.
//
// The codec logs nothing; its callers log its failures.
#include "jwt.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base64url.h"
#include "json_text.h"
#include "jwt_sign.h"

namespace {

namespace b64 = orvo::base64url;

using orvo::MallocOwner;

// Header names in the order of jwt_algorithm.
constexpr const char* kAlgNames[] = {
    "none",  "HS256", "HS384", "HS512", "RS256",
    "RS384", "RS512", "ES256", "ES384", "ES512",
};
static_assert(sizeof(kAlgNames) / sizeof(kAlgNames[0]) == kJwtAlgorithmCount,
              "one name per algorithm");

// Room for the longest header text, {"typ":"JWT","alg":"HS256"}, and a NUL.
constexpr size_t kMaxHeaderBytes = 64;

// A token part longer than this is not decoded: its byte count is an int.
constexpr size_t kMaxPartChars = static_cast<size_t>(INT32_MAX) - 8;

bool ValidAlg(int alg) { return alg >= 0 && alg < kJwtAlgorithmCount; }

// ---- Output helpers ----

bool Write(BIO* out, const void* data, size_t len) {
  if (len == 0) return true;
  return BIO_write(out, data, static_cast<int>(len)) == static_cast<int>(len);
}

bool Puts(BIO* out, const char* text) { return Write(out, text, strlen(text)); }

bool Flush(BIO* out) { return BIO_ctrl(out, BIO_CTRL_FLUSH, 0, nullptr) > 0; }

// Everything pending in `mem` as a malloc'd NUL-terminated text; null when
// it cannot be allocated or read.
MallocOwner<char> ReadPending(BIO* mem) {
  const long pending = BIO_ctrl(mem, BIO_CTRL_PENDING, 0, nullptr);
  if (pending < 0) return nullptr;
  MallocOwner<char> text(static_cast<char*>(malloc(static_cast<size_t>(pending) + 1)));
  if (text == nullptr) return nullptr;
  long got = 0;
  while (got < pending) {
    const int n = BIO_read(mem, text.get() + got, static_cast<int>(pending - got));
    if (n <= 0) break;
    got += n;
  }
  if (got != pending) return nullptr;
  text.get()[got] = '\0';
  return text;
}

// ---- Key ----

// Drops the key: wiped, released, and the algorithm back to none.
void jwt_wipe_key(jwt* j) {
  if (j->key != nullptr) {
    orvo::Wipe(j->key, static_cast<size_t>(j->key_len));
    free(j->key);
    j->key = nullptr;
  }
  j->key_len = 0;
  j->alg = JWT_ALGORITHM_NONE;
}

// Gives the object (which holds no key) its own copy of the `len` key bytes
// (len above 0): 0, or ENOMEM with the object still without a key.
int CopyKey(jwt* j, const unsigned char* key, int len) {
  j->key = static_cast<unsigned char*>(malloc(static_cast<size_t>(len)));
  if (j->key == nullptr) return ENOMEM;
  memcpy(j->key, key, static_cast<size_t>(len));
  j->key_len = len;
  return 0;
}

// ---- Reading token parts ----

MallocOwner<unsigned char> DecodeThroughFilter(const char* text, size_t n, int* len);

// The bytes of base64url text, malloc'd with room for one byte more than
// the count stored at *len; null for an empty text or on failure.
//
// Text of the base64url alphabet alone whose length leaves no lone
// character is decoded by table: padded with "=" it is valid base64, of
// which OpenSSL's filter gives exactly these bytes. Any other text, which
// the filter may read in ways of its own, still goes through the filter.
// *plain, when given, tells whether the text was of that plain form.
MallocOwner<unsigned char> jwt_b64url_decode(const char* text, int* len,
                                             bool* plain = nullptr) {
  if (plain != nullptr) *plain = false;
  const size_t n = strlen(text);
  if (n > kMaxPartChars) return nullptr;
  if (n == 0 || n % 4 == 1) return DecodeThroughFilter(text, n, len);
  const size_t bytes = b64::DecodedSize(n);
  MallocOwner<unsigned char> out(static_cast<unsigned char*>(malloc(bytes + 1)));
  if (out == nullptr) return nullptr;
  if (!b64::Decode(text, n, out.get())) {
    out.reset();
    return DecodeThroughFilter(text, n, len);
  }
  *len = static_cast<int>(bytes);
  if (plain != nullptr) *plain = true;
  return out;
}

// The bytes of the `n` characters of base64url text through OpenSSL's base64
// filter: "-" and "_" read as "+" and "/", "=" appended up to a multiple of
// four characters; null for an empty text or on failure.
MallocOwner<unsigned char> DecodeThroughFilter(const char* text, size_t n, int* len) {
  // The memory BIO below reads this text in place, so it is made first and
  // released last.
  const MallocOwner<char> padded(static_cast<char*>(malloc(n + 4)));
  if (padded == nullptr) return nullptr;
  size_t i = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    padded.get()[i] = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  if (n % 4 != 0) {
    for (size_t pad = 4 - n % 4; pad > 0; --pad) padded.get()[i++] = '=';
  }
  padded.get()[i] = '\0';

  const orvo::BioOwner chain(BIO_new(BIO_f_base64()));
  orvo::BioOwner mem(BIO_new_mem_buf(padded.get(), static_cast<int>(i)));
  if (chain == nullptr || mem == nullptr) return nullptr;
  BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(chain.get(), mem.release());  // the filter now owns the memory BIO
  const long pending = BIO_ctrl(chain.get(), BIO_CTRL_PENDING, 0, nullptr);
  if (pending <= 0) return nullptr;
  MallocOwner<unsigned char> out(
      static_cast<unsigned char*>(malloc(static_cast<size_t>(pending) + 1)));
  if (out == nullptr) return nullptr;
  int got = 0;
  while (got < pending) {
    const int r = BIO_read(chain.get(), out.get() + got, static_cast<int>(pending - got));
    if (r <= 0) break;
    got += r;
  }
  *len = got;
  return out;
}

// The JSON value of a token part: its bytes up to the first NUL, read by
// Json::fromString (a null value when they do not parse or the part does not
// decode); *plain, when given, as jwt_b64url_decode sets it. The decoded
// bytes are wiped.
Json::Value DecodeJsonPart(const char* segment, bool* plain = nullptr) {
  Json::Value result;
  if (plain != nullptr) *plain = false;
  if (segment == nullptr) return result;
  int len = 0;
  const MallocOwner<unsigned char> bytes = jwt_b64url_decode(segment, &len, plain);
  if (bytes == nullptr) return result;
  bytes.get()[len] = '\0';
  const char* text = reinterpret_cast<char*>(bytes.get());
  (void)Json::fromString(result, text, strlen(text));
  orvo::Wipe(bytes.get(), static_cast<size_t>(len));
  return result;
}

// The text of the string member `name` of an object, or null (also when
// `value` is no object, so jsoncpp never throws here).
const char* jwt_json_cstr(const Json::Value& value, const char* name) {
  if (!value.isObject() || !value.isMember(name)) return nullptr;
  const Json::Value& member = value[name];
  if (!member.isString()) return nullptr;
  return member.asCString();
}

// ---- Token text ----

// The header JSON text of the object's algorithm into `buf`:
// {"typ":"JWT","alg":"<name>"}, or {"alg":"none"} for none; its length.
size_t HeaderText(const jwt* j, char (&buf)[kMaxHeaderBytes]) {
  const char* name = ValidAlg(j->alg) ? kAlgNames[j->alg] : "";
  const char* typ = j->alg != JWT_ALGORITHM_NONE ? "\"typ\":\"JWT\"," : "";
  const int n = snprintf(buf, sizeof(buf), "{%s\"alg\":\"%s\"}", typ, name);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The compact JSON text of the object's claims in *text: 0, or EINVAL when
// the object has no claims or they have no JSON text (a non-finite number,
// nesting past the reader's limit), which no reader could take back.
int ClaimsText(const jwt* j, std::string* text) {
  if (j->claims == nullptr) return EINVAL;
  *text = Json::toString(*j->claims);
  return text->empty() ? EINVAL : 0;
}

// The header text, then a flush.
bool jwt_emit_header(jwt* j, BIO* out) {
  char header[kMaxHeaderBytes];
  const size_t len = HeaderText(j, header);
  return len != 0 && Write(out, header, len) && Flush(out);
}

// The claims text up to its first NUL, then a flush. The caller has made it
// with ClaimsText, which refuses claims without a JSON text.
bool jwt_emit_claims(const std::string& text, BIO* out) {
  return Write(out, text.c_str(), strlen(text.c_str())) && Flush(out);
}

// Header JSON, ".", claims JSON; 0, EINVAL (see ClaimsText) or EIO.
int jwt_emit_plain(jwt* j, BIO* out) {
  std::string claims;
  const int made = ClaimsText(j, &claims);
  if (made != 0) return made;
  if (!jwt_emit_header(j, out) || !Puts(out, ".") || !jwt_emit_claims(claims, out)) {
    return EIO;
  }
  return 0;
}

// The signing input of the object: the base64url texts of its header and of
// its claims (up to their first NUL), joined by "." (malloc'd) in *input.
// Each part is encoded on its own. 0, EINVAL (see ClaimsText) or ENOMEM.
int SigningInput(const jwt* j, MallocOwner<char>* input) {
  input->reset();
  std::string claims;
  const int made = ClaimsText(j, &claims);
  if (made != 0) return made;
  char header[kMaxHeaderBytes];
  const size_t header_len = HeaderText(j, header);
  const size_t claims_len = strlen(claims.c_str());
  const size_t head = b64::EncodedLength(header_len);
  const size_t body = b64::EncodedLength(claims_len);
  input->reset(static_cast<char*>(malloc(head + 1 + body + 1)));
  char* text = input->get();
  if (text == nullptr) return ENOMEM;
  b64::Encode(reinterpret_cast<const unsigned char*>(header), header_len, text);
  text[head] = '.';
  b64::Encode(reinterpret_cast<const unsigned char*>(claims.c_str()), claims_len,
              text + head + 1);
  return 0;
}

// Writes the token text to `out`: 0 or an error code.
int jwt_emit_token(jwt* j, BIO* out) {
  MallocOwner<char> input;
  const int made = SigningInput(j, &input);
  if (made != 0) return made;
  if (!Puts(out, input.get()) || !Puts(out, ".")) return EIO;
  if (j->alg == JWT_ALGORITHM_NONE) return Flush(out) ? 0 : EIO;
  MallocOwner<char> sig_text;
  const int signed_input = SignatureText(j->alg, j->key, j->key_len, input.get(), &sig_text);
  if (signed_input != 0) return signed_input;
  return Puts(out, sig_text.get()) && Flush(out) ? 0 : EIO;
}

// What an emitter writes into a memory BIO, as malloc'd text with errno 0;
// null with errno EINVAL (null object), ENOMEM, or the emitter's result.
char* EmitToString(jwt* j, int (*emit)(jwt*, BIO*)) {
  if (j == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const orvo::BioOwner mem(BIO_new(BIO_s_mem()));
  if (mem == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  const int result = emit(j, mem.get());
  if (result != 0) {
    errno = result;
    return nullptr;
  }
  char* text = ReadPending(mem.get()).release();
  errno = text == nullptr ? ENOMEM : 0;
  return text;
}

// Runs an emitter into a BIO over `fp`, which stays open: 0, EINVAL (null
// object or stream), ENOMEM, or the emitter's result.
int EmitToStream(jwt* j, FILE* fp, int (*emit)(jwt*, BIO*)) {
  if (j == nullptr || fp == nullptr) return EINVAL;
  const orvo::BioOwner out(BIO_new_fp(fp, BIO_NOCLOSE));
  if (out == nullptr) return ENOMEM;
  return emit(j, out.get());
}

// ---- Decoding steps ----

// A token's text cut at its first two ".": the header, the claims, and the
// signature (everything after the second ".", further "." included).
struct TokenParts {
  char* header = nullptr;
  char* claims = nullptr;
  char* signature = nullptr;
};

// Cuts `text` in place into its parts; false when it holds fewer than two ".".
bool SplitToken(char* text, TokenParts* parts) {
  char* first = strchr(text, '.');
  if (first == nullptr) return false;
  *first = '\0';
  char* second = strchr(first + 1, '.');
  if (second == nullptr) return false;
  *second = '\0';
  parts->header = text;
  parts->claims = first + 1;
  parts->signature = second + 1;
  return true;
}

// The signing input of a split token: the header and claims parts joined by
// "." again, as the text stood up to its second ".".
const char* RejoinSigningInput(TokenParts* parts) {
  parts->claims[-1] = '.';
  return parts->header;
}

// The header part: a JSON object whose "alg" names an algorithm (letter case
// aside), and for every algorithm but none a "typ" of "JWT" (letter case
// aside); other members are ignored. 0 with *alg set, or EINVAL.
int ReadHeader(const char* part, jwt_algorithm* alg) {
  const Json::Value header = DecodeJsonPart(part);
  if (!header.isObject()) return EINVAL;
  const char* name = jwt_json_cstr(header, "alg");
  if (name == nullptr) return EINVAL;
  int found = -1;
  for (int i = 0; i < kJwtAlgorithmCount && found < 0; ++i) {
    if (strcasecmp(name, kAlgNames[i]) == 0) found = i;
  }
  if (found < 0) return EINVAL;
  if (found != JWT_ALGORITHM_NONE) {
    const char* typ = jwt_json_cstr(header, "typ");
    if (typ == nullptr || strcasecmp(typ, "JWT") != 0) return EINVAL;
  }
  *alg = static_cast<jwt_algorithm>(found);
  return 0;
}

// The key rules, once the object holds the header's algorithm and the
// caller's key: a "none" token takes no key; a token decoded without a key
// is not checked at all, and its object reports none; a key that may not
// check the algorithm is refused. 0 or EINVAL.
int ApplyKeyRules(jwt* j) {
  if (j->alg == JWT_ALGORITHM_NONE) return j->key_len != 0 ? EINVAL : 0;
  if (j->key_len == 0) {
    jwt_wipe_key(j);
    return 0;
  }
  return KeyMayCheck(j->alg, j->key, j->key_len) ? 0 : EINVAL;
}

// The claims part into the object, which must be a JSON object: 0, EINVAL
// or ENOMEM.
int ReadClaims(jwt* j, const char* part) {
  j->claims = new (std::nothrow) Json::Value(DecodeJsonPart(part, &j->claims_plain));
  if (j->claims == nullptr) return ENOMEM;
  return j->claims->isObject() ? 0 : EINVAL;
}

// Decodes a split token into `j` (new, without key), with the caller's key
// when key_len is not 0: 0, EINVAL or ENOMEM.
int DecodeInto(jwt* j, TokenParts* parts, const unsigned char* key, int key_len) {
  if (key_len != 0) {
    if (key_len < 0 || key == nullptr) return EINVAL;
    if (CopyKey(j, key, key_len) != 0) return ENOMEM;
  }
  int result = ReadHeader(parts->header, &j->alg);
  if (result == 0) result = ApplyKeyRules(j);
  if (result == 0) result = ReadClaims(j, parts->claims);
  if (result != 0 || j->alg == JWT_ALGORITHM_NONE) return result;
  return CheckSignature(j->alg, j->key, j->key_len, RejoinSigningInput(parts),
                        parts->signature);
}

}  // namespace

// ---- Object ----

int jwt_new(jwt** out) {
  if (out == nullptr) return EINVAL;
  *out = static_cast<jwt*>(calloc(1, sizeof(jwt)));
  return *out == nullptr ? ENOMEM : 0;
}

void jwt_free(jwt* j) {
  if (j == nullptr) return;
  delete j->claims;
  j->claims = nullptr;
  jwt_wipe_key(j);
  free(j);
}

jwt* jwt_dup(jwt* src) {
  if (src == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  errno = 0;
  JwtOwner copy(static_cast<jwt*>(calloc(1, sizeof(jwt))));
  if (copy == nullptr ||
      (src->key_len != 0 && CopyKey(copy.get(), src->key, src->key_len) != 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  copy->alg = src->alg;
  if (src->claims != nullptr) {
    copy->claims = new (std::nothrow) Json::Value(*src->claims);
    if (copy->claims == nullptr) {
      copy.reset();
      errno = ENOMEM;
      return nullptr;
    }
  }
  errno = 0;
  return copy.release();
}

int jwt_set_alg(jwt* j, jwt_algorithm alg, const unsigned char* key, int len) {
  if (j == nullptr) return EINVAL;
  jwt_wipe_key(j);
  if (!ValidAlg(alg)) return EINVAL;
  if (alg == JWT_ALGORITHM_NONE) {
    if (key != nullptr || len != 0) return EINVAL;
  } else {
    if (key == nullptr || len < 1) return EINVAL;
    if (CopyKey(j, key, len) != 0) return ENOMEM;
  }
  j->alg = alg;
  return 0;
}

jwt_algorithm jwt_get_alg(jwt* j) {
  return j == nullptr ? JWT_ALGORITHM_NONE : j->alg;
}

// ---- Encoding and dumping ----

// The token text is put together in one allocation; what jwt_emit_token
// would write into a memory BIO, with the same result in errno.
char* jwt_encode_str(jwt* j) {
  if (j == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  MallocOwner<char> input;
  int result = SigningInput(j, &input);
  MallocOwner<char> sig_text;
  if (result == 0 && j->alg != JWT_ALGORITHM_NONE) {
    result = SignatureText(j->alg, j->key, j->key_len, input.get(), &sig_text);
  }
  if (result != 0) {
    errno = result;
    return nullptr;
  }
  const size_t a = strlen(input.get());
  const size_t b = sig_text ? strlen(sig_text.get()) : 0;
  char* text = static_cast<char*>(malloc(a + 1 + b + 1));
  if (text == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  memcpy(text, input.get(), a);
  text[a] = '.';
  if (b != 0) memcpy(text + a + 1, sig_text.get(), b);
  text[a + 1 + b] = '\0';
  errno = 0;
  return text;
}

int jwt_encode_fp(jwt* j, FILE* fp) {
  return EmitToStream(j, fp, jwt_emit_token);
}

char* jwt_dump_str(jwt* j) {
  // Writing into memory fails only when memory runs out.
  return EmitToString(j, [](jwt* obj, BIO* out) {
    const int result = jwt_emit_plain(obj, out);
    return result == EIO ? ENOMEM : result;
  });
}

// jwt_emit_plain ends with the flush of the claims.
int jwt_dump_fp(jwt* j, FILE* fp) {
  return EmitToStream(j, fp, jwt_emit_plain);
}

// ---- Decoding ----

bool jwt_claims_read_alike(const jwt* decoded, const char* token,
                           size_t max_bytes) {
  if (decoded == nullptr || !decoded->claims_plain) return false;
  const char* first = strchr(token, '.');
  if (first == nullptr) return false;
  const char* second = strchr(first + 1, '.');
  if (second == nullptr || strchr(second + 1, '.') != nullptr) return false;
  // claims_plain: the part is of the alphabet alone, with no lone character.
  const char* part = first + 1;
  const size_t n = static_cast<size_t>(second - part);
  return n != 0 && n % 4 != 1 && b64::DecodedSize(n) <= max_bytes &&
         b64::IsAlphabet(static_cast<unsigned char>(part[n - 1])) &&
         b64::EndsCanonically(part, n);
}

Json::Value jwt_b64_decode_json(const char* segment) { return DecodeJsonPart(segment); }

// The token is split, its header read, the key rules applied, and its
// signature checked, in that order; the first failure is the result.
int jwt_decode(jwt** out, const char* token, const unsigned char* key,
               int key_len) {
  if (token == nullptr) return EINVAL;
  const MallocOwner<char> copy(strdup(token));
  if (copy == nullptr) return ENOMEM;
  if (out == nullptr) return EINVAL;
  *out = nullptr;
  TokenParts parts;
  if (!SplitToken(copy.get(), &parts)) return EINVAL;
  jwt* made = nullptr;
  const int created = jwt_new(&made);
  if (created != 0) return created;
  JwtOwner j(made);
  const int result = DecodeInto(j.get(), &parts, key, key_len);
  if (result == 0) *out = j.release();
  return result;
}
