/*
 * Stands for a pair the comparison could not settle: it keeps the error that made it unknown and
 * offers alternatives, built once on first use from what exists on each side. Tag 0 keeps the
 * unknown action and tag n picks alternative n. Every query, size and run is then forwarded to the
 * picked alternative, with fixed defaults when none is picked. Running with no pick throws the
 * stored error again.
 */
#include "engine/actions/KWRObjectActionUnknown.h"

#include "engine/actions/KWRObjectActionCopyAttributesLeft.h"
#include "engine/actions/KWRObjectActionCopyAttributesRight.h"
#include "engine/actions/KWRObjectActionCreateNew.h"
#include "engine/actions/KWRObjectActionDeleteDirLeft.h"
#include "engine/actions/KWRObjectActionDeleteDirRight.h"
#include "engine/actions/KWRObjectActionDeleteLeft.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/KWRErrorNumbers.h"

namespace {

// Exclusion errors have a code from kSkippedByRule to kExcludedBySystem inclusive; this relies on
// the exclusion codes forming one contiguous range, and a null error is never an exclusion.
constexpr int32_t kErrorFirstExclusion = KWRErrors::kSkippedByRule;
constexpr int32_t kErrorLastExclusion = KWRErrors::kExcludedBySystem;

bool isExclusion(const KWRCopyObjectException* error) {
  return error != nullptr && error->getKWRErrorCode() >= kErrorFirstExclusion &&
         error->getKWRErrorCode() <= kErrorLastExclusion;
}

// Picks the folder or file deletion by what the item is now; item must be non-null.
KWRObjectAction* deleteRight(KWRFSObjectInfo* item) {
  if (item->isDirectory()) return new KWRObjectActionDeleteDirRight(item);
  return new KWRObjectActionDeleteRight(item);
}

// Left twin of deleteRight.
KWRObjectAction* deleteLeft(KWRFSObjectInfo* item) {
  if (item->isDirectory()) return new KWRObjectActionDeleteDirLeft(item);
  return new KWRObjectActionDeleteLeft(item);
}

}  // namespace

KWRObjectActionUnknown::KWRObjectActionUnknown(KWRFSObjectInfo* left, KWRFSObjectInfo* right,
                                               KWRCopyObjectException* error)
    : KWRObjectAction(left, right) {
  // A fatal error is thrown again at once, so no unknown action is built around it; a null or
  // non-fatal error is stored.
  if (error != nullptr && error->isFatal()) throw error;
  setError(error);
}

// Defaulted: the smart pointers in alternatives_ free the alternatives.
KWRObjectActionUnknown::~KWRObjectActionUnknown() = default;

// make() runs at once inside the try, so the lambdas' by-reference captures are still alive. A
// skipped alternative leaves no gap: later ones take the next index, and so a lower tag.
void KWRObjectActionUnknown::addAlternative(const std::function<KWRObjectAction*()>& make) {
  try {
    alternatives_.emplace_back(make());
  } catch (KWRCopyObjectException* raw) {
    // A source the scanner refuses cannot be offered as a copy.
    KWRCopyObjectExceptionPtr ignored(raw);
  }
}

void KWRObjectActionUnknown::buildAlternatives() {
  // call_once builds the list at most once, even when several threads ask, so the tags a pick
  // refers to stay fixed afterwards.
  std::call_once(alternativesBuilt_, [this] {
    KWRFSObjectInfo* left = getInfoLeft();
    KWRFSObjectInfo* right = getInfoRight();
    // Cases are tried in order: a null object gets only the deletion of the other side, then an
    // item missing on disk, then two folders get both attribute copies, and otherwise both
    // overwrites.
    if (left == nullptr) {
      if (right != nullptr) addAlternative([&] { return deleteRight(right); });
    } else if (right == nullptr) {
      // Without a right object there is no folder to copy into: only the deletion is offered.
      addAlternative([&] { return deleteLeft(left); });
    } else if (!left->exists()) {
      // Example: with the left item gone, a right file and a left parent folder, tag 1 deletes the
      // right file and tag 2 copies it into that folder.
      addAlternative([&] { return deleteRight(right); });
      // The copy goes into the folder that would hold the missing left item.
      KWRFSObjectInfo* leftFolder = left->parent();
      if (!right->isDirectory() && leftFolder != nullptr) {
        addAlternative([&] { return KWRObjectActionCopyLeftCreateNew(leftFolder, right); });
      }
    } else if (!right->exists()) {
      // Only the deletion is offered here; no copy to the right is built.
      addAlternative([&] { return deleteLeft(left); });
    } else if (left->isDirectory()) {
      // Only the left object's isDirectory is checked; tag 1 is the left variant, tag 2 the right
      // one.
      addAlternative([&] { return new KWRObjectActionCopyAttributesLeft(left, right); });
      addAlternative([&] { return new KWRObjectActionCopyAttributesRight(left, right); });
    } else {
      // Same numbering as for folders: tag 1 is the left overwrite, tag 2 the right one.
      addAlternative([&] { return KWRObjectActionOverwriteLeftCreateNew(left, right); });
      addAlternative([&] { return KWRObjectActionOverwriteRightCreateNew(left, right); });
    }
  });
}

// Builds the list on first use; 0 when no case added anything, as when both objects are null.
size_t KWRObjectActionUnknown::alternativeCount() {
  buildAlternatives();
  return alternatives_.size();
}

KWRObjectAction* KWRObjectActionUnknown::trueAction() {
  int16_t chosen = tag();
  // A tag of 0 or below means nothing is picked, and the list is built only for a positive tag.
  // Example: tag 2 with two alternatives gives alternatives_[1]; tag 3 gives null.
  if (chosen < 1) return nullptr;
  buildAlternatives();
  if (static_cast<size_t>(chosen) > alternatives_.size()) return nullptr;
  return alternatives_[chosen - 1].get();
}

// Every query from here to canHandleStop forwards to the pick; without one, getTypeId gives -1,
// sizes 0, flags false, and isToRight true.
int KWRObjectActionUnknown::getTypeId() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->getTypeId() : -1;
}

bool KWRObjectActionUnknown::shouldCountInStats() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->shouldCountInStats() : false;
}

std::string KWRObjectActionUnknown::copyDisplayedMessage() {
  if (KWRObjectAction* chosen = trueAction()) return chosen->copyDisplayedMessage();
  return messageTemplate("Unknown action (conflict) between \"%@\" and \"%@\"");
}

std::string KWRObjectActionUnknown::getActionAttributedStringFileName() {
  KWRCopyObjectException* error = getError();
  // Exclusions come first, then an unresolved conflict; any other error, or none, shows as
  // IgnoreError.
  if (isExclusion(error)) return "IgnoreException";
  if (error != nullptr && error->getKWRErrorCode() == KWRErrors::kConflictUnresolved)
    return "Conflict";
  return "IgnoreError";
}

uint64_t KWRObjectActionUnknown::sizeDeleted() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->sizeDeleted() : 0;
}

uint64_t KWRObjectActionUnknown::sizeCopied() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->sizeCopied() : 0;
}

uint64_t KWRObjectActionUnknown::sizeToCopy() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->sizeToCopy() : 0;
}

uint64_t KWRObjectActionUnknown::spaceToCopy() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->spaceToCopy() : 0;
}

uint64_t KWRObjectActionUnknown::spaceFreed() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->spaceFreed() : 0;
}

bool KWRObjectActionUnknown::isDelete() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->isDelete() : false;
}

bool KWRObjectActionUnknown::isToRight() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->isToRight() : true;
}

bool KWRObjectActionUnknown::isThisActionDoneOnDirectories() {
  KWRObjectAction* chosen = trueAction();
  return chosen ? chosen->isThisActionDoneOnDirectories() : false;
}

bool KWRObjectActionUnknown::canHandleStop() const {
  // Asked from the main controller's stop path; choosing only reads the tag.
  KWRObjectAction* chosen = const_cast<KWRObjectActionUnknown*>(this)->trueAction();
  return chosen ? chosen->canHandleStop() : false;
}

void KWRObjectActionUnknown::itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                                              std::atomic<uint32_t>** counter) {
  *counter = nullptr;
  // The counter is cleared first, so an exclusion, or two objects that both no longer exist on
  // disk, leaves the caller with no counter.
  if (isExclusion(getError())) return;
  KWRFSObjectInfo* left = getInfoLeft();
  KWRFSObjectInfo* right = getInfoRight();
  bool leftExists = left != nullptr && left->exists();
  bool rightExists = right != nullptr && right->exists();
  // Example: a left object gone from disk and an existing right item give the right-creation
  // count; the mirror case gives the left-creation count; both existing give a left update.
  if (left == nullptr || (rightExists && !leftExists)) {
    selectCounter(counters, counter, KWCountCreatedRight);
  } else if (right == nullptr || (leftExists && !rightExists)) {
    selectCounter(counters, counter, KWCountCreatedLeft);
  } else if (leftExists && rightExists) {
    selectCounter(counters, counter, KWCountUpdatedLeft);
  }
}

tdm::Dictionary KWRObjectActionUnknown::copyPreviewPropertyListValue() {
  // The base's own plist, with this action's display file name added.
  tdm::Dictionary plist = copyPropertyListValue();
  plist.set("AttrStringFileName", getActionAttributedStringFileName());
  // self is copied before OtherPossibleActions is set, so the tag 0 entry does not hold the list
  // of choices.
  tdm::Dictionary self = plist;
  self.set("tag", 0);
  tdm::Array choices{self};
  buildAlternatives();
  // Alternatives get tags 1 to n in list order, the numbering trueAction reads; with two
  // alternatives the choices carry tags 0, 1 and 2.
  for (size_t n = 1; n <= alternatives_.size(); n++) {
    tdm::Dictionary choice = alternatives_[n - 1]->copyPreviewPropertyListValue();
    choice.set("tag", static_cast<int>(n));
    choices.push_back(choice);
  }
  plist.set("OtherPossibleActions", choices);
  plist.set("realIndex", getRealIndex());
  return plist;
}

void KWRObjectActionUnknown::run() {
  KWRObjectAction* chosen = trueAction();
  try {
    if (chosen == nullptr) {
      // No pick: internalRun always throws, and the catch below stores that copy of the earlier
      // error again.
      internalRun();
    } else {
      // Clears the conflict's error so a successful alternative leaves none; it calls the
      // alternative's internalRun, not its run.
      setError(nullptr);
      chosen->internalRun();
    }
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr error(raw);
    // Fatal errors leave run; any other becomes this action's error and run returns normally.
    if (error->isFatal()) throw error.release();
    setError(error.release());
  }
}

void KWRObjectActionUnknown::internalRun() {
  // Throws a new copy, so the stored error stays with this action; with none stored, the error is
  // kCannotCompare.
  if (KWRCopyObjectException* error = getError()) throw new KWRCopyObjectException(*error);
  throw new KWRCopyObjectException(KWRErrors::kCannotCompare);
}
