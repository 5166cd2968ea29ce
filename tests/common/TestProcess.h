// A program started by a test: its standard output is read line by line; it is killed and
// reaped when the handle goes away.
#ifndef TIDEMARK_TESTS_COMMON_TESTPROCESS_H_
#define TIDEMARK_TESTS_COMMON_TESTPROCESS_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdm::test {

// A helper program built with the tests (tests/helpers/<name>.cpp).
std::string helperProgram(std::string_view name);

class TestProcess {
 public:
  struct Options {
    std::vector<std::string> environment;  // "NAME=value" added to (or replacing) ours
    std::optional<uid_t> uid;              // run as this user (with its primary group)
    std::string stderrFile;                // empty: inherit our standard error
    bool inputPipe = false;                // standard input a pipe that writeInput() feeds
  };

  static std::unique_ptr<TestProcess> start(const std::vector<std::string>& argv,
                                            const Options& options);
  static std::unique_ptr<TestProcess> start(const std::vector<std::string>& argv);
  ~TestProcess();

  pid_t pid() const { return pid_; }
  // The next line of standard output (without the newline); nullopt at the end of the output
  // or when nothing came within the timeout.
  std::optional<std::string> readLine(double timeoutSeconds = 20);
  // Reads lines until one starts with prefix; returns it.
  std::optional<std::string> waitForLine(std::string_view prefix, double timeoutSeconds = 20);
  // Writes to the program's standard input (Options::inputPipe); false when it cannot.
  bool writeInput(std::string_view bytes);
  void kill(int signal);
  // Waits for the exit; the exit status, or 128 + the signal that ended it.
  int wait();

 private:
  TestProcess(pid_t pid, int out, int in) : pid_(pid), out_(out), in_(in) {}
  pid_t pid_;
  int out_;
  int in_;
  bool reaped_ = false;
  std::string buffer_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_TESTPROCESS_H_
