// Compares two JSON values as the flat-object reader behind Json::fromString
// must match the strict JSON reader: the same JSON, the same type of every
// value and the same offsets into the text. Shared by the reader's test and
// its fuzz target.
#pragma once

#include <json/value.h>

#include <string>

namespace flat_json {

// Type, offsets and value of `a` and `b` and of all they hold; "" when the
// same, else where they part.
inline std::string Differ(const Json::Value& a, const Json::Value& b, const std::string& at) {
  if (a.type() != b.type()) return at + ": type " + std::to_string(a.type()) + " vs " +
                                    std::to_string(b.type());
  if (a.getOffsetStart() != b.getOffsetStart() || a.getOffsetLimit() != b.getOffsetLimit()) {
    return at + ": offsets " + std::to_string(a.getOffsetStart()) + "-" +
           std::to_string(a.getOffsetLimit()) + " vs " + std::to_string(b.getOffsetStart()) +
           "-" + std::to_string(b.getOffsetLimit());
  }
  if (!(a == b)) return at + ": values";
  if (a.isObject()) {
    for (const auto& name : a.getMemberNames()) {
      const std::string d = Differ(a[name], b[name], at + "." + name);
      if (!d.empty()) return d;
    }
  }
  if (a.isArray()) {
    for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
      const std::string d = Differ(a[i], b[i], at + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
  }
  return "";
}

}  // namespace flat_json
