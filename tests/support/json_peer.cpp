/*
 * Exchanges JSON with a Python script through files in a fresh temporary folder. RunPython writes
 * the script and JsonText's output there, runs the interpreter through the shell with redirected
 * input and output, and hands what was printed to ParseJson. Errors are recorded as non-fatal test
 * failures, so the caller goes on with whatever value comes back.
 */
#include "json_peer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>

#include "private_ns.h"

namespace orvo_test {

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string err;
  if (!r->parse(text.data(), text.data() + text.size(), &v, &err)) {
    ADD_FAILURE() << "bad JSON: " << err << "\n" << text;
  }
  return v;
}

std::string JsonText(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

Json::Value RunPython(const std::string& script, const Json::Value& input) {
  char dir[] = "/tmp/orvo-py-XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "mkdtemp";
    return Json::Value();
  }
  const std::string d = dir;
  WriteFile(d + "/peer.py", script);
  WriteFile(d + "/in.json", JsonText(input));
  const std::string cmd = std::string(ORVO_PYTHON) + " " + d + "/peer.py < " + d +
                          "/in.json > " + d + "/out.json";
  const int rc = std::system(cmd.c_str());
  // Read before the folder is removed and before rc is looked at, so the failure message can quote
  // what the script printed.
  const std::string out = ReadFile(d + "/out.json");
  RemoveTree(d);
  if (rc != 0) {
    ADD_FAILURE() << "python peer failed (" << rc << "): " << out;
    return Json::Value();
  }
  return ParseJson(out);
}

std::vector<std::string> SplitDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // For the last piece dot is npos, and npos - start is still long enough to take the rest:
    // "a..b" gives "a", "" and "b".
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace orvo_test
