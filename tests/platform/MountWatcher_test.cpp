#include "platform/MountWatcher.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/ScratchFolder.h"
#include "platform/RunLoop.h"

namespace tdm {
namespace {

// A run loop on a thread of its own, as the engine's main thread runs one.
class LoopThread {
 public:
  LoopThread() {
    std::promise<RunLoop*> ready;
    thread_ = std::thread([&] {
      ready.set_value(&RunLoop::current());
      RunLoop::current().run();
    });
    loop_ = ready.get_future().get();
  }
  ~LoopThread() {
    loop_->stop();
    thread_.join();
  }
  RunLoop& loop() { return *loop_; }

 private:
  std::thread thread_;
  RunLoop* loop_ = nullptr;
};

// What the callbacks were told, in order: "+<mount point>" and "-<mount point>".
class Changes {
 public:
  void add(const std::string& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(change);
    cv_.notify_all();
  }
  bool waitFor(const std::string& change) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(seen_.begin(), seen_.end(), change) != seen_.end();
    });
  }
  int count(const std::string& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(seen_.begin(), seen_.end(), change));
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

TEST(MountWatcherTest, SeesAMountAppearAndDisappearOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  test::ScratchFolder dir;
  std::string target = dir.folder("m");
  LoopThread loopThread;
  Changes changes;
  std::thread::id callbackThread;
  {
    MountWatcher watcher(
        loopThread.loop(),
        [&](const MountEntry& e) {
          callbackThread = std::this_thread::get_id();
          changes.add("+" + e.mountPoint);
        },
        [&](const MountEntry& e) { changes.add("-" + e.mountPoint); });
    ASSERT_TRUE(watcher.isWatching()) << watcher.error();

    ASSERT_TRUE(dir.mount("m", "tmpfs", "tmpfs", "size=1m"));
    EXPECT_TRUE(changes.waitFor("+" + target));
    // A remount that only changes options is neither a new mount nor a removed one.
    ASSERT_EQ(test::runProgram({"mount", "-o", "remount,size=2m", target}), 0);
    ASSERT_EQ(umount2(target.c_str(), 0), 0);
    EXPECT_TRUE(changes.waitFor("-" + target));
    // The loop has handled the remount before the unmount: counts are final now.
    loopThread.loop().perform([] {}, true);
    EXPECT_EQ(changes.count("+" + target), 1);
    EXPECT_EQ(changes.count("-" + target), 1);
  }
  // Nothing is reported once the watcher is gone.
  ASSERT_TRUE(dir.mount("m", "tmpfs", "tmpfs", "size=1m"));
  loopThread.loop().perform([] {}, true);
  EXPECT_EQ(changes.count("+" + target), 1);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tdm
