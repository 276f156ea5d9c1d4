// JSON text operations beside jsoncpp: parse a text or a file into a value,
// and write a value as text or as the whole content of a file.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <string>

namespace Json {

// Parses the whole of `text` into `value`. Returns false, leaving `value`
// unchanged, when the text is not one valid JSON value (trailing bytes,
// comments, nesting deeper than the reader allows). Never throws.
bool fromString(Value& value, const std::string& text);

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
