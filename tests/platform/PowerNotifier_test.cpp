/*
 * Tests NVPowerManagerNotifier against a fake logind on its own bus, driving the fake's signals
 * and reading how many inhibitors it holds. The notifier must hold an inhibitor while idle, keep
 * it until its sleep observers have run, and take a new one on wake or when a shutdown is
 * cancelled. The shutdown notification it posts depends on the scheduled shutdown kind. A last
 * test shows the notifier stays usable when the bus or logind is missing.
 */
#include "platform/NVPowerManagerNotifier.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>

#include "common/FakeLogind.h"
#include "common/PrivateBus.h"
#include "common/TestProcess.h"

namespace tdm {
namespace {

class PowerNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    logind_ = test::FakeLogind::start(&error);
    // Without a fake logind the fixture's tests are skipped rather than failed.
    if (!logind_) GTEST_SKIP() << error;
  }

  // Pumps the current thread's loop in 0.1 s steps for up to 20 seconds; an assertion failure here
  // returns only from this helper, so the test carries on afterwards.
  void runUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      RunLoop::current().runOnce(0.1);
    }
    ASSERT_TRUE(done());
  }

  std::unique_ptr<test::FakeLogind> logind_;
  NotificationCenter center_;
};

TEST_F(PowerNotifierTest, SleepWaitsForObserversAndWakeTakesANewInhibitor) {
  // Right after construction the notifier is expected to be registered and already holding one
  // inhibitor.
  NVPowerManagerNotifier notifier(RunLoop::current(), center_, logind_->busAddress());
  ASSERT_TRUE(notifier.hasRegistered());
  EXPECT_EQ(logind_->control("HeldInhibitors"), 1u);

  int sleeps = 0;
  int wakes = 0;
  uint32_t heldWhileObserving = 0;
  notifier.addObserver(NVWillSleepNotification, [&](const Notification&) {
    heldWhileObserving = logind_->control("HeldInhibitors");  // logind is still being held off
    sleeps++;
  });
  notifier.addObserver(NVDidWakeNotification, [&](const Notification&) { wakes++; });

  logind_->controlWithBool("EmitPrepareForSleep", 1);
  runUntil([&] { return sleeps == 1; });
  EXPECT_EQ(heldWhileObserving, 1u);
  EXPECT_EQ(logind_->controlWithUnsigned("WaitForHeldInhibitors", 0u), 0u)
      << "released after the observers";
  EXPECT_FALSE(notifier.holdsInhibitor());
  EXPECT_EQ(wakes, 0);

  // A PrepareForSleep of false stands for waking, which should post the wake notification and take
  // a new inhibitor.
  logind_->controlWithBool("EmitPrepareForSleep", 0);
  runUntil([&] { return wakes == 1; });
  EXPECT_EQ(logind_->controlWithUnsigned("WaitForHeldInhibitors", 1u), 1u)
      << "held again for the next sleep";
  EXPECT_EQ(sleeps, 1);
}

TEST_F(PowerNotifierTest, ShutdownTellsRestartFromPowerOff) {
  NVPowerManagerNotifier notifier(RunLoop::current(), center_, logind_->busAddress());
  std::vector<std::string> seen;
  for (const char* name : {NVWillShutdownNotification, NVWillRestartNotification}) {
    notifier.addObserver(name, [&](const Notification& n) { seen.push_back(n.name); });
  }
  struct Case {
    const char* scheduled;
    const char* expected;
  };
  // An empty scheduled-shutdown kind is reported as a power-off, not a restart.
  for (const Case& c :
       {Case{"reboot", NVWillRestartNotification}, Case{"poweroff", NVWillShutdownNotification},
        Case{"", NVWillShutdownNotification}}) {
    seen.clear();
    logind_->controlWithString("SetScheduledShutdown", c.scheduled);
    logind_->controlWithBool("EmitPrepareForShutdown", 1);
    runUntil([&] { return !seen.empty(); });
    EXPECT_EQ(seen, std::vector<std::string>{c.expected}) << c.scheduled;
    EXPECT_EQ(logind_->controlWithUnsigned("WaitForHeldInhibitors", 0u), 0u);
    logind_->controlWithBool("EmitPrepareForShutdown",
                             0);  // cancelled: hold off the next one again
    runUntil([&] { return notifier.holdsInhibitor(); });
    EXPECT_EQ(logind_->control("HeldInhibitors"), 1u);
  }
}

TEST(PowerNotifierWithoutLogindTest, KeepsWorkingWithoutBusOrLogind) {
  NotificationCenter center;
  // The bus address points at a path that does not exist, so registration fails, yet adding and
  // removing observers must still work.
  NVPowerManagerNotifier noBus(RunLoop::current(), center, "unix:path=/nonexistent/bus");
  EXPECT_FALSE(noBus.hasRegistered());
  EXPECT_FALSE(noBus.holdsInhibitor());
  auto token = noBus.addObserver(NVWillSleepNotification, [](const Notification&) {});
  noBus.removeObserver(token);

  std::string error;
  auto bus = test::PrivateBus::start(&error);
  if (!bus) GTEST_SKIP() << error;
  // A real bus with no logind on it: the notifier must not claim to hold an inhibitor.
  NVPowerManagerNotifier noLogind(RunLoop::current(), center, bus->address());
  EXPECT_FALSE(noLogind.holdsInhibitor());
  // One short loop pass lets pending bus replies be handled while nothing answers for logind.
  RunLoop::current().runOnce(0.05);
}

}  // namespace
}  // namespace tdm
