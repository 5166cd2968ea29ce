// The engine's channel to the agent and the daemon. It serves the engine's message port, on
// which clients register, poll the progress dictionary and send commands and alert answers;
// it posts the "running" heartbeat; it counts the actions the preflights publish and the copy
// engine finishes (statistics, execution log, script controller); and it asks the user how to
// resolve synchronisation conflicts.
//
// Wire format (requests: a four-character identifier and optional data; replies: data or none):
//   'regi'  XML plist string, the client's name -> XML plist string, the script file URL
//   'UPDT'  XML plist (the client's name, or anything) -> XML plist, the progress dictionary
//   'PAUS', 'RESU', 'SKIP', 'STOP', 'STPN'  the main controller's pause ... stopNow
//   'ALRT'  archived dictionary {"result": integer, "ignore": boolean}: answers the current alert
//   'Pact'  XML plist {"location", "length"} or nothing -> archived array of the queue's actions
//   'chPa'  archived dictionary {"<real index>": {"tag": integer}}: sets the actions' tags
// "Archived" is the binary property list of the value (support/Archive.h). Only root, the
// engine's own user and the script's owner are served; anything else, and any malformed
// request, is logged and gets no reply.
//
// Threads: the message thread serves the port and posts the heartbeat; the timer thread counts
// published actions every 0.2 seconds, and a thread waiting for the count counts the rest
// itself. Lock order: dictionary, then action, then message; the queue lock is never held with
// another, except that the run's action queue is listed under the action lock (see
// retireAction).
#ifndef TIDEMARK_ENGINE_REPORTING_KWRUTILMESSENGING_H_
#define TIDEMARK_ENGINE_REPORTING_KWRUTILMESSENGING_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/reporting/KWRUtilAlert.h"
#include "support/Value.h"

class KWRActionLedger;
class KWRCopyObjectException;
class KWRFSObjectInfo;
class KWRObjectAction;
class KWRRunCommands;
class KWRScript;
class KWRUtilStatistics;

namespace tdm {
struct PeerCredentials;
}

// The buttons the agent may enable, in this order: play, pause, stop, skip.
struct KWRInterfaceButtonsActivation {
  bool play = false;
  bool pause = false;
  bool stop = false;
  bool skip = false;
};

// Final states published on the channel.
enum KWRMessagingState : int {
  KWRMessagingStateStopped = 0,
  KWRMessagingStateRunning = 1,
  KWRMessagingStateError = 2,
  KWRMessagingStateFinished = 3,
};

// Choices of a synchronisation conflict, as the agent answers them.
enum KWRConflictChoice : int32_t {
  KWRConflictAsk = 1000,
  KWRConflictSourceOnce = 1001,
  KWRConflictDestinationOnce = 1002,
  KWRConflictSourceForAll = 1003,
  KWRConflictDestinationForAll = 1004,
  KWRConflictLeaveAllUnresolved = 1005,
  KWRConflictOlderForAll = 1006,
  KWRConflictNewerForAll = 1007,
};

// The run the channel reports and serves. Each must outlive the channel; a null one (parts
// used on their own) is not asked.
struct KWRChannelPeers {
  // Carries out the clients' 'PAUS', 'RESU', 'SKIP', 'STOP' and 'STPN'.
  KWRRunCommands* commands = nullptr;
  // The plan ('Pact', 'chPa'), the ignore table and the accounting of finished actions.
  KWRActionLedger* ledger = nullptr;
  // Counts published and finished actions; published in the progress dictionary.
  KWRUtilStatistics* statistics = nullptr;
  // Writes a finished action, once counted, into the run's log.
  std::function<void(KWRObjectAction*)> logAction;
  // For the conflict question.
  KWRAlertContext alerts;
};

class KWRUtilMessenging {
 public:
  static inline KWRUtilMessenging* sSharedInstance = nullptr;

  // The status the process ends with when another engine serves the port.
  static constexpr int kPortTakenExitStatus = 255;

  struct Options {
    // Folder of the port's socket; empty: the system's run folder.
    std::string portFolder;
    double heartbeatDelay = 1;
    double heartbeatInterval = 3;
    double queueInterval = 0.2;
    // How long a progress dictionary is served again before it is rebuilt.
    double progressCacheLifetime = 0.2;
    // At the end of a run, how long registered clients are given to read the final state.
    double finalStateWait = 5;
    // A registered client that has not polled for this long is no longer waited for.
    double clientSilenceLimit = 10;
    // How long a conflict question waits for its answer.
    double conflictWait = 60;
  };

  using Peers = KWRChannelPeers;

  // Serves the port and starts both threads; returns once the port is served. When another
  // engine serves the port the process ends at once with status 255. The script must outlive
  // the channel. Sets sSharedInstance.
  KWRUtilMessenging(const KWRScript& script, Peers peers, Options options);
  KWRUtilMessenging(const KWRScript& script, Peers peers);
  // Stops both threads and the port.
  virtual ~KWRUtilMessenging();
  // Stops both threads and removes the port's socket; the process may then end without
  // leaving a socket that an engine of another user could not replace. Not from either thread.
  void shutDown();
  KWRUtilMessenging(const KWRUtilMessenging&) = delete;
  KWRUtilMessenging& operator=(const KWRUtilMessenging&) = delete;

  virtual KWRInterfaceButtonsActivation buttons() const;
  virtual void setButtons(KWRInterfaceButtonsActivation buttons);

  // A non-null action clears the displayed message first; either way the change counter moves.
  // The copy engine makes an action current before it runs it and changes an action only while
  // it is current: the message thread reads the actions it lists ('Pact') only when they are
  // not current, and the current one from what it was before it ran.
  virtual void setCurrentAction(KWRObjectAction* action);
  virtual KWRObjectAction* copyCurrentAction();
  // Shows a text in place of the current action; an empty text clears it.
  virtual void displayMessageInsteadOfCurrentAction(const std::string& message);
  // Tells clients to read the current action again.
  virtual void askActionRefresh();
  // A run reviewed before it changes anything: while asking, clients show the plan ('Pact'),
  // take the user's choices ('chPa') and resume or stop the run. Published in the progress
  // dictionary ("ShouldDisplayPreflightActionsTable", "IsAskingPreflightActionTableContinue").
  void setAskingToContinueWithPlan(bool asking);

  // An action a preflight created; counted later on the timer thread. Any thread.
  virtual void sendPreflightAction(KWRObjectAction* action);
  // An action the copy engine finished: counted, logged and handed to the script controller
  // now, or held back while the script controller defers reporting.
  virtual void sendCopyAction(KWRObjectAction* action);
  // Reports every held-back action, in order; or only the given one.
  virtual void pushProcessedActions();
  virtual void pushProcessedActionsUntilAction(KWRObjectAction* action);
  // An action that copied part of its data and must run again later (its disc is missing):
  // its bytes move from the finished ones to the unfinished ones, and back when it runs again.
  virtual void addUnfinishedCopyAction(KWRObjectAction* action);
  virtual void removeUnfinishedCopyAction(KWRObjectAction* action);
  // Runs destroy(), which frees the action, once no request of a client is reading it (a
  // listed plan holds the action lock while it reads the queue's actions). Does nothing when
  // the action is still to be counted as published. Any thread.
  virtual void retireAction(KWRObjectAction* action, const std::function<void()>& destroy);
  // Counts the published actions on the calling thread and blocks until every one has been
  // counted (including those the timer thread is counting).
  virtual void waitForAllActionsToBeProcessed();
  // Counts the published actions waiting in the queue (the timer thread's work).
  void processQueue();

  virtual void sendPreflightFinished();
  virtual void sendFinished();
  virtual void sendStopped();
  // Publishes the run's error; null publishes error number -1.
  virtual void sendError(const KWRCopyObjectException* exception);
  virtual int state() const;

  // False for an empty name, and for a name registered before once the run has ended.
  bool registerClient(const std::string& name);
  // Gives the registered clients that still poll time to read the final state (at most
  // finalStateWait seconds); returns at once when none is registered. Posts the heartbeat first,
  // which makes a registered client poll at once. Any registered client
  // stands for the interface: the agent, the daemon's launcher and `tidemark run` all follow
  // the run this way.
  virtual void waitForKWZInterfaceIfLaunched();

  // Asks the user how to resolve a synchronisation conflict (alert 30001, 60 seconds) unless a
  // choice for all conflicts was made; returns the choice (KWRConflictChoice).
  virtual int32_t handleConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right);
  int32_t rememberedConflictChoice() const;
  void setRememberedConflictChoice(int32_t choice);

  // The progress dictionary as 'UPDT' answers it (served again for a short while).
  tdm::Dictionary copyProgressDictionary();

 protected:
  // A channel without threads or port, for parts that stand in for it in tests.
  explicit KWRUtilMessenging(Peers peers = {});

 private:
  // The port, the threads and the state they share: kept out of this header so that the
  // engine's parts that report through the channel do not compile threads and futures.
  struct Rep;

  std::optional<std::string> handleRequest(uint32_t identifier, std::string_view data,
                                           const tdm::PeerCredentials& peer);
  bool peerMayUsePort(const tdm::PeerCredentials& peer) const;
  std::optional<std::string> handleRegister(std::string_view data);
  std::optional<std::string> handleUpdate(std::string_view data);
  void handleAlertAnswer(std::string_view data);
  std::optional<std::string> handlePreviewActions(std::string_view data);
  // An action as 'Pact' lists it; the caller holds the action lock.
  tdm::Dictionary copyPreviewOfLocked(KWRObjectAction* action);
  void handleChangePreview(std::string_view data);

  void postHeartbeat();
  void processCopyAction(KWRObjectAction* action);
  void endRun(int state);
  tdm::Dictionary buildProgressDictionary();
  bool allClientsSawFinalState() const;

  std::unique_ptr<Rep> rep_;
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRUTILMESSENGING_H_
