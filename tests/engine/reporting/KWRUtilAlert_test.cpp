/*
 * Exercises the single current alert. Waiting alerts end on an answer from another thread, on a
 * dismissal or on their time limit. Callback alerts call back once. Numbers the controller ignores
 * are never shown. The fixture installs its test controller as the shared instance, dismisses any
 * alert left current after each test, and counts each time an alert is shown through the context
 * that alerts() builds.
 */
#include "engine/reporting/KWRUtilAlert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../run/SpineTestParts.h"
#include "common/engine/WaitForAlert.h"

namespace {

using namespace std::chrono_literals;

using engine_test::waitForAlert;

class AlertTest : public ::testing::Test {
 protected:
  void SetUp() override { KWRScriptController::sSharedInstance = &controller_; }
  // Dismissing here keeps an alert left up by a failed test from being current in the next test.
  void TearDown() override { KWRUtilAlert::dismissCurrentAlert(); }
  // The main controller starts the agent when an alert is shown; here it is counted.
  KWRAlertContext alerts() {
    return {&controller_, [this] { shown_++; }};
  }

  std::atomic<int> shown_{0};

  spine::Record record_;
  spine::TestScriptController controller_{&record_, nullptr, spine::ControllerOptions{}};
};

TEST_F(AlertTest, AWaitEndsWithTheAnswerADismissalOrItsTimeLimit) {
  // Nobody answers.
  EXPECT_EQ(makeAlert(30015, alerts())->waitForAlertResult(0.2), KWRAlertResultTimedOut);
  EXPECT_FALSE(KWRUtilAlert::currentAlert());

  // Answers 0 and 1 come back as given, and a dismissal from the other thread ends the wait with
  // KWRAlertResultDismissed; after each round no alert is current.
  for (KWRAlertResult answer : {0, 1, KWRAlertResultDismissed}) {
    auto alert = makeAlert(30015, alerts());
    std::thread other([&] {
      auto current = waitForAlert(30015);
      // ASSERT_EQ here returns only from the thread's lambda, so after a mismatch the main
      // thread's wait runs on to its limit of 60.
      ASSERT_EQ(current, alert);
      tdm::Dictionary plist = current->copyPropertyListValue();
      EXPECT_TRUE(plist.get("endDate").isDate());
      EXPECT_EQ(plist.get("uuid").asString(), alert->identifier());
      EXPECT_TRUE(plist.get("errorData").isData());
      if (answer == KWRAlertResultDismissed) {
        current->dismiss();  // a stop while the question is up
      } else {
        current->setResult(answer);
      }
    });
    EXPECT_EQ(alert->waitForAlertResult(60), answer);
    other.join();
    EXPECT_FALSE(KWRUtilAlert::currentAlert());
  }
}

TEST_F(AlertTest, CallbackAlertsAnswerOnceAndHaveNoEndDate) {
  std::atomic<int> calls{0};
  std::atomic<KWRAlertResult> received{-1};
  auto alert = makeAlert(30013, alerts());
  ASSERT_TRUE(alert->displayWithCallback([&](KWRAlertResult result) {
    calls++;
    received = result;
  }));
  EXPECT_EQ(KWRUtilAlert::currentAlert(), alert);
  // Until an answer is set, result() reads as KWRAlertResultDismissed.
  EXPECT_EQ(alert->result(), KWRAlertResultDismissed);
  EXPECT_FALSE(alert->copyPropertyListValue().has("endDate"));
  alert->setResult(1);
  alert->dismiss();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(received, 1);
  EXPECT_FALSE(KWRUtilAlert::currentAlert());
  EXPECT_EQ(shown_, 1);
}

TEST_F(AlertTest, AnIgnoredNumberIsNeverShown) {
  auto alert = makeAlert(30000, alerts());
  alert->setIgnore(true);
  EXPECT_TRUE(controller_.getIgnoreError(30000));
  EXPECT_EQ(makeAlert(30000, alerts())->waitForAlertResult(60), KWRAlertResultIgnored);
  bool called = false;
  EXPECT_FALSE(
      makeAlert(30000, alerts())->displayWithCallback([&](KWRAlertResult) { called = true; }));
  EXPECT_FALSE(KWRUtilAlert::currentAlert());
  EXPECT_FALSE(called);
  // Nobody is fetched to answer a question that is not asked.
  EXPECT_EQ(shown_, 0);
}

}  // namespace
