// Running a program through a pipe, without a shell.
#include "orvo_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

// Starts a program with its standard input or output joined to a pipe and gives the caller the
// other end as a stream. OLIBCPopen records the stream and its process id in a map guarded by
// g_mutex, and OLIBCPclose finds there which process to wait for. A plain fclose would leave both
// the map entry and the unreaped process behind.
extern char** environ;

namespace {

// Streams opened by OLIBCPopen and the programs behind them.
std::mutex g_mutex;
std::map<FILE*, pid_t>& Children() {
  static std::map<FILE*, pid_t> children;
  return children;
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
  // Close-on-exec keeps our end out of the child. In mode "w" the child would otherwise hold the
  // write end of its own input and never see end of file.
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
      // While the parent kept this end open, reading the program's output would never reach end of
      // file.
      close(theirs);
      FILE* stream = fdopen(ours, mode);
      if (stream == nullptr) {
        const int saved = errno;
        close(ours);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = saved;
        return nullptr;
      }
      std::lock_guard<std::mutex> lock(g_mutex);
      Children()[stream] = pid;
      return stream;
    }
  }
  close(fds[0]);
  close(fds[1]);
  // The posix_spawn family returns its error code instead of setting errno, so it is passed on
  // here.
  errno = rc;
  return nullptr;
}

int OLIBCPclose(FILE* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Children().find(stream);
    if (it == Children().end()) {
      errno = EINVAL;
      return -1;
    }
    pid = it->second;
    // The entry goes before fclose, because afterwards another thread's OLIBCPopen could get the
    // same FILE address and its new entry would be the one erased.
    Children().erase(it);
  }
  // Closing comes before waiting: a program that reads until end of file would otherwise never
  // exit.
  std::fclose(stream);
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // This is the raw wait status: on Linux an exit code of 3 comes back as 768, so callers need
  // WIFEXITED and WEXITSTATUS.
  return r < 0 ? -1 : status;
}

}  // extern "C"
