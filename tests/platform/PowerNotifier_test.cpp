#include "platform/NVPowerManagerNotifier.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdarg>

#include "common/PrivateBus.h"
#include "common/TestProcess.h"

namespace tdm {
namespace {

using test::TestProcess;

class PowerNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    bus_ = test::PrivateBus::start(&error);
    if (!bus_) GTEST_SKIP() << error;
    fake_ = TestProcess::start({test::helperProgram("tdm_fake_login1"), bus_->address()});
    ASSERT_EQ(fake_->readLine(), "ready");
    ASSERT_GE(sd_bus_new(&control_), 0);
    sd_bus_set_address(control_, bus_->address().c_str());
    sd_bus_set_bus_client(control_, 1);
    ASSERT_GE(sd_bus_start(control_), 0);
  }
  void TearDown() override { sd_bus_flush_close_unref(control_); }

  // Calls a test control of the fake logind; returns its "u" answer, if any.
  uint32_t control(const char* method, const char* types = "", ...) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(
        sd_bus_message_new_method_call(control_, &call, "org.freedesktop.login1",
                                       "/org/freedesktop/login1", "org.tidemark.Test", method),
        0);
    va_list args;
    va_start(args, types);
    if (*types != '\0') sd_bus_message_appendv(call, types, args);
    va_end(args);
    int r = sd_bus_call(control_, call, 20 * 1000000ull, &error, &reply);
    EXPECT_GE(r, 0) << method << ": " << (error.message ? error.message : "");
    uint32_t value = 0;
    if (r >= 0) sd_bus_message_read(reply, "u", &value);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return value;
  }

  void runUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      RunLoop::current().runOnce(0.1);
    }
    ASSERT_TRUE(done());
  }

  std::unique_ptr<test::PrivateBus> bus_;
  std::unique_ptr<TestProcess> fake_;
  sd_bus* control_ = nullptr;
  NotificationCenter center_;
};

TEST_F(PowerNotifierTest, SleepWaitsForObserversAndWakeTakesANewInhibitor) {
  NVPowerManagerNotifier notifier(RunLoop::current(), center_, bus_->address());
  ASSERT_TRUE(notifier.hasRegistered());
  EXPECT_EQ(control("HeldInhibitors"), 1u);

  int sleeps = 0;
  int wakes = 0;
  uint32_t heldWhileObserving = 0;
  notifier.addObserver(NVWillSleepNotification, [&](const Notification&) {
    heldWhileObserving = control("HeldInhibitors");  // logind is still being held off
    sleeps++;
  });
  notifier.addObserver(NVDidWakeNotification, [&](const Notification&) { wakes++; });

  control("EmitPrepareForSleep", "b", 1);
  runUntil([&] { return sleeps == 1; });
  EXPECT_EQ(heldWhileObserving, 1u);
  EXPECT_EQ(control("WaitForHeldInhibitors", "u", 0u), 0u) << "released after the observers";
  EXPECT_FALSE(notifier.holdsInhibitor());
  EXPECT_EQ(wakes, 0);

  control("EmitPrepareForSleep", "b", 0);
  runUntil([&] { return wakes == 1; });
  EXPECT_EQ(control("WaitForHeldInhibitors", "u", 1u), 1u) << "held again for the next sleep";
  EXPECT_EQ(sleeps, 1);
}

TEST_F(PowerNotifierTest, ShutdownTellsRestartFromPowerOff) {
  NVPowerManagerNotifier notifier(RunLoop::current(), center_, bus_->address());
  std::vector<std::string> seen;
  for (const char* name : {NVWillShutdownNotification, NVWillRestartNotification}) {
    notifier.addObserver(name, [&](const Notification& n) { seen.push_back(n.name); });
  }
  struct Case {
    const char* scheduled;
    const char* expected;
  };
  for (const Case& c :
       {Case{"reboot", NVWillRestartNotification}, Case{"poweroff", NVWillShutdownNotification},
        Case{"", NVWillShutdownNotification}}) {
    seen.clear();
    control("SetScheduledShutdown", "s", c.scheduled);
    control("EmitPrepareForShutdown", "b", 1);
    runUntil([&] { return !seen.empty(); });
    EXPECT_EQ(seen, std::vector<std::string>{c.expected}) << c.scheduled;
    EXPECT_EQ(control("WaitForHeldInhibitors", "u", 0u), 0u);
    control("EmitPrepareForShutdown", "b", 0);  // cancelled: hold off the next one again
    runUntil([&] { return notifier.holdsInhibitor(); });
    EXPECT_EQ(control("HeldInhibitors"), 1u);
  }
}

TEST(PowerNotifierWithoutLogindTest, KeepsWorkingWithoutBusOrLogind) {
  NotificationCenter center;
  NVPowerManagerNotifier noBus(RunLoop::current(), center, "unix:path=/nonexistent/bus");
  EXPECT_FALSE(noBus.hasRegistered());
  EXPECT_FALSE(noBus.holdsInhibitor());
  auto token = noBus.addObserver(NVWillSleepNotification, [](const Notification&) {});
  noBus.removeObserver(token);

  std::string error;
  auto bus = test::PrivateBus::start(&error);
  if (!bus) GTEST_SKIP() << error;
  NVPowerManagerNotifier noLogind(RunLoop::current(), center, bus->address());
  EXPECT_FALSE(noLogind.holdsInhibitor());
  RunLoop::current().runOnce(0.05);
}

}  // namespace
}  // namespace tdm
