// Queued errors as the agent takes them from a real daemon: one at a time, each removed from the
// queue as it is shown, the reminder's "do not show again" turning reminders off; an error
// offered while another is on screen comes later; the request to run a script as root.
#include "agent/KWRAgentController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>

#include "agent/KWRAgentEngineController.h"
#include "agent/NotificationServer.h"
#include "common/FakeDaemon.h"
#include "common/PrivateDaemon.h"
#include "common/TempRoot.h"
#include "platform/RunLoop.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"

namespace {

using tdm::Dictionary;
using tdm::Value;

// This is the bound, in milliseconds, for every qWaitFor here.
constexpr int kWait = 10000;

// The error is encoded in the form stored in the preferences' Errors array, which is what the
// agent reads back.
Value queued(int64_t number, Dictionary info = {}) {
  return tdm::encodeObject(*KWRError::errorWithNumber(number, std::move(info)));
}

// The progress window callback answers no, so the engine controller is told not to show it in
// these tests.
KWRAgentEngineController::Settings quietEngine() {
  KWRAgentEngineController::Settings settings;
  settings.showsProgressWindow = [] { return false; };
  return settings;
}

TEST(AgentControllerTest, QueuedErrorsAreShownInTurnAndLeaveTheQueue) {
  tdm::test::PrivateDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.log();
  KWRDaemonCommunicationManager& people = daemon.client();
  ASSERT_TRUE(people.loadPreferences());
  Dictionary record = people.currentUserPreferences();
  // The queue holds 20001, with a lastBackup date, ahead of 3050. Reminders are on every 3 days.
  record.set("Errors", tdm::Array{queued(20001, {{"lastBackup", tdm::Date::now()}}), queued(3050)});
  record.set("reminderEnabled", true);
  record.set("reminderDayInterval", 3);
  people.setUserPreferencesForUID(getuid(), record);
  ASSERT_TRUE(people.savePreferences());
  // The preferences are reloaded on each call, so the checks see what the agent saved through the
  // daemon and not a stale copy.
  auto queue = [&] {
    people.loadPreferences();
    return people.currentUserPreferences();
  };

  // The agent's own client, as in its own process.
  KWRDaemonCommunicationManager client(tdm::MessagePortClient::Options{});
  KWRAgentEngineController engine(tdm::RunLoop::main(), quietEngine());
  KWRAgentController::Settings settings;
  // A short engine check lets the quit follow soon once no error is left.
  settings.engineCheckMilliseconds = 50;
  KWRAgentController agent(client, engine, tdm::RunLoop::main(), settings);
  QSignalSpy quit(&agent, &KWRAgentController::quitRequested);
  // awakeFromNib takes the first queued error and shows it, removing it from the stored queue.
  agent.awakeFromNib();

  KWRAgentErrorController& errors = agent.errorController();
  ASSERT_NE(errors.window(), nullptr);
  EXPECT_TRUE(errors.window()->isVisible()) << "the reminder in the agent's own window";
  EXPECT_FALSE(errors.textView()->text().isEmpty());
  EXPECT_TRUE(errors.doNotShowThisMessageAgainCheckbox()->isVisible());
  EXPECT_EQ(queue().get("Errors").size(), 1u) << "taken off the queue as it is shown";
  EXPECT_TRUE(quit.isEmpty());

  errors.doNotShowThisMessageAgainCheckbox()->setChecked(true);
  QTest::mouseClick(errors.okButton(), Qt::LeftButton);
  Dictionary after = queue();
  // The fallback values true and -1 make a missing key fail these checks instead of passing them.
  EXPECT_FALSE(after.get("reminderEnabled").asBool(true));
  EXPECT_EQ(after.get("reminderDayInterval").asInt(-1), 0);
  EXPECT_EQ(after.get("Errors").size(), 0u);
  ASSERT_NE(errors.panel(), nullptr) << "then the next one, in a standard panel";
  ASSERT_NE(errors.currentError(), nullptr);
  EXPECT_EQ(errors.currentError()->code(), 3050);
  EXPECT_TRUE(quit.isEmpty()) << "not while an error is on screen";

  // Clicking the panel's first button clears the current error. With the queue empty and no engine
  // running, quitRequested follows within kWait.
  errors.panel()->buttons().front()->click();
  EXPECT_EQ(errors.currentError(), nullptr);
  // Nothing left and no engine: the agent goes.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !quit.isEmpty(); }, kWait));
}

TEST(AgentControllerTest, AnErrorOfferedDuringAnotherIsAnnouncedAndComesAfterIt) {
  tdm::test::TempRoot root;
  tdm::test::NotificationServer notifications;
  ASSERT_TRUE(notifications.ready()) << notifications.error();
  KWRDaemonCommunicationManager client(tdm::MessagePortClient::Options{});
  KWRAgentEngineController engine(tdm::RunLoop::main(), quietEngine());
  KWRAgentController::Settings settings;
  // The deferred error is offered again every 50 ms. The 150 ms wait below spans several retries,
  // and 3050 stays current through them all.
  settings.errorRetryMilliseconds = 50;
  settings.notifier = DesktopNotifier(notifications.agentBus());
  KWRAgentController agent(client, engine, tdm::RunLoop::main(), settings);
  KWRAgentErrorController& errors = agent.errorController();
  QSignalSpy deferred(&errors, &KWRAgentErrorController::errorDeferred);
  // 3060 arrives while 3050 is open, so errorDeferred fires once. The notification server receives
  // a notice whose summary is 3060's title, under the application name Tidemark.
  errors.displayWindowWithMessage(KWRError::errorWithNumber(3050));
  errors.displayWindowWithMessage(KWRError::errorWithNumber(3060));
  EXPECT_EQ(deferred.count(), 1);
  ASSERT_NE(errors.currentError(), nullptr);
  EXPECT_EQ(errors.currentError()->code(), 3050);
  // The desktop tells of the one put aside.
  ASSERT_TRUE(notifications.waitFor(1));
  EXPECT_EQ(notifications.received()[0].summary.toStdString(),
            KWRError::errorWithNumber(3060)->localizedTitle());
  EXPECT_EQ(notifications.received()[0].application, "Tidemark");
  QTest::qWait(150);
  EXPECT_EQ(errors.currentError()->code(), 3050) << "offered again while the first is open";
  errors.panel()->buttons().front()->click();
  // Closing 3050 lets the next retry bring 3060 on screen.
  ASSERT_TRUE(QTest::qWaitFor([&] { return errors.currentError() != nullptr; }, kWait));
  EXPECT_EQ(errors.currentError()->code(), 3060);
}

TEST(AgentControllerTest, TextsShrinkWithTheirLength) {
  const struct {
    int characters, points;
  } cases[] = {{40, 12}, {179, 12}, {180, 11}, {300, 7}, {2000, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(KWRAgentErrorController::fontSizeForText(c.characters), c.points) << c.characters;
}

TEST(AgentControllerTest, RunningAsRootIsAskedForOnlyWhenNobodyStartedTheRun) {
  tdm::test::TempRoot root;
  // The daemon replies true both to whether the script may run and to the root confirmation.
  tdm::test::FakeDaemon daemon({{KWRDaemonMessageCanRunScriptAsNumber, Value(true)},
                                {KWRDaemonMessageConfirmLaunchScriptAsRoot, Value(true)}});
  KWRDaemonCommunicationManager client(tdm::MessagePortClient::Options{});
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setName("Nightly");
  script->setSources({KWRLocalFileSystemObject::withPath("/srv")});
  script->setDestination(KWRLocalFileSystemObject::withPath("/backup"));
  ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(root.path() + "/Nightly.kwzscript")));
  // Each request is error 20002 carrying the encoded script and a ReasonsOfLaunching number. The
  // three parts below use 3, 1 and 2.
  auto request = [&](int64_t reason) {
    return KWRError::errorWithNumber(
        20002, Dictionary{{"Script", tdm::encodeObject(*script)}, {"ReasonsOfLaunching", reason}});
  };
  // Requests accumulate over the whole test, so the CancelLastScript counts go to 1 and then 2.
  auto sent = [&](uint32_t id) { return daemon.requestsWithIdentifier(id).size(); };

  // Started by the person: straight to the daemon's authentication, no window.
  KWRAuthorisationController authorisation(client);
  QSignalSpy done(&authorisation, &KWRAuthorisationController::done);
  // With reason 3 no window is made. done fires once the daemon has received
  // ConfirmLaunchScriptAsRoot, carrying the 20002 error under the key KWRError.
  authorisation.displayWindowWithMessage(request(3));
  EXPECT_EQ(authorisation.alertWindow(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, kWait));
  ASSERT_EQ(sent(KWRDaemonMessageConfirmLaunchScriptAsRoot), 1u);
  auto asked = tdm::decodeObjectAs<KWRError>(
      daemon.requestsWithIdentifier(KWRDaemonMessageConfirmLaunchScriptAsRoot)[0]
          .argument["KWRError"]);
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->code(), 20002);

  // Scheduled: the window says why; cancel tells the daemon and nothing is confirmed.
  QSignalSpy cancelled(&authorisation, &KWRAuthorisationController::scriptStartCancelled);
  // With reason 1 a window names the script. Cancel hides it and emits scriptStartCancelled and
  // the second done, then CancelLastScript is sent while the confirmation count stays at 1.
  authorisation.displayWindowWithMessage(request(1));
  ASSERT_NE(authorisation.alertWindow(), nullptr);
  EXPECT_TRUE(authorisation.alertWindow()->isVisible());
  EXPECT_TRUE(authorisation.alertWindowText()->text().contains("\"Nightly\" as Administrator"))
      << authorisation.alertWindowText()->text().toStdString();
  QTest::mouseClick(authorisation.cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(authorisation.alertWindow()->isVisible());
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_EQ(done.count(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sent(KWRDaemonMessageCancelLastScript) == 1; }, kWait));
  EXPECT_EQ(sent(KWRDaemonMessageConfirmLaunchScriptAsRoot), 1u);

  // Open shows the script's document and gives the run up.
  std::vector<QUrl> opened;
  // The opener is replaced so the URL is recorded instead of opened. Open passes the file the
  // script was written to, and the run is cancelled as well.
  authorisation.setOpener([&](const QUrl& url) { opened.push_back(url); });
  authorisation.displayWindowWithMessage(request(2));
  QTest::mouseClick(authorisation.openButton(), Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), root.path() + "/Nightly.kwzscript");
  EXPECT_TRUE(QTest::qWaitFor([&] { return sent(KWRDaemonMessageCancelLastScript) == 2; }, kWait));
}

}  // namespace
