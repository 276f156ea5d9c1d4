// JSON text operations beside jsoncpp: parse a text or a file into a value,
// and write a value as text or as the whole content of a file.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Json {

// Parses the whole of `text` into `value`. Returns false, leaving `value`
// unchanged, when the text is not one valid JSON value (trailing bytes,
// comments, nesting deeper than the reader allows). Never throws.
//
// Flat compact objects, the form of session-token claims and headers, are
// read by a fast path of their own (fromFlatString below) that gives exactly
// the value of the strict reader; every other text goes to the strict reader.
bool fromString(Value& value, const std::string& text);

// fromString over the `len` bytes at `text`, NUL bytes among them included.
bool fromString(Value& value, const char* text, size_t len);

// The two readers behind fromString, apart, so that each can be held to the
// other. Both leave `value` unchanged when they return false.
//
// fromFlatString reads only texts of a narrow form that leaves the strict
// reader no choice to make, and returns false for every other text, valid
// JSON or not. The form: one object {"name":value,...} with no white space
// anywhere and nothing after its closing "}"; names and string values
// without "\\" escapes and without bytes below 0x20; values that are
// strings, true, false, null or integers of at most 18 digits ("0", or a
// digit 1-9 first, with an optional "-" before it); names shorter than 2^30
// bytes. A name given twice keeps its last value. For such a text it builds
// the strict reader's value: the same types, the same members and the same
// offsets into the text.
bool fromFlatString(Value& value, const char* text, size_t len);

// fromString without the fast path: the strict reader alone.
bool fromStrictString(Value& value, const char* text, size_t len);

// The value as compact JSON text; strings keep their UTF-8 bytes. Only a text
// that fromString takes back is ever given: a value nested deeper than the
// reader allows, or holding a non-finite number (infinity, NaN), gives an
// empty string, which is not JSON text.
std::string toString(const Value& value);

// fromString over the whole content of the file; false also when the file
// cannot be read. The file is opened as orvo::OpenRegularFile opens it: a
// symbolic link at `path` is refused (errno ELOOP), and a FIFO, device or
// folder there is refused without waiting (errno EINVAL).
bool fromFile(Value& value, const std::string& path);

// Writes toString(value) as the whole content of `path`, atomically, through
// orvo::PendingFile: a new file in the same folder gets the text (every write
// checked, the file synced) and is then put in place over `path` in one step,
// and the folder is synced so that the new file survives a power cut. A
// symbolic link at `path` is replaced, never followed. A value that toString
// refuses is not written at all (errno EINVAL). On any failure the new file
// is removed, the old file stays as it was, and false is returned with errno
// set.
bool toFile(const Value& value, const std::string& path, mode_t mode = 0600);

}  // namespace Json
