// A backup that deletes what the source no longer has but keeps destination items
// newer than their source.
// The source is the left side and the destination the right side; only the destination
// changes.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUPDELETINGINDEST_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUPDELETINGINDEST_H_

#include "engine/compare/KWRNonIncrementalPreflight.h"

class KWRPreflightFSBackupDeletingInDest : public KWRNonIncrementalPreflight {
 public:
  using KWRNonIncrementalPreflight::KWRNonIncrementalPreflight;
  // Ends the threads while the cases still exist.
  ~KWRPreflightFSBackupDeletingInDest() override;

  void fileHasBeenDeletedFromSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void fileHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void fileHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void fileHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void fileHasBeenCreatedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void fileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void fileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void directoryHasBeenDeletedFromSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void directoryHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void directoryHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void directoryHasBeenCreatedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void directoryHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void directoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void attributesOfFileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void attributesOfFileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void attributesOfFileHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void attributesOfDirectoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void attributesOfDirectoryHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
  void attributesOfDirectoryHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) override;
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSBACKUPDELETINGINDEST_H_
