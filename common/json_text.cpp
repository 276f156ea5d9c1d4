#include "json_text.h"

#include "fd_read.h"
#include "file_publish.h"

#include <cerrno>
#include <cmath>
#include <memory>
#include <sstream>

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
  try {
    Value parsed;
    std::string errors;
    if (!StrictReader().parse(text.data(), text.data() + text.size(), &parsed,
                       &errors)) {
      return false;
    }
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
