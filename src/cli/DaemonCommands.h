// The subcommands that talk to the daemon:
//
//   daemon                 runs TidemarkDaemon in the foreground under the current
//                          TIDEMARK_ROOT (for systems without the service)
//   run SCRIPT [--json]    asks the daemon to run the script and follows the run to its end,
//                          showing its progress and asking its questions (Ctrl-C stops it);
//                          prints the run's log (not with --json, which prints the progress
//                          as JSON lines); status 0 only for a run without errors
//       --dry-run          compares only, changes nothing, and prints what a run would do
//                          (PlanListing; --json: as JSON lines); status 0 when it compared
//       --review           waits after the comparison for the plan to be reviewed
//                          (PlanReview) before anything is changed
//   stop                   ends the running script
//   status [--clear-errors]
//                          whether the daemon answers and whether a script is running; lists
//                          the errors waiting for the user, or forgets them
//   logs SCRIPT [--last] [--errors] [--json] [--html]
//                          lists the script's logs, or prints the latest one: every item, the
//                          failed ones first with their error (--errors: only those), as JSON
//                          lines or as HTML; long output is paged on a terminal
#ifndef TIDEMARK_CLI_DAEMONCOMMANDS_H_
#define TIDEMARK_CLI_DAEMONCOMMANDS_H_

#include <iosfwd>
#include <memory>
#include <string>

namespace CLI {
class App;
}

class KWRScript;
class KWRDaemonCommunicationManager;

namespace tdm {

class DaemonCommands {
 public:
  // Adds the subcommands to `parent`.
  DaemonCommands(CLI::App& parent, std::ostream& out, std::ostream& err);

  // True when the parse chose one of these subcommands; execute() runs it and answers the
  // exit status.
  bool chosen() const;
  int execute();

  // How long `run` waits for the log of a run that has ended.
  static constexpr double kLogWait = 20;
  // How long `stop` waits for the run to end (the daemon kills an engine that has not ended
  // five seconds after it was asked to).
  static constexpr double kStopWait = 15;

 private:
  int runDaemon();
  int runRun();
  int runStop();
  int runStatus();
  int runLogs();
  std::shared_ptr<KWRScript> load(const std::string& file);
  // The daemon's client, or null after printing that the daemon does not answer.
  KWRDaemonCommunicationManager* daemon();
  int fail(const std::string& message);
  // Prints text, through the pager when it is long and goes to a terminal.
  void show(const std::string& text);

  std::ostream& out_;
  std::ostream& err_;
  CLI::App* daemon_ = nullptr;
  CLI::App* run_ = nullptr;
  CLI::App* stop_ = nullptr;
  CLI::App* status_ = nullptr;
  CLI::App* logs_ = nullptr;
  std::string file_;
  bool last_ = false;
  bool html_ = false;
  bool json_ = false;
  bool clearErrors_ = false;
  bool dryRun_ = false;
  bool review_ = false;
  bool errorsOnly_ = false;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_DAEMONCOMMANDS_H_
