// JSON helpers for tests that talk to independent peers written in Python:
// the peer script reads one JSON value on its standard input and prints one.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace orvo_test {

// Parses text (a test failure when it is not JSON).
Json::Value ParseJson(const std::string& text);
// Compact JSON text with UTF-8 kept.
std::string JsonText(const Json::Value& v);
// Runs `script` under the system Python (ORVO_PYTHON) with `input` as JSON on
// its standard input and returns the JSON it prints (null, and a test
// failure, when it fails).
Json::Value RunPython(const std::string& script, const Json::Value& input);
// The pieces of a text between ".", empty ones included.
std::vector<std::string> SplitDots(const std::string& text);

}  // namespace orvo_test
