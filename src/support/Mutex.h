// A mutex, its scoped lock and a condition variable that clang's lock analysis understands
// (std::mutex carries no annotations). Same behaviour as the standard types they wrap.
#ifndef TIDEMARK_SUPPORT_MUTEX_H_
#define TIDEMARK_SUPPORT_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/ThreadAnnotations.h"

namespace tdm {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  bool tryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the caller holds the mutex (it cannot see through callbacks).
  void assertHeld() ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
  ~MutexLock() RELEASE() { mutex_->unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

// Waits release the mutex while blocked and hold it again when they return. The analysis sees a
// predicate as a function of its own: one that reads guarded members starts with assertHeld().
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  template <typename Predicate>
  void wait(Mutex* mutex, Predicate done) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    condition_.wait(lock, done);
    lock.release();
  }
  // False when seconds passed with done() still false.
  template <typename Predicate>
  bool waitFor(Mutex* mutex, double seconds, Predicate done) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    bool reached = condition_.wait_for(lock, std::chrono::duration<double>(seconds), done);
    lock.release();
    return reached;
  }
  void signal() { condition_.notify_one(); }
  void signalAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_MUTEX_H_
