// Runs backup scripts: picks the comparison from the script's options (copy newer items or
// every difference; delete extra destination items or keep them), copies each source into a
// folder of its own name inside the destination unless the script backs up to the destination's
// root, and, when the script moves items, deletes each source item once it was copied.
//
// Before a backup that compares the whole destination takes over another script's backup, the
// person is asked (30015); without a clear "continue" the run stops and the other backup stays.
//
// Versioned backups and backups to discs are refused when the run is prepared (error 1060):
// they come with their own comparison and media.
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

  bool foreignBackupChecked_ = false;
  bool createSourceSubfolders_ = false;
  bool deleteCopiedItems_ = false;
  tdm::Mutex sourceDeletionsMutex_;
  std::vector<KWRObjectAction*> sourceDeletions_ GUARDED_BY(sourceDeletionsMutex_);
  std::vector<KWRObjectRef<KWRFSObjectInfo>> sourceRoots_ GUARDED_BY(sourceDeletionsMutex_);
};

#endif  // TIDEMARK_ENGINE_RUN_KWRBACKUPSCRIPTCONTROLLER_H_
