// Waiting in tests. Every wait ends at a point of the monotonic clock, never
// after a count of loop turns: a turn can take no time at all (a poll on a
// hung-up terminal returns at once) or far longer than planned (a loaded
// machine, the sanitizers), so counted turns fail tests by chance.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace orvo_test {

using SteadyClock = std::chrono::steady_clock;

// How long a test waits for a child process or a peer before it counts as
// hung: generous, since the suite runs on busy machines and under the
// sanitizers, and still well inside the tests' ctest time limits.
constexpr std::chrono::seconds kChildBudget{60};

// A point on the monotonic clock, a given time from its creation.
class Deadline {
 public:
  explicit Deadline(SteadyClock::duration budget) : end_(SteadyClock::now() + budget) {}
  bool Passed() const { return SteadyClock::now() >= end_; }
  // What is left, never negative.
  SteadyClock::duration Remaining() const {
    return std::max(end_ - SteadyClock::now(), SteadyClock::duration::zero());
  }
  // What is left in whole milliseconds (rounded up), as poll() takes it.
  int RemainingMs() const;

 private:
  SteadyClock::time_point end_;
};

// Calls ready() until it returns true or the deadline passes, sleeping `step`
// (less near the deadline) between calls. Returns whether ready() held.
template <typename Fn>
bool WaitUntil(const Deadline& deadline, SteadyClock::duration step, Fn ready) {
  for (;;) {
    if (ready()) return true;
    if (deadline.Passed()) return false;
    std::this_thread::sleep_for(std::min(step, deadline.Remaining()));
  }
}

// Waits until child `pid` ends or the deadline passes, and stores its wait
// status. A child still running at the deadline is killed (SIGKILL) and
// reaped, and the result is false.
bool WaitChild(pid_t pid, int* status, const Deadline& deadline);
inline bool WaitChild(pid_t pid, int* status) {
  return WaitChild(pid, status, Deadline(kChildBudget));
}

// Appends what fd delivers up to its end (or an error) to *out. False when
// the deadline passed first.
bool ReadToEnd(int fd, std::string* out, const Deadline& deadline);

}  // namespace orvo_test
