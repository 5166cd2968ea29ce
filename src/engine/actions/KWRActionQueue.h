// The run's queue of actions, served in a fixed order of kinds:
//   1. rollback queues (actions to run again first), the newest rollback queue first, each in
//      the order its actions were given;
//   2. file deletions (weight 0), oldest first;
//   3. folder deletions (weight 1), newest first, so that inner folders go before outer ones;
//   4. everything else (weight 2: copies, folder creations, links...), oldest first;
//   5. held-back deletions (see holdBackDeletionsOfCopiedContent): files oldest first, then
//      folders newest first;
//   6. the copies that take the name of a held-back deletion's item, oldest first;
//   7. folder information (weight 3), newest first, after every copy.
// The queue holds pointers only: removing an action does not destroy it.
//
// Thread-safety: every operation takes the queue's lock, which is never held while an action
// runs. The preflight threads push, the copy thread peeks and pops, the messaging thread copies
// and slices.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWRACTIONQUEUE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWRACTIONQUEUE_H_

#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class KWRObjectAction;

class KWRActionQueue {
 public:
  using FIFO = std::deque<KWRObjectAction*>;

  KWRActionQueue() = default;
  // The same action pointers (not copies of the actions), taken under other's lock.
  KWRActionQueue(const KWRActionQueue& other);
  KWRActionQueue& operator=(const KWRActionQueue&) = delete;

  // Appends the action to the queue its weight() chooses and records it as the last pushed.
  void push(KWRObjectAction* action);
  // Removes the next action in run order; nothing happens when the queue is empty.
  void pop();
  // The action pop() would remove, or null when the queue is empty.
  KWRObjectAction* front() const;
  // Moves behind the copies the deletion of every destination file whose content this run
  // copies elsewhere (a name, size and modification date that a copied source file also has:
  // a folder renamed or a file moved in the source), and the deletion of the folders that hold
  // it, so that a run stopped or failed in between still has the content somewhere. A copy
  // that takes the name of such an item (a folder replaced by a link to where its content
  // went) moves behind the held-back deletions. Call once, when the comparisons are over and
  // before the queue runs.
  void holdBackDeletionsOfCopiedContent();
  // False for a held-back file deletion none of whose copies succeeded: the destination's item
  // is then the only copy of that content and must stay.
  bool mayRun(KWRObjectAction* action) const;
  // True for a copy that a held-back deletion waits for: it is asked about when the deletion
  // runs, so it must stay alive until then.
  bool isAwaited(KWRObjectAction* action) const;

  // True when every rollback queue and the weight queues are empty.
  bool empty() const;
  // The number of actions in all rollback and weight queues.
  size_t size() const;
  KWRObjectAction* lastPushedAction() const;

  // Adds a copy of queue as the newest rollback queue.
  void addRollbackQueue(const FIFO& queue);
  // True while rollback queues or weight-2 actions remain: the work that can still be done
  // before a missing disc must be asked for.
  bool hasRollbackOrOrdinaryActions() const;
  // Drops every rollback queue and every action but the folder-information updates.
  void clearEverythingExceptFolderUpdates();
  // Up to `length` actions starting `location` actions into the run order of the weight
  // queues; a length of 0 takes every action from `location` on. Rollback queues are not part
  // of the walk (a warning is printed when there are some).
  FIFO subQueueWithRange(size_t location, size_t length) const;

 private:
  bool emptyLocked() const;
  KWRObjectAction* frontLocked() const;

  mutable std::mutex mutex_;
  std::deque<FIFO> rollbackQueues_;  // newest at the back
  FIFO fileDeletions_;               // weight 0
  FIFO folderDeletions_;             // weight 1
  FIFO ordinary_;                    // weight 2
  FIFO heldFileDeletions_;           // from weight 0, run oldest first
  FIFO heldFolderDeletions_;         // from weight 1, run newest first
  FIFO afterHeldDeletions_;          // from weight 2, run oldest first
  FIFO folderInformation_;           // weight 3
  // The copies each held-back file deletion waits for.
  std::unordered_map<KWRObjectAction*, std::vector<KWRObjectAction*>> heldFor_;
  std::unordered_set<KWRObjectAction*> awaited_;  // every copy in heldFor_
  KWRObjectAction* lastPushed_ = nullptr;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWRACTIONQUEUE_H_
