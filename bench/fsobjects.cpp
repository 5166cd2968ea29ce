// Walks two trees through the file-system objects as a preflight does: both sides of a folder
// are listed at the same time on two loader threads, the children are matched by name and
// every pair is compared. Prints the counts and the time taken.
//
//   bench_fsobjects LEFT RIGHT
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/ProcessIdentity.h"
#include "support/NameCompare.h"

namespace {

using Ref = KWRObjectRef<KWRFSObjectInfo>;

// One listing thread; list() hands it a folder and waits for the children.
class Loader {
 public:
  // thread_ is the last member, so every other member is built before run() starts using them.
  Loader() : thread_([this] { run(); }) {}
  ~Loader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // stop_ is set under the mutex so that run() cannot check its predicate and then miss the
      // wake; join then waits for any listing in progress to end.
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Each start is paired with a wait before the next one, and the loader thread writes to out
  // until that wait returns.
  void start(KWRFSObjectInfo* folder, std::vector<KWRFSObjectInfo*>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
    out_ = out;
    done_ = false;
    wake_.notify_all();
  }
  // Returns at once if nothing was ever started, since done_ begins true.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || folder_ != nullptr; });
      if (stop_) return;
      // Clearing folder_ keeps the same folder from being listed again when the loop comes round.
      KWRFSObjectInfo* folder = std::exchange(folder_, nullptr);
      // The mutex is released during the listing so that start, wait and the destructor can take
      // it meanwhile.
      lock.unlock();
      bool got = false;
      try {
        // If the listing fails, out keeps whatever was added so far; done_ is still set, so the
        // waiting thread never hangs.
        folder->getDirectoryContent(*out_, true, &got);
      } catch (KWRCopyObjectException* raw) {
        KWRCopyObjectExceptionPtr e(raw);
        fprintf(stderr, "listing failed: %d\n", e->getKWRErrorCode());
      }
      lock.lock();
      done_ = true;
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  KWRFSObjectInfo* folder_ = nullptr;
  std::vector<KWRFSObjectInfo*>* out_ = nullptr;
  bool done_ = true;
  bool stop_ = false;
  std::thread thread_;
};

struct Counts {
  long items = 0, folders = 0, equal = 0, different = 0, leftOnly = 0, rightOnly = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LEFT RIGHT\n", argv[0]);
    return 2;
  }
  KWRCopySettings settings;
  settings.params =
      KWRFilterParams::initial(tdm::runningAsRoot(), tdm::effectiveUserID(), false, false);
  KWRCopySettings::setCurrent(&settings);

  auto start = std::chrono::steady_clock::now();
  Counts counts;
  {
    // While one folder pair is compared, the loaders already list the next one.
    Loader leftLoader, rightLoader;
    // pending is used as a stack, so the walk goes depth first.
    std::vector<std::pair<Ref, Ref>> pending;
    pending.emplace_back(Ref::adopt(new KWRLocalFSObjectInfo(argv[1])),
                         Ref::adopt(new KWRLocalFSObjectInfo(argv[2])));
    // Indexed [slot][side]: one slot is merged while the loaders fill the other.
    std::vector<KWRFSObjectInfo*> lists[2][2];
    std::pair<Ref, Ref> listed[2];
    int slot = 0;
    bool loading = false;
    // Hands the top pending pair to the loaders, to be listed into the slot that is not being
    // merged; it does nothing while a listing runs or when nothing is pending.
    auto startNext = [&] {
      if (loading || pending.empty()) return;
      int next = slot ^ 1;
      listed[next] = std::move(pending.back());
      pending.pop_back();
      lists[next][0].clear();
      lists[next][1].clear();
      leftLoader.start(listed[next].first.get(), &lists[next][0]);
      rightLoader.start(listed[next].second.get(), &lists[next][1]);
      loading = true;
    };
    for (;;) {
      startNext();
      if (!loading) break;
      leftLoader.wait();
      rightLoader.wait();
      loading = false;
      // For the root, startNext listed into slot 1; the flip makes slot 1 the one to merge, and
      // the call below starts the next pair, if any, into slot 0.
      slot ^= 1;
      startNext();
      counts.folders++;
      std::vector<KWRFSObjectInfo*>& left = lists[slot][0];
      std::vector<KWRFSObjectInfo*>& right = lists[slot][1];
      // One ordered merge of the two sorted lists.
      size_t j = 0;
      for (KWRFSObjectInfo* a : left) {
        counts.items++;
        // The merge relies on both listings being sorted in compareNames order; every right name
        // before a has no left partner.
        while (j < right.size() && tdm::compareNames(right[j]->name(), a->name()) < 0) {
          counts.rightOnly++;
          right[j++]->release();
        }
        if (j < right.size() && tdm::compareNames(right[j]->name(), a->name()) == 0) {
          KWRFSObjectInfo* b = right[j++];
          int result = a->compareWith(b);
          (result == 0 ? counts.equal : counts.different)++;
          if (a->isDirectory() && b->isDirectory()) {
            // Folder pairs move their references into pending instead of being released, to be
            // listed later.
            pending.emplace_back(Ref::adopt(a), Ref::adopt(b));
            continue;
          }
          b->release();
        } else {
          counts.leftOnly++;
        }
        a->release();
      }
      for (; j < right.size(); j++) {
        counts.rightOnly++;
        right[j]->release();
      }
      // Drops the references to the merged pair once its children have been handled.
      listed[slot] = {};
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf(
      "fsobjects: %ld items, %ld folders, %ld equal, %ld different, %ld left only, "
      "%ld right only, %.3f s\n",
      counts.items, counts.folders, counts.equal, counts.different, counts.leftOnly,
      counts.rightOnly, seconds);
  // Cleared only after the loaders' scope has ended, so no listing is still running.
  KWRCopySettings::setCurrent(nullptr);
  return 0;
}
