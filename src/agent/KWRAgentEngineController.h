// The agent's client of the engine's channel: keeps what the progress window shows
// (AgentProgress), shows that window when a run starts and hides it when the engine is gone,
// puts the engine's questions on screen with their countdown and sends the answers, and passes
// the window's play, pause, skip and stop on to the engine.
//
// Lives on the agent's (Qt's) thread, whose run loop the hooks arrive on (RunLoopBridge).
#ifndef TIDEMARK_AGENT_KWRAGENTENGINECONTROLLER_H_
#define TIDEMARK_AGENT_KWRAGENTENGINECONTROLLER_H_

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "agent/AgentItemRunner.h"
#include "agent/AgentProgress.h"
#include "agent/KWRAlertPanel.h"
#include "agent/KWRConflictsController.h"
#include "agent/KWRTaskManagerWindow.h"
#include "platform/KWREngineUIController.h"
#include "support/RunProgress.h"

class KWRAgentEngineController : public QObject, public KWREngineUIController {
  Q_OBJECT

 public:
  struct Settings {
    KWREngineUIController::Options channel;
    double heartBeatInterval = 1.0;
    // Whether a run's progress window is to be shown (not while the main interface
    // application runs, nor for a user who turned it off). Unset: asked of the system.
    std::function<bool()> showsProgressWindow;
    // How sounds are played and items opened.
    AgentItemRunner::Settings items;
  };

  // The name the agent registers under.
  static constexpr const char* kClientName = "Tidemark Alert";

  KWRAgentEngineController(tdm::RunLoop& loop, Settings settings, QObject* parent = nullptr);
  ~KWRAgentEngineController() override;

  const AgentProgress& progress() const { return progress_; }
  // The progress window once a run showed it, and the question on screen; either may be null.
  KWRTaskManagerWindow* progressWindow() const { return progressWindow_.get(); }
  KWRAlertPanel* alertPanel() const { return alert_; }
  KWRConflictsController* conflictWindow() const { return conflicts_; }
  // Plays the engine's sounds and opens or runs the items it asks for.
  AgentItemRunner& itemRunner() { return items_; }
  // The open question's countdown; alertTimeRemainingInt() is its whole seconds.
  double alertTimeRemaining() const { return alertTimeRemaining_; }
  int alertTimeRemainingInt() const { return static_cast<int>(alertTimeRemaining_); }

  // The window's buttons.
  void playScript() { resume(); }
  void pauseScript() { pause(); }
  void skipScript() { skip(); }
  void stopScript() { stop(); }

 signals:
  // The progress, the buttons or the question changed.
  void progressChanged();
  void runStarted();
  void runEnded(int state);
  // The engine is gone.
  void engineGone();
  void alertShown();
  void alertClosed();
  // A conflict was answered: the agent goes on with its queue.
  void conflictResolved();

 protected:
  std::string ident() const override { return kClientName; }
  double heartBeatInterval() const override { return settings_.heartBeatInterval; }
  void started() override;
  void progressUpdated(const tdm::Dictionary& progress) override;
  void setButtonPlayEnabled(bool play, bool pause) override;
  void setButtonStopEnabled(bool enabled) override;
  void setButtonSkipEnabled(bool enabled) override;
  void displayAlertWithError(std::shared_ptr<KWRError> error) override;
  void setAlertTimeRemaining(double seconds) override;
  void closeAlert() override;
  void finished(const tdm::Dictionary& results) override;
  void error(const tdm::Dictionary& results) override;
  void _clearHeartBeat() override;

 private:
  void alertDidEnd(int choiceIndex, bool ignoreChecked);
  void conflictFinished(int value);
  void dropConflictWindow();
  bool showsProgressWindow() const;
  void refreshWindow();

  Settings settings_;
  AgentProgress progress_;
  tdm::RunProgressEstimator estimator_;
  std::unique_ptr<KWRTaskManagerWindow> progressWindow_;
  QPointer<KWRAlertPanel> alert_;
  QPointer<KWRConflictsController> conflicts_;
  std::shared_ptr<KWRError> currentError_;
  // The sound request being played: answered only while the engine still asks it, since an
  // answer names no question and would otherwise settle the engine's next one.
  std::shared_ptr<KWRError> soundRequest_;
  AgentItemRunner items_;
  double alertTimeRemaining_ = 0;
};

#endif  // TIDEMARK_AGENT_KWRAGENTENGINECONTROLLER_H_
