// Turns one script into engine objects and drives the kind-specific steps of a run for the main
// controller: resolving sources and destination, one preflight per source, the mass-deletion
// warning, the free-space check, the copy object, the post-run steps and unmounting. This
// header declares what the main controller and the alerts call.
#ifndef TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_
#define TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_

#include <deque>
#include <vector>

class KWRCopyObject;
class KWRObjectAction;
class KWRPreflight;

class KWRScriptController {
 public:
  static inline KWRScriptController* sSharedInstance = nullptr;

  virtual ~KWRScriptController() = default;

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

  // Actions that undo what a stopped run started; run last pushed first.
  std::vector<KWRObjectAction*>& finishingActions() { return finishingActions_; }

  // The script's table of error numbers the user chose to ignore; it lives in the script
  // document, so an ignored alert stays ignored in later runs.
  virtual void setIgnoreError(int errorNumber, bool ignore) = 0;
  virtual bool getIgnoreError(int errorNumber) const = 0;

 protected:
  std::vector<KWRObjectAction*> finishingActions_;
};

#endif  // TIDEMARK_ENGINE_RUN_KWRSCRIPTCONTROLLER_H_
