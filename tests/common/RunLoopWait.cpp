/*
 * done() is checked before the deadline, so a condition already true passes even with a limit of
 * 0; otherwise the loop is pumped in 0.02-second slices.
 */
#include "common/RunLoopWait.h"

#include <chrono>

#include "platform/RunLoop.h"

namespace tdm::test {

bool waitUntil(const std::function<bool()>& done, double limitSeconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    RunLoop::current().runOnce(0.02);
  }
  return true;
}

}  // namespace tdm::test
