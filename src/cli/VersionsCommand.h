// `tidemark versions SCRIPT`: the versions a versioned backup keeps on its destination, oldest
// first, each with the date it was made, its number of files, its apparent size (what a copy
// of it would take) and the space it newly used (what it does not share with the version
// before it, which is what deleting it alone would give back at most).
#ifndef TIDEMARK_CLI_VERSIONSCOMMAND_H_
#define TIDEMARK_CLI_VERSIONSCOMMAND_H_

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace tdm {

class VersionsCommand {
 public:
  // Adds the "versions" subcommand to `parent`.
  VersionsCommand(CLI::App& parent, std::ostream& out, std::ostream& err);

  bool chosen() const;
  int execute();

 private:
  int fail(const std::string& message);

  std::ostream& out_;
  std::ostream& err_;
  CLI::App* versions_ = nullptr;
  std::string file_;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_VERSIONSCOMMAND_H_
