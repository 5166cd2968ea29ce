// Runs a program to its end and keeps what it wrote.
#ifndef TIDEMARK_TESTS_COMMON_RUNPROGRAM_H_
#define TIDEMARK_TESTS_COMMON_RUNPROGRAM_H_

#include <string>
#include <vector>

namespace tdm::test {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string folder;                    // working folder; empty: ours
  std::vector<std::string> environment;  // "NAME=value" added to (or replacing) ours
};

// A program of the build tree: "bin/tidemark", "libexec/tidemark/TidemarkEngine", ...
std::string builtProgram(const std::string& relativePath);

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_RUNPROGRAM_H_
