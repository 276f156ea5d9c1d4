#include "json_text.h"

#include "fd_read.h"
#include "file_publish.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

namespace Json {
namespace {

// Deep enough for any record this library keeps, shallow enough that the
// recursive reader cannot exhaust the stack on hostile input. The reader
// counts the outermost value as level 1 and each element or member value one
// level deeper than its container, and refuses a text holding a value at a
// level past kMaxNesting.
constexpr int kMaxNesting = 256;

std::unique_ptr<CharReader> MakeStrictReader() {
  CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = false;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  builder["stackLimit"] = kMaxNesting;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  return std::unique_ptr<CharReader>(builder.newCharReader());
}

// Building a reader or writer costs more than parsing a small text, so each
// thread keeps one of each. A reader keeps no state from one parse to the
// next.
CharReader& StrictReader() {
  thread_local std::unique_ptr<CharReader> reader = MakeStrictReader();
  return *reader;
}

// The reader of fromFlatString: a flat compact object (the form that
// json_text.h gives) is read in one pass, into exactly the value the strict
// reader builds for it. The strict reader builds such objects a character at
// a time, which for the few KB of a token's claims costs more than all the
// rest of checking the token. Anything outside the form (nesting, escapes,
// fractions, exponents, white space, bad syntax) stops the reading at once,
// and the text goes to the strict reader.
class FlatReader {
 public:
  // jsoncpp keeps a member name's length in 30 bits, and its reader refuses a
  // longer name where storing it would cut it short: such names are left to
  // it.
  static constexpr size_t kMaxNameBytes = size_t{1} << 30;
  // Integers of up to 18 digits fit a 64-bit integer whatever their digits.
  static constexpr size_t kMaxDigits = 18;

  FlatReader(const char* text, size_t len) : begin_(text), p_(text), end_(text + len) {}

  // True, with `out` set, when the text has the flat form; `out` is left
  // unchanged otherwise.
  bool Read(Value& out) {
    Value object(objectValue);
    if (!Take('{')) return false;
    if (!Take('}')) {
      do {
        if (!ReadMember(object)) return false;
      } while (Take(','));
      if (!Take('}')) return false;
    }
    if (p_ != end_) return false;
    object.setOffsetStart(0);
    object.setOffsetLimit(end_ - begin_);
    out.swap(object);
    return true;
  }

 private:
  // "name":value, stored in `object` with the offsets of the value's text.
  bool ReadMember(Value& object) {
    const char* name = nullptr;
    size_t name_len = 0;
    if (!String(&name, &name_len) || name_len >= kMaxNameBytes || !Take(':')) return false;
    Value value;
    const char* start = p_;
    if (!MemberValue(value)) return false;
    Value& member = object[std::string(name, name_len)];
    member = std::move(value);
    member.setOffsetStart(start - begin_);
    member.setOffsetLimit(p_ - begin_);
    return true;
  }

  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A string without escapes or control bytes; its bytes in *text, *len.
  bool String(const char** text, size_t* len) {
    if (!Take('"')) return false;
    const char* start = p_;
    const auto* quote = static_cast<const char*>(
        memchr(start, '"', static_cast<size_t>(end_ - start)));
    if (quote == nullptr) return false;
    // One pass without branches over the string, which the compiler
    // vectorises: any escape or control byte sends the text elsewhere.
    unsigned bad = 0;
    for (const char* q = start; q != quote; ++q) {
      const auto c = static_cast<unsigned char>(*q);
      bad |= static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c == '\\');
    }
    if (bad != 0) return false;
    *text = start;
    *len = static_cast<size_t>(quote - start);
    p_ = quote + 1;
    return true;
  }

  bool Word(const char* word) {
    const size_t n = strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  bool Integer(Value& value) {
    const bool negative = Take('-');
    const char* digits = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const size_t n = static_cast<size_t>(p_ - digits);
    if (n == 0 || n > kMaxDigits || (digits[0] == '0' && (n > 1 || negative))) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    Int64 v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (digits[i] - '0');
    value = Value(negative ? -v : v);
    return true;
  }

  bool MemberValue(Value& value) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        const char* text = nullptr;
        size_t len = 0;
        if (!String(&text, &len)) return false;
        value = Value(std::string(text, len));
        return true;
      }
      case 't':
        value = Value(true);
        return Word("true");
      case 'f':
        value = Value(false);
        return Word("false");
      case 'n':
        value = Value();
        return Word("null");
      default:
        return Integer(value);
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

StreamWriter& CompactWriter() {
  thread_local std::unique_ptr<StreamWriter> writer = [] {
    StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<StreamWriter>(builder.newStreamWriter());
  }();
  return *writer;
}

// Whether the strict reader would take back the text of `value` at `level`:
// nothing lies deeper than kMaxNesting and every number is finite (jsoncpp
// writes an infinity as 1e+9999 and NaN as null, which the reader refuses or
// reads as another value). The walk stops at the limit, so its own depth is
// bounded whatever the caller built.
bool IsReadable(const Value& value, int level) {
  if (level > kMaxNesting) return false;
  switch (value.type()) {
    case realValue:
      return std::isfinite(value.asDouble());
    case arrayValue:
    case objectValue:
      for (const Value& child : value) {
        if (!IsReadable(child, level + 1)) return false;
      }
      return true;
    default:
      return true;
  }
}

// The compact text of `value`; false (errno EINVAL) when the reader would
// refuse it.
bool WriteText(const Value& value, std::string& text) {
  if (!IsReadable(value, 1)) {
    errno = EINVAL;
    return false;
  }
  std::ostringstream out;
  CompactWriter().write(value, &out);
  text = out.str();
  return true;
}

}  // namespace

bool fromString(Value& value, const std::string& text) {
  return fromString(value, text.data(), text.size());
}

bool fromString(Value& value, const char* text, size_t len) {
  return fromFlatString(value, text, len) || fromStrictString(value, text, len);
}

bool fromFlatString(Value& value, const char* text, size_t len) {
  try {
    return FlatReader(text, len).Read(value);
  } catch (...) {
    // Only allocation can throw here; the strict reader is then tried.
    return false;
  }
}

bool fromStrictString(Value& value, const char* text, size_t len) {
  try {
    Value parsed;
    std::string errors;
    if (!StrictReader().parse(text, text + len, &parsed, &errors)) return false;
    value.swap(parsed);
    return true;
  } catch (...) {
    // jsoncpp reports nesting beyond stackLimit (and a few other refusals)
    // by throwing; to our callers that is simply a text that did not parse.
    return false;
  }
}

std::string toString(const Value& value) {
  std::string text;
  if (!WriteText(value, text)) return std::string();
  return text;
}

bool fromFile(Value& value, const std::string& path) {
  std::string text;
  if (!orvo::ReadRegularFile(path.c_str(), text)) return false;
  return fromString(value, text);
}

bool toFile(const Value& value, const std::string& path, mode_t mode) {
  std::string text;
  if (!WriteText(value, text)) return false;
  orvo::PendingFile file;
  return file.Open(path, mode) && file.Write(text.data(), text.size()) &&
         file.Publish(orvo::PublishMode::kReplace);
}

}  // namespace Json
