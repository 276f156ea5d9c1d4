// Running a program through a pipe, without a shell.
#include "orvo_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

// Starts a program with its standard input or output joined to a pipe and gives the caller the
// other end as a stream. OLIBCPopen records the stream and its process id in a map guarded by
// g_mutex, and OLIBCPclose finds there which process to wait for. A plain fclose would leave both
// the map entry and the unreaped process behind.
extern char** environ;

namespace {

// The program behind a stream of OLIBCPopen.
struct Child {
  pid_t pid;
  bool reading;  // mode "r": the caller reads the program's output
};

// Streams opened by OLIBCPopen and the programs behind them.
std::mutex g_mutex;
std::map<FILE*, Child>& Children() {
  static std::map<FILE*, Child> children;
  return children;
}

// How often a program that is given time to end is looked at.
constexpr long kEndPollNs = 5 * 1000 * 1000;

long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reaps the program when it has ended (or was reaped by someone else:
// ECHILD); `flags` as for waitpid. True when it is gone.
bool Reaped(pid_t pid, int* status, int flags) {
  pid_t r;
  while ((r = waitpid(pid, status, flags)) < 0 && errno == EINTR) {
  }
  if (r < 0) *status = -1;
  return r == pid || (r < 0 && errno == ECHILD);
}

// Gives the program `grace_ms` milliseconds to end by itself, then kills it
// (SIGKILL) and reaps it, so that the wait is bounded whatever the program
// does. Returns its wait status, or -1 when it could not be had.
int EndWithin(pid_t pid, long long grace_ms) {
  int status = -1;
  const long long end = NowMs() + grace_ms;
  for (;;) {
    if (Reaped(pid, &status, WNOHANG)) return status;
    if (NowMs() >= end) break;
    const timespec nap = {0, kEndPollNs};
    nanosleep(&nap, nullptr);
  }
  kill(pid, SIGKILL);
  Reaped(pid, &status, 0);
  return status;
}

// Waits for the program to end, however long it takes.
int WaitForEnd(pid_t pid) {
  int status = -1;
  Reaped(pid, &status, 0);
  return status;
}

}  // namespace

extern "C" {

FILE* OLIBCPopen(const char* path, const char* mode, ...) {
  if (path == nullptr || mode == nullptr ||
      (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "w") != 0)) {
    errno = EINVAL;
    return nullptr;
  }
  const bool reading = mode[0] == 'r';

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path));
  va_list ap;
  va_start(ap, mode);
  for (const char* a = va_arg(ap, const char*); a != nullptr; a = va_arg(ap, const char*))
    argv.push_back(const_cast<char*>(a));
  va_end(ap);
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const int ours = reading ? fds[0] : fds[1];
  const int theirs = reading ? fds[1] : fds[0];
  const int target = reading ? STDOUT_FILENO : STDIN_FILENO;

  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc == 0) {
    // dup2 onto the standard descriptor clears close-on-exec there; when the
    // pipe end already is that descriptor, a plain dup2 would keep the flag,
    // so go through a spare descriptor.
    if (theirs == target) {
      rc = posix_spawn_file_actions_adddup2(&actions, theirs, 100);
      if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 100, target);
      if (rc == 0) rc = posix_spawn_file_actions_addclose(&actions, 100);
    } else {
      rc = posix_spawn_file_actions_adddup2(&actions, theirs, target);
    }
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
      close(theirs);
      FILE* stream = fdopen(ours, mode);
      if (stream == nullptr) {
        const int saved = errno;
        close(ours);
        EndWithin(pid, 0);
        errno = saved;
        return nullptr;
      }
      std::lock_guard<std::mutex> lock(g_mutex);
      Children()[stream] = Child{pid, reading};
      return stream;
    }
  }
  close(fds[0]);
  close(fds[1]);
  errno = rc;
  return nullptr;
}

int OLIBCPclose(FILE* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  Child child;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Children().find(stream);
    if (it == Children().end()) {
      errno = EINVAL;
      return -1;
    }
    child = it->second;
    Children().erase(it);
  }
  std::fclose(stream);
  // A program whose output nobody reads any more ends on its next write to
  // the closed pipe; one that writes nothing (waiting on the network, say)
  // would keep the caller waiting, so it is ended after a short grace. A
  // program that reads its input is let finish its work.
  return child.reading ? EndWithin(child.pid, OLIBC_PCLOSE_GRACE_MS) : WaitForEnd(child.pid);
}

}  // extern "C"
