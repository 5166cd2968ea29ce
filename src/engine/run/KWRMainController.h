// Drives one run through its phases on the worker thread: validation, preparation, the
// preflights, the copy phase and the finishing steps; and takes the user's pause, resume, skip
// and stop from the messaging and main threads.
//
// Exactly one instance exists (sSharedInstance). It owns the run's pause, skip and stop state
// (KWRRunState), which every phase and worker asks; the operations called from other threads
// change that state and wake whoever waits on it. A pause holds the run wherever it is, between
// phases as well as inside them, and a stop confirmation keeps it held until it is answered.
#ifndef TIDEMARK_ENGINE_RUN_KWRMAINCONTROLLER_H_
#define TIDEMARK_ENGINE_RUN_KWRMAINCONTROLLER_H_

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/reporting/KWRUtilAlert.h"
#include "engine/run/KWREngineComponents.h"
#include "engine/run/KWRRunCommands.h"
#include "engine/run/KWRRunState.h"
#include "support/KWRReasonForLaunchingScript.h"

class KWRCopyObject;
class NVPowerManagerNotifier;
class KWRCopyObjectException;
class KWRPreflight;
class KWRScript;
class KWRScriptController;
class KWRUserEventHandler;
class KWRUtilFilterController;
class KWRUtilLogsManager;
class KWRUtilMessenging;
class KWRUtilStatistics;
namespace tdm {
class RunLoop;
}

class KWRMainController : public KWRRunCommands {
 public:
  static inline KWRMainController* sSharedInstance = nullptr;
  // The main thread's run loop, set by the program before the worker starts. Watchers that
  // must not block the worker (disks appearing while it waits) are attached to it; null when
  // no loop serves the run.
  static inline tdm::RunLoop* sMainRunLoop = nullptr;

  // components must outlive the controller.
  KWRMainController(std::shared_ptr<KWRScript> script, unsigned char preview,
                    KWRReasonForLaunchingScript reason, KWREngineComponents& components);
  ~KWRMainController() override;
  KWRMainController(const KWRMainController&) = delete;
  KWRMainController& operator=(const KWRMainController&) = delete;

  // The phases of one run; every failure ends here and is published once.
  virtual void run();
  void pause() override;
  // Asks for confirmation first, except while preparing.
  void stop() override;
  void stopNow() override;
  void resume() override;
  void skip() override;
  // False once the run is stopped (see KWRRunControl).
  virtual bool pauseIfNeeded();
  virtual bool isSkipped();
  // Stopping is final: setStopped(0) changes nothing. A stop wakes every waiting worker and tells
  // the current handler (runStopped).
  virtual void setStopped(unsigned char stopped);
  virtual void setPaused(unsigned char paused);
  virtual KWRUserEventHandler* currentEventHandler();
  virtual void exceptionOccured(KWRCopyObjectException* exception);

  // A dry run (set before run()): compares, then logs the actions a real run would perform, in
  // the order it would perform them, and changes nothing (see KWRScriptController::setDryRun).
  void setDryRun(bool dryRun);
  bool isDryRun() const { return dryRun_; }
  // A reviewed run (set before run()): after the comparison it waits, asking its clients to
  // show the plan ('Pact') and take the user's choices ('chPa'), until resumed or stopped; it
  // stops by itself when nobody answers within reviewWait seconds. Nothing is changed before.
  void setReview(bool review, double reviewWait = 3600);

  // The answer to a stop confirmation (30013 or, for optical destinations, 30006).
  void stopConfirmation(KWRAlertResult result);
  void flushDataAndUnmount();

  // Restart and power-off notices stop the run (after the change is allowed); other power
  // notices are only logged. Runs on the main thread; a second call does nothing. The overload
  // takes the notifier to use (tests); the other uses the process's.
  static void registerPowerNotificationCallbacks();
  static void registerPowerNotificationCallbacks(NVPowerManagerNotifier& notifier);
  static void unregisterPowerNotificationCallbacks();

  // What the run's alerts need: the script controller's ignore table, and the agent started
  // when one is shown.
  KWRAlertContext alertContext();

  bool isStopped() const { return runState_.isStopped(); }
  bool isPaused() const { return runState_.isPaused(); }
  bool isPreparing() const { return preparing_; }
  KWRRunState& runState() { return runState_; }

  KWREngineComponents& components() { return components_; }
  KWRUtilStatistics* statistics() { return statistics_.get(); }
  KWRUtilMessenging* messaging() { return messaging_.get(); }
  KWRScriptController* scriptController() { return scriptController_.get(); }
  const std::shared_ptr<KWRScript>& script() const { return script_; }

 private:
  void runPhases();
  void runPreflights();
  void runCopyPhase();
  void runFinishingActions();
  // The end of a dry run: the plan into the log, the run's end.
  void finishDryRun();
  // The wait of a reviewed run; false when the run was stopped.
  bool waitForReview();
  void stopPath();
  void publishPauseButtons();
  // The folders the run compares: the file systems it may write are flushed at its end.
  void rememberRoots();
  void flushWrittenFileSystems();
  // Reports an error after which nothing of the run can go on, then ends the process.
  [[noreturn]] void stopAndExitNow();

  KWREngineComponents& components_;
  std::shared_ptr<KWRScript> script_;
  bool preview_;
  bool dryRun_ = false;
  bool review_ = false;
  double reviewWait_ = 3600;
  std::unique_ptr<KWRUtilStatistics> statistics_;
  KWRRunState runState_;
  std::unique_ptr<KWRUtilLogsManager> logsManager_;
  // The channel serves the script controller: it goes first.
  std::unique_ptr<KWRScriptController> scriptController_;
  std::unique_ptr<KWRUtilMessenging> messaging_;
  std::unique_ptr<KWRUtilFilterController> filterController_;
  std::deque<KWRPreflight*> preflightQueue_;
  std::atomic<KWRCopyObject*> currentCopyObject_{nullptr};
  std::atomic<KWRPreflight*> currentPreflight_{nullptr};
  std::atomic<bool> preparing_{true};
  // Held while another thread forwards an event to the current handler and while the worker
  // replaces or deletes it, so a handler is never used after it was deleted.
  std::mutex handlerMutex_;
  std::mutex rootsMutex_;  // guards the next two
  std::vector<std::string> sourceRoots_;
  std::vector<std::string> destinationRoots_;
};

// The callback given to stop-confirmation alerts.
void KWRStopConfirmation(KWRAlertResult result);

#endif  // TIDEMARK_ENGINE_RUN_KWRMAINCONTROLLER_H_
