// One stage of a preflight's walk, run by one worker thread: the browse stage holds folder
// pairs waiting to be listed (BrowseFolderThreadQData), the compare stage listed pairs waiting
// to be compared (CompareFolderThreadQData). A record stays at the front of the queue while the
// worker processes it and is removed afterwards, so an empty queue means that the stage has
// neither pending nor running work.
//
// Thread-safety: every field but owner is guarded by mutex.
#ifndef TIDEMARK_ENGINE_COMPARE_FOLDERTHREADPARAMS_H_
#define TIDEMARK_ENGINE_COMPARE_FOLDERTHREADPARAMS_H_

#include <condition_variable>
#include <deque>
#include <mutex>

#include "engine/actions/KWRCopyObjectException.h"

class KWRPreflight;

template <typename Record>
struct FolderThreadParams {
  explicit FolderThreadParams(KWRPreflight* stageOwner) : owner(stageOwner) {}
  FolderThreadParams(const FolderThreadParams&) = delete;
  FolderThreadParams& operator=(const FolderThreadParams&) = delete;
  // Records still queued are destroyed.
  ~FolderThreadParams() {
    for (Record* record : queue)
      delete record;
  }

  // Appends a record (taking it over); the worker is woken only when the queue was empty.
  void push(Record* record) {
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> lock(mutex);
      wasEmpty = queue.empty();
      queue.push_back(record);
    }
    if (wasEmpty) available.notify_all();
  }
  // Asks the worker to end.
  void terminate() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    available.notify_all();
  }
  // Wakes the worker to look at the run again (it was stopped). Taking the lock first makes sure
  // that a worker about to wait sees the change.
  void wake() {
    { std::lock_guard<std::mutex> lock(mutex); }
    available.notify_all();
  }
  // True while the stage has pending or running work.
  bool active() {
    std::lock_guard<std::mutex> lock(mutex);
    return !queue.empty();
  }
  bool hasException() {
    std::lock_guard<std::mutex> lock(mutex);
    return exception != nullptr;
  }

  KWRPreflight* const owner;
  std::deque<Record*> queue;
  // The fatal error that ended the worker.
  KWRCopyObjectExceptionPtr exception;
  bool stop = false;
  std::mutex mutex;
  std::condition_variable available;
};

#endif  // TIDEMARK_ENGINE_COMPARE_FOLDERTHREADPARAMS_H_
