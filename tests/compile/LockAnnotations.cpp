// Compiled, not run: with LOCKED defined every guarded member is touched under its lock and the
// file must compile under -Wthread-safety -Werror; without it the analysis must refuse it.
#include "support/Mutex.h"

namespace {

class Counter {
 public:
  void add(int n) {
#ifdef LOCKED
    tdm::MutexLock lock(&mutex_);
#endif
    value_ += n;
    changed_.signalAll();
  }
  void waitFor(int n) {
    tdm::MutexLock lock(&mutex_);
    changed_.wait(&mutex_, [&] {
      mutex_.assertHeld();
      return value_ >= n;
    });
  }

 private:
  tdm::Mutex mutex_;
  tdm::CondVar changed_;
  int value_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.add(1);
  counter.waitFor(1);
  return 0;
}
