// Running a piece of a test in a forked child that may hang (a read that
// blocks, a loop that never ends): the wait for it is bounded by a deadline
// on the monotonic clock, and a child still running then is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvo_test {

inline long long MonotonicMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The text that InChildWithin gives for a child that missed its deadline.
constexpr const char kChildTimedOut[] = "[child timed out]";

// Runs fn in a forked child and gives back the text it returned, or
// kChildTimedOut when the child has not finished `millis` milliseconds
// after the fork (it is then killed and reaped).
template <typename Fn>
std::string InChildWithin(long long millis, Fn fn) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const long long deadline = MonotonicMillis() + millis;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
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
  std::string out;
  bool timed_out = false;
  for (;;) {
    const long long left = deadline - MonotonicMillis();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;  // the deadline is checked again above
    char buf[512];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return kChildTimedOut;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " [child failed]";
  return out;
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_TEST_UNDER_ASAN 1
#endif
#endif

// Runs fn like InChildWithin, for a call that must neither hang nor take
// unbounded memory: the child's address space is limited to 512 MiB (not
// under AddressSanitizer, whose runtime needs a large one), so that a call
// that grows without bound fails there instead of taking the machine's
// memory, and " grew" is appended to fn's text when the child's peak memory
// rose by more than 32 MiB during fn.
template <typename Fn>
std::string InChildBounded(long long millis, Fn fn) {
  return InChildWithin(millis, [&fn] {
#if !defined(ORVO_TEST_UNDER_ASAN)
    const struct rlimit limit = {512ul << 20, 512ul << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    std::string out = fn();
    getrusage(RUSAGE_SELF, &after);
    if (after.ru_maxrss - before.ru_maxrss > 32 * 1024) out += " grew";
    return out;
  });
}

}  // namespace orvo_test
