// Small helpers shared by the session-token tests: JSON text, hex, and running
// an independent Python peer.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "private_ns.h"

namespace orvojwt_test {

inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string err;
  if (!r->parse(text.data(), text.data() + text.size(), &v, &err)) {
    ADD_FAILURE() << "bad JSON from a peer: " << err << "\n" << text;
  }
  return v;
}

inline std::string JsonText(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

inline std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string ToHex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Runs `script` under the system Python with `input` (JSON) on its standard
// input and returns the JSON it prints.
inline Json::Value RunPython(const std::string& script, const Json::Value& input) {
  char dir[] = "/tmp/orvojwt-py-XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "mkdtemp";
    return Json::Value();
  }
  const std::string d = dir;
  orvo_test::WriteFile(d + "/peer.py", script);
  orvo_test::WriteFile(d + "/in.json", JsonText(input));
  const std::string cmd = std::string(ORVO_PYTHON) + " " + d + "/peer.py < " + d +
                          "/in.json > " + d + "/out.json";
  const int rc = std::system(cmd.c_str());
  const std::string out = orvo_test::ReadFile(d + "/out.json");
  orvo_test::RemoveTree(d);
  if (rc != 0) {
    ADD_FAILURE() << "peer failed (" << rc << "): " << out;
    return Json::Value();
  }
  return ParseJson(out);
}

}  // namespace orvojwt_test
