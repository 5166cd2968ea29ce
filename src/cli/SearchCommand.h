// `tidemark search QUERY --scope DIR ...`: what a saved search finds, listed as a backup with
// that search as its source would copy it: one line per file, its path, and the name its copy
// takes when another found file has the same name.
#ifndef TIDEMARK_CLI_SEARCHCOMMAND_H_
#define TIDEMARK_CLI_SEARCHCOMMAND_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tdm {

class SearchCommand {
 public:
  // Adds the "search" subcommand to `parent`.
  SearchCommand(CLI::App& parent, std::ostream& out, std::ostream& err);

  bool chosen() const;
  int execute();

 private:
  std::ostream& out_;
  std::ostream& err_;
  CLI::App* search_ = nullptr;
  std::string query_;
  std::vector<std::string> scopes_;
  bool latestOnly_ = false;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_SEARCHCOMMAND_H_
