// The plain copy engine, used for backups to disks and for restores: runs the script
// controller's action queue in its fixed order of kinds, one action at a time, reporting each
// finished action to the messaging channel. Deletions of destination files whose content the
// run copies elsewhere wait until after the copies, and happen only when a copy succeeded. Pause
// takes effect between actions (and between the chunks of a file copy), skip abandons the action
// being run, stop ends the run after the current action; no action starts while a stop waits for
// its confirmation. An action that needs a disc that is not in the drive is postponed until the
// other work is done and the disc is asked for.
//
// Errors: an action's own failure (10000 and above) is recorded on the action, reported with
// it, and the run goes on. A fatal error (below 10000) leaves run() at once: the rest of the
// queue does not run and the destination is not completed.
//
// Collaborators: the KWRRunContext given to the constructor (the script controller makes it):
// the run's control, the action sink with the queue and the finishing actions, the channel,
// the statistics, the disc database and the script.
//
// Thread-safety: run() executes on the main controller's worker thread; pause, skip and stop
// change the run's state (KWRRunControl) from other threads.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECT_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECT_H_

#include <memory>
#include <string>
#include <vector>

#include "engine/run/KWRRunContext.h"
#include "engine/run/KWRUserEventHandler.h"

class KWRActionQueue;
class KWRActionSink;
class KWRFSObjectInfo;
class KWRObjectAction;

class KWRCopyObject : public KWRUserEventHandler {
 public:
  explicit KWRCopyObject(const KWRRunContext& context);
  ~KWRCopyObject() override;

  // Writes the running script into the destination, then runs the whole queue and completes
  // the destination (finishDestination). Returns when the queue is exhausted or the run is
  // stopped; a stopped run runs the script controller's finishing actions, newest first.
  virtual void run();
  // Runs one action (its errors are recorded on it).
  virtual void dispatchAction(KWRObjectAction* action);

  // Writes the running backup script, byte for byte, as ".TDMBackupScript" at the root of the
  // destination, replacing an older one; other kinds of script write nothing. A script file
  // that cannot be found raises 10202; a file that cannot be written is reported as an action
  // carrying the error, and the run goes on.
  void copyUsedScript();

 protected:
  // Raises 100 when the context has no action sink.
  KWRActionSink& actionSink() const;
  bool isStopped() const;
  // Turns the pause button of the channel on or off.
  void enablePauseButton(bool enabled);
  // The channel's view of the action being run and of the finished ones (no channel: none).
  void setCurrentAction(KWRObjectAction* action);
  void sendCopyAction(KWRObjectAction* action);
  const KWRRunContext& context() const { return context_; }
  // Reports an action the engine made itself; the copy object keeps it alive, since the
  // channel may still hold it after the report.
  void reportOwnAction(KWRObjectAction* action);

 private:
  // Reports a held-back deletion as not done (10340): the copy of its content failed.
  void keepItemWhoseCopyFailed(KWRObjectAction* deletion);
  void writeUsedScriptThroughObjects(KWRFSObjectInfo* destination, const std::string& path);
  void startIndeterminatePhase(bool start);
  // Asks for the disc; without a disc database nobody can insert it.
  bool waitForMedia(const std::string& mediaUUID);

  const KWRRunContext context_;

  std::vector<std::unique_ptr<KWRObjectAction>> ownActions_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRCOPYOBJECT_H_
