// Running a piece of a test in a forked child, so that it may change the
// process's ids (or anything else) for real without affecting the test.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "deadline.h"

namespace orvo_test {

// Runs fn in a forked child and gives back the text it returned. A child
// that has not ended within kChildBudget is killed and the text says so.
template <typename Fn>
std::string InChild(Fn fn) {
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
  const Deadline deadline(kChildBudget);
  std::string out;
  const bool read_all = ReadToEnd(fds[0], &out, deadline);
  close(fds[0]);
  int status = 0;
  if (!WaitChild(pid, &status, deadline) || !read_all) return out + " [child timed out]";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " [child failed]";
  return out;
}

}  // namespace orvo_test
