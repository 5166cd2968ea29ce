// The agent's process: takes the errors the daemon queued for the user at the screen one at a
// time (the authorisation window for a script that must run as root, the error window for the
// others) and, once none is left, quits when no engine runs any more.
#ifndef TIDEMARK_AGENT_KWRAGENTCONTROLLER_H_
#define TIDEMARK_AGENT_KWRAGENTCONTROLLER_H_

#include <QObject>
#include <QTimer>
#include <memory>

#include "agent/DesktopNotifier.h"
#include "agent/KWRAgentErrorController.h"
#include "agent/KWRAuthorisationController.h"
#include "support/NotificationCenter.h"

class KWRAgentEngineController;
class KWRDaemonCommunicationManager;

namespace tdm {
class DistributedNotificationCenter;
class RunLoop;
}  // namespace tdm

class KWRAgentController : public QObject {
  Q_OBJECT

 public:
  struct Settings {
    int engineCheckMilliseconds = 5000;
    // An error offered while another one is on screen is offered again this much later.
    int errorRetryMilliseconds = 10000;
    // Where the end of a run and errors put aside are told.
    DesktopNotifier notifier;
  };

  KWRAgentController(KWRDaemonCommunicationManager& daemon, KWRAgentEngineController& engine,
                     tdm::RunLoop& loop, Settings settings, QObject* parent = nullptr);
  ~KWRAgentController() override;

  // Follows the daemon's word that errors were queued, and shows the first one.
  void awakeFromNib();
  // Shows the next queued error, or starts watching for the engine's end when none is left.
  void processNextMessage();

  KWRAgentErrorController& errorController() { return errorController_; }
  KWRAuthorisationController& authorisationController() { return authorisationController_; }

 signals:
  // No engine runs and no error is left: the application may quit.
  void quitRequested();

 private:
  void terminateIfEngineDied();
  void notifyRunEnded(int state);

  KWRDaemonCommunicationManager& daemon_;
  KWRAgentEngineController& engine_;
  tdm::RunLoop& loop_;
  Settings settings_;
  KWRAgentErrorController errorController_;
  KWRAuthorisationController authorisationController_;
  std::unique_ptr<tdm::DistributedNotificationCenter> center_;
  tdm::NotificationCenter::Token errorsSent_{};
  QTimer engineCheck_;
};

#endif  // TIDEMARK_AGENT_KWRAGENTCONTROLLER_H_
