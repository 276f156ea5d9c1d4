/*
 * Hands a JSON value to a Python script and parses what the script prints, passing both through
 * files in a temporary folder rather than pipes. RunPython writes the script and its input, lets
 * RunScript fork and wait, then collects the output and removes the folder before it judges the
 * outcome. Problems are recorded as gtest failures and the caller still gets a value back, so the
 * test goes on.
 */
#include "json_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "deadline.h"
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

namespace {

// Runs the system Python on `script` with standard input and output bound
// to the given files. Gives a description of the failure, "" on success.
std::string RunScript(const std::string& script, const std::string& in,
                      const std::string& out) {
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves the atexit handlers and stdio buffers copied from the test process alone.
    if (i < 0 || o < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0) _exit(126);
    execl(ORVO_PYTHON, ORVO_PYTHON, script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (!WaitChild(pid, &status)) return "timed out";
  // The raw wait status is reported: exit code 127, a failed exec, reads as 127 * 256 = 32512, and
  // a death by signal 9 as 9.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "wait status " + std::to_string(status);
  return "";
}

}  // namespace

Json::Value RunPython(const std::string& script, const Json::Value& input) {
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/orvo-py-XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "mkdtemp";
    return Json::Value();
  }
  const std::string d = dir;
  WriteFile(d + "/peer.py", script);
  WriteFile(d + "/in.json", JsonText(input));
  const std::string failure = RunScript(d + "/peer.py", d + "/in.json", d + "/out.json");
  // Read before the folder is removed, and after a failure too, because the failure message quotes
  // it.
  const std::string out = ReadFile(d + "/out.json");
  RemoveTree(d);
  if (!failure.empty()) {
    ADD_FAILURE() << "python peer failed (" << failure << "): " << out;
    return Json::Value();
  }
  return ParseJson(out);
}

std::vector<std::string> SplitDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // Without a further dot the count is still huge and substr stops at the end of the text.
    // "a..b" gives "a", "", "b"; "a." ends with "", and empty text gives one empty piece.
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace orvo_test
