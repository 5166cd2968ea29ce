// The comparison of a versioned backup: the source is compared with the previous version to
// decide what changed, and the new version folder receives the result. An unchanged file
// becomes a hard link to the previous version's copy (it takes no space), a changed or new
// file is copied, and every folder is made, so that each version is a complete copy that can
// be browsed and restored on its own.
//
// Three trees are walked at once on the threads of KWRPreflight: the two loaders list the
// source folder and the previous version's folder; the new version's folder is listed on the
// compare thread when it already exists (a reused old version), so that what it holds and the
// source does not is removed and what it holds already is left in place.
//
// Without a previous version (first run, or hard links not wanted or not possible), the
// previous-version root is the new version folder itself: every file is copied.
//
// Items are paired by their exact names: both versions were written from the source.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRHARDLINKSINCREMENTALBACKUPPREFLIGHT_H_
#define TIDEMARK_ENGINE_COMPARE_KWRHARDLINKSINCREMENTALBACKUPPREFLIGHT_H_

#include "engine/compare/KWRPreflight.h"

class KWRHardLinksIncrementalBackupPreflight : public KWRPreflight {
 public:
  // Takes a reference on the three roots. The new version root may not exist yet.
  KWRHardLinksIncrementalBackupPreflight(const KWRRunContext& context, KWRFSObjectInfo* sourceRoot,
                                         KWRFSObjectInfo* previousRoot,
                                         KWRFSObjectInfo* newVersionRoot);
  ~KWRHardLinksIncrementalBackupPreflight() override;

  int run() override;
  void browse(BrowseFolderThreadQData* record) override;
  void compare(CompareFolderThreadQData* record) override;

  KWRFSObjectInfo* previousRoot() const { return previousRoot_.get(); }
  KWRFSObjectInfo* newVersionRoot() const { return destinationRoot(); }

 private:
  // One source item S: previous is its namesake in the previous version (null when there is
  // none), existing its namesake already in the receiving folder (null when none).
  void compareItem(KWRFSObjectInfo* source, KWRFSObjectInfo* previous, KWRFSObjectInfo* folder,
                   KWRFSObjectInfo* existing);
  void pushCopy(KWRFSObjectInfo* source, KWRFSObjectInfo* folder, KWRFSObjectInfo* existing);
  void pushLink(KWRFSObjectInfo* source, KWRFSObjectInfo* previous, KWRFSObjectInfo* folder,
                KWRFSObjectInfo* existing);
  void pushFolder(KWRFSObjectInfo* source, KWRFSObjectInfo* previous, KWRFSObjectInfo* folder,
                  KWRFSObjectInfo* existing);
  void pushRemoval(KWRFSObjectInfo* existing);
  // The planned copy, in the new version, of another name of a file with several names; null
  // when there is none yet.
  KWRFSObjectInfo* newCopyOfSameFile(KWRFSObjectInfo* source);
  // Queues the three folders to be walked; a missing previous folder is an empty one.
  void walk(KWRFSObjectInfo* source, KWRFSObjectInfo* previous, KWRFSObjectInfo* folder);
  // Turns an item-level error into an unknown action for the item.
  template <typename Step>
  void guarded(KWRFSObjectInfo* source, KWRFSObjectInfo* other, Step step);

  KWRObjectRef<KWRFSObjectInfo> previousRoot_;
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRHARDLINKSINCREMENTALBACKUPPREFLIGHT_H_
