/*
 * Tests the thread's RunLoop: one-shot, repeating, keep-alive and moved timers, work posted from
 * another thread, stop, exceptions thrown by callbacks, and descriptor and child-process sources.
 * Each test takes RunLoop::current() on its thread and drives it with runOnce or run, then checks
 * how often callbacks ran. A runOnce that returns false after a short wait is taken to mean
 * nothing was dispatched. The last test shows a loop made on a worker thread ends with that
 * thread, leaving its timers invalid.
 */
#include "platform/RunLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tdm {
namespace {

// Dispatches events until done() or a generous deadline (a hang guard, not a speed check).
bool runUntil(RunLoop& loop, const std::function<bool()>& done, double seconds = 20) {
  // The deadline is on the steady clock, so a change of the wall clock cannot shorten or stretch
  // the guard.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each pass waits at most 0.1 s, so done() and the deadline are rechecked even when nothing
    // fires; with the default 20 s that is roughly 200 idle passes.
    loop.runOnce(0.1);
  }
  return true;
}

TEST(RunLoopTest, OneShotTimerFiresOnceAndInvalidatesItself) {
  RunLoop& loop = RunLoop::current();
  int fired = 0;
  auto timer = loop.addTimer(0.01, 0, [&](Timer& t) {
    fired++;
    // Inside its own callback the one-shot timer is already invalid, so it is invalidated before
    // the callback runs.
    EXPECT_FALSE(t.isValid());
  });
  ASSERT_TRUE(runUntil(loop, [&] { return fired > 0; }));
  // One more dispatch gives a duplicate firing its chance, so the count of 1 below would catch it.
  loop.runOnce(0.05);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
  // An invalid timer reports an infinite fire date.
  EXPECT_TRUE(std::isinf(timer->fireDate().seconds));
}

TEST(RunLoopTest, RepeatingTimerKeepsFiringUntilInvalidated) {
  RunLoop& loop = RunLoop::current();
  int fired = 0;
  // First firing at once, then every 0.01 s; the third call invalidates the timer from inside its
  // own callback.
  loop.addTimer(0.0, 0.01, [&](Timer& t) {
    if (++fired == 3) t.invalidate();
  });  // the handle is dropped: the loop keeps the timer
  ASSERT_TRUE(runUntil(loop, [&] { return fired >= 3; }));
  loop.runOnce(0.05);
  EXPECT_EQ(fired, 3);
}

TEST(RunLoopTest, LateRepeatingTimerFiresOnceThenKeepsToItsSchedule) {
  RunLoop& loop = RunLoop::current();
  std::vector<double> lateness;
  auto timer = loop.addTimer(0.0, 0.5, [&](Timer& t) {
    // Right after firing, the next date must lie ahead: missed times are skipped, not queued.
    lateness.push_back(t.fireDate().seconds - Date::now().seconds);
  });
  // With a 0.5 s interval, the dates at 0, 0.5 and 1.0 s have all passed by 1.3 s; the test
  // expects one call, after which the next date (about 1.5 s) lies roughly 0.2 s ahead.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // miss two firings
  ASSERT_TRUE(runUntil(loop, [&] { return !lateness.empty(); }));
  timer->invalidate();
  ASSERT_EQ(lateness.size(), 1u);
  EXPECT_GT(lateness[0], 0.0);
  // The 0.01 s slack covers the time between the loop setting the next date and the callback
  // reading Date::now().
  EXPECT_LE(lateness[0], 0.5 + 0.01);
}

TEST(RunLoopTest, KeepAliveTimerNeverFiresUntilGivenADate) {
  RunLoop& loop = RunLoop::current();
  int fired = 0;
  // With Timer::kNever the timer stays valid but has no fire date, so a wait of 0.05 s dispatches
  // nothing.
  auto timer = loop.addTimer(Timer::kNever, 0, [&](Timer&) { fired++; });
  EXPECT_FALSE(loop.runOnce(0.05));
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(timer->isValid());
  EXPECT_TRUE(std::isinf(timer->fireDate().seconds));

  timer->setFireDate(Date{Date::now().seconds + 0.02});  // a wall-clock date
  ASSERT_TRUE(runUntil(loop, [&] { return fired == 1; }));

  // A keep-alive timer behaves the same way; it is invalidated at the end so it does not stay on
  // this thread's loop.
  auto keepAlive = loop.addKeepAliveTimer();
  EXPECT_FALSE(loop.runOnce(0.05));
  EXPECT_TRUE(keepAlive->isValid());
  keepAlive->invalidate();
}

TEST(RunLoopTest, SetFireDelayMovesAPendingTimer) {
  RunLoop& loop = RunLoop::current();
  int fired = 0;
  auto timer = loop.addTimer(3600.0, 0, [&](Timer&) { fired++; });
  double ahead = timer->fireDate().seconds - Date::now().seconds;
  // The check uses 3500 rather than 3600 to allow for the time spent since the timer was added.
  EXPECT_GT(ahead, 3500);
  // The delay counts from now, pulling the date from an hour away to 0.01 s.
  timer->setFireDelay(0.01);
  ASSERT_TRUE(runUntil(loop, [&] { return fired == 1; }));
  timer->setFireDelay(0.01);  // invalid now: ignored
  // False here shows the call on the invalid timer did not schedule it again.
  EXPECT_FALSE(loop.runOnce(0.05));
}

TEST(RunLoopTest, PerformRunsWorkOnTheLoopThreadInOrder) {
  std::vector<int> order;
  std::thread::id loopThread;
  RunLoop* loop = nullptr;
  std::promise<RunLoop*> ready;
  std::thread worker([&] {
    loopThread = std::this_thread::get_id();
    // The promise hands over the worker's own loop only once it exists, so the main thread never
    // posts to a loop not yet made.
    ready.set_value(&RunLoop::current());
    RunLoop::current().run();
  });
  loop = ready.get_future().get();
  for (int i = 0; i < 5; i++)
    loop->perform([&order, i] { order.push_back(i); });
  bool onLoopThread = false;
  // With true the caller waits until the block has run, and since it was queued after the five
  // others, order and onLoopThread can be read right after.
  loop->perform([&] { onLoopThread = std::this_thread::get_id() == loopThread; }, true);
  EXPECT_TRUE(onLoopThread);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // An exception thrown by a waited-for block comes back out of perform on the calling thread.
  EXPECT_THROW(loop->perform([] { throw std::runtime_error("boom"); }, true), std::runtime_error);
  // stop is called from another thread and ends the worker's run(), which lets join return.
  loop->stop();
  worker.join();
}

TEST(RunLoopTest, StopBeforeRunMakesRunReturnAtOnce) {
  RunLoop& loop = RunLoop::current();
  // Should the stop be lost, this timer ends the run, so the test fails instead of hanging
  // until the test runner gives up.
  bool lost = false;
  auto guard = loop.addTimer(5, 0, [&](Timer&) {
    lost = true;
    loop.stop();
  });
  // A stop made before run is kept, so run returns without dispatching.
  loop.stop();
  loop.run();
  // Invalidated so the guard cannot fire during a later test on this loop.
  guard->invalidate();
  EXPECT_FALSE(lost);
}

TEST(RunLoopTest, ExceptionFromACallbackLeavesRunAndTheLoopStaysUsable) {
  RunLoop& loop = RunLoop::current();
  loop.addTimer(0.0, 0, [](Timer&) { throw std::logic_error("handler failed"); });
  // The callback's exception leaves run() itself.
  EXPECT_THROW(loop.run(), std::logic_error);
  int fired = 0;
  loop.addTimer(0.0, 0, [&](Timer&) {
    fired++;
    loop.stop();
  });
  // The loop still dispatches after the exception; this timer's callback ends the run.
  loop.run();
  EXPECT_EQ(fired, 1);
}

TEST(RunLoopTest, FdSourceDispatchesUntilItsHandleIsDestroyed) {
  RunLoop& loop = RunLoop::current();
  int fds[2];
  // Non-blocking, so a read in the callback returns at once when the pipe holds nothing.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  std::string received;
  auto source = loop.addFd(fds[0], EPOLLIN, [&](uint32_t revents) {
    EXPECT_TRUE(revents & EPOLLIN);
    char buf[16];
    // "ab" may arrive in one read or several; append gathers them until the whole text is there.
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) received.append(buf, static_cast<size_t>(n));
  });
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  ASSERT_TRUE(runUntil(loop, [&] { return received == "ab"; }));
  // Dropping the handle removes the source: "c" then makes the pipe readable, but no callback
  // runs.
  source.reset();
  ASSERT_EQ(write(fds[1], "c", 1), 1);
  EXPECT_FALSE(loop.runOnce(0.05));
  EXPECT_EQ(received, "ab");
  close(fds[0]);
  close(fds[1]);
}

TEST(RunLoopTest, ChildSourceReportsTheExitStatusAndReapsTheChild) {
  RunLoop& loop = RunLoop::current();
  bool exited = false;
  int status = -1;
  pid_t pid = fork();
  // _exit ends the child with status 7 without running the parent's exit handlers or flushing its
  // copied stdio buffers.
  if (pid == 0) _exit(7);
  ASSERT_GT(pid, 0);
  // The source is added after fork, so the child may have exited already; the test still expects
  // the exit to be reported.
  auto source = loop.addChild(pid, [&](const siginfo_t& info) {
    exited = true;
    EXPECT_EQ(info.si_code, CLD_EXITED);
    status = info.si_status;
  });
  ASSERT_TRUE(runUntil(loop, [&] { return exited; }));
  EXPECT_EQ(status, 7);
  // waitpid fails because the loop already collected the child.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
}

TEST(RunLoopTest, TimersHeldAfterTheirLoopEndsBecomeInvalid) {
  std::shared_ptr<Timer> timer;
  // Sixty seconds, so the timer cannot fire before the worker thread and its loop end.
  std::thread worker([&] { timer = RunLoop::current().addTimer(60.0, 0, [](Timer&) {}); });
  worker.join();  // the thread's loop is destroyed with the thread
  ASSERT_TRUE(timer);
  EXPECT_FALSE(timer->isValid());
  // invalidate is still called on the dead timer; the test only needs it to return.
  timer->invalidate();
}

}  // namespace
}  // namespace tdm
