// Runs backup scripts: picks the comparison from the script's options (copy newer items or
// every difference; delete extra destination items or keep them), copies each source into a
// folder of its own name inside the destination unless the script backs up to the destination's
// root, and, when the script moves items, deletes each source item once it was copied.
//
// Before a backup that compares the whole destination takes over another script's backup, the
// person is asked (30015); without a clear "continue" the run stops and the other backup stays.
//
// A versioned backup writes each run into a new dated version folder of the destination,
// shared by all the sources of the run, that shares the unchanged files with the previous
// version through hard links; old versions are rotated away or, when the destination is full,
// deleted, as the script's mode says. Backups to discs are refused when the run is prepared
// (error 1060): they come with their own media.
//
// Thread-safety: actionFinished() runs on the channel's thread while the copy runs; the source
// deletions it collects are guarded. Everything else runs on the worker thread.
#ifndef TIDEMARK_ENGINE_RUN_KWRBACKUPSCRIPTCONTROLLER_H_
#define TIDEMARK_ENGINE_RUN_KWRBACKUPSCRIPTCONTROLLER_H_

#include <vector>

#include "engine/fs/KWRObjectRef.h"
#include "engine/run/KWRScriptController.h"
#include "support/Mutex.h"

class KWRBackupScriptController : public KWRScriptController {
 public:
  KWRBackupScriptController(std::shared_ptr<KWRScript> script, bool preview,
                            KWRReasonForLaunchingScript reason, KWRRunServices services = {});
  ~KWRBackupScriptController() override;

  // Refuses what this build cannot do before anything is resolved or waited for.
  void prepare(std::deque<KWRPreflight*>* preflights) override;
  // Deletes the copied source items (newest first, until the run is stopped), then finishes as
  // the base does.
  void runFinished() override;
  KWRPreflight* preflightWithSourceAndDestination(KWRFSObjectInfo* source,
                                                  KWRFSObjectInfo* destination) override;
  // When moving items: a source item copied without an error gets a deletion, published so
  // that it is counted and run once the copy is over.
  void actionFinished(KWRObjectAction* action) override;
  // A versioned backup asks about many deletions only when it updates its one version in place:
  // otherwise what it deletes is stale content of a reused old version, or old versions the
  // script's rotation lets go, and the previous version stays whole.
  void preflightEnded() override;
  // A versioned backup that lacks space deletes its oldest versions, one at a time, while more
  // than one is left (when its mode says so); the base check decides.
  void checkAvailableSize() override;
  bool createSourceSubfolders() const override { return createSourceSubfolders_; }
  bool isOptical() const override;
  // Keeps the source roots: only what lies inside them is ever deleted.
  void setSource(KWRFSObjectInfo* source) override;
  // Nothing to remove after filtering by file type.
  virtual void removeEmptyFodersForFileTypeFilter();

 private:
  // True when the item lies strictly inside one of the source roots. Called with the lock held.
  bool isInsideASource(KWRFSObjectInfo* item) EXCLUSIVE_LOCKS_REQUIRED(sourceDeletionsMutex_);

  // When the whole destination is compared and it holds another script's backup (another
  // name and other sources), asks before taking it over (alert 30015, 60 seconds). Only a
  // "continue" goes on, deleting the other script's file; anything else raises 30015.
  void checkForeignBackup(KWRFSObjectInfo* destination);

  // Versioned backups (KWRBackupScriptControllerVersions.cpp).
  bool isVersioned() const;
  // Finds the previous version and plans this run's version folder (rotating old versions
  // away, reusing the oldest kept one); called with the first source.
  void layOutVersions(KWRFSObjectInfo* destination);
  // Queues and publishes an action of the version layout, as a comparison does.
  void pushVersionAction(KWRObjectAction* action);
  // Deletes the oldest version now when at least two are there; false when none was deleted.
  bool deleteOldestVersion();

  KWRObjectRef<KWRFSObjectInfo> versionsFolder_;
  KWRObjectRef<KWRFSObjectInfo> newVersion_;
  KWRObjectRef<KWRFSObjectInfo> previousVersion_;
  bool versionUpdatedInPlace_ = false;
  bool foreignBackupChecked_ = false;
  bool createSourceSubfolders_ = false;
  bool deleteCopiedItems_ = false;
  tdm::Mutex sourceDeletionsMutex_;
  std::vector<KWRObjectAction*> sourceDeletions_ GUARDED_BY(sourceDeletionsMutex_);
  std::vector<KWRObjectRef<KWRFSObjectInfo>> sourceRoots_ GUARDED_BY(sourceDeletionsMutex_);
};

#endif  // TIDEMARK_ENGINE_RUN_KWRBACKUPSCRIPTCONTROLLER_H_
