/*
 * Drives KWRMainController through whole runs on a worker thread, with TestComponents recording
 * what the run did. Gates hold the worker at chosen points while the test pauses, skips, stops or
 * answers alerts. Record then shows which items and phases ran, which errors were sent or logged,
 * and how the run ended. Stop confirmations arrive as alerts that the test finds with waitForAlert
 * and answers with setResult. Each test starts the worker and later opens every gate before
 * joining, so that a held worker never outlives the test.
 */
#include "engine/run/KWRMainController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SpineTestParts.h"
#include "common/engine/WaitForAlert.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "support/KWRScript.h"

namespace spine {
namespace {

using namespace std::chrono_literals;

// Waits until an alert with the given number is current.
using engine_test::waitForAlert;

class MainControllerTest : public ::testing::Test {
 protected:
  // Components are built before the controller, which takes them by reference, and the worker
  // starts last so the run sees both.
  void start(ControllerOptions options = {}) {
    components_ = std::make_unique<TestComponents>(&record_, &copyGate_, options);
    controller_ =
        std::make_unique<KWRMainController>(fixture_.script, 0, KWRReasonSchedule, *components_);
    worker_ = std::thread([this] { controller_->run(); });
  }
  // The gates are opened far past any point a run reaches, so the join cannot hang on a held
  // worker. A worker that was never started is not joined.
  void finish() {
    copyGate_.release(1000);
    phaseGate_.release(100);
    if (worker_.joinable()) worker_.join();
  }
  // The worker is joined before the controller is destroyed, because run() still uses it until it
  // returns.
  void TearDown() override {
    finish();
    controller_.reset();
  }

  ScriptFixture fixture_;
  Record record_;
  Gate copyGate_;
  Gate prepareGate_;  // outlives the worker, which may still be leaving it
  Gate phaseGate_;
  std::unique_ptr<TestComponents> components_;
  std::unique_ptr<KWRMainController> controller_;
  std::thread worker_;
};

// With no commands the worker processes items 0 to 4 in order and finishes once with a success.
TEST_F(MainControllerTest, RunWithoutEventsFinishesAndLogsSuccess) {
  start();
  finish();
  EXPECT_EQ(record_.processedItems, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(record_.finishedCount, 1);
  EXPECT_EQ(record_.successes, 1);
  EXPECT_TRUE(record_.sentErrors.empty());
  EXPECT_TRUE(KWRMainController::sSharedInstance->messaging()->buttons().stop);
}

TEST_F(MainControllerTest, PauseHoldsTheWorkerAtTheNextItemUntilResumed) {
  start();
  ASSERT_TRUE(copyGate_.waitReached(0));
  controller_->pause();
  EXPECT_TRUE(controller_->isPaused());
  EXPECT_TRUE(controller_->messaging()->buttons().play);
  EXPECT_FALSE(controller_->messaging()->buttons().pause);
  // Opening point 0 lets item 0 end. The pause must then hold the worker before item 1 reaches the
  // gate.
  copyGate_.release(0);
  // The worker finishes item 0 and blocks before item 1.
  ASSERT_TRUE(controller_->runState().waitForWaitingWorkers(1, 10));
  // The gate still reports point 0, so item 1 has not begun.
  EXPECT_EQ(copyGate_.reached(), 0);
  controller_->resume();
  EXPECT_TRUE(copyGate_.waitReached(1));
  EXPECT_FALSE(controller_->isPaused());
}

TEST_F(MainControllerTest, SkipWakesAPausedWorkerAndSkipsOneItem) {
  start();
  ASSERT_TRUE(copyGate_.waitReached(0));
  controller_->pause();
  copyGate_.release(0);
  ASSERT_TRUE(controller_->runState().waitForWaitingWorkers(1, 10));
  controller_->skip();
  finish();
  // The skip wakes the paused worker and applies to item 1 only. Items 2 to 4 are processed
  // normally.
  EXPECT_EQ(record_.skippedItems, (std::vector<int>{1}));
  EXPECT_EQ(record_.processedItems, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(record_.finishedCount, 1);
}

// The run holds wherever a pause lands, between its phases as well as inside them: a phase
// that is under way ends, the next one does not begin until the person resumes, and a stop then
// ends the run with none of the later phases.
TEST_F(MainControllerTest, APauseHoldsTheRunBeforeItsNextPhase) {
  // These are the phases of a full run, in the order Record lists them.
  const std::vector<std::string> all = {"prepare", "preflight",  "question", "free space",
                                        "copy",    "after copy", "finish"};
  struct Case {
    const char* phase;
    int point;  // of the phase gate; -1: the preparation's gate
  } cases[] = {{"prepare", -1},
               {"preflight", kPreflightPoint},
               {"question", kQuestionPoint},
               {"free space", kFreeSpacePoint},
               {"after copy", kAfterCopyPoint}};
  for (const Case& c : cases) {
    for (bool resume : {true, false}) {
      SCOPED_TRACE(std::string(c.phase) + (resume ? ", resumed" : ", stopped"));
      Record record;
      Gate copyGate, phaseGate, prepareGate;
      copyGate.release(1000);
      // In phase-gate cases the preparation is let through at once, so only the phase gate stops
      // the run.
      if (c.point >= 0) prepareGate.release(0);
      // Opening up to c.point - 1 lets every earlier point pass and holds the worker at c.point.
      // In the "prepare" case this is release(-2), which opens nothing.
      phaseGate.release(c.point - 1);
      ControllerOptions options;
      options.prepareGate = &prepareGate;
      options.phaseGate = &phaseGate;
      TestComponents components(&record, &copyGate, options);
      KWRMainController controller(fixture_.script, 0, KWRReasonSchedule, components);
      std::thread worker([&] { controller.run(); });
      EXPECT_TRUE(c.point < 0 ? prepareGate.waitReached(0) : phaseGate.waitReached(c.point));
      controller.pause();
      // Both gates are opened right after the pause, so from here on only the pause can hold the
      // worker.
      prepareGate.release(0);
      phaseGate.release(100);
      EXPECT_TRUE(controller.runState().waitForWaitingWorkers(1, 10));
      {
        std::lock_guard<std::mutex> lock(record.mutex);
        EXPECT_EQ(record.phases.back(), c.phase) << "the next phase waits";
      }
      if (resume) {
        controller.resume();
      } else {
        controller.stopNow();
      }
      worker.join();
      // This points one past the paused phase. For "question" a stop should leave prepare,
      // preflight and question recorded.
      auto end = std::find(all.begin(), all.end(), c.phase) + 1;
      EXPECT_EQ(record.phases, resume ? all : std::vector<std::string>(all.begin(), end));
      EXPECT_EQ(record.sentErrors, resume ? std::vector<int>{} : std::vector<int>{5000});
    }
  }
}

// A pause that lands as the comparison hands over to the copy holds the copy; a resume during
// the copy leaves a later pause working.
TEST_F(MainControllerTest, PauseAndResumeKeepWorkingAcrossTheChangeFromComparisonToCopy) {
  ControllerOptions options;
  // The worker is held at the preflight point, just before the comparison hands over to the copy.
  phaseGate_.release(kPreflightPoint - 1);
  options.phaseGate = &phaseGate_;
  start(options);
  ASSERT_TRUE(phaseGate_.waitReached(kPreflightPoint));
  controller_->pause();
  phaseGate_.release(100);
  ASSERT_TRUE(controller_->runState().waitForWaitingWorkers(1, 10));
  // A reading of -1 means the copy gate has seen no point yet.
  EXPECT_EQ(copyGate_.reached(), -1) << "the copy waits";
  controller_->resume();
  ASSERT_TRUE(copyGate_.waitReached(0));
  controller_->pause();
  copyGate_.release(0);
  ASSERT_TRUE(controller_->runState().waitForWaitingWorkers(1, 10));
  EXPECT_EQ(copyGate_.reached(), 0) << "the second pause holds too";
  controller_->resume();
  finish();
  EXPECT_EQ(record_.processedItems.size(), 5u);
  EXPECT_EQ(record_.finishedCount, 1);
}

TEST_F(MainControllerTest, StopDuringCopyAsksAndAnswerOneContinues) {
  start();
  ASSERT_TRUE(copyGate_.waitReached(0));
  controller_->stop();
  auto alert = waitForAlert(30013);
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(controller_->isPaused());  // the run waits while the user decides
  // Answering 1 resumes the run before setResult returns, which the next two checks rely on.
  alert->setResult(1);
  EXPECT_FALSE(controller_->isPaused());
  EXPECT_FALSE(controller_->isStopped());
  finish();
  EXPECT_EQ(record_.finishedCount, 1);
  EXPECT_EQ(record_.processedItems.size(), 5u);
}

TEST_F(MainControllerTest, StopDuringCopyAnsweredOtherwiseStopsWithError5000) {
  // Both 0 and 9998 end the run. Only 1 continues it.
  for (KWRAlertResult answer : {0, 9998}) {
    SCOPED_TRACE(answer);
    Record record;
    Gate gate;
    TestComponents components(&record, &gate, {});
    KWRMainController controller(fixture_.script, 0, KWRReasonSchedule, components);
    std::thread worker([&] { controller.run(); });
    ASSERT_TRUE(gate.waitReached(0));
    controller.stop();
    auto alert = waitForAlert(30013);
    ASSERT_NE(alert, nullptr);
    alert->setResult(answer);
    // Item 0 is still held, so the gate must open for the worker to return.
    gate.release(1000);
    worker.join();
    EXPECT_TRUE(controller.isStopped());
    EXPECT_EQ(record.processedItems, (std::vector<int>{0}));
    EXPECT_EQ(record.sentErrors, (std::vector<int>{5000}));
    EXPECT_EQ(record.loggedFailures, (std::vector<int>{5000}));
    // Only at least one stop is required, because the stop may be reported more than once.
    EXPECT_GE(record.stoppedCount, 1);
    EXPECT_EQ(record.finishedCount, 0);
  }
}

TEST_F(MainControllerTest, SecondStopDismissesTheConfirmationAndStops) {
  start();
  ASSERT_TRUE(copyGate_.waitReached(0));
  controller_->stop();
  ASSERT_NE(waitForAlert(30013), nullptr);
  // A second stop while the question is shown needs no answer. It removes the alert and stops the
  // run.
  controller_->stop();
  finish();
  EXPECT_TRUE(controller_->isStopped());
  EXPECT_EQ(record_.sentErrors, (std::vector<int>{5000}));
  EXPECT_EQ(KWRUtilAlert::currentAlert(), nullptr);
}

TEST_F(MainControllerTest, StopWhilePreparingStopsWithoutConfirmation) {
  ControllerOptions options;
  options.prepareGate = &prepareGate_;
  start(options);
  ASSERT_TRUE(prepareGate_.waitReached(0));
  EXPECT_TRUE(controller_->isPreparing());
  // Nothing runs yet that could unwind on its own: the error is reported and the process ends.
  EXPECT_THROW(controller_->stop(), ExitCalled);
  EXPECT_EQ(KWRUtilAlert::currentAlert(), nullptr);
  EXPECT_TRUE(record_.exitCalled);
  EXPECT_EQ(record_.sentErrors, (std::vector<int>{5000}));
  // The stop did not return, so the worker is still in the preparation gate and must be released
  // before the join.
  prepareGate_.release(0);
}

TEST_F(MainControllerTest, OpticalStopAsksWithoutPausingAndOneStops) {
  ControllerOptions options;
  options.optical = true;
  start(options);
  ASSERT_TRUE(copyGate_.waitReached(0));
  controller_->stop();
  // An optical run uses alert 30006 and keeps running while it is shown. Answering 1 here stops
  // the run instead of continuing it.
  auto alert = waitForAlert(30006);
  ASSERT_NE(alert, nullptr);
  EXPECT_FALSE(controller_->isPaused());
  alert->setResult(1);
  finish();
  EXPECT_TRUE(controller_->isStopped());
  EXPECT_EQ(record_.sentErrors, (std::vector<int>{5000}));
}

TEST_F(MainControllerTest, IgnoredConfirmationStopsAtOnce) {
  ControllerOptions options;
  // Putting 30013 among the ignored errors skips the question, so a stop takes effect at once.
  options.ignoredErrors = {30013};
  start(options);
  ASSERT_TRUE(copyGate_.waitReached(0));
  controller_->stop();
  finish();
  EXPECT_TRUE(controller_->isStopped());
  EXPECT_EQ(record_.sentErrors, (std::vector<int>{5000}));
}

TEST_F(MainControllerTest, FreeSpaceErrorEndsTheRunUnlessIgnored) {
  struct Case {
    std::vector<int> ignored;
    bool finished;
  } cases[] = {{{}, false}, {{3050}, true}};
  for (const auto& c : cases) {
    Record record;
    Gate gate;
    // run() is called on this thread, so the gate is opened beforehand or the copy would block
    // forever.
    gate.release(1000);
    ControllerOptions options;
    options.availableSizeError = 3050;
    options.ignoredErrors = c.ignored;
    TestComponents components(&record, &gate, options);
    KWRMainController controller(fixture_.script, 0, KWRReasonSchedule, components);
    controller.run();
    EXPECT_EQ(record.finishedCount, c.finished ? 1 : 0);
    // When 3050 is ignored, the run goes on past the free-space check and finishes without sending
    // an error.
    EXPECT_EQ(record.sentErrors, c.finished ? std::vector<int>{} : std::vector<int>{3050});
  }
}

TEST_F(MainControllerTest, PreviewAndInvalidScriptsFailWithoutRunning) {
  {
    Record record;
    Gate gate;
    TestComponents components(&record, &gate, {});
    // A run with 1 in the second argument and the user-interface reason fails with 1050 before any
    // item runs.
    KWRMainController controller(fixture_.script, 1, KWRReasonUserInterface, components);
    controller.run();
    EXPECT_EQ(record.sentErrors, (std::vector<int>{1050}));
    // The run failed before its logs manager existed and still reports its end.
    EXPECT_EQ(record.loggedFailures, (std::vector<int>{1050}));
    EXPECT_TRUE(record.processedItems.empty());
  }
  {
    Record record;
    Gate gate;
    TestComponents components(&record, &gate, {});
    auto invalid = KWRScript::newScript(KWRScriptKind::Backup);
    KWRMainController controller(invalid, 0, KWRReasonSchedule, components);
    controller.run();
    ASSERT_EQ(record.sentErrors.size(), 1u);
    // A new backup script with no source is refused with KWRScriptHasNoSourceError.
    EXPECT_EQ(record.sentErrors[0], KWRScriptHasNoSourceError);
  }
  {
    Record record;
    Gate gate;
    ControllerOptions options;
    // With preflights set to 0 the run fails with error 1000.
    options.preflights = 0;
    TestComponents components(&record, &gate, options);
    KWRMainController controller(fixture_.script, 0, KWRReasonSchedule, components);
    controller.run();
    EXPECT_EQ(record.sentErrors, (std::vector<int>{1000}));
  }
}

}  // namespace
}  // namespace spine
