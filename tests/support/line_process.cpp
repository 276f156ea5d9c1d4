/*
 * Starts a program with its standard input and output on two pipes and talks to it in lines.
 * AskLine writes a line and then waits in ReadLine, which keeps surplus bytes in buffered_ for the
 * next call. A descriptor of -1 marks a pipe that was never set up, and every call then answers
 * with empty text.
 */
#include "line_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "deadline.h"

namespace orvo_test {

LineProcess::LineProcess(const std::vector<std::string>& argv) {
  // A peer that dies must show up as a failed answer, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // execv wants writable strings; cargv points into this copy, which must stay unchanged until the
  // exec.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(&a[0]);
  cargv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // dup2 leaves descriptors 0 and 1 open across the exec, while the O_CLOEXEC originals close,
    // so the program holds no write end of its own input.
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  // With its copy of the child's output end open, the parent would never see end of file after the
  // child exits.
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (pid_ < 0) {
    close(to_);
    close(from_);
    to_ = from_ = -1;
  }
}

LineProcess::~LineProcess() {
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  // The closed input ends the program; one that lingers is killed.
  if (pid_ > 0) WaitChild(pid_, nullptr);
}

std::string LineProcess::ReadLine() {
  // One deadline covers the whole line, so output that trickles in does not extend the wait.
  const Deadline deadline(kChildBudget);
  for (;;) {
    // The buffer comes first: when one read brought "a\nb\n", the second call returns "b" without
    // polling.
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (from_ < 0) return "";
    pollfd p = {from_, POLLIN, 0};
    const int ready = poll(&p, 1, deadline.RemainingMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ADD_FAILURE() << "no line from the helper program within "
                    << kChildBudget.count() << " s";
      return "";
    }
    char buf[8192];
    const ssize_t n = read(from_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    // At end of file or on an error, an unfinished last line stays in buffered_ and is not
    // returned.
    if (n <= 0) return "";
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::string LineProcess::AskLine(const std::string& line) {
  const std::string text = line + "\n";
  // A partial write counts as failure too, since the program would wait for the rest of the line.
  if (to_ < 0 || write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return "";
  return ReadLine();
}

std::vector<std::string> LineProcess::Ask(const std::string& line) {
  std::istringstream answer(AskLine(line));
  std::vector<std::string> words;
  std::string w;
  while (answer >> w) words.push_back(w);
  return words;
}

}  // namespace orvo_test
