// Runs a program (no shell) and collects what it writes to its standard output, for tests that
// compare with what the system's own tools report.
#ifndef TIDEMARK_TESTS_COMMON_PROGRAMOUTPUT_H_
#define TIDEMARK_TESTS_COMMON_PROGRAMOUTPUT_H_

#include <string>
#include <vector>

namespace tdm::test {

// The standard output of the program, run in workingDirectory (the current one when empty);
// its standard error is discarded. *status receives the exit status (-1 when it could not run
// or did not exit normally).
std::string programOutput(const std::vector<std::string>& args,
                          const std::string& workingDirectory = "", int* status = nullptr);

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_PROGRAMOUTPUT_H_
