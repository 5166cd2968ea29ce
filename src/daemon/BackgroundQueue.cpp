/*
 * One worker thread, started in the constructor, takes jobs from the deque under the mutex and
 * runs each with the lock released. The one condition variable wakes the worker on post and on
 * ending, and wakes waitUntilIdle callers after each job.
 */
#include "daemon/BackgroundQueue.h"

#include <exception>

#include "support/Log.h"

BackgroundQueue::BackgroundQueue(std::string name) : name_(std::move(name)) {
  // The thread starts in the body, after every member has been initialised.
  thread_ = std::thread([this] { run(); });
}

BackgroundQueue::~BackgroundQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundQueue::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void BackgroundQueue::waitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void BackgroundQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    // The worker returns only once the deque is empty, so the destructor's join waits for queued
    // jobs.
    if (jobs_.empty()) return;  // ending, and nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // busy_ is set before unlocking, so waitUntilIdle does not mistake an empty deque for idle
    // while the last job still runs.
    busy_ = true;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      tdm::log::log("{}: {}", name_, e.what());
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}
