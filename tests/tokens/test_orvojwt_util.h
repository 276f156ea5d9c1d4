// Small helpers shared by the session-token tests: JSON text, hex, and running
// an independent Python peer.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json_peer.h"
#include "private_ns.h"

namespace orvojwt_test {

using orvo_test::JsonText;
using orvo_test::ParseJson;
using orvo_test::RunPython;
using orvo_test::SplitDots;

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

// Milliseconds on the monotonic clock.
inline long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs fn in a forked child and gives back the text it returned, or
// "[timed out]" when the child has not finished within `seconds` (it is then
// killed) and "[child failed]" when it did not exit cleanly. The wait is
// bounded by the monotonic clock, whatever the child does with its pipe.
template <typename Fn>
std::string InChildWithin(int seconds, Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) return "[pipe failed]";
  const pid_t pid = fork();
  if (pid < 0) return "[fork failed]";
  if (pid == 0) {
    close(fds[0]);
    const std::string out = fn();
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  const long long deadline = MonotonicMs() + seconds * 1000LL;
  std::string out;
  bool open = true;
  bool timed_out = false;
  while (open) {
    const long long left = deadline - MonotonicMs();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      open = false;
    }
  }
  close(fds[0]);
  int status = 0;
  if (timed_out) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "[timed out]";
  }
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "[child failed]";
  return out;
}

}  // namespace orvojwt_test
