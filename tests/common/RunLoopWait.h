// Waiting in a test for something the test thread's run loop brings about (notifications,
// heartbeats, replies), pumping that loop meanwhile.
#ifndef TIDEMARK_TESTS_COMMON_RUNLOOPWAIT_H_
#define TIDEMARK_TESTS_COMMON_RUNLOOPWAIT_H_

#include <functional>

namespace tdm::test {

// Runs the current thread's run loop until done() answers true (true) or limitSeconds pass
// (false).
bool waitUntil(const std::function<bool()>& done, double limitSeconds = 30);

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_RUNLOOPWAIT_H_
