/*
 * Checks how a running controller reacts when the power manager announces a scheduled power-off. A
 * fake logind on its own bus feeds NVPowerManagerNotifier, and the controller's static callbacks
 * are registered on that notifier before the run starts. The inhibitor is let go first, and the
 * run then raises alert 30013, the same alert a stop raises. Answering 0 stops the run with error
 * 5000, and the callbacks are unregistered at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SpineTestParts.h"
#include "common/FakeLogind.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "platform/NVPowerManagerNotifier.h"
#include "platform/RunLoop.h"

namespace spine {
namespace {

TEST(MainControllerPowerTest, PowerOffIsAllowedFirstThenAsksLikeTheStopButton) {
  std::string error;
  auto logind = tdm::test::FakeLogind::start(&error);
  // A fake logind that cannot start skips the test rather than failing it.
  if (!logind) GTEST_SKIP() << error;
  tdm::NotificationCenter center;
  NVPowerManagerNotifier notifier(tdm::RunLoop::current(), center, logind->busAddress());
  ASSERT_TRUE(notifier.hasRegistered());

  ScriptFixture fixture;
  Record record;
  Gate gate;
  TestComponents components(&record, &gate, {});
  KWRMainController controller(fixture.script, 0, KWRReasonSchedule, components);
  KWRMainController::registerPowerNotificationCallbacks(notifier);
  std::thread worker([&] { controller.run(); });
  // The worker now waits at the copy gate's first point, so the signal arrives during the copy.
  ASSERT_TRUE(gate.waitReached(0));

  logind->controlWithString("SetScheduledShutdown", "poweroff");
  logind->controlWithBool("EmitPrepareForShutdown", true);
  std::shared_ptr<KWRUtilAlert> confirmation;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Notifications arrive through the current thread's run loop, so the loop is pumped in 50 ms
  // steps until the alert appears, for at most 20 s.
  while (!confirmation && std::chrono::steady_clock::now() < deadline) {
    tdm::RunLoop::current().runOnce(0.05);
    auto alert = KWRUtilAlert::currentAlert();
    if (alert && alert->errorNumber() == 30013) confirmation = alert;
  }
  ASSERT_NE(confirmation, nullptr);
  // The power change was let go before the run was asked to stop.
  EXPECT_EQ(logind->controlWithUnsigned("WaitForHeldInhibitors", 0), 0u);

  confirmation->setResult(0);
  // The gate is opened so the worker can leave item 0, see the stop and return before the join.
  gate.release(1000);
  worker.join();
  EXPECT_TRUE(controller.isStopped());
  EXPECT_EQ(record.sentErrors, (std::vector<int>{5000}));
  KWRMainController::unregisterPowerNotificationCallbacks();
}

}  // namespace
}  // namespace spine
