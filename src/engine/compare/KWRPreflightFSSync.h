// The two-way comparison of a synchronisation: the script's source is the left side and its
// destination the right side, and both are kept up to date by people. Against the records of
// the last run (KWRDBInfo, kept in each right folder) it decides, item by item, which side
// changed: a change of one side is carried to the other, a change of both is a conflict put to
// the user through the channel (never guessed), an item missing on one side was either deleted
// there (the deletion is carried over) or created on the other side (it is copied).
//
// Deletions, creations and one-sided conflicts wait in three pending lists keyed by the item's
// identity (volume and node number) until the walk is over: a deletion and a creation of the
// same item are a move, replayed as a rename on the other side, then compared against the
// item's old record so that an edit made with the move is carried over too. A pair is taken for
// a move only when both items are of one kind.
//
// What it never does on its own:
// - take a side that lists empty for one whose items were all deleted (see run());
// - delete an item that changed since the last run (that is a conflict);
// - delete a folder whose content changed since the last run: a folder deleted on one side is
//   deleted on the other only when nothing inside it changed there, otherwise the user is asked
//   about the folder as a whole (deleting it, or bringing it back on the side that deleted it);
// - settle items of different kinds (a file on one side, a folder on the other) without asking.
//
// Thread-safety: the cases run on the compare thread, the settling of the pending lists on the
// caller of run() while the workers are idle; the lists need no lock of their own.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSSYNC_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSSYNC_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/compare/KWRNonIncrementalPreflight.h"
#include "platform/CatalogDate.h"
#include "support/Mutex.h"

struct KWRDBInfo;

class KWRPreflightFSSync : public KWRNonIncrementalPreflight {
 public:
  // Throws 10000 naming the right root when it cannot be synchronised with the left root.
  // doNotDeleteAnything: an item deleted on one side is copied back from the other instead.
  KWRPreflightFSSync(const KWRRunContext& context, KWRFSObjectInfo* leftRoot,
                     KWRFSObjectInfo* rightRoot, bool doNotDeleteAnything = false);
  ~KWRPreflightFSSync() override;

  // Raises 2005 naming the root, before anything is compared, when one side lists empty while
  // the records of the last run say the pair held items: an unmounted disk or a folder that is
  // not there must never be taken for the deletion of everything.
  int run() override;

  void compare(CompareFolderThreadQData* record) override;
  bool shouldFinishPreflightFolderQ() override;
  void appendPreflightActionError(KWRCopyObjectException* error, KWRFSObjectInfo* left,
                                  KWRFSObjectInfo* right) override;
  void hasFinishedDirectory(KWRFSObjectInfo* left, KWRFSObjectInfo* right) override;
  void preflightForTwoExisitingFiles(KWRFSObjectInfo* left, KWRFSObjectInfo* right) override;
  void preflightForFileOnlyExistingInSource(KWRFSObjectInfo* left,
                                            KWRFSObjectInfo* rightFolder) override;
  void preflightForFileOnlyExistingInDest(KWRFSObjectInfo* leftFolder,
                                          KWRFSObjectInfo* right) override;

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
  void handleConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right) override;
  void compareItemsUsingDB(KWRFSObjectInfo* left, KWRFSObjectInfo* right) override;

  // Queues the deletion of the left item (deleteLeft) or of the right one.
  void appendPendingDeleteAction(KWRFSObjectInfo* left, KWRFSObjectInfo* right, bool deleteLeft);
  // Queues the copy of the right item to the left (createLeft) or of the left one to the right.
  void appendPendingCreateAction(KWRFSObjectInfo* left, KWRFSObjectInfo* right, bool createLeft);
  // Queues a conflict between an item changed on one side and its absence on the other.
  void appendPendingConflictsAction(KWRFSObjectInfo* left, KWRFSObjectInfo* right);
  // Asks the user about the pair and carries out the answer.
  void forceHandleConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right);
  // Without records: the newer side wins.
  void compareWithoutUsingDB(KWRFSObjectInfo* left, KWRFSObjectInfo* right);

 private:
  // One pending item: the left and right objects (one of them absent) and the side acted on.
  struct Pending {
    KWRObjectRef<KWRFSObjectInfo> left;
    KWRObjectRef<KWRFSObjectInfo> right;
    bool onLeft = false;
  };
  struct KeyLess {
    bool operator()(const KWRHardLinkIdentifier& a, const KWRHardLinkIdentifier& b) const {
      return CompareKWRHardLinkIdentifier(a, b);
    }
  };
  using PendingList = std::multimap<KWRHardLinkIdentifier, Pending, KeyLess>;

  void checkNeitherSideVanished();
  // Classifies a pair present on both sides against a record (null: none).
  void classifyPair(KWRFSObjectInfo* left, KWRFSObjectInfo* right, const KWRDBInfo* record);
  void settleDeletion(const Pending& entry);
  void settleCreation(const Pending& entry);
  // Replays a move: P a pending deletion or conflict, C a pending creation of the same item.
  void _moveFileWithIterators(const Pending& p, const Pending& c);
  // The key of the item that vanished from the side of `left` (or the right side), from its
  // record; false when the record does not know the item's node number.
  bool vanishedKey(KWRFSObjectInfo* left, KWRFSObjectInfo* right, bool leftVanished,
                   KWRHardLinkIdentifier* key);
  // Both items of one kind (folders, links or other items), as a move must be.
  static bool sameKind(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  // Whether anything inside the folder (which the other side deleted; counterpart is its absent
  // twin there) changed since the last run, or is new: such a folder is not deleted without
  // asking.
  bool folderChangedSinceLastRun(KWRFSObjectInfo* folder, KWRFSObjectInfo* counterpart,
                                 bool onLeft);
  // The folder deleted with everything in it, item by item, without looking at records (the
  // user or the records decided for the whole folder).
  void pushFolderDeletion(KWRFSObjectInfo* left, KWRFSObjectInfo* right, bool deleteLeft);
  // An item of one kind replaced by one of another kind: the winner is copied over the loser.
  void replaceItem(KWRFSObjectInfo* winner, KWRFSObjectInfo* loser, bool toRight);
  void pushCopyOrCreate(KWRFSObjectInfo* left, KWRFSObjectInfo* right, bool toLeft);
  void pushSkippedConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right);

  // Two regular files whose sizes and dates agree and whose verdict says their data did not
  // change: when either side changed since the last run (or there is no record), their data is
  // read. Returns the verdict to act on: the one given, the side whose data changed, or
  // kKWRCompareConflict when both versions changed and differ.
  int settleByData(KWRFSObjectInfo* left, KWRFSObjectInfo* right, const KWRDBInfo* record,
                   int verdict);
  // Whether the item changed since its record was written: its size or date is not the
  // recorded one, or it changed after the folder's record file was written.
  bool changedSinceRecord(KWRFSObjectInfo* item, const KWRDBInfo& record,
                          KWRFSObjectInfo* rightFolder);
  // When the right folder's record file was last written (one folder remembered).
  std::optional<tdm::FileTime> recordTime(KWRFSObjectInfo* rightFolder);
  // Two versions of equal size and date with different data: asked about; dates decide only
  // where they differ at all. Left unsettled, the pair is noted for its folder's records.
  void settleDataConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right);
  void noteUnsettled(KWRFSObjectInfo* left, KWRFSObjectInfo* right);
  int32_t askAboutConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right);

  const bool doNotDeleteAnything_;
  PendingList deletions_;
  PendingList creations_;
  PendingList conflicts_;

  KWRObjectRef<KWRFSObjectInfo> recordTimeFolder_;
  std::optional<tdm::FileTime> recordTime_;

  // Names of pairs left unsettled by their data, by right folder, until the folder's records
  // are written.
  struct Unsettled {
    KWRObjectRef<KWRFSObjectInfo> folder;
    std::vector<std::string> names;
  };
  tdm::Mutex unsettledMutex_;
  std::vector<Unsettled> unsettled_ GUARDED_BY(unsettledMutex_);
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHTFSSYNC_H_
