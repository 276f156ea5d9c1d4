// Running a piece of a test in a forked child, so that it may change the
// process's ids (or anything else) for real without affecting the test.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "deadline.h"

namespace orvo_test {

// Runs fn in a forked child and gives back the text it returned. A child
// that has not ended within `budget` is killed and the text says so.
template <typename Fn>
std::string InChild(Fn fn, SteadyClock::duration budget = kChildBudget) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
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
  const Deadline deadline(budget);
  std::string out;
  const bool read_all = ReadToEnd(fds[0], &out, deadline);
  close(fds[0]);
  int status = 0;
  if (!WaitChild(pid, &status, deadline) || !read_all) return out + " [child timed out]";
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

// Runs fn like InChild, for a call that must neither hang nor take unbounded
// memory: the child's address space is limited to 512 MiB (not under
// AddressSanitizer, whose runtime needs a large one), so that a call that
// grows without bound fails there instead of taking the machine's memory,
// and " grew" is appended to fn's text when the child's peak memory rose by
// more than 32 MiB during fn.
template <typename Fn>
std::string InChildBounded(SteadyClock::duration budget, Fn fn) {
  return InChild(
      [&fn] {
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
      },
      budget);
}

}  // namespace orvo_test
