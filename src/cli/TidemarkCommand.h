// The `tidemark` command line: parses the arguments and runs the chosen subcommand.
//
// Output goes to the streams given at construction, so that the command can be driven from
// tests. Usage errors print one line ("tidemark: <problem>") and give status 2; a subcommand
// that fails gives 1; help and success give 0. No input ever ends the program abnormally.
#ifndef TIDEMARK_CLI_TIDEMARKCOMMAND_H_
#define TIDEMARK_CLI_TIDEMARKCOMMAND_H_

#include <iosfwd>

namespace tdm {

class TidemarkCommand {
 public:
  static constexpr int kSuccess = 0;
  static constexpr int kFailure = 1;
  static constexpr int kUsageError = 2;

  TidemarkCommand(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // Runs the command line (argv[0] is the program) and answers the exit status.
  int run(int argc, const char* const* argv);

 private:
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_TIDEMARKCOMMAND_H_
