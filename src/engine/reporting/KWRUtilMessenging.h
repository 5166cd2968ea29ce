// The engine's channel to the agent and the daemon: it serves the engine's message port,
// publishes progress, counts published and finished actions, and carries alerts and
// conflicts. This header declares the operations the rest of the engine calls.
#ifndef TIDEMARK_ENGINE_REPORTING_KWRUTILMESSENGING_H_
#define TIDEMARK_ENGINE_REPORTING_KWRUTILMESSENGING_H_

#include <string>

class KWRCopyObjectException;
class KWRObjectAction;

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

class KWRUtilMessenging {
 public:
  static inline KWRUtilMessenging* sSharedInstance = nullptr;

  virtual ~KWRUtilMessenging() = default;

  virtual KWRInterfaceButtonsActivation buttons() const = 0;
  virtual void setButtons(KWRInterfaceButtonsActivation buttons) = 0;

  virtual void setCurrentAction(KWRObjectAction* action) = 0;
  virtual KWRObjectAction* copyCurrentAction() = 0;
  // Shows a text in place of the current action; an empty text clears it.
  virtual void displayMessageInsteadOfCurrentAction(const std::string& message) = 0;

  virtual void sendPreflightAction(KWRObjectAction* action) = 0;
  virtual void sendCopyAction(KWRObjectAction* action) = 0;
  // An action that copied part of its data and must run again later (its disc is missing):
  // its bytes move from the finished ones to the unfinished ones, and back when it runs again.
  virtual void addUnfinishedCopyAction(KWRObjectAction* action) = 0;
  virtual void removeUnfinishedCopyAction(KWRObjectAction* action) = 0;
  virtual void waitForAllActionsToBeProcessed() = 0;

  virtual void sendPreflightFinished() = 0;
  virtual void sendFinished() = 0;
  virtual void sendStopped() = 0;
  // Publishes the run's error; null publishes error number -1.
  virtual void sendError(const KWRCopyObjectException* exception) = 0;
  virtual int state() const = 0;

  // Gives a launched agent time to register and read the final state.
  virtual void waitForKWZInterfaceIfLaunched() = 0;
};

#endif  // TIDEMARK_ENGINE_REPORTING_KWRUTILMESSENGING_H_
