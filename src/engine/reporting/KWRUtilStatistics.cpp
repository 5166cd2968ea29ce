/*
 * Keeps the run's counters and turns them into the progress dictionary. countPublishedAction adds
 * each action the preflights publish to the to-do counts and sizes, and countFinishedAction adds
 * each finished one to the done, error, unreadable or skipped counts, using firstFailureOf so that
 * failures sharing an enclosing package count once. The counters are atomics read and written with
 * relaxed order and no lock, so copyPropertyListValue gives values that may be a moment apart.
 * phaseMutex_ guards the indeterminate phase, and processedFoldersMutex_ guards the set of failed
 * packages.
 */
#include "engine/reporting/KWRUtilStatistics.h"

#include <chrono>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRErrorNumbers.h"

namespace {

// Each action counts as this many bytes in percentageDone, so actions that copy nothing still move
// the percentage. Example: 10 actions to do and 1,000,000 bytes to copy give a total of 327,680 +
// 1,000,000 = 1,327,680.
constexpr uint64_t kActionWeightInBytes = 32768;
constexpr int kFolderInformationType = 6;

// A steady clock does not jump when the wall clock is set, and only differences of it are used.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// In propertyList, the key at index i names the counter of KWActionCountItem i.
const char* const kCounterKeys[8] = {"createdLeft", "createdRight", "deletedLeft", "deletedRight",
                                     "updatedLeft", "updatedRight", "linkedLeft",  "linkedRight"};

}  // namespace

uint64_t KWActionCountByKind::sum() const {
  uint64_t total = 0;
  for (const auto& c : counters)
    total += c.load(std::memory_order_relaxed);
  return total;
}

tdm::Dictionary KWActionCountByKind::propertyList() const {
  tdm::Dictionary d;
  for (int i = 0; i < 8; i++)
    d.set(kCounterKeys[i], get(static_cast<KWActionCountItem>(i)));
  return d;
}

// phaseStart_ is set here, so a new instance starts inside an indeterminate phase; it also
// replaces any earlier shared instance.
KWRUtilStatistics::KWRUtilStatistics() : startDate_(tdm::Date::now()) {
  phaseStart_ = monotonicSeconds();
  sSharedInstance = this;
}

// Clears the shared instance only if it still points here, so destroying an older instance leaves
// a newer one in place.
KWRUtilStatistics::~KWRUtilStatistics() {
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

// Adds the open phase's time before restarting it, so no time is lost. Example: a phase open since
// 10 and restarted at 14 adds 4 and restarts at 14.
void KWRUtilStatistics::startIndeterminatePhase() {
  std::lock_guard<std::mutex> lock(phaseMutex_);
  double now = monotonicSeconds();
  if (phaseStart_) indeterminateTime_ += now - *phaseStart_;
  phaseStart_ = now;
}

// With no open phase this returns, so a second stop adds nothing.
void KWRUtilStatistics::stopIndeterminatePhase() {
  std::lock_guard<std::mutex> lock(phaseMutex_);
  if (!phaseStart_) return;
  indeterminateTime_ += monotonicSeconds() - *phaseStart_;
  phaseStart_.reset();
}

bool KWRUtilStatistics::isIndeterminatePhase() const {
  std::lock_guard<std::mutex> lock(phaseMutex_);
  return phaseStart_.has_value();
}

// The caller holds phaseMutex_. Example: 3 seconds of closed phases plus a phase open since 20, at
// 25, gives 8.
double KWRUtilStatistics::indeterminateTimeLocked(double now) const {
  return indeterminateTime_ + (phaseStart_ ? now - *phaseStart_ : 0.0);
}

tdm::Dictionary KWRUtilStatistics::copyPropertyListValue(uint64_t currentActionSizeCopied) const {
  auto load = [](const auto& a) { return a.load(std::memory_order_relaxed); };
  tdm::Dictionary d;
  d.set("numberOfScannedFiles", load(scannedFiles));
  d.set("numberOfScannedDirectories", load(scannedDirectories));
  d.set("actionsToDoOnFile", actionsToDoOnFile.propertyList());
  d.set("actionsToDoOnDirectories", actionsToDoOnDirectories.propertyList());
  d.set("actionsDoneOnFile", actionsDoneOnFile.propertyList());
  d.set("actionsDoneOnDirectories", actionsDoneOnDirectories.propertyList());
  d.set("errorDoneOnFile", errorDoneOnFile.propertyList());
  d.set("errorDoneOnDirectories", errorDoneOnDirectories.propertyList());
  d.set("sizeToCopyLeft", load(sizeToCopyLeft));
  d.set("sizeToCopyRight", load(sizeToCopyRight));
  d.set("sizeToDeleteLeft", load(sizeToDeleteLeft));
  d.set("sizeToDeleteRight", load(sizeToDeleteRight));
  d.set("sizeCopiedLeft", load(sizeCopiedLeft));
  d.set("sizeCopiedRight", load(sizeCopiedRight));
  d.set("sizeOfUnfinishedActionsCopied", load(sizeOfUnfinishedActionsCopied));
  d.set("sizeOfErrorsOnLeft", load(sizeOfErrorsOnLeft));
  d.set("sizeOfErrorsOnRight", load(sizeOfErrorsOnRight));
  d.set("numberOfActions", load(numberOfActions));
  d.set("unreadableItems", load(unreadableItems));
  d.set("skippedItems", load(skippedItems));
  d.set("startDate", startDate_);
  {
    // One lock covers both values, so the time and the flag agree.
    std::lock_guard<std::mutex> lock(phaseMutex_);
    d.set("indeterminateTime", indeterminateTimeLocked(monotonicSeconds()));
    d.set("isIndeterminatePhase", phaseStart_.has_value());
  }
  d.set("percentageDone", percentageDone(currentActionSizeCopied));
  return d;
}

// Gives a fraction from 0 to 1. Errors and the copied part of unfinished actions count as done, so
// failures still advance it. Example: with the total of 1,327,680, 5 done actions and 500,000
// copied bytes give 663,840 / 1,327,680 = 0.5.
double KWRUtilStatistics::percentageDone(uint64_t currentActionSizeCopied) const {
  auto load = [](const auto& a) { return a.load(std::memory_order_relaxed); };
  uint64_t total =
      (actionsToDoOnFile.sum() + actionsToDoOnDirectories.sum()) * kActionWeightInBytes +
      load(sizeToCopyLeft) + load(sizeToCopyRight);
  uint64_t done = (actionsDoneOnFile.sum() + actionsDoneOnDirectories.sum() +
                   errorDoneOnFile.sum() + errorDoneOnDirectories.sum()) *
                      kActionWeightInBytes +
                  load(sizeCopiedLeft) + load(sizeCopiedRight) + load(sizeOfErrorsOnLeft) +
                  load(sizeOfErrorsOnRight) +
                  static_cast<uint64_t>(load(sizeOfUnfinishedActionsCopied)) +
                  currentActionSizeCopied;
  // Nothing published yet: avoids dividing by zero.
  if (total == 0) return 0;
  return static_cast<double>(done) / static_cast<double>(total);
}

// Counting rules.

void KWRUtilStatistics::raiseCounter(KWRObjectAction* action, KWActionCountByKind& files,
                                     KWActionCountByKind& folders) {
  // The action picks its counter in the files or folders table, or leaves it null, and then
  // nothing is raised.
  std::atomic<uint32_t>* counter = nullptr;
  action->itemToUpdateForActionCountByKind(
      action->isThisActionDoneOnDirectories() ? &folders : &files, &counter);
  if (counter != nullptr) counter->fetch_add(1, std::memory_order_relaxed);
}

void KWRUtilStatistics::addSizeCopied(KWRObjectAction* action) {
  (action->isToRight() ? sizeCopiedRight : sizeCopiedLeft)
      .fetch_add(action->sizeCopied(), std::memory_order_relaxed);
}

// numberOfActions counts every published action. Sizes and to-do counters count only actions that
// pass shouldCountInStats, and the space figures count only right-side actions.
void KWRUtilStatistics::countPublishedAction(KWRObjectAction* action) {
  numberOfActions.fetch_add(1, std::memory_order_relaxed);
  if (!action->shouldCountInStats()) return;
  bool right = action->isToRight();
  (right ? sizeToDeleteRight : sizeToDeleteLeft)
      .fetch_add(action->sizeDeleted(), std::memory_order_relaxed);
  (right ? sizeToCopyRight : sizeToCopyLeft)
      .fetch_add(action->sizeToCopy(), std::memory_order_relaxed);
  if (right) {
    spaceToCopyRight.fetch_add(action->spaceToCopy(), std::memory_order_relaxed);
    spaceToFreeRight.fetch_add(action->spaceFreed(), std::memory_order_relaxed);
  }
  raiseCounter(action, actionsToDoOnFile, actionsToDoOnDirectories);
}

// Returns false for a folder information action whose left or right path is already recorded, and
// for a later failure in an already recorded package. Items with no information or no package
// always count.
bool KWRUtilStatistics::firstFailureOf(KWRObjectAction* action) {
  std::lock_guard<std::mutex> lock(processedFoldersMutex_);
  auto pathOf = [](KWRFSObjectInfo* object) { return object->copyURL().path(); };
  KWRFSObjectInfo* left = action->getInfoLeft();
  KWRFSObjectInfo* right = action->getInfoRight();
  // A folder's information fails again when its content failed; it is counted once.
  if (action->getTypeId() == kFolderInformationType) {
    if ((left && processedFolders_.count(pathOf(left))) ||
        (right && processedFolders_.count(pathOf(right)))) {
      return false;
    }
  }
  KWRFSObjectInfo* item = left ? left : right;
  if (item == nullptr) return true;
  auto package = KWRObjectRef<KWRFSObjectInfo>::adopt(item->copyEnclosingPackage());
  if (!package) return true;
  // insert reports false when the path is present, so only the first failure in a package counts.
  return processedFolders_.insert(pathOf(package.get())).second;
}

// Returns false for a success that is not counted in statistics and for a repeated failure in a
// package. It returns true otherwise, including for ignored errors.
bool KWRUtilStatistics::countFinishedAction(KWRObjectAction* action,
                                            const std::function<bool(int32_t)>& isIgnored) {
  KWRCopyObjectException* error = action->getError();
  if (error == nullptr) {
    if (!action->shouldCountInStats()) return false;
    addSizeCopied(action);
    raiseCounter(action, actionsDoneOnFile, actionsDoneOnDirectories);
    return true;
  }
  int32_t number = error->getKWRErrorCode();
  // Unreadable items and skipped devices go only to their own counters, before the ignore check
  // applies.
  if (number == KWRErrors::kUnreadable) {
    unreadableItems.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  if (number == KWRErrors::kDeviceSkipped) {
    skippedItems.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // An empty isIgnored ignores nothing.
  bool ignored = isIgnored && isIgnored(number);
  if (error->doesNotMeansThatItemIsNotCopied()) {
    // The item is there, only some of its attributes are not.
    addSizeCopied(action);
    raiseCounter(action, actionsDoneOnFile, actionsDoneOnDirectories);
    if (ignored) return true;
  } else {
    if (ignored) return true;
    // Only the bytes not yet copied count as error bytes: 100 to copy and 30 copied add 70, and
    // copied above toCopy adds 0 rather than wrapping.
    uint64_t toCopy = action->sizeToCopy(), copied = action->sizeCopied();
    (action->isToRight() ? sizeOfErrorsOnRight : sizeOfErrorsOnLeft)
        .fetch_add(toCopy > copied ? toCopy - copied : 0, std::memory_order_relaxed);
    if (!firstFailureOf(action)) return false;
  }
  // A skip by rule still adds to the error sizes or the done counts, but never to the error
  // counters.
  if (number != KWRErrors::kSkippedByRule)
    raiseCounter(action, errorDoneOnFile, errorDoneOnDirectories);
  return true;
}
