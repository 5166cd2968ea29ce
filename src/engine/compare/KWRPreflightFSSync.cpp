/*
 * Synchronises a left and a right tree both ways, telling which side changed from the records kept
 * in a record file inside each right folder. Pairs present on both sides go through classifyPair,
 * which weighs compareWithDatabase's verdict and, for regular files whose verdict may hide a data
 * change, reads both contents. An item on one side only is new when no record knows it, and is
 * deleted on that side when its record shows it unchanged, a conflict otherwise. Creations without
 * a record, and deletions and conflicts whose vanished item has a recorded node number, wait in
 * creations_, deletions_ and conflicts_ until shouldFinishPreflightFolderQ pairs them into moves
 * or settles them kind by kind after a pass. Conflicts are put to the channel, and a finished
 * folder not scheduled for deletion gets an action that updates its records.
 */
#include "engine/compare/KWRPreflightFSSync.h"

#include <algorithm>
#include <vector>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectActionCopyAttributesLeft.h"
#include "engine/actions/KWRObjectActionCopyAttributesRight.h"
#include "engine/actions/KWRObjectActionCreateDirLeft.h"
#include "engine/actions/KWRObjectActionCreateDirRight.h"
#include "engine/actions/KWRObjectActionCreateNew.h"
#include "engine/actions/KWRObjectActionDeleteDirLeft.h"
#include "engine/actions/KWRObjectActionDeleteDirRight.h"
#include "engine/actions/KWRObjectActionDeleteLeft.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/actions/KWRObjectActionMoveLeft.h"
#include "engine/actions/KWRObjectActionMoveRight.h"
#include "engine/actions/KWRObjectActionSetDirInfo.h"
#include "engine/actions/KWRObjectActionUnknown.h"
#include "engine/actions/KWRObjectActionUpdateDirectoryDatabase.h"
#include "engine/compare/KWRDBInfo.h"
#include "engine/compare/KWRDBInfoLookup.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "platform/CatalogInfo.h"
#include "platform/ResultCodes.h"
#include "support/KWRErrorNumbers.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

// Every case is overridden: the table of the one-way strategies is not used.
constexpr KWRCaseTable kNoResponses{};

// Adopted rather than retained: the object the copy call hands back becomes this ObjectRef's to
// release. The sub item may not exist; callers test exists() on it.
ObjectRef sub(KWRFSObjectInfo* folder, const std::string& name) {
  return ObjectRef::adopt(folder->copyVirtualSubItemWithName(name));
}
ObjectRef parentOf(KWRFSObjectInfo* item) {
  return ObjectRef::adopt(item->copyParent());
}
// Symbolic links to folders are items, not folders, so they are never walked; a missing item is no
// folder either.
bool isRealFolder(KWRFSObjectInfo* item) {
  return item->exists() && item->isDirectory() && !item->isSymbolicLink();
}
// Matched by name alone, so on either side any item with the record file's name is treated as the
// engine's.
bool isRecordFile(KWRFSObjectInfo* item) {
  return item->name() == KWRSyncDBFileName;
}

// Without a filter controller in the context the item passes unfiltered.
void filter(const KWRRunContext& context, KWRFSObjectInfo* item) {
  if (KWRUtilFilterController* controller = context.filters) controller->filter(item);
}

// The record of the pair from the right folder; false when there is none (the right folder is
// not there, or has no record of the item).
bool recordOf(KWRFSObjectInfo* left, KWRFSObjectInfo* right, KWRDBInfo* record) {
  *record = KWRDBInfo{};
  // No record when the right item's parent is absent or not on disk, as for items inside a folder
  // the right side does not have yet; record was reset above, so it is empty on false.
  ObjectRef folder = parentOf(right);
  if (!folder || !folder->exists()) return false;
  return KWRDBInfoGetForDirectory(left, right, record);
}

// The time a folder's record file was last written, which is when the last run finished with
// the folder; nullopt when it has none.
std::optional<tdm::FileTime> recordTimeOf(KWRFSObjectInfo* rightFolder) {
  // A folder that does not exist has no record file to time.
  if (!rightFolder->exists()) return std::nullopt;
  ObjectRef file = sub(rightFolder, std::string(KWRSyncDBFileName));
  // The sub item is built from the name alone, so its information is read afresh before exists()
  // and the catalog are looked at.
  file->refreshInfo();
  // Only local objects carry a catalog; otherwise the time is unknown (nullopt), which every
  // caller here takes for changed.
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(file.get());
  if (local == nullptr || !local->exists()) return std::nullopt;
  return local->catalogInfo().contentModDate;
}

// Whether an item (not a folder) changed after the given time: its data or its attributes.
// Items of another medium count as changed.
bool changedAfter(KWRFSObjectInfo* item, const tdm::FileTime& time) {
  // Non-local items have no catalog to check, hence changed.
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(item);
  if (local == nullptr) return true;
  const tdm::CatalogInfo& info = local->catalogInfo();
  // Content and attribute dates are both weighed in nanoseconds against one reference: with
  // records written at t, a file whose content is older but whose attributes changed exactly at t
  // counts as changed.
  int64_t reference = time.totalNanoseconds();
  // The same tick counts as after: the clock of file times is coarse, and asking about an item
  // that did not change is safe where deleting one that did is not.
  return info.contentModDate.totalNanoseconds() >= reference ||
         info.attributeModDate.totalNanoseconds() >= reference;
}

bool isRegularFile(KWRFSObjectInfo* item) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(item);
  // mode & 0170000 keeps the POSIX file-type bits and 0100000 is the regular-file type, so
  // folders, links and devices are excluded, as are non-local and missing items.
  return local != nullptr && local->exists() && (local->catalogInfo().mode & 0170000) == 0100000;
}

// Verdicts reached without looking at the data, which sizes and dates alone cannot rule out.
bool mayHideDataChange(int verdict) {
  // Equal and attribute-only verdicts never compared contents; a verdict naming a newer side or a
  // date error is used as it is.
  return verdict == kKWRCompareEqual || verdict == kKWRCompareAttributesChanged ||
         verdict == kKWRCompareAttributesChangedOtherSide || verdict == kKWRCompareAttributesDiffer;
}

// Lists the folder and adopts each child, so the references come back owned by the returned
// ObjectRefs.
std::vector<ObjectRef> childrenOf(KWRFSObjectInfo* folder) {
  std::vector<KWRFSObjectInfo*> raw;
  bool gotItems = false;
  std::vector<ObjectRef> children;
  try {
    folder->getDirectoryContent(raw, true, &gotItems);
  } catch (KWRCopyObjectException*) {
    // When listing fails midway, the children already listed are released before the same
    // exception pointer is rethrown, to be owned by the caller.
    for (KWRFSObjectInfo* child : raw)
      child->release();
    throw;
  }
  for (KWRFSObjectInfo* child : raw)
    children.push_back(ObjectRef::adopt(child));
  return children;
}

}  // namespace

// doNotDeleteAnything_ turns the deletions settled by settleDeletion, and conflicts with a missing
// side, into a copy back to the side that lacks the item.
KWRPreflightFSSync::KWRPreflightFSSync(const KWRRunContext& context, KWRFSObjectInfo* leftRoot,
                                       KWRFSObjectInfo* rightRoot, bool doNotDeleteAnything)
    : KWRNonIncrementalPreflight(context, kNoResponses, leftRoot, rightRoot),
      doNotDeleteAnything_(doNotDeleteAnything) {
  // The right root is tested against the left one; when it refuses, construction fails with
  // kNotSupported naming the right root, before any thread starts.
  if (!rightRoot->isValidForSourceWithDestination(leftRoot)) {
    throw new KWRCopyObjectException(KWRErrors::kNotSupported, std::string(), 0, std::nullopt,
                                     rightRoot);
  }
}

// Joins the workers while the pending lists, the unsettled names and the record-time cache still
// exist, since the case methods they run use them.
KWRPreflightFSSync::~KWRPreflightFSSync() {
  stopThreads();
}

int KWRPreflightFSSync::run() {
  // Runs before the base run() starts any thread, so a vanished side throws out of run() with
  // nothing pushed.
  checkNeitherSideVanished();
  return KWRNonIncrementalPreflight::run();
}

// Only checked when both roots are real folders and the right root holds records of an earlier
// run. With records, an item missing on one side and unchanged on the other is deleted from the
// other side, so a side found empty would have everything deleted on the other; instead the run
// fails with kSideVanished naming the empty root.
void KWRPreflightFSSync::checkNeitherSideVanished() {
  KWRFSObjectInfo* roots[] = {sourceRoot(), destinationRoot()};
  if (!isRealFolder(roots[0]) || !isRealFolder(roots[1])) return;
  tdm::Value records = _KWRDBInfoGetSyncDBForObjectInfo(roots[1]);
  if (!records.isDictionary() || records.asDictionary().empty()) return;
  for (KWRFSObjectInfo* root : roots) {
    bool holdsItems = false;
    for (ObjectRef& child : childrenOf(root)) {
      // A root holding nothing but the record file and temporary items counts as empty.
      if (!isRecordFile(child.get()) && !KWRLocalFSObjectInfo::isTemporaryItemName(child->name())) {
        holdsItems = true;
        break;
      }
    }
    if (!holdsItems) {
      throw new KWRCopyObjectException(KWRErrors::kSideVanished, std::string(), 0, std::nullopt,
                                       root);
    }
  }
}

// The walk.

void KWRPreflightFSSync::compare(CompareFolderThreadQData* record) {
  // The pair's children are listed by now; the base compare classifies them unless either folder
  // is scheduled for deletion.
  KWRFSObjectInfo* leftFolder = record->source.get();
  KWRFSObjectInfo* rightFolder = record->destination.get();
  bool leftGoes = (leftFolder->flags() & kKWRFSObjectScheduledForDeletion) != 0;
  bool rightGoes = (rightFolder->flags() & kKWRFSObjectScheduledForDeletion) != 0;
  if (!leftGoes && !rightGoes) {
    KWRNonIncrementalPreflight::compare(record);
    return;
  }
  // A folder that goes with everything in it: what was decided for the folder holds for its
  // content. Its files count as held by their side, as the share of a side that a run deletes
  // is weighed against what the side holds.
  const std::vector<KWRFSObjectInfo*>& children =
      leftGoes ? record->sourceChildren : record->destinationChildren;
  // Only the going side's children are looked at; when a statistics instance exists, its
  // non-folders are added to the total scanned count and to that side's count.
  if (KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance) {
    auto files = static_cast<uint32_t>(std::count_if(
        children.begin(), children.end(), [](KWRFSObjectInfo* c) { return !isRealFolder(c); }));
    statistics->scannedFiles.fetch_add(files, std::memory_order_relaxed);
    (leftGoes ? statistics->scannedFilesLeft : statistics->scannedFilesRight)
        .fetch_add(files, std::memory_order_relaxed);
  }
  for (KWRFSObjectInfo* child : children) {
    // Checked per child, so a stop ends a large folder's deletions midway; actions pushed so far
    // stay pushed.
    if (isStopped()) return;
    // When the right folder goes, its record file gets no action of its own; a left item of that
    // name is deleted like any other.
    if (!leftGoes && isRecordFile(child)) continue;
    try {
      if (isRealFolder(child)) {
        // Subfolders are deleted and walked in their turn, the missing side passed as null.
        pushFolderDeletion(leftGoes ? child : nullptr, leftGoes ? nullptr : child, leftGoes);
      } else if (leftGoes) {
        pushAction(new KWRObjectActionDeleteLeft(child));
      } else {
        pushAction(new KWRObjectActionDeleteRight(child));
      }
    } catch (KWRCopyObjectException* raw) {
      // A failure on one child becomes an unknown action or is dropped by
      // appendPreflightActionError and the loop goes on; a fatal one is thrown from there and ends
      // the walk.
      appendPreflightActionError(raw, leftGoes ? child : nullptr, leftGoes ? nullptr : child);
    }
  }
}

// The folder's delete action is pushed before the folder is queued with no counterpart, so its
// content comes back later as a pair of its own.
void KWRPreflightFSSync::pushFolderDeletion(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                            bool deleteLeft) {
  if (deleteLeft) {
    pushAction(new KWRObjectActionDeleteDirLeft(left));
    walk(left, nullptr);
  } else {
    pushAction(new KWRObjectActionDeleteDirRight(right));
    walk(nullptr, right);
  }
}

void KWRPreflightFSSync::appendPreflightActionError(KWRCopyObjectException* error,
                                                    KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  // A fatal error is thrown on, ownership and all, to end the worker that met it.
  if (error->isFatal()) throw error;
  // The engine's own files and what the system keeps out are not items of the synchronisation.
  if (error->getKWRErrorCode() == KWRErrors::kExcludedBySystem) {
    // The error is owned here, so a dropped one is freed.
    delete error;
    return;
  }
  // The unknown action takes the error along with both objects, either of which may be null.
  pushAction(new KWRObjectActionUnknown(left, right, error));
}

void KWRPreflightFSSync::hasFinishedDirectory(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  // Folders on their way out get no record update, whichever side is going.
  if (right->flags() & kKWRFSObjectScheduledForDeletion) return;
  if (left->flags() & kKWRFSObjectScheduledForDeletion) return;
  // Created before the lock is taken, so only the search of unsettled_ runs under it.
  auto* update = new KWRObjectActionUpdateDirectoryDatabase(left, right);
  {
    tdm::MutexLock lock(&unsettledMutex_);
    for (auto entry = unsettled_.begin(); entry != unsettled_.end(); ++entry) {
      // Matched by identity or isEqualTo, as noteUnsettled keys entries by a parent object copied
      // from a child, not by this pointer. The names move into the action and the entry is
      // removed, so each set of names goes out once.
      if (entry->folder.get() == right || entry->folder->isEqualTo(right)) {
        update->setUnsettledNames(std::move(entry->names));
        unsettled_.erase(entry);
        break;
      }
    }
  }
  pushAction(update);
}

// Classification.

void KWRPreflightFSSync::preflightForTwoExisitingFiles(KWRFSObjectInfo* left,
                                                       KWRFSObjectInfo* right) {
  // Hard links are paired for every pair, even those the checks below end early.
  KWRFSObjectInfoRegisterHardLinkCorrespondance(left, right);
  filter(context(), left);
  filter(context(), right);
  // The record file's name is the engine's on both sides: never compared, never copied.
  if (isRecordFile(left) || isRecordFile(right)) return;
  KWRDBInfo record;
  bool known = recordOf(left, right, &record);
  // A pair without a record gets one when its folder is done.
  if (!known) actionsPushed_ = true;
  // Without a record, compareWithDatabase and settleByData get null and weigh the pair as new on
  // both sides.
  classifyPair(left, right, known ? &record : nullptr);
}

void KWRPreflightFSSync::classifyPair(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                      const KWRDBInfo* record) {
  bool folder = isRealFolder(left);
  // A real folder facing a file or a link is a conflict before any comparison.
  if (folder != isRealFolder(right)) {
    // A file on one side and a folder on the other: which one to keep is the user's call.
    forceHandleConflict(left, right);
    return;
  }
  int verdict = left->compareWithDatabase(right, record);
  // Contents are read only for two regular files whose verdict did not look at data; links and
  // folders keep the verdict they got.
  if (!folder && mayHideDataChange(verdict) && isRegularFile(left) && isRegularFile(right)) {
    try {
      verdict = settleByData(left, right, record, verdict);
    } catch (KWRCopyObjectException* raw) {
      // A failed read becomes an unknown action for the pair, and nothing else is pushed for it.
      return appendPreflightActionError(raw, left, right);
    }
    // Both contents changed since the record: the user picks, or the dates do when the answer says
    // so.
    if (verdict == kKWRCompareConflict) return settleDataConflict(left, right);
  }
  // The attribute verdicts of compareWithDatabase map to the side of the same name here, where
  // those of compareWith further down map the other way round.
  switch (verdict) {
    case kKWRCompareEqual:
      return folder ? directoryHasntBeenChanged(left, right) : fileHasntBeenChanged(left, right);
    case kKWRCompareLeftNewer:
      return folder ? directoryHasChangedInSource(left, right)
                    : fileHasChangedInSource(left, right);
    case kKWRCompareRightNewer:
      return folder ? directoryHasChangedInDest(left, right) : fileHasChangedInDest(left, right);
    case kKWRCompareAttributesChanged:
      return folder ? attributesOfDirectoryHasChangedInSource(left, right)
                    : attributesOfFileHasChangedInSource(left, right);
    case kKWRCompareAttributesChangedOtherSide:
      return folder ? attributesOfDirectoryHasChangedInDest(left, right)
                    : attributesOfFileHasChangedInDest(left, right);
    case kKWRCompareAttributesDiffer:
      return folder ? attributesOfDirectoryHasChanged(left, right)
                    : attributesOfFileHasChanged(left, right);
    case kKWRCompareDateError:
      return appendPreflightActionError(new KWRCopyObjectException(KWRErrors::kCannotCompare), left,
                                        right);
    // Any other verdict, a change on both sides among them, falls through to the conflict handling
    // below.
    default:
      break;
  }
  // Changed on both sides. A folder's own date only says that its content changed, which its
  // walk settles item by item: its attributes are settled by the dates.
  if (!folder) {
    // Both items exist on the paths that reach here, so handleConflict asks at once rather than
    // holding the pair.
    handleConflict(left, right);
    return;
  }
  // Example: compareWith says LeftNewer, so the source folder's attributes are copied right and
  // the walk goes on.
  switch (left->compareWith(right)) {
    case kKWRCompareEqual:
      return directoryHasntBeenChanged(left, right);
    case kKWRCompareLeftNewer:
      return directoryHasChangedInSource(left, right);
    case kKWRCompareRightNewer:
      return directoryHasChangedInDest(left, right);
    case kKWRCompareAttributesChanged:
      return attributesOfDirectoryHasChangedInDest(left, right);
    case kKWRCompareAttributesChangedOtherSide:
      return attributesOfDirectoryHasChangedInSource(left, right);
    case kKWRCompareAttributesDiffer:
      return attributesOfDirectoryHasChanged(left, right);
    default:
      return appendPreflightActionError(new KWRCopyObjectException(KWRErrors::kCannotCompare), left,
                                        right);
  }
}

// A one-folder cache: consecutive calls for the same folder reuse the time read before, a missing
// one (nullopt) included.
std::optional<tdm::FileTime> KWRPreflightFSSync::recordTime(KWRFSObjectInfo* rightFolder) {
  if (!recordTimeFolder_ || !recordTimeFolder_->isEqualTo(rightFolder)) {
    recordTime_ = recordTimeOf(rightFolder);
    // Retained, not adopted: rightFolder belongs to the caller.
    recordTimeFolder_ = ObjectRef::retained(rightFolder);
  }
  return recordTime_;
}

bool KWRPreflightFSSync::changedSinceRecord(KWRFSObjectInfo* item, const KWRDBInfo& record,
                                            KWRFSObjectInfo* rightFolder) {
  // A size other than the recorded one is a change whatever the dates say.
  if (record.u(88, 8) != item->dataForkSize()) return true;
  std::optional<tdm::Date> date = item->copyModificationDate();
  // No date to weigh counts as changed.
  if (!date) return true;
  double apart = date->seconds - record.contentModDate().toDate().seconds;
  // The tolerance of the comparison itself: volumes with coarse times keep dates 2 s apart.
  if (apart > 2.0 || apart < -2.0) return true;
  // Within tolerance the dates may still hide a change: with records written at 100 s, an item
  // whose date matches the record but whose attributes changed at 102 s is taken for changed.
  std::optional<tdm::FileTime> written = recordTime(rightFolder);
  return !written || changedAfter(item, *written);
}

int KWRPreflightFSSync::settleByData(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                     const KWRDBInfo* record, int verdict) {
  // Without a record both versions are new: nothing says they are one.
  bool leftChanged = true, rightChanged = true;
  // Without a record leftChanged and rightChanged stay true, so differing data always ends as a
  // conflict.
  if (record != nullptr) {
    ObjectRef rightFolder = parentOf(right);
    // No parent to time the records by: the verdict stands, contents unread.
    if (!rightFolder) return verdict;
    leftChanged = changedSinceRecord(left, *record, rightFolder.get());
    rightChanged = changedSinceRecord(right, *record, rightFolder.get());
    // Neither side moved on since the record: the contents are not read and the verdict stands.
    if (!leftChanged && !rightChanged) return verdict;
  }
  bool equal = false;
  // The cast holds: classifyPair only calls this for two regular files, which isRegularFile only
  // grants to local objects.
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(left);
  int32_t status = local->compareContentsWith(right, &equal);
  // Any result other than no-error becomes a kCannotCompare error carrying the status, caught by
  // classifyPair.
  if (status != tdm::kResultNoErr) {
    throw new KWRCopyObjectException(KWRErrors::kCannotCompare, "OSStatus", status, std::nullopt,
                                     left);
  }
  // Rewritten, the records no longer take the pair for changed: it is read once.
  actionsPushed_ = true;
  // Same data: the attribute verdict stands, whatever changed.
  if (equal) return verdict;
  if (leftChanged && rightChanged) return kKWRCompareConflict;
  // One side's data changed; a change of the other side's attributes makes it a conflict.
  if (leftChanged) {
    // Example: left data changed with verdict AttributesChangedOtherSide gives a conflict; with
    // verdict Equal the left side is newer.
    return verdict == kKWRCompareAttributesChangedOtherSide ||
                   verdict == kKWRCompareAttributesDiffer
               ? kKWRCompareConflict
               : kKWRCompareLeftNewer;
  }
  // Mirror case: the right data changed, and a left attribute change, AttributesChanged or
  // AttributesDiffer, makes it a conflict.
  return verdict == kKWRCompareAttributesChanged || verdict == kKWRCompareAttributesDiffer
             ? kKWRCompareConflict
             : kKWRCompareRightNewer;
}

void KWRPreflightFSSync::settleDataConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  // Only reached for two regular files, so the casts below give local objects.
  int32_t answer = askAboutConflict(left, right);
  switch (answer) {
    case KWRConflictSourceOnce:
    case KWRConflictSourceForAll:
      return fileHasChangedInSource(left, right);
    case KWRConflictDestinationOnce:
    case KWRConflictDestinationForAll:
      return fileHasChangedInDest(left, right);
    case KWRConflictOlderForAll:
    case KWRConflictNewerForAll: {
      auto* l = dynamic_cast<KWRLocalFSObjectInfo*>(left);
      auto* r = dynamic_cast<KWRLocalFSObjectInfo*>(right);
      int64_t leftTime = l->catalogInfo().contentModDate.totalNanoseconds();
      int64_t rightTime = r->catalogInfo().contentModDate.totalNanoseconds();
      if (leftTime != rightTime) {
        // Example: left at 10, right at 5; with Newer, true == true and the left wins; with Older,
        // true == false and the right wins.
        bool leftWins = (leftTime > rightTime) == (answer == KWRConflictNewerForAll);
        return leftWins ? fileHasChangedInSource(left, right) : fileHasChangedInDest(left, right);
      }
      // Identical dates: nothing to weigh.
      break;
    }
    default:
      break;
  }
  // Unanswered, equal dates or any other answer: an unknown action is shown and the name noted, so
  // the folder's record update carries it as unsettled.
  pushSkippedConflict(left, right);
  noteUnsettled(left, right);
}

void KWRPreflightFSSync::noteUnsettled(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  // Grouped by the right parent; the left item's name is what is noted.
  ObjectRef folder = parentOf(right);
  if (!folder) return;
  // unsettled_ is shared with hasFinishedDirectory, hence the lock.
  tdm::MutexLock lock(&unsettledMutex_);
  for (Unsettled& entry : unsettled_) {
    if (entry.folder.get() == folder.get()) {
      entry.names.push_back(left->name());
      return;
    }
  }
  unsettled_.push_back(Unsettled{folder, {left->name()}});
}

// Dates and attributes alone, no record; here only used when the user asks for the newer version
// of a conflict.
void KWRPreflightFSSync::compareWithoutUsingDB(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  bool folder = isRealFolder(left);
  switch (left->compareWith(right)) {
    case kKWRCompareEqual:
      return folder ? directoryHasntBeenChanged(left, right) : fileHasntBeenChanged(left, right);
    case kKWRCompareLeftNewer:
      return folder ? directoryHasChangedInSource(left, right)
                    : fileHasChangedInSource(left, right);
    case kKWRCompareRightNewer:
      return folder ? directoryHasChangedInDest(left, right) : fileHasChangedInDest(left, right);
    case kKWRCompareAttributesChanged:
      return folder ? attributesOfDirectoryHasChangedInDest(left, right)
                    : attributesOfFileHasChangedInDest(left, right);
    case kKWRCompareAttributesChangedOtherSide:
      return folder ? attributesOfDirectoryHasChangedInSource(left, right)
                    : attributesOfFileHasChangedInSource(left, right);
    case kKWRCompareAttributesDiffer:
      return folder ? attributesOfDirectoryHasChanged(left, right)
                    : attributesOfFileHasChanged(left, right);
    default:
      return appendPreflightActionError(new KWRCopyObjectException(KWRErrors::kCannotCompare), left,
                                        right);
  }
}

// Builds the right counterpart by name and lets compareItemsUsingDB decide between new and
// deleted.
void KWRPreflightFSSync::preflightForFileOnlyExistingInSource(KWRFSObjectInfo* left,
                                                              KWRFSObjectInfo* rightFolder) {
  filter(context(), left);
  if (isRecordFile(left)) return;
  ObjectRef right = sub(rightFolder, left->name());
  compareItemsUsingDB(left, right.get());
}

void KWRPreflightFSSync::preflightForFileOnlyExistingInDest(KWRFSObjectInfo* leftFolder,
                                                            KWRFSObjectInfo* right) {
  // Mirror of the above for an item only on the right.
  filter(context(), right);
  if (isRecordFile(right)) return;
  ObjectRef left = sub(leftFolder, right->name());
  compareItemsUsingDB(left.get(), right);
}

void KWRPreflightFSSync::compareItemsUsingDB(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  bool leftExists = left->exists();
  // existing is the item that is there, absent its missing counterpart; whether it is a folder is
  // judged on the existing one.
  KWRFSObjectInfo* existing = leftExists ? left : right;
  KWRFSObjectInfo* absent = leftExists ? right : left;
  bool folder = isRealFolder(existing);
  // Inside a folder the other side does not have (it is being created there), every item is
  // new to that side, whatever records it had before.
  ObjectRef absentFolder = parentOf(absent);
  KWRDBInfo record;
  // The record is only looked for when the absent item's folder exists.
  bool known = absentFolder && absentFolder->exists() && recordOf(left, right, &record);
  // No record: the item is new on its side and will be created on the other.
  if (!known) {
    if (leftExists) {
      ObjectRef rightFolder = parentOf(right);
      folder ? directoryHasBeenCreatedInSource(left, rightFolder.get())
             : fileHasBeenCreatedInSource(left, rightFolder.get());
    } else {
      ObjectRef leftFolder = parentOf(left);
      folder ? directoryHasBeenCreatedInDest(leftFolder.get(), right)
             : fileHasBeenCreatedInDest(leftFolder.get(), right);
    }
    return;
  }
  std::optional<tdm::Date> date = existing->copyModificationDate();
  // No date on the existing item: nothing is pushed for it.
  if (!date) return;
  double apart = date->seconds - record.contentModDate().toDate().seconds;
  // A file changed too when its size is not the recorded one, or when its data or attributes
  // changed after the folder's records were written (which a date kept by the editor, or an
  // edit within the second, would hide from the dates alone).
  bool changed = false;
  // Folders are judged on the date alone, files also by size and by the record time.
  if (!folder) {
    ObjectRef rightFolder = parentOf(right);
    std::optional<tdm::FileTime> written = recordTimeOf(rightFolder.get());
    changed =
        record.u(88, 8) != existing->dataForkSize() || !written || changedAfter(existing, *written);
  }
  // Example: dates 0.5 s apart, size as recorded and nothing changed since the records: the
  // deletion is carried over; 1.5 s apart: a conflict. This tolerance is tighter than the 2 s of
  // changedSinceRecord.
  if (apart >= 1.0 || apart <= -1.0 || changed) {
    // Changed after the other side deleted it: never deleted without asking.
    handleConflict(left, right);
    return;
  }
  // Unchanged since the records: the other side's deletion is carried over to this side.
  if (leftExists) {
    ObjectRef rightFolder = parentOf(right);
    folder ? directoryHasBeenDeletedFromDest(left, rightFolder.get())
           : fileHasBeenDeletedFromDest(left, rightFolder.get());
  } else {
    ObjectRef leftFolder = parentOf(left);
    folder ? directoryHasBeenDeletedFromSource(leftFolder.get(), right)
           : fileHasBeenDeletedFromSource(leftFolder.get(), right);
  }
}

// The cases.

void KWRPreflightFSSync::fileHasBeenDeletedFromSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // a is the left folder and b the right item; the left place is built by name and the right
  // item's deletion made pending.
  ObjectRef left = sub(a, b->name());
  appendPendingDeleteAction(left.get(), b, false);
}
// Folders take the file path; settleDeletion tells them apart later.
void KWRPreflightFSSync::directoryHasBeenDeletedFromSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  fileHasBeenDeletedFromSource(a, b);
}
// Mirror: a is the left item, the right place is built by name, and the left item's deletion is
// made pending.
void KWRPreflightFSSync::fileHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  ObjectRef right = sub(b, a->name());
  appendPendingDeleteAction(a, right.get(), true);
}
void KWRPreflightFSSync::directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  fileHasBeenDeletedFromDest(a, b);
}
// The left item's creation on the right is made pending, and may end as a move.
void KWRPreflightFSSync::fileHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  ObjectRef right = sub(b, a->name());
  appendPendingCreateAction(a, right.get(), false);
}
void KWRPreflightFSSync::directoryHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  fileHasBeenCreatedInSource(a, b);
}
void KWRPreflightFSSync::fileHasBeenCreatedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // Mirror: the right item's creation on the left is made pending.
  ObjectRef left = sub(a, b->name());
  appendPendingCreateAction(left.get(), b, true);
}
void KWRPreflightFSSync::directoryHasBeenCreatedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  fileHasBeenCreatedInDest(a, b);
}
void KWRPreflightFSSync::fileHasntBeenChanged(KWRFSObjectInfo*, KWRFSObjectInfo*) {}
void KWRPreflightFSSync::fileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAction(KWRObjectActionOverwriteRightCreateNew(a, b));
}
void KWRPreflightFSSync::fileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAction(KWRObjectActionOverwriteLeftCreateNew(a, b));
}
void KWRPreflightFSSync::directoryHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  walk(a, b);
}
// The folder's attributes are copied right before the walk queues its content.
void KWRPreflightFSSync::directoryHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAction(new KWRObjectActionCopyAttributesRight(a, b));
  walk(a, b);
}
void KWRPreflightFSSync::directoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAction(new KWRObjectActionCopyAttributesLeft(a, b));
  walk(a, b);
}
void KWRPreflightFSSync::attributesOfFileHasChangedInSource(KWRFSObjectInfo* a,
                                                            KWRFSObjectInfo* b) {
  pushAction(new KWRObjectActionCopyAttributesRight(a, b));
}
void KWRPreflightFSSync::attributesOfFileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAction(new KWRObjectActionCopyAttributesLeft(a, b));
}
void KWRPreflightFSSync::attributesOfDirectoryHasChangedInSource(KWRFSObjectInfo* a,
                                                                 KWRFSObjectInfo* b) {
  // A folder whose attributes alone changed is handled exactly like a newer folder: attributes
  // across, then the walk.
  directoryHasChangedInSource(a, b);
}
void KWRPreflightFSSync::attributesOfDirectoryHasChangedInDest(KWRFSObjectInfo* a,
                                                               KWRFSObjectInfo* b) {
  directoryHasChangedInDest(a, b);
}

void KWRPreflightFSSync::attributesOfFileHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // Attributes changed on both sides: the channel picks the side; a date-based or any other answer
  // leaves both files as they are, nothing pushed.
  switch (askAboutConflict(a, b)) {
    case KWRConflictAsk:
    case KWRConflictLeaveAllUnresolved:
      return pushSkippedConflict(a, b);
    case KWRConflictSourceOnce:
    case KWRConflictSourceForAll:
      return attributesOfFileHasChangedInSource(a, b);
    case KWRConflictDestinationOnce:
    case KWRConflictDestinationForAll:
      return attributesOfFileHasChangedInDest(a, b);
    default:
      return;
  }
}

void KWRPreflightFSSync::attributesOfDirectoryHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // Both folders' attributes changed: the channel picks the side; only while the question stays
  // open is the walk skipped.
  switch (askAboutConflict(a, b)) {
    case KWRConflictAsk:
    case KWRConflictLeaveAllUnresolved:
      // The folder is left as it is, content included, until the question is answered.
      return pushSkippedConflict(a, b);
    case KWRConflictSourceOnce:
    case KWRConflictSourceForAll:
      return attributesOfDirectoryHasChangedInSource(a, b);
    case KWRConflictDestinationOnce:
    case KWRConflictDestinationForAll:
      return attributesOfDirectoryHasChangedInDest(a, b);
    default:
      // Dates say nothing about attributes: they stay as they are, and the content is still
      // synchronised.
      return walk(a, b);
  }
}

void KWRPreflightFSSync::handleConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  // Both items there: nothing to pair, so the user is asked now. One missing: the conflict may
  // turn out to be a move, and waits.
  if (left->exists() && right->exists()) {
    forceHandleConflict(left, right);
  } else {
    appendPendingConflictsAction(left, right);
  }
}

// Pending lists.

bool KWRPreflightFSSync::vanishedKey(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                     bool leftVanished, KWRHardLinkIdentifier* key) {
  // Builds the hard-link key the vanished item had, from its node number in the record and the
  // volume of its side's root; false without a record or with node 0, so the entry cannot be
  // paired.
  KWRDBInfo record;
  if (!recordOf(left, right, &record)) return false;
  uint64_t node = leftVanished ? record.leftNodeNumber() : record.rightNodeNumber();
  if (node == 0) return false;
  key->fileNumber = node;
  key->volume = (leftVanished ? sourceRoot() : destinationRoot())->hardLinkIdentifier().volume;
  return true;
}

void KWRPreflightFSSync::appendPendingDeleteAction(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                                   bool deleteLeft) {
  // Makes hasFinishedDirectory run for this folder, which updates its records once the folder is
  // done.
  actionsPushed_ = true;
  Pending entry{ObjectRef::retained(left), ObjectRef::retained(right), deleteLeft};
  KWRHardLinkIdentifier key;
  // The vanished side is the one not deleted from: deleteLeft false means the left item vanished
  // and the right one is to go.
  if (vanishedKey(left, right, !deleteLeft, &key)) {
    // Held until the end of the pass, where a creation with the same key turns the pair into a
    // move.
    deletions_.emplace(key, std::move(entry));
  } else {
    settleDeletion(entry);
  }
}

void KWRPreflightFSSync::appendPendingCreateAction(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                                   bool createLeft) {
  actionsPushed_ = true;
  Pending entry{ObjectRef::retained(left), ObjectRef::retained(right), createLeft};
  KWRDBInfo record;
  // Known to the records: settled at once rather than kept for pairing.
  if (recordOf(left, right, &record)) {
    settleCreation(entry);
  } else {
    KWRFSObjectInfo* existing = createLeft ? right : left;
    // Keyed by the existing item's own hard-link identifier, the value a vanished item's recorded
    // node and volume are matched with.
    creations_.emplace(existing->hardLinkIdentifier(), std::move(entry));
  }
}

void KWRPreflightFSSync::appendPendingConflictsAction(KWRFSObjectInfo* left,
                                                      KWRFSObjectInfo* right) {
  actionsPushed_ = true;
  KWRHardLinkIdentifier key;
  // The vanished side is whichever item is missing; without a key the user is asked at once.
  if (vanishedKey(left, right, !left->exists(), &key)) {
    conflicts_.emplace(
        key, Pending{ObjectRef::retained(left), ObjectRef::retained(right), !left->exists()});
  } else {
    forceHandleConflict(left, right);
  }
}

void KWRPreflightFSSync::pushCopyOrCreate(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                          bool toLeft) {
  // toLeft copies the right item into the left item's folder; otherwise the left item goes into
  // the right's. A real folder is created and walked, anything else copied in.
  if (toLeft) {
    ObjectRef folder = parentOf(left);
    if (isRealFolder(right)) {
      pushAction(new KWRObjectActionCreateDirLeft(folder.get(), right, left));
      walk(left, right);
    } else {
      pushAction(KWRObjectActionCopyLeftCreateNew(folder.get(), right));
    }
  } else {
    ObjectRef folder = parentOf(right);
    if (isRealFolder(left)) {
      pushAction(new KWRObjectActionCreateDirRight(left, folder.get(), right));
      walk(left, right);
    } else {
      pushAction(KWRObjectActionCopyRightCreateNew(left, folder.get()));
    }
  }
}

void KWRPreflightFSSync::settleCreation(const Pending& entry) {
  pushCopyOrCreate(entry.left.get(), entry.right.get(), entry.onLeft);
}

void KWRPreflightFSSync::settleDeletion(const Pending& entry) {
  KWRFSObjectInfo* left = entry.left.get();
  KWRFSObjectInfo* right = entry.right.get();
  bool deleteLeft = entry.onLeft;
  if (doNotDeleteAnything_) {
    // Nothing is deleted: the side that lost the item gets it back.
    pushCopyOrCreate(left, right, !deleteLeft);
    return;
  }
  KWRFSObjectInfo* doomed = deleteLeft ? left : right;
  // A folder whose content changed since the last run is not deleted: the user is asked instead.
  if (isRealFolder(doomed)) {
    if (folderChangedSinceLastRun(doomed, deleteLeft ? right : left, deleteLeft)) {
      forceHandleConflict(left, right);
      return;
    }
    pushFolderDeletion(left, right, deleteLeft);
  } else if (deleteLeft) {
    pushAction(new KWRObjectActionDeleteLeft(left));
  } else {
    pushAction(new KWRObjectActionDeleteRight(right));
  }
}

bool KWRPreflightFSSync::folderChangedSinceLastRun(KWRFSObjectInfo* folder,
                                                   KWRFSObjectInfo* counterpart, bool onLeft) {
  // Right folders carry their own records, and a folder's record file is written when the last
  // run was done with the folder: an item changed later is newer than it. The records of a left
  // folder's content went with the right folder that was deleted; the record file of the right
  // folder above is the nearest witness, and it may be older than the last run: an item changed
  // since it was written is taken for changed (which may ask about an item that was in step,
  // never delete one that was not). Folders' own times are not looked at: writing records and
  // setting dates changes them.
  std::optional<tdm::FileTime> leftReference;
  // The left reference is timed once, from the right folder above the counterpart; right folders
  // are each timed by their own record file in the loop.
  if (onLeft) {
    ObjectRef rightFolder = parentOf(counterpart);
    if (rightFolder) leftReference = recordTimeOf(rightFolder.get());
  }
  // An explicit stack of folders, depth first; the first changed file ends the search with true.
  std::vector<ObjectRef> pending{ObjectRef::retained(folder)};
  while (!pending.empty()) {
    ObjectRef current = std::move(pending.back());
    pending.pop_back();
    std::optional<tdm::FileTime> since = onLeft ? leftReference : recordTimeOf(current.get());
    for (ObjectRef& child : childrenOf(current.get())) {
      if (isRecordFile(child.get()) || KWRLocalFSObjectInfo::isTemporaryItemName(child->name())) {
        continue;
      }
      if (isRealFolder(child.get())) {
        pending.push_back(child);
        continue;
      }
      // No reference time counts as changed, which leads to asking, never to a deletion.
      if (!since || changedAfter(child.get(), *since)) return true;
    }
  }
  // Only files count: a tree of folders, record files and temporary items alone is unchanged.
  return false;
}

bool KWRPreflightFSSync::sameKind(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // A symbolic link only pairs with a link, and a real folder with a folder.
  return isRealFolder(a) == isRealFolder(b) && a->isSymbolicLink() == b->isSymbolicLink();
}

// p is the pending item that vanished and c the creation with the same key; the record of the
// vanished pair classifies the moved item against its new counterpart.
void KWRPreflightFSSync::_moveFileWithIterators(const Pending& p, const Pending& c) {
  KWRDBInfo record;
  bool known = recordOf(p.left.get(), p.right.get(), &record);
  if (c.onLeft) {
    // Moved on the right: the left item takes the new place.
    pushAction(new KWRObjectActionMoveLeft(p.left.get(), c.left.get()));
    pushAction(new KWRObjectActionSetDirInfo(c.left.get(), c.right.get()));
    classifyPair(p.left.get(), c.right.get(), known ? &record : nullptr);
  } else {
    // Moved on the left: the right item takes the new place, mirror of the case above.
    pushAction(new KWRObjectActionMoveRight(p.right.get(), c.right.get()));
    pushAction(new KWRObjectActionSetDirInfo(c.left.get(), c.right.get()));
    classifyPair(c.left.get(), p.right.get(), known ? &record : nullptr);
  }
}

// Runs after each pass of the walk; false asks for one more pass, true ends the walk. A stop ends
// it at once, pending entries unsettled.
bool KWRPreflightFSSync::shouldFinishPreflightFolderQ() {
  if (isStopped()) return true;
  auto existingOf = [](const Pending& entry) {
    return entry.left->exists() ? entry.left.get() : entry.right.get();
  };
  auto settle = [&](const Pending& entry, auto step) {
    try {
      step();
    } catch (KWRCopyObjectException* raw) {
      appendPreflightActionError(raw, entry.left.get(), entry.right.get());
    }
  };
  // Each pass settles what it can in the order below, and asks for another pass when settling
  // started more walking, which may bring more pending items. Moves first, so that nothing that
  // only moved is deleted and copied again.
  bool settled = false;
  for (auto c = creations_.begin(); c != creations_.end();) {
    bool paired = false;
    for (PendingList* list : {&deletions_, &conflicts_}) {
      // Deletions are searched before conflicts for a key; equal_range yields every entry holding
      // it.
      auto [first, last] = list->equal_range(c->first);
      for (auto p = first; p != last && !paired; ++p) {
        // Both sides may share a volume: the item that vanished and the one that appeared must
        // be on the same side, and of one kind.
        bool vanishedOnLeft = !p->second.left->exists();
        bool appearedOnLeft = c->second.left->exists();
        // Example: an item moved on the right leaves the left item existing and appears with no
        // left item, so both flags read false and the pair matches.
        if (vanishedOnLeft != appearedOnLeft) continue;
        if (!sameKind(existingOf(p->second), existingOf(c->second))) continue;
        // Moved out before both erasures; c takes the next creation from erase, so it is not
        // advanced again.
        Pending vanished = std::move(p->second), appeared = std::move(c->second);
        list->erase(p);
        c = creations_.erase(c);
        // A non-fatal error becomes the pair's unknown action instead of ending the pass.
        settle(appeared, [&] { _moveFileWithIterators(vanished, appeared); });
        paired = true;
      }
      if (paired) break;
    }
    if (paired) {
      settled = true;
    } else {
      ++c;
    }
  }
  // Moves may walk folders and bring new pending items, so the pass ends here.
  if (settled) return false;

  // Then one kind of pending item at a time: folders created, folders deleted, conflicts, files
  // deleted, files created.
  auto settleAll = [&](PendingList& list, auto wanted, auto step) {
    bool any = false;
    for (auto e = list.begin(); e != list.end();) {
      if (isStopped()) return any;
      if (!wanted(e->second)) {
        ++e;
        continue;
      }
      Pending entry = std::move(e->second);
      e = list.erase(e);
      settle(entry, [&] { step(entry); });
      any = true;
    }
    return any;
  };
  auto folders = [&](const Pending& e) { return isRealFolder(existingOf(e)); };
  auto everything = [](const Pending&) { return true; };
  auto create = [&](const Pending& e) { settleCreation(e); };
  auto remove = [&](const Pending& e) { settleDeletion(e); };
  auto ask = [&](const Pending& e) { forceHandleConflict(e.left.get(), e.right.get()); };
  // Example: with a folder creation and file deletions pending, this pass creates the folder and
  // the next one settles the deletions.
  if (settleAll(creations_, folders, create)) return false;
  if (settleAll(deletions_, folders, remove)) return false;
  if (settleAll(conflicts_, everything, ask)) return false;
  if (settleAll(deletions_, everything, remove)) return false;
  if (settleAll(creations_, everything, create)) return false;
  return true;
}

// Conflicts.

int32_t KWRPreflightFSSync::askAboutConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  KWRUtilMessenging* channel = context().channel;
  // No channel: every conflict is left unresolved and shown as such.
  if (channel == nullptr) return KWRConflictLeaveAllUnresolved;
  return channel->handleConflict(left, right);
}

void KWRPreflightFSSync::pushSkippedConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  // The unknown action names the item that still exists.
  KWRFSObjectInfo* shown = left->exists() ? left : right;
  pushAction(new KWRObjectActionUnknown(
      left, right,
      new KWRCopyObjectException(KWRErrors::kConflictUnresolved, std::string(), 0, std::nullopt,
                                 shown)));
}

void KWRPreflightFSSync::replaceItem(KWRFSObjectInfo* winner, KWRFSObjectInfo* loser,
                                     bool toRight) {
  // The loser goes first (deletions run before copies), with its content item by item.
  if (isRealFolder(loser)) {
    toRight ? pushFolderDeletion(nullptr, loser, false) : pushFolderDeletion(loser, nullptr, true);
  } else if (toRight) {
    pushAction(new KWRObjectActionDeleteRight(loser));
  } else {
    pushAction(new KWRObjectActionDeleteLeft(loser));
  }
  // The winner is copied to a new place named like it in the loser's folder.
  ObjectRef folder = parentOf(loser);
  ObjectRef fresh = sub(folder.get(), winner->name());
  toRight ? pushCopyOrCreate(winner, fresh.get(), false)
          : pushCopyOrCreate(fresh.get(), winner, true);
}

// Settles a conflict now, with no pairing left to wait for.
void KWRPreflightFSSync::forceHandleConflict(KWRFSObjectInfo* left, KWRFSObjectInfo* right) {
  bool leftExists = left->exists(), rightExists = right->exists();
  // With deletions off, an item missing on one side is copied back there without asking.
  if ((!leftExists || !rightExists) && doNotDeleteAnything_) {
    pushCopyOrCreate(left, right, !leftExists);
    return;
  }
  auto removeSide = [&](bool deleteLeft) {
    KWRFSObjectInfo* doomed = deleteLeft ? left : right;
    if (isRealFolder(doomed)) {
      pushFolderDeletion(left, right, deleteLeft);
    } else if (deleteLeft) {
      pushAction(new KWRObjectActionDeleteLeft(left));
    } else {
      pushAction(new KWRObjectActionDeleteRight(right));
    }
  };
  auto win = [&](bool leftWins) {
    // Left missing: a left win deletes the right item, a right win copies it to the left.
    if (!leftExists) return leftWins ? removeSide(false) : pushCopyOrCreate(left, right, true);
    if (!rightExists) return leftWins ? pushCopyOrCreate(left, right, false) : removeSide(true);
    if (isRealFolder(left) == isRealFolder(right)) {
      bool folder = isRealFolder(left);
      if (leftWins) {
        return folder ? directoryHasChangedInSource(left, right)
                      : fileHasChangedInSource(left, right);
      }
      return folder ? directoryHasChangedInDest(left, right) : fileHasChangedInDest(left, right);
    }
    // File against folder: the winner replaces the loser through replaceItem.
    leftWins ? replaceItem(left, right, true) : replaceItem(right, left, false);
  };
  int32_t answer = askAboutConflict(left, right);
  switch (answer) {
    case KWRConflictAsk:
    case KWRConflictLeaveAllUnresolved:
      return pushSkippedConflict(left, right);
    case KWRConflictSourceOnce:
    case KWRConflictSourceForAll:
      return win(true);
    case KWRConflictDestinationOnce:
    case KWRConflictDestinationForAll:
      return win(false);
    case KWRConflictOlderForAll:
    case KWRConflictNewerForAll:
      break;
    default:
      // Any other answer pushes nothing.
      return;
  }
  // By date. An item missing on one side has no date to weigh: the version that still exists
  // is kept rather than deleted on a guess.
  if (!leftExists || !rightExists) return win(leftExists);
  bool newer = answer == KWRConflictNewerForAll;
  if (isRealFolder(left) != isRealFolder(right)) {
    // A missing date weighs as a default date. Example: equal dates give the left side with Newer
    // and the right with Older.
    double leftDate = left->copyModificationDate().value_or(tdm::Date{}).seconds;
    double rightDate = right->copyModificationDate().value_or(tdm::Date{}).seconds;
    return win(newer ? leftDate >= rightDate : leftDate < rightDate);
  }
  // Newer: the dates decide directly. Older: the same comparison with each case's side swapped
  // below.
  if (newer) return compareWithoutUsingDB(left, right);
  bool folder = isRealFolder(left);
  switch (left->compareWith(right)) {
    case kKWRCompareEqual:
      return folder ? directoryHasntBeenChanged(left, right) : fileHasntBeenChanged(left, right);
    // Example: left newer with Older chosen makes the right file replace the left one.
    case kKWRCompareLeftNewer:
      return folder ? directoryHasChangedInDest(left, right) : fileHasChangedInDest(left, right);
    case kKWRCompareRightNewer:
      return folder ? directoryHasChangedInSource(left, right)
                    : fileHasChangedInSource(left, right);
    case kKWRCompareAttributesChanged:
      return folder ? attributesOfDirectoryHasChangedInSource(left, right)
                    : attributesOfFileHasChangedInSource(left, right);
    case kKWRCompareAttributesChangedOtherSide:
      return folder ? attributesOfDirectoryHasChangedInDest(left, right)
                    : attributesOfFileHasChangedInDest(left, right);
    case kKWRCompareAttributesDiffer:
      return folder ? attributesOfDirectoryHasChanged(left, right)
                    : attributesOfFileHasChanged(left, right);
    default:
      return appendPreflightActionError(new KWRCopyObjectException(KWRErrors::kCannotCompare), left,
                                        right);
  }
}
