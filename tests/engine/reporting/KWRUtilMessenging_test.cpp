/*
 * Drives the engine's message channel over its real port, as outside clients do. It covers
 * registration, progress polls and their cache, end states and the run error, alert answers,
 * conflict choices, the heartbeat, deferred log reporting, the action preview, and the rule of one
 * engine per script. The fixture builds a test script controller on first use and makes it the
 * shared instance, which the alerts and the channel read for the ignore table. open() wires that
 * controller, the statistics and a logging hook into a new channel. TearDown destroys the channel
 * before unsetting the shared controller.
 */
#include "engine/reporting/KWRUtilMessenging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../actions/ActionTestParts.h"
#include "../run/SpineTestParts.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "common/TestUsers.h"
#include "common/engine/WaitForAlert.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "engine/reporting/KWRUtilLogsManager.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/KWREngineUIController.h"
#include "platform/RunLoop.h"
#include "support/Archive.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWREngineMessages.h"
#include "support/KWRScript.h"
#include "support/MessagePortClient.h"
#include "support/PropertyList.h"

namespace {

using namespace std::chrono_literals;
using tdm::MessagePortClient;

// Register and update requests carry XML property lists, while alert answers travel as archived
// values.
std::string xml(const tdm::Value& value) {
  return tdm::plist::toXml(value);
}

// An alert answer as the channel reads it: the integer result, and whether that alert number is to
// be ignored from then on.
std::string alertAnswer(int64_t result, bool ignore) {
  return tdm::archiveValue(tdm::Value(tdm::Dictionary{{"result", result}, {"ignore", ignore}}));
}

// Waits until an alert with the given number is current.
using engine_test::waitForAlert;

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = actions_test::savedBackupScript(folder_.path());
    ASSERT_TRUE(script_);
  }
  void TearDown() override {
    // The channel is destroyed first, while the controller it was wired to is still the shared
    // instance.
    channel_.reset();
    if (KWRScriptController::sSharedInstance == controller_.get()) {
      KWRScriptController::sSharedInstance = nullptr;
    }
  }
  void open(KWRUtilMessenging::Options options = {}) {
    // Whatever options the caller passes, finalStateWait is overwritten with 30.
    options.finalStateWait = 30;
    KWRUtilMessenging::Peers peers;
    peers.ledger = &controller();
    peers.statistics = &statistics_;
    // logs_ is read each time an action is logged, not when the channel opens, so a test may set
    // it after open().
    peers.logAction = [this](KWRObjectAction* action) {
      if (logs_ != nullptr) logs_->logAction(action);
    };
    peers.alerts = alerts();
    channel_ = std::make_unique<KWRUtilMessenging>(*script_, std::move(peers), options);
  }
  KWRAlertContext alerts() { return {&controller(), nullptr}; }
  // A script controller with an ignore table, as the alerts and the channel find it.
  spine::TestScriptController& controller() {
    // The controller is created on first use and installed at once as the shared instance, so
    // tests call controller() before they make alerts that consult the ignore table.
    if (!controller_) {
      controller_ = std::make_unique<spine::TestScriptController>(&record_, nullptr,
                                                                  spine::ControllerOptions{});
      KWRScriptController::sSharedInstance = controller_.get();
    }
    return *controller_;
  }
  static MessagePortClient::Result send(uint32_t identifier, std::string_view data = {}) {
    // Each send opens a fresh client on the engine's port, with the same pair of time limits.
    return MessagePortClient(KWREnginePortName).send(identifier, data, 5, 5);
  }
  static tdm::Dictionary update(const std::string& client = "") {
    // With no client name, the request body is an empty dictionary instead of a string.
    auto reply =
        send(KWREngineMessageUpdate, client.empty() ? xml(tdm::Dictionary{}) : xml(client));
    EXPECT_TRUE(reply.ok()) << MessagePortClient::describe(reply.status);
    auto value = tdm::plist::parse(reply.data);
    // A reply that does not parse yields an empty dictionary, after the EXPECT above has recorded
    // the failure.
    return value ? value->asDictionary() : tdm::Dictionary{};
  }

  tdm::test::TempRoot root_;
  tdm::test::ScratchFolder folder_;
  std::shared_ptr<KWRScript> script_;
  KWRUtilStatistics statistics_;
  spine::Record record_;
  std::unique_ptr<spine::TestScriptController> controller_;
  KWRUtilLogsManager* logs_ = nullptr;
  std::unique_ptr<KWRUtilMessenging> channel_;
};

TEST_F(ChannelTest, RegistrationAnswersTheScriptDuringTheRunAndIsRefusedAgainAfterItsEnd) {
  open();
  // Registration answers with the script file's URL, and the same name may register again while
  // the run goes on.
  auto first = send(KWREngineMessageRegister, xml("Keepwell Interface"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(tdm::plist::parse(first.data)->asString(), script_->scriptFileURL().absoluteString());
  EXPECT_TRUE(send(KWREngineMessageRegister, xml("Keepwell Interface")).ok());
  // No name, or not a name: refused.
  EXPECT_EQ(send(KWREngineMessageRegister, xml("")).status, MessagePortClient::Status::NoReply);
  EXPECT_EQ(send(KWREngineMessageRegister, xml(tdm::Array{1})).status,
            MessagePortClient::Status::NoReply);

  channel_->sendFinished();
  // After the end, a name that registered during the run is refused again.
  EXPECT_EQ(send(KWREngineMessageRegister, xml("Keepwell Interface")).status,
            MessagePortClient::Status::NoReply);
  // A client that never followed this run may still read its end.
  EXPECT_TRUE(send(KWREngineMessageRegister, xml("Late Client")).ok());

  // The end waits for the clients that still poll, until each has read the final state.
  std::thread reader([] {
    for (const char* client : {"Keepwell Interface", "Late Client"}) {
      EXPECT_EQ(update(client).get("state").asInt(), KWRMessagingStateFinished);
    }
  });
  auto start = std::chrono::steady_clock::now();
  // The wait returns once the reader thread's two polls have seen the finished state; EXPECT_LT
  // bounds how long this takes when every client reads promptly.
  channel_->waitForKWZInterfaceIfLaunched();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  reader.join();
}

TEST_F(ChannelTest, ProgressBeforeAnyActionAndItsCache) {
  KWRUtilMessenging::Options options;
  // With a lifetime of 2, polls within that time get the same dictionary back; the 2500 ms sleep
  // below outlasts it.
  options.progressCacheLifetime = 2;
  open(options);
  // The four flags map in order to play, pause, stop and skip, as the expected buttonsActivation
  // shows.
  channel_->setButtons({false, true, true, false});
  tdm::Dictionary progress = update();
  EXPECT_FALSE(progress.has("currentAction"));
  EXPECT_FALSE(progress.has("currentAlert"));
  EXPECT_FALSE(progress.has("Error"));
  EXPECT_EQ(progress.get("state").asInt(), KWRMessagingStateRunning);
  EXPECT_TRUE(progress.get("statistics").isDictionary());
  EXPECT_EQ(progress.get("Script URL").asString(), script_->scriptFileURL().absoluteString());
  EXPECT_EQ(progress.get("Script Name").asString(), script_->name());
  // Because asBool is given true as its default, this check fails unless the key is present and
  // set to false.
  EXPECT_FALSE(progress.get("ShouldDisplayPreflightActionsTable").asBool(true));
  EXPECT_EQ(progress.get("buttonsActivation"),
            tdm::Value(tdm::Dictionary{
                {"play", false}, {"pause", true}, {"stop", true}, {"skip", false}}));

  // Within the cache's lifetime a finished action changes nothing that clients see.
  actions_test::ProbeAction action;
  channel_->setCurrentAction(&action);
  EXPECT_EQ(update(), progress);

  std::this_thread::sleep_for(2500ms);
  tdm::Dictionary later = update();
  ASSERT_TRUE(later.get("currentAction").isDictionary());
  EXPECT_TRUE(later.get("currentAction")["currentActionNb"].isInteger());
  // Cleared so that the channel is not left pointing at a probe that is about to be destroyed.
  channel_->setCurrentAction(nullptr);
}

TEST_F(ChannelTest, EndStatesAndTheRunError) {
  KWRUtilMessenging::Options options;
  // A lifetime of 0 means each update() sees the latest change at once.
  options.progressCacheLifetime = 0;
  open(options);
  channel_->sendStopped();
  EXPECT_EQ(update().get("state").asInt(), KWRMessagingStateStopped);
  channel_->sendError(nullptr);
  tdm::Dictionary progress = update();
  EXPECT_EQ(progress.get("state").asInt(), KWRMessagingStateError);
  EXPECT_EQ(progress.get("Error")["KWRError"].asInt(), -1);

  // The exception's codes come out under KWRError and OSError, and its extra dictionary is merged
  // into the error. The archived KWRError travels along as ErrorObjectData.
  KWRCopyObjectException failure(3050, "", 28, tdm::Dictionary{{"needed", 10}});
  channel_->sendError(&failure);
  const tdm::Value error = update().get("Error");
  EXPECT_EQ(error["KWRError"].asInt(), 3050);
  EXPECT_EQ(error["OSError"].asInt(), 28);
  EXPECT_EQ(error["needed"].asInt(), 10);
  EXPECT_TRUE(tdm::unarchiveAs<KWRError>(error["ErrorObjectData"].asData()));
}

TEST_F(ChannelTest, AlertAnswersReachTheWaitingAlertOnly) {
  KWRUtilMessenging::Options options;
  options.progressCacheLifetime = 0;
  open(options);
  controller();
  // No alert: an answer changes nothing, not even the ignore table.
  send(KWREngineMessageAlertAnswer, alertAnswer(1, true));
  EXPECT_FALSE(controller().getIgnoreError(30016));
  EXPECT_FALSE(update().has("currentAlert"));

  auto alert = makeAlert(30016, alerts(), tdm::Dictionary{{"itemData", "disk"}});
  std::thread answerer([&] {
    ASSERT_TRUE(waitForAlert(30016));
    tdm::Dictionary progress = update();
    ASSERT_TRUE(progress.get("currentAlert").isDictionary());
    EXPECT_EQ(progress.get("currentAlert")["uuid"].asString(), alert->identifier());
    // A waiting alert's entry carries an endDate. The answer sent next also sets the ignore flag
    // for 30016.
    EXPECT_TRUE(progress.get("currentAlert")["endDate"].isDate());
    send(KWREngineMessageAlertAnswer, alertAnswer(1, true));
  });
  EXPECT_EQ(alert->waitForAlertResult(30), 1);
  answerer.join();
  EXPECT_FALSE(update().has("currentAlert"));
  // Ignored from now on.
  EXPECT_TRUE(controller().getIgnoreError(30016));
  EXPECT_EQ(makeAlert(30016, alerts())->waitForAlertResult(30), KWRAlertResultIgnored);
}

TEST_F(ChannelTest, RequestsFromAnotherUserAreRefused) {
  auto user = tdm::test::ensureTestUser();
  if (!user) GTEST_SKIP() << "no test user";
  KWRUtilMessenging::Options options;
  options.progressCacheLifetime = 0;
  open(options);
  controller();
  auto alert = makeAlert(30013, alerts());
  // A callback alert stays current until it is dismissed, so it is up when the other user's answer
  // arrives.
  ASSERT_TRUE(alert->displayWithCallback({}));
  tdm::test::runAsUser(*user, [&] {
    EXPECT_FALSE(send(KWREngineMessageRegister, xml("Intruder")).ok());
    EXPECT_FALSE(send(KWREngineMessageUpdate, xml("Intruder")).ok());
    send(KWREngineMessageAlertAnswer, alertAnswer(0, true));
  });
  // The alert is still waiting and nothing was ignored.
  EXPECT_EQ(KWRUtilAlert::currentAlert(), alert);
  EXPECT_FALSE(controller().getIgnoreError(30013));
  EXPECT_TRUE(send(KWREngineMessageRegister, xml("Owner")).ok());
  alert->dismiss();
}

TEST_F(ChannelTest, MalformedRequestsChangeNothing) {
  KWRUtilMessenging::Options options;
  options.progressCacheLifetime = 0;
  open(options);
  controller();
  auto alert = makeAlert(30013, alerts());
  ASSERT_TRUE(alert->displayWithCallback({}));
  // The explicit length keeps the embedded NUL, so the string holds all 11 bytes.
  const std::string garbage("\x00\x01garbage\xff", 11);
  const struct {
    uint32_t identifier;
    std::string data;
  } requests[] = {
      {KWREngineMessageRegister, garbage},
      {KWREngineMessageRegister, {}},
      {KWREngineMessageAlertAnswer, garbage},
      {KWREngineMessageAlertAnswer, {}},
      {KWREngineMessageAlertAnswer,
       tdm::archiveValue(tdm::Value(tdm::Dictionary{{"result", "1"}, {"ignore", true}}))},
      {KWREngineMessageAlertAnswer,
       tdm::archiveValue(tdm::Value(tdm::Dictionary{{"result", int64_t{1} << 40}}))},
      {KWREngineMessageAlertAnswer, tdm::archiveValue(tdm::Value(tdm::Array{1, true}))},
      {KWREngineMessagePreviewActions, garbage},
      {KWREngineMessagePreviewActions, xml(tdm::Dictionary{{"location", -1}, {"length", 5}})},
      {KWREngineMessageChangePreview, garbage},
      {KWREngineMessageChangePreview,
       tdm::archiveValue(tdm::Value(tdm::Dictionary{{"x1", tdm::Dictionary{{"tag", 1}}}}))},
      {KWREngineMessageChangePreview,
       tdm::archiveValue(tdm::Value(tdm::Dictionary{{"1", tdm::Dictionary{{"tag", 70000}}}}))},
      {0x41424344, garbage},  // 'ABCD'
  };
  // Each request is broken in one way: unreadable bytes, no data, a result of the wrong type or as
  // large as 1 << 40, an array where a dictionary belongs, a negative location, a key that is not
  // a number, a large tag, or an unknown identifier. None may get a successful reply.
  for (const auto& request : requests) {
    auto reply = send(request.identifier, request.data);
    EXPECT_NE(reply.status, MessagePortClient::Status::Success)
        << tdm::messageport::describeIdentifier(request.identifier);
  }
  EXPECT_EQ(KWRUtilAlert::currentAlert(), alert);
  EXPECT_FALSE(controller().getIgnoreError(30013));
  tdm::Dictionary progress = update();
  EXPECT_EQ(progress.get("state").asInt(), KWRMessagingStateRunning);
  // A well-formed preview request still works: no data means the whole (empty) queue.
  auto preview = send(KWREngineMessagePreviewActions);
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(tdm::unarchiveValue(preview.data), tdm::Value(tdm::Array{}));
  alert->dismiss();
}

TEST_F(ChannelTest, AConflictChoiceForAllIsKeptAndAChoiceForOneIsAskedAgain) {
  open();
  controller();
  // A choice for one item is remembered first, yet the first conflict still raises alert 30001;
  // the for-all answer then replaces it.
  channel_->setRememberedConflictChoice(KWRConflictSourceOnce);
  std::thread answerer([] {
    ASSERT_TRUE(waitForAlert(30001));
    send(KWREngineMessageAlertAnswer, alertAnswer(KWRConflictDestinationForAll, false));
  });
  EXPECT_EQ(channel_->handleConflict(nullptr, nullptr), KWRConflictDestinationForAll);
  answerer.join();
  // Not asked again: with nobody answering, a question would wait 60 seconds.
  EXPECT_EQ(channel_->handleConflict(nullptr, nullptr), KWRConflictDestinationForAll);
}

TEST_F(ChannelTest, AnUnansweredConflictLeavesEveryConflictUnresolved) {
  KWRUtilMessenging::Options options;
  // With conflictWait at 0.3 the unanswered question soon times out. The timeout becomes
  // leave-all-unresolved, and that choice is remembered for later conflicts.
  options.conflictWait = 0.3;
  open(options);
  controller();
  EXPECT_EQ(channel_->handleConflict(nullptr, nullptr), KWRConflictLeaveAllUnresolved);
  EXPECT_EQ(channel_->rememberedConflictChoice(), KWRConflictLeaveAllUnresolved);
  EXPECT_EQ(channel_->handleConflict(nullptr, nullptr), KWRConflictLeaveAllUnresolved);
}

TEST_F(ChannelTest, PostsTheRunningHeartbeat) {
  // The observer and the channel's heartbeat meet on this thread's run loop, which the loop below
  // turns for up to 100 rounds of 0.1.
  tdm::RunLoop& loop = tdm::RunLoop::current();
  tdm::DistributedNotificationCenter center(loop);
  bool heard = false;
  center.addObserver(KWREngineRunningNotificationName,
                     [&](const tdm::Notification&) { heard = true; });
  KWRUtilMessenging::Options options;
  options.heartbeatDelay = 0.1;
  open(options);
  for (int i = 0; i < 100 && !heard; i++)
    loop.runOnce(0.1);
  EXPECT_TRUE(heard);
}

// A client that polls once an hour: whatever it reads after its first poll, it reads because
// the engine woke it.
class HourlyClient : public KWREngineUIController {
 public:
  using KWREngineUIController::KWREngineUIController;
  std::string ident() const override { return "Hourly Client"; }
  double heartBeatInterval() const override { return 3600; }
  // Counts every progress reading the client gets; finished() counts its readings of the final
  // state.
  void progressUpdated(const tdm::Dictionary&) override { polls++; }
  void finished(const tdm::Dictionary&) override { finishedCount++; }
  int polls = 0, finishedCount = 0;
};

TEST_F(ChannelTest, TheEndOfARunWaitsForNoTimerOfTheChannelOrOfItsClients) {
  // The queue's timer fires once when the channel opens, then not within the test.
  KWRUtilMessenging::Options options;
  options.queueInterval = 3600;
  options.heartbeatDelay = 3600;
  open(options);
  tdm::RunLoop& loop = tdm::RunLoop::current();
  HourlyClient client(loop);
  client.startFollowing();
  client.checkEngine();
  for (int i = 0; i < 200 && client.polls == 0; i++)
    loop.runOnce(0.1);
  ASSERT_EQ(client.polls, 1);

  actions_test::ProbeAction first, second;
  channel_->sendPreflightAction(&first);
  channel_->sendPreflightAction(&second);
  // Both preflight actions are processed and counted in the statistics before the end is sent.
  channel_->waitForAllActionsToBeProcessed();
  EXPECT_EQ(statistics_.numberOfActions.load(), 2u);

  channel_->sendFinished();
  // Must return although neither the channel's hour-long timers nor the client's have fired; the
  // client's finished() then runs on the loop below.
  channel_->waitForKWZInterfaceIfLaunched();
  // The client read the final state before the wait gave up on it.
  for (int i = 0; i < 50 && client.finishedCount == 0; i++)
    loop.runOnce(0.1);
  EXPECT_EQ(client.finishedCount, 1);
}

// Records the actions the channel hands to the execution log.
class RecordingLogs : public KWRUtilLogsManager {
 public:
  // The instance registers itself as the shared logs manager. logAction and actions() share the
  // mutex, so the list can be read while actions are being logged.
  RecordingLogs() { sSharedInstance = this; }
  void logAction(KWRObjectAction* action) override {
    std::lock_guard<std::mutex> lock(mutex);
    logged.push_back(action);
  }
  std::vector<KWRObjectAction*> actions() {
    std::lock_guard<std::mutex> lock(mutex);
    return logged;
  }
  std::mutex mutex;
  std::vector<KWRObjectAction*> logged;
};

TEST_F(ChannelTest, DeferredCopyActionsAreReportedWhenPushed) {
  open();
  RecordingLogs logs;
  logs_ = &logs;
  // With deferred reporting on, sendCopyAction holds the failed actions until they are pushed.
  controller().setDeferredReporting(true);
  actions_test::ProbeAction a, b, c;
  for (auto* action : {&a, &b, &c})
    action->setError(new KWRCopyObjectException(10000));
  channel_->setCurrentAction(&a);
  for (auto* action : {&a, &b, &c})
    channel_->sendCopyAction(action);
  EXPECT_TRUE(logs.actions().empty());
  // Pushing until b reports b alone. Pushing everything then adds a and c in that order, giving
  // {b, a, c}.
  channel_->pushProcessedActionsUntilAction(&b);
  EXPECT_EQ(logs.actions(), std::vector<KWRObjectAction*>{&b});
  channel_->pushProcessedActions();
  EXPECT_EQ(logs.actions(), (std::vector<KWRObjectAction*>{&b, &a, &c}));
  // Pushing leaves deferred reporting switched on.
  EXPECT_TRUE(controller().deferredReporting());
  // Not deferred: reported at once, and the finished current action is no longer current.
  controller().setDeferredReporting(false);
  actions_test::ProbeAction d;
  d.setError(new KWRCopyObjectException(10000));
  channel_->setCurrentAction(&d);
  channel_->sendCopyAction(&d);
  EXPECT_EQ(logs.actions().back(), &d);
  EXPECT_EQ(channel_->copyCurrentAction(), nullptr);
  channel_->setCurrentAction(nullptr);
}

// An action that notes whether it was described while it ran.
class WatchedAction : public actions_test::ProbeAction {
 public:
  // The body sets running, parks at gate point 0 when a gate is given, then clears running.
  // copyPropertyListValue records any read that falls inside that window.
  explicit WatchedAction(spine::Gate* gate = nullptr)
      : ProbeAction([this](ProbeAction&) {
          running = true;
          if (gate_ != nullptr) gate_->reach(0);
          running = false;
        }),
        gate_(gate) {}
  tdm::Dictionary copyPropertyListValue() override {
    if (running) readWhileRunning = true;
    return ProbeAction::copyPropertyListValue();
  }
  std::atomic<bool> running{false};
  std::atomic<bool> readWhileRunning{false};

 private:
  spine::Gate* gate_;
};

// A running action changes (its objects, its error) on the copy thread: the preview lists it as
// it was described before it started, and reads only the actions that are not running.
TEST_F(ChannelTest, ThePreviewNeverReadsTheActionThatRuns) {
  open();
  spine::Gate gate;
  WatchedAction runs(&gate), waits;
  // runs is queued before waits, so the preview lists runs first.
  controller().actionQueue().push(&runs);
  controller().actionQueue().push(&waits);
  std::thread copy([&] {
    channel_->setCurrentAction(&runs);
    runs.run();
  });
  // The preview is requested while runs is held at the gate, so that action is running throughout
  // the request.
  ASSERT_TRUE(gate.waitReached(0));
  auto reply = send(KWREngineMessagePreviewActions);
  gate.release(0);
  copy.join();
  channel_->setCurrentAction(nullptr);
  ASSERT_TRUE(reply.ok());
  auto listed = tdm::unarchiveValue(reply.data);
  ASSERT_TRUE(listed && listed->isArray());
  ASSERT_EQ(listed->asArray().size(), 2u);
  const tdm::Value& running = listed->asArray()[0];
  EXPECT_EQ(running["type"].asInt(), 99);
  // The entry for the running action is matched by its realIndex and is its description from
  // before it started.
  EXPECT_EQ(running["realIndex"].asInt(), static_cast<int64_t>(runs.getRealIndex()));
  EXPECT_EQ(running["OtherPossibleActions"].asArray().size(), 1u) << "its choice is made";
  EXPECT_EQ(listed->asArray()[1]["OtherPossibleActions"].asArray().size(), 2u);
  EXPECT_FALSE(runs.readWhileRunning);
}

using ChannelDeathTest = ChannelTest;

TEST_F(ChannelDeathTest, ASecondEngineEndsWithStatus255) {
  // The threadsafe style makes the child re-run the test from its start instead of forking from
  // this multithreaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  open();
  // In the child, open() has already made a channel for the script, so constructing a second one
  // ends the process with status 255.
  EXPECT_EXIT(KWRUtilMessenging second(*script_, {}), ::testing::ExitedWithCode(255), "");
}

}  // namespace
