/*
 * Checks that an idle-sleep inhibitor taken over a fake logind bus is counted as held while its
 * object lives and released once it is destroyed. It also checks that a bus address that cannot be
 * reached yields null together with an error message.
 */
#include "platform/IdleSleepInhibitor.h"

#include <gtest/gtest.h>

#include "common/FakeLogind.h"

namespace tdm {
namespace {

TEST(IdleSleepInhibitorTest, HeldWhileTheObjectLives) {
  std::string error;
  auto logind = test::FakeLogind::start(&error);
  if (!logind) GTEST_SKIP() << error;
  uint32_t before = logind->control("HeldInhibitors");
  auto inhibitor =
      IdleSleepInhibitor::take("TidemarkEngine", "Performing Backup", logind->busAddress(), &error);
  ASSERT_NE(inhibitor, nullptr) << error;
  // The count is compared against the value read before, so inhibitors already held do not matter.
  EXPECT_EQ(logind->controlWithUnsigned("WaitForHeldInhibitors", before + 1), before + 1);
  inhibitor.reset();
  EXPECT_EQ(logind->controlWithUnsigned("WaitForHeldInhibitors", before), before);

  EXPECT_EQ(IdleSleepInhibitor::take("x", "y", "unix:path=/nonexistent/bus", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tdm
