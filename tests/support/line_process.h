// A helper program in a child process, driven one line at a time: each
// command line written to its standard input is answered by one line on its
// standard output. The test peers (independent protocol implementations in
// Python) speak this way.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvo_test {

class LineProcess {
 public:
  // Starts argv[0] with the given arguments; started() tells whether it ran.
  explicit LineProcess(const std::vector<std::string>& argv);
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line the program prints, without its line end; "" at its end.
  std::string ReadLine();
  // Sends one line and returns the answer line ("" when the program is gone).
  std::string AskLine(const std::string& line);
  // Sends one line and returns the words of the answer line.
  std::vector<std::string> Ask(const std::string& line);

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

}  // namespace orvo_test
