// The progress window, the tray icon and the questions of a real engine run, through the
// engine's channel as the agent follows it: buttons and menu entries enabled as the engine says,
// pause, resume, skip and stop reaching the engine, a question's countdown, its answer with
// "don't ask again", and its time limit; the desktop notification at the end of each run.
#include "agent/KWRAgentEngineController.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "EngineRun.h"
#include "agent/KWRAgentController.h"
#include "agent/KWRTrayIcon.h"
#include "agent/NotificationServer.h"
#include "platform/RunLoop.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRScript.h"
#include "support/Url.h"

namespace {

using tdm::test::EngineRun;
using tdm::test::TempRoot;

constexpr int kWaitMilliseconds = 30000;
constexpr int64_t kMassDeletion = 30000;

KWRAgentEngineController::Settings testSettings() {
  KWRAgentEngineController::Settings settings;
  settings.heartBeatInterval = 0.1;
  settings.showsProgressWindow = [] { return true; };
  return settings;
}

class AgentEngineControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the engine keeps root only for root";
  }

  // Follows the run until its question is on screen.
  void followUntilQuestion() {
    agent_ = std::make_unique<KWRAgentEngineController>(tdm::RunLoop::main(), testSettings());
    agent_->startFollowing();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          agent_->checkEngine();
          return agent_->alertPanel() != nullptr;
        },
        kWaitMilliseconds));
    ASSERT_EQ(agent_->alertPanel()->error().code(), kMassDeletion);
  }
  // The agent's process around the engine controller, telling the desktop through the test's
  // notification server.
  void startAgent() {
    ASSERT_TRUE(notifications_.ready()) << notifications_.error();
    KWRAgentController::Settings settings;
    settings.notifier = DesktopNotifier(notifications_.agentBus());
    controller_ = std::make_unique<KWRAgentController>(daemonClient_, *agent_, tdm::RunLoop::main(),
                                                       settings);
  }
  // The last notification's text.
  std::string notified() {
    if (!notifications_.waitFor(1)) return "(none)";
    return notifications_.received().back().body.toStdString();
  }
  bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, kWaitMilliseconds);
  }
  void click(QAbstractButton* button) {
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  TempRoot root_;
  KWRDaemonCommunicationManager daemonClient_{tdm::MessagePortClient::Options{}};
  tdm::test::NotificationServer notifications_;
  std::unique_ptr<KWRAgentEngineController> agent_;
  std::unique_ptr<KWRAgentController> controller_;
};

TEST_F(AgentEngineControllerTest, ButtonsFollowTheRunAndReachTheEngine) {
  EngineRun run(root_, 5);
  followUntilQuestion();
  KWRTaskManagerWindow* window = agent_->progressWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Tidemark");
  EXPECT_TRUE(window->stopButton()->isEnabled());
  EXPECT_FALSE(window->playButton()->isEnabled());
  EXPECT_FALSE(window->skipButton()->isEnabled()) << "nothing long to skip in a small run";
  startAgent();
  KWRTrayIcon tray(*agent_);
  EXPECT_TRUE(tray.stopAction()->isEnabled());
  EXPECT_FALSE(tray.resumeAction()->isEnabled());
  EXPECT_TRUE(tray.toolTip().startsWith("Agent Test — Running")) << tray.toolTip().toStdString();

  // Each command shows in the buttons the engine publishes back.
  auto pausedIs = [&](bool paused) {
    return waitFor([&] {
      return window->playButton()->isEnabled() == paused &&
             window->pauseButton()->isEnabled() == !paused;
    });
  };
  agent_->pauseScript();
  ASSERT_TRUE(pausedIs(true));
  EXPECT_TRUE(tray.toolTip().startsWith("Agent Test — Paused")) << tray.toolTip().toStdString();
  EXPECT_FALSE(tray.pauseAction()->isEnabled());
  ASSERT_TRUE(tray.resumeAction()->isEnabled());
  tray.resumeAction()->trigger();
  ASSERT_TRUE(pausedIs(false));
  EXPECT_TRUE(tray.toolTip().startsWith("Agent Test — Running")) << tray.toolTip().toStdString();
  ASSERT_TRUE(tray.pauseAction()->isEnabled());
  tray.pauseAction()->trigger();
  ASSERT_TRUE(pausedIs(true));
  // A skip lets a paused run go on for one item.
  agent_->skipScript();
  ASSERT_TRUE(pausedIs(false));
  click(window->pauseButton());
  ASSERT_TRUE(pausedIs(true));

  // The question's countdown runs down while it waits.
  KWRAlertPanel* panel = agent_->alertPanel();
  int first = agent_->alertTimeRemainingInt();
  EXPECT_GT(first, 40);
  EXPECT_LE(first, 60);
  ASSERT_TRUE(waitFor([&] { return agent_->alertTimeRemainingInt() < first; }));
  EXPECT_TRUE(panel->informativeText().contains("\"Continue\" will be selected automatically in "))
      << panel->informativeText().toStdString();

  // "Continue" with "don't ask again" ticked: a paused run holds until it is resumed.
  ASSERT_NE(panel->ignoreButton(), nullptr);
  panel->ignoreButton()->setChecked(true);
  QSignalSpy ended(agent_.get(), &KWRAgentEngineController::runEnded);
  click(panel->choice(0));
  EXPECT_EQ(agent_->alertPanel(), nullptr);
  EXPECT_FALSE(QTest::qWaitFor([&] { return ended.count() > 0; }, 1000)) << "still paused";
  EXPECT_EQ(run.destinationItems(), 13);
  click(window->playButton());
  ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }));
  EXPECT_EQ(ended.at(0).at(0).toInt(), 3);
  EXPECT_EQ(run.destinationItems(), 10);
  EXPECT_EQ(window->statusLabel()->text(), "18 B out of 18 B");
  EXPECT_EQ(window->itemsLabel()->text(), "7 of 7 items");
  EXPECT_EQ(window->progressBar()->value(), 1000);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(notified(), "“Agent Test” finished.");
  ASSERT_TRUE(waitFor([&] { return !window->isVisible(); })) << "hidden once the engine is gone";

  auto script = KWRScript::scriptWithURL(tdm::Url::fileURL(run.scriptPath()));
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->ignoredErrorCodesIndexes().count(kMassDeletion), 1u);
}

TEST_F(AgentEngineControllerTest, StopEndsTheRunAndAnUnansweredQuestionTimesOut) {
  {
    EngineRun run(root_, 5);
    followUntilQuestion();
    startAgent();
    QSignalSpy closed(agent_.get(), &KWRAgentEngineController::alertClosed);
    QSignalSpy ended(agent_.get(), &KWRAgentEngineController::runEnded);
    // From the tray's menu, as from the window's button.
    KWRTrayIcon tray(*agent_);
    ASSERT_TRUE(tray.stopAction()->isEnabled());
    tray.stopAction()->trigger();
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }));
    EXPECT_NE(ended.at(0).at(0).toInt(), 3);
    EXPECT_GE(closed.count(), 1) << "the engine took its question back";
    EXPECT_EQ(run.destinationItems(), 13) << "nothing deleted";
    EXPECT_EQ(notified(), "“Agent Test” was stopped.");
    controller_.reset();
    agent_.reset();
  }
  {
    EngineRun run(root_, 5, 1.5);
    followUntilQuestion();
    startAgent();
    QSignalSpy ended(agent_.get(), &KWRAgentEngineController::runEnded);
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }));
    EXPECT_EQ(ended.at(0).at(0).toInt(), 2) << "no answer in time: nothing deleted, run failed";
    ASSERT_TRUE(notifications_.waitFor(2));
    EXPECT_TRUE(notifications_.received().back().body.startsWith("“Agent Test” failed: "))
        << notified();
    EXPECT_EQ(agent_->alertPanel(), nullptr);
    EXPECT_EQ(run.destinationItems(), 13);
  }
}

}  // namespace
