// `tidemark schedule [on|off]`: the next scheduled runs, soonest first, as the daemon has them
// (only the user's own scripts, all of them for root): "DATE TIME  NAME  PATH" in local time.
// "off" switches the daemon off (nothing starts by itself until "on"); root and administrators
// only.
//
// Also what `script new --schedule` needs to make the daemon run a new script: its folder
// registered among the user's script folders, and the daemon told of the new document.
#ifndef TIDEMARK_CLI_SCHEDULECOMMAND_H_
#define TIDEMARK_CLI_SCHEDULECOMMAND_H_

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

class KWRScript;

namespace tdm {

class ScheduleCommand {
 public:
  // Adds the "schedule" subcommand to `parent`.
  ScheduleCommand(CLI::App& parent, std::ostream& out, std::ostream& err);

  bool chosen() const;
  int execute();

  // Registers the script's folder with the daemon for the script's owner (this process's
  // user) and announces the document. False, with a reason, when the daemon does not answer.
  static bool announceToDaemon(const KWRScript& script, std::string* problem);

 private:
  std::ostream& out_;
  std::ostream& err_;
  int switchDaemon(bool on);

  CLI::App* schedule_ = nullptr;
  std::string onOff_;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_SCHEDULECOMMAND_H_
