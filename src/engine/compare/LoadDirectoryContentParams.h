// Drives one loader thread of a preflight: the browse thread gives it a folder and a list to
// fill, signals the input, and waits for the output before it reads the error and the found
// flag. The browse thread is the only writer of folder and output; the loader the only writer
// of error, found and completed while a listing runs.
#ifndef TIDEMARK_ENGINE_COMPARE_LOADDIRECTORYCONTENTPARAMS_H_
#define TIDEMARK_ENGINE_COMPARE_LOADDIRECTORYCONTENTPARAMS_H_

#include <atomic>
#include <vector>

#include "engine/actions/KWRCopyObjectException.h"
#include "support/Mutex.h"

class KWRFSObjectInfo;

// A counting semaphore that makes no system call when nobody waits (the standard one wakes
// through the kernel on every release).
class LoaderSemaphore {
 public:
  void acquire() {
    tdm::MutexLock lock(&mutex_);
    available_.wait(&mutex_, [this] {
      mutex_.assertHeld();
      return count_ > 0;
    });
    count_--;
  }
  void release() {
    {
      tdm::MutexLock lock(&mutex_);
      count_++;
    }
    available_.signal();
  }

 private:
  tdm::Mutex mutex_;
  tdm::CondVar available_;
  int count_ GUARDED_BY(mutex_) = 0;
};

struct LoadDirectoryContentParams {
  explicit LoadDirectoryContentParams(bool destination) : isDestination(destination) {}
  LoadDirectoryContentParams(const LoadDirectoryContentParams&) = delete;
  LoadDirectoryContentParams& operator=(const LoadDirectoryContentParams&) = delete;

  void waitInputData() { input.acquire(); }
  void signalInputData() { input.release(); }
  void waitOutputData() { output.acquire(); }
  void signalOutputData() { output.release(); }
  // Asks the thread to end; it signals the output once more on leaving, so that a browse step
  // waiting for it is released (and sees that nothing was listed).
  void terminate() {
    terminated = true;
    signalInputData();
  }

  KWRFSObjectInfo* folder = nullptr;
  std::vector<KWRFSObjectInfo*>* out = nullptr;
  KWRCopyObjectExceptionPtr error;
  bool found = false;
  // Set by the loader when the folder it was given has been listed.
  bool completed = false;
  std::atomic<bool> terminated{false};
  const bool isDestination;
  LoaderSemaphore input;
  LoaderSemaphore output;
};

#endif  // TIDEMARK_ENGINE_COMPARE_LOADDIRECTORYCONTENTPARAMS_H_
