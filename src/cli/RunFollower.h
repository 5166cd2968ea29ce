// Follows a run for `tidemark run`: registers with the engine's channel, prints the progress
// (RunProgressDisplay, or one JSON line per progress dictionary), asks the engine's alerts on
// the terminal with their countdown, reads the answers from standard input and sends them, and
// turns Ctrl-C into a stop. The protocol itself is KWREngineUIController's, shared with every
// other client that follows a run; this class is the terminal around it.
//
// The first interrupt sends a stop and answers the engine's stop confirmation with its "Stop"
// choice (the person asked for it already); a second one stops at once. An alert is answered by
// typing the number of a choice, followed by "!" to also tick the alert's "do not ask again".
//
// Used on the command's main thread (its run loop); hooks arrive there.
#ifndef TIDEMARK_CLI_RUNFOLLOWER_H_
#define TIDEMARK_CLI_RUNFOLLOWER_H_

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/RunProgressDisplay.h"
#include "platform/KWREngineUIController.h"

namespace tdm {

class EventSource;
class RunLoop;

class RunFollower : public KWREngineUIController {
 public:
  struct Settings {
    bool terminal = false;  // standard output is a terminal
    bool json = false;      // progress as JSON lines on `out`; questions go to `err`
    bool quiet = false;     // no progress at all (the caller prints something else)
    int width = 80;
  };
  // Whether `out` is the process's standard output on a terminal, and the terminal's width.
  static Settings settingsFor(const std::ostream& out, bool json, bool quiet);

  // The name the command registers under.
  static constexpr const char* kClientName = "Tidemark Command";

  RunFollower(RunLoop& loop, std::ostream& out, std::ostream& err,
              std::shared_ptr<KWRScript> script, Settings settings);
  ~RunFollower() override;

  // A line typed by the person: the answer to the question on screen, if any.
  void answer(const std::string& line);
  // Reads the person's lines from standard input when it is a terminal, a pipe or a socket
  // (files and /dev/null cannot be watched, and have nothing to say anyway). A line answers the
  // engine's open question; while none is open it goes to otherLines first (the plan's review),
  // which returns false for a line it does not take. False, with the reason on `err`, when
  // standard input cannot be watched although it could answer.
  bool watchStandardInput(std::function<bool(const std::string&)> otherLines = nullptr);
  void stopWatchingStandardInput();
  // Ctrl-C.
  void interrupt();
  // Ends the progress line (before the command prints anything else).
  void closeDisplay();

  bool hasRegistered() const { return registered_; }
  // An alert of the engine waits for an answer from here.
  bool hasOpenQuestion() const { return alert_ && !alertAnswered_; }
  // Called when the engine waits for its plan to be reviewed (once each time it starts to).
  void setPlanReviewHandler(std::function<void()> handler) { reviewHandler_ = std::move(handler); }
  // The final state the engine published (0 stopped, 2 error, 3 finished), once read.
  std::optional<int> endState() const { return endState_; }

  // The choices of an alert: the conflict choices for a conflict, else its catalog buttons
  // (the first answers 0), else a single "OK".
  static std::vector<std::pair<int, std::string>> choicesFor(const KWRError& error);
  // What to print for a question (title, texts, choices and how to answer).
  static std::string describeAlert(const KWRError& error);

 protected:
  std::string ident() const override { return kClientName; }
  double heartBeatInterval() const override { return 0.5; }
  void started() override;
  void progressUpdated(const Dictionary& progress) override;
  void displayAlertWithError(std::shared_ptr<KWRError> error) override;
  void setAlertTimeRemaining(double seconds) override;
  void closeAlert() override;
  void finished(const Dictionary& results) override;
  void error(const Dictionary& results) override;

 private:
  std::ostream& questions() { return settings_.json || settings_.quiet ? err_ : out_; }
  void printPrompt(double seconds);
  void readStandardInput();

  RunLoop& loop_;

  std::ostream& out_;
  std::ostream& err_;
  Settings settings_;
  RunProgressDisplay display_;
  double startTime_;
  bool registered_ = false;
  bool lineOpen_ = false;
  int interrupts_ = 0;
  std::optional<int> endState_;
  std::shared_ptr<KWRError> alert_;
  bool alertAnswered_ = false;
  long lastPromptSeconds_ = -1;
  std::function<void()> reviewHandler_;
  bool askedForReview_ = false;
  std::unique_ptr<EventSource> input_;
  std::string typed_;
  std::function<bool(const std::string&)> otherLines_;
};

}  // namespace tdm

#endif  // TIDEMARK_CLI_RUNFOLLOWER_H_
