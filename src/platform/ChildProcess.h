// Starting other programs: always from an argument vector, never through a shell, so that no
// part of an argument can change what runs.
#ifndef TIDEMARK_PLATFORM_CHILDPROCESS_H_
#define TIDEMARK_PLATFORM_CHILDPROCESS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/PrivilegeDrop.h"

namespace tdm {

class ChildProcess {
 public:
  struct Options {
    // Descriptors that become the child's standard output and error; -1 gives /dev/null.
    // Standard input is always /dev/null.
    int stdoutFd = -1;
    int stderrFd = -1;
    // Further descriptors of the caller that the child gets, each under the number given
    // (above 2, each number once). Nothing else the caller holds is passed on.
    struct Passed {
      int fd;
      int number;
    };
    std::vector<Passed> descriptors;
    // The user, group and supplementary groups the child runs as, set before the program
    // starts, so that it never holds the caller's rights; none keeps the caller's. Setting
    // them needs root.
    std::optional<UserCredentials> credentials;
    // The child leads a process group of its own, so that it and whatever it starts can be
    // signalled together.
    bool newProcessGroup = false;
    // "NAME=value" entries replacing or added to the inherited environment.
    std::vector<std::string> environment;
  };

  // Starts argv[0] (a path) with argv; the environment is inherited; the child starts with no
  // blocked signals and default dispositions. The child's pid, or -1 with a reason (also when
  // the credentials could not be taken or the program could not be started: the child never
  // runs anything else).
  static pid_t spawn(const std::vector<std::string>& argv, const Options& options,
                     std::string* error = nullptr);

  // Replaces the calling process by the program (argv[0], a path); returns only when that
  // fails, with a reason.
  static void execute(const std::vector<std::string>& argv, std::string* error = nullptr);

  // Runs a program to its end, killing it after timeoutSeconds. Keeps at most maxOutput bytes
  // of its standard output. Answers the exit status, or -1 when it could not run, was killed
  // or ended by a signal.
  static int run(const std::vector<std::string>& argv, double timeoutSeconds,
                 std::string* output = nullptr, size_t maxOutput = 1u << 20);

  // Runs a program to its end with the caller's standard input, output and error (a program
  // that talks to the user at the terminal). Answers its exit status, or -1 when it could not
  // run or was ended by a signal.
  static int runAtTerminal(const std::vector<std::string>& argv);

  // An empty file at path for a child's output, whatever was there before. The old item is
  // removed and the new file created exclusively, so that a link planted at a well-known path
  // cannot make the caller truncate or write some other file. The descriptor (close-on-exec),
  // or -1 with a reason.
  static int createOutputFile(const std::string& path, int mode = 0644,
                              std::string* error = nullptr);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_CHILDPROCESS_H_
