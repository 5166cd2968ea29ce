// `tidemark script new|show|check`: makes a script document, prints one, or checks whether one
// can run.
//
//   new --kind K --source DIR... --dest DIR [--mirror] [--overwrite] [--versions N]
//       [--exclude PATTERN]... [--name NAME] [--schedule WHEN]... [--wake] [--force]
//       -o FILE.kwzscript
//       prints the path of the new script (see NewScriptRequest for the options); a scheduled
//       script's folder is registered with the daemon, which runs it from then on
//   show [--plist] FILE          the script in readable form, or its document as XML
//   check FILE                   "FILE: ok", or the validation error with its number (status 1)
//   reset-disks FILE             records the file systems that now hold the sources and the
//                                destination as the script's (after a disk was replaced)
#ifndef TIDEMARK_CLI_SCRIPTCOMMAND_H_
#define TIDEMARK_CLI_SCRIPTCOMMAND_H_

#include <iosfwd>
#include <memory>
#include <string>

#include "cli/NewScriptRequest.h"

namespace CLI {
class App;
}

class KWRScript;

namespace tdm {

class ScriptCommand {
 public:
  // Adds the "script" subcommand and its own subcommands to `parent`.
  ScriptCommand(CLI::App& parent, std::ostream& out, std::ostream& err);

  // Runs the subcommand chosen by the parse; the exit status. Does nothing (and answers 0) when
  // "script" was not chosen.
  int execute();

 private:
  int runNew();
  int runShow();
  int runCheck();
  int runResetDisks();
  // Loads FILE for show and check; null after printing why.
  std::shared_ptr<KWRScript> load(const std::string& file);
  int fail(const std::string& message);

  std::ostream& out_;
  std::ostream& err_;
  CLI::App* script_ = nullptr;
  CLI::App* new_ = nullptr;
  CLI::App* show_ = nullptr;
  CLI::App* check_ = nullptr;
  CLI::App* resetDisks_ = nullptr;

  NewScriptRequest request_;
  int64_t versions_ = 0;
  int64_t confirmDeletionsFrom_ = 100;
  std::string output_;
  bool force_ = false;
  std::string file_;
  bool plist_ = false;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_SCRIPTCOMMAND_H_
