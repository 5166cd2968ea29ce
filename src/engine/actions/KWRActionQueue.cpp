/*
 * Orders a run's actions by kind. push files each action by its weight, and front and pop serve
 * rollback queues first, then the weight queues and the held-back queues in a fixed order.
 * holdBackDeletionsOfCopiedContent moves some items into separate queues that come after the
 * ordinary actions: deletions of files whose content a copy carries elsewhere, the folders around
 * them, and the copies that need their names. mayRun and isAwaited answer from the maps that
 * method fills. One mutex guards every member, and the Locked helpers expect it to be held.
 */
#include "engine/actions/KWRActionQueue.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "support/NameCompare.h"

KWRActionQueue::KWRActionQueue(const KWRActionQueue& other) {
  // Only the source is locked; the new queue keeps its own mutex, which is not copied.
  std::lock_guard<std::mutex> lock(other.mutex_);
  rollbackQueues_ = other.rollbackQueues_;
  fileDeletions_ = other.fileDeletions_;
  folderDeletions_ = other.folderDeletions_;
  ordinary_ = other.ordinary_;
  heldFileDeletions_ = other.heldFileDeletions_;
  heldFolderDeletions_ = other.heldFolderDeletions_;
  afterHeldDeletions_ = other.afterHeldDeletions_;
  folderInformation_ = other.folderInformation_;
  heldFor_ = other.heldFor_;
  awaited_ = other.awaited_;
  lastPushed_ = other.lastPushed_;
}

void KWRActionQueue::push(KWRObjectAction* action) {
  // The weight is asked before the lock: it is the action's own business.
  int weight = action->weight();
  std::lock_guard<std::mutex> lock(mutex_);
  lastPushed_ = action;
  // Weight 0 is a file deletion, 1 a folder deletion and 3 folder information; any other weight, 2
  // included, is ordinary.
  switch (weight) {
    case 0:
      fileDeletions_.push_back(action);
      break;
    case 1:
      folderDeletions_.push_back(action);
      break;
    case 3:
      folderInformation_.push_back(action);
      break;
    default:
      ordinary_.push_back(action);
      break;
  }
}

KWRObjectAction* KWRActionQueue::frontLocked() const {
  // Only the newest rollback queue is served, front first; addRollbackQueue never stores an empty
  // one.
  if (!rollbackQueues_.empty()) {
    const FIFO& newest = rollbackQueues_.back();
    return newest.empty() ? nullptr : newest.front();
  }
  if (!fileDeletions_.empty()) return fileDeletions_.front();
  // Folder deletions and folder information run last-in first-out, so the one pushed most recently
  // runs first. pop must follow this same order, queue by queue.
  if (!folderDeletions_.empty()) return folderDeletions_.back();
  if (!ordinary_.empty()) return ordinary_.front();
  // Held deletions come after every ordinary action, so the copies they wait on come off the queue
  // before them.
  if (!heldFileDeletions_.empty()) return heldFileDeletions_.front();
  if (!heldFolderDeletions_.empty()) return heldFolderDeletions_.back();
  if (!afterHeldDeletions_.empty()) return afterHeldDeletions_.front();
  if (!folderInformation_.empty()) return folderInformation_.back();
  return nullptr;
}

void KWRActionQueue::pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!rollbackQueues_.empty()) {
    FIFO& newest = rollbackQueues_.back();
    if (!newest.empty()) newest.pop_front();
    // A drained rollback queue is dropped, which uncovers the one added before it.
    if (newest.empty()) rollbackQueues_.pop_back();
  } else if (!fileDeletions_.empty()) {
    fileDeletions_.pop_front();
  } else if (!folderDeletions_.empty()) {
    folderDeletions_.pop_back();
  } else if (!ordinary_.empty()) {
    ordinary_.pop_front();
  } else if (!heldFileDeletions_.empty()) {
    heldFileDeletions_.pop_front();
  } else if (!heldFolderDeletions_.empty()) {
    heldFolderDeletions_.pop_back();
  } else if (!afterHeldDeletions_.empty()) {
    afterHeldDeletions_.pop_front();
  } else if (!folderInformation_.empty()) {
    folderInformation_.pop_back();
  }
}

KWRObjectAction* KWRActionQueue::front() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frontLocked();
}

bool KWRActionQueue::emptyLocked() const {
  for (const FIFO& rollback : rollbackQueues_) {
    if (!rollback.empty()) return false;
  }
  return fileDeletions_.empty() && folderDeletions_.empty() && ordinary_.empty() &&
         heldFileDeletions_.empty() && heldFolderDeletions_.empty() &&
         afterHeldDeletions_.empty() && folderInformation_.empty();
}

bool KWRActionQueue::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return emptyLocked();
}

size_t KWRActionQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = fileDeletions_.size() + folderDeletions_.size() + ordinary_.size() +
                 heldFileDeletions_.size() + heldFolderDeletions_.size() +
                 afterHeldDeletions_.size() + folderInformation_.size();
  // Counts every rollback queue, although front serves only the newest.
  for (const FIFO& rollback : rollbackQueues_)
    count += rollback.size();
  return count;
}

KWRObjectAction* KWRActionQueue::lastPushedAction() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastPushed_;
}

void KWRActionQueue::addRollbackQueue(const FIFO& queue) {
  // An empty rollback queue would hide the weight queues behind it.
  if (queue.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  rollbackQueues_.push_back(queue);
}

bool KWRActionQueue::hasRollbackOrOrdinaryActions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Held deletions are not counted here, but the copies waiting for them are.
  return !rollbackQueues_.empty() || !ordinary_.empty() || !afterHeldDeletions_.empty();
}

void KWRActionQueue::clearEverythingExceptFolderUpdates() {
  std::lock_guard<std::mutex> lock(mutex_);
  // folderInformation_ is kept, and so are heldFor_, awaited_ and lastPushed_.
  rollbackQueues_.clear();
  fileDeletions_.clear();
  folderDeletions_.clear();
  ordinary_.clear();
  heldFileDeletions_.clear();
  heldFolderDeletions_.clear();
  afterHeldDeletions_.clear();
}

KWRActionQueue::FIFO KWRActionQueue::subQueueWithRange(size_t location, size_t length) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!rollbackQueues_.empty()) {
    // When rollback queues exist, this warns and then walks the other queues anyway, leaving the
    // rollbacks out.
    std::fputs("KWRActionQueue::subQueueWithRange not supported with rollbackQueue\n", stderr);
  }
  FIFO window;
  size_t skipped = 0;
  auto visit = [&](KWRObjectAction* action) {
    if (skipped < location) {
      skipped++;
      return true;
    }
    window.push_back(action);
    // A length of 0 means no limit; a location of 2 with a length of 3 skips two actions and takes
    // the next three.
    return length == 0 || window.size() < length;
  };
  auto walk = [&](auto first, auto last) {
    for (auto it = first; it != last; ++it) {
      if (!visit(*it)) return false;
    }
    return true;
  };
  // Walks in the same order as frontLocked, and the chain stops once a walk fills the window.
  walk(fileDeletions_.begin(), fileDeletions_.end()) &&
      walk(folderDeletions_.rbegin(), folderDeletions_.rend()) &&
      walk(ordinary_.begin(), ordinary_.end()) &&
      walk(heldFileDeletions_.begin(), heldFileDeletions_.end()) &&
      walk(heldFolderDeletions_.rbegin(), heldFolderDeletions_.rend()) &&
      walk(afterHeldDeletions_.begin(), afterHeldDeletions_.end()) &&
      walk(folderInformation_.rbegin(), folderInformation_.rend());
  return window;
}

namespace {

// What identifies a file's content well enough to tell that it is being copied elsewhere.
std::string contentKey(KWRFSObjectInfo* file) {
  std::optional<tdm::Date> modified = file->copyModificationDate();
  // Joins name, size and modification date with NUL bytes; a file without a date uses 0.
  return file->name() + '\0' + std::to_string(file->size()) + '\0' +
         std::to_string(modified ? modified->seconds : 0.0);
}

bool isFile(KWRFSObjectInfo* item) {
  return item != nullptr && item->exists() && !item->isDirectory();
}

}  // namespace

void KWRActionQueue::holdBackDeletionsOfCopiedContent() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing can be held unless there is both a file deletion and an ordinary action.
  if (fileDeletions_.empty() || ordinary_.empty()) return;
  std::unordered_map<std::string, std::vector<KWRObjectAction*>> copies;
  for (KWRObjectAction* action : ordinary_) {
    // Only copies toward the right whose left item is an existing non-folder get a key.
    if (action->isDelete() || !action->isToRight()) continue;
    KWRFSObjectInfo* source = action->getInfoLeft();
    if (isFile(source)) copies[contentKey(source)].push_back(action);
  }
  if (copies.empty()) return;
  FIFO kept;
  std::unordered_set<KWRFSObjectInfo*> holdingFolders;
  for (KWRObjectAction* action : fileDeletions_) {
    // Only right-side deletions of existing files are matched; every other deletion stays in
    // fileDeletions_.
    KWRFSObjectInfo* item = dynamic_cast<KWRObjectActionDeleteRight*>(action) != nullptr
                                ? action->getInfoRight()
                                : nullptr;
    auto found = isFile(item) ? copies.find(contentKey(item)) : copies.end();
    if (found == copies.end()) {
      kept.push_back(action);
      continue;
    }
    heldFileDeletions_.push_back(action);
    // A deletion may wait on several copies that share a key, and each of those copies is marked
    // as awaited.
    heldFor_[action] = found->second;
    awaited_.insert(found->second.begin(), found->second.end());
    // Every ancestor of the held file is noted, up to the top of the tree.
    for (KWRFSObjectInfo* folder = item->parent(); folder != nullptr; folder = folder->parent())
      holdingFolders.insert(folder);
  }
  fileDeletions_.swap(kept);
  // A folder goes only once it is empty: the folders around a held-back file wait with it.
  FIFO keptFolders;
  for (KWRObjectAction* action : folderDeletions_) {
    // A folder deletion is held when its right item is an ancestor of a held file.
    if (holdingFolders.count(action->getInfoRight()) != 0) {
      heldFolderDeletions_.push_back(action);
    } else {
      keptFolders.push_back(action);
    }
  }
  folderDeletions_.swap(keptFolders);

  // A copy cannot take a name before the item holding it is gone: such copies wait for the
  // held-back deletions.
  std::unordered_map<KWRFSObjectInfo*, std::vector<KWRFSObjectInfo*>> heldByFolder;
  for (const FIFO* held : {&heldFileDeletions_, &heldFolderDeletions_}) {
    for (KWRObjectAction* action : *held) {
      KWRFSObjectInfo* item = action->getInfoRight();
      // Held items are grouped by the folder that contains them, for matching copies into that
      // folder.
      if (item != nullptr && item->parent() != nullptr)
        heldByFolder[item->parent()].push_back(item);
    }
  }
  if (heldByFolder.empty()) return;
  auto takesHeldName = [&](KWRObjectAction* action) {
    KWRFSObjectInfo* source = action->getInfoLeft();
    KWRFSObjectInfo* into = action->getInfoRight();
    if (action->isDelete() || !action->isToRight() || source == nullptr || into == nullptr) {
      return false;
    }
    auto found = heldByFolder.find(into);
    if (found == heldByFolder.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(), [&](KWRFSObjectInfo* item) {
      return tdm::compareNames(item->name(), source->name()) == 0;
    });
  };
  FIFO keptOrdinary;
  for (KWRObjectAction* action : ordinary_) {
    (takesHeldName(action) ? afterHeldDeletions_ : keptOrdinary).push_back(action);
  }
  ordinary_.swap(keptOrdinary);
}

bool KWRActionQueue::isAwaited(KWRObjectAction* action) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return awaited_.count(action) != 0;
}

bool KWRActionQueue::mayRun(KWRObjectAction* action) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto held = heldFor_.find(action);
  // An action that is not held may always run.
  if (held == heldFor_.end()) return true;
  for (KWRObjectAction* copy : held->second) {
    KWRCopyObjectException* error = copy->getError();
    // One copy with no error, or with an error for which doesNotMeansThatItemIsNotCopied holds, is
    // enough. False only when every copy waited on has an error that fails that test.
    if (error == nullptr || error->doesNotMeansThatItemIsNotCopied()) return true;
  }
  return false;
}
