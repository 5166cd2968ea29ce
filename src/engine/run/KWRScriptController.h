// Turns one script into engine objects and drives the kind-specific steps of a run for the main
// controller: resolving sources and destination, one preflight per source, the mass-deletion
// warning, the free-space check, the copy object, the post-run steps and unmounting. This
// header declares what the main controller and the alerts call.
#ifndef TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_
#define TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/actions/KWRActionQueue.h"

class KWRCopyObject;
class KWRFSObjectInfo;
class KWRObjectAction;
class KWRPreflight;
class KWRScript;

class KWRScriptController {
 public:
  static inline KWRScriptController* sSharedInstance = nullptr;

  KWRScriptController();
  virtual ~KWRScriptController();
  KWRScriptController(const KWRScriptController&) = delete;
  KWRScriptController& operator=(const KWRScriptController&) = delete;

  // Fills the main controller's queue with one preflight per source.
  virtual void prepare(std::deque<KWRPreflight*>* preflights) = 0;
  virtual void finish() = 0;
  virtual void runFinished() = 0;
  virtual void checkAvailableSize() = 0;
  virtual void preflightEnded() = 0;
  // A new copy object; the caller owns it.
  virtual KWRCopyObject* prepareCopyPhase() = 0;
  virtual void unmountMountedDrives() = 0;
  virtual bool isOptical() const = 0;
  // True when files read by the preflights should be scanned by an on-access scanner.
  virtual bool scansWithAntivirus() const = 0;

  // The resolved destination with a new reference (the caller releases it); null before it
  // is resolved.
  virtual KWRFSObjectInfo* copyDestination();
  // True when each source folder is walked against a folder of its own name inside the
  // destination rather than against the destination itself.
  virtual bool createSourceSubfolders() const { return false; }

  // Whether the comparisons follow symbolic links (the backup option).
  bool resolveAliases() const { return resolveAliases_; }

  // The script being run; null until the controller is given one.
  const std::shared_ptr<KWRScript>& script() const { return script_; }
  // The run's actions, filled by the preflights and run by the copy object.
  KWRActionQueue& actionQueue() { return actionQueue_; }
  // Actions that undo what a stopped run started; run last pushed first.
  std::vector<KWRObjectAction*>& finishingActions() { return finishingActions_; }
  // Keeps an action made by a preflight alive until the controller goes away: the queue and
  // the channel hold actions by pointer only. May be called from any thread.
  void adoptAction(KWRObjectAction* action);

  // The script's table of error numbers the user chose to ignore; it lives in the script
  // document, so an ignored alert stays ignored in later runs.
  virtual void setIgnoreError(int errorNumber, bool ignore) = 0;
  virtual bool getIgnoreError(int errorNumber) const = 0;

 protected:
  // Takes over the caller's reference (null allowed), releasing the previous destination.
  void setDestination(KWRFSObjectInfo* destination);

  std::shared_ptr<KWRScript> script_;
  KWRActionQueue actionQueue_;
  std::vector<KWRObjectAction*> finishingActions_;
  bool resolveAliases_ = false;

 private:
  KWRFSObjectInfo* destination_ = nullptr;
  std::mutex adoptedActionsMutex_;
  std::vector<std::unique_ptr<KWRObjectAction>> adoptedActions_;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_
