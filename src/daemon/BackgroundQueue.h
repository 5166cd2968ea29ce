// A thread of its own that runs jobs one after the other, in the order they were posted.
//
// The daemon's run loop must stay free to answer every client: work whose cost depends on what
// users sent (writing documents and records, announcing changes to every observer, each of
// which may be slow to accept) runs here instead, on a snapshot taken on the loop's thread.
//
// post() and waitUntilIdle() may be called from any thread; the destructor runs what is still
// queued and ends the thread.
#ifndef TIDEMARK_DAEMON_BACKGROUNDQUEUE_H_
#define TIDEMARK_DAEMON_BACKGROUNDQUEUE_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class BackgroundQueue {
 public:
  explicit BackgroundQueue(std::string name);
  ~BackgroundQueue();
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;

  // Queues a job. An exception it throws is logged and the queue goes on.
  void post(std::function<void()> job);
  // Blocks until every job posted before the call has run.
  void waitUntilIdle();

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool busy_ = false;                       // guarded by mutex_
  bool ending_ = false;                     // guarded by mutex_
  std::thread thread_;
};

#endif  // TIDEMARK_DAEMON_BACKGROUNDQUEUE_H_
