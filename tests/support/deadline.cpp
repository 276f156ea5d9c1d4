#include "deadline.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orvo_test {
namespace {

// A descriptor that becomes readable when the child ends; -1 where the
// kernel has none (then WaitChild looks at the child every few
// milliseconds instead).
int OpenPidFd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Blocks until fd is readable or the deadline passes; false on the latter.
bool WaitReadable(int fd, const Deadline& deadline) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    const int n = poll(&p, 1, deadline.RemainingMs());
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the caller's read report it
    if (deadline.Passed()) return false;
  }
}

bool Reaped(pid_t pid, int* status, int flags) {
  pid_t r;
  do {
    r = waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

int Deadline::RemainingMs() const {
  using std::chrono::milliseconds;
  const auto left = Remaining();
  auto ms = std::chrono::duration_cast<milliseconds>(left);
  if (ms < left) ms += milliseconds(1);
  return static_cast<int>(std::min<milliseconds::rep>(ms.count(), 1 << 30));
}

bool WaitChild(pid_t pid, int* status, const Deadline& deadline) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  const int pidfd = OpenPidFd(pid);
  bool ended;
  if (pidfd >= 0) {
    ended = WaitReadable(pidfd, deadline) && Reaped(pid, status, 0);
    close(pidfd);
  } else {
    ended = WaitUntil(deadline, std::chrono::milliseconds(5),
                      [&] { return Reaped(pid, status, WNOHANG); });
  }
  if (ended) return true;
  kill(pid, SIGKILL);
  Reaped(pid, status, 0);
  return false;
}

bool ReadToEnd(int fd, std::string* out, const Deadline& deadline) {
  char buf[4096];
  for (;;) {
    if (!WaitReadable(fd, deadline)) return false;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace orvo_test
