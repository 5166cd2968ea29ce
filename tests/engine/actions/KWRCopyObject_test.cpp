#include "engine/actions/KWRCopyObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ActionTestParts.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRObjectActionUnknown.h"
#include "engine/database/KWRDatabaseNotMountedException.h"
#include "engine/database/KWRReadOnlyDatabaseManager.h"
#include "engine/run/KWRMainController.h"
#include "support/FileUtil.h"
#include "support/KWRScript.h"

namespace {

using actions_test::ActionsComponents;
using actions_test::ActionsScriptController;
using actions_test::CountingDestination;
using actions_test::ProbeAction;
using actions_test::RecordingMessaging;
using Actions = std::vector<KWRObjectAction*>;

std::string readWhole(const std::string& path) {
  std::string bytes;
  tdm::readFile(path, &bytes);
  return bytes;
}

// A copy object run directly, with a channel and a script controller over a real destination.
class KWRCopyObjectTest : public testing::Test {
 protected:
  KWRCopyObjectTest() {
    script = actions_test::savedBackupScript(dir_.path());
    destination = new CountingDestination(dir_ / "destination");
    controller = std::make_unique<ActionsScriptController>(script, destination);
    KWRUtilMessenging::sSharedInstance = &messaging;
  }

  KWRActionQueue& queue() { return controller->actionQueue(); }
  Actions reported() const {
    Actions actions;
    for (const auto& report : messaging.reports())
      actions.push_back(report.action);
    return actions;
  }
  std::string usedScriptPath() const { return dir_ / "destination/.TDMBackupScript"; }
  std::string scriptPath() const { return dir_ / "script.kwzscript"; }

  tdm::test::ScratchFolder dir_;
  std::shared_ptr<KWRScript> script;
  CountingDestination* destination;
  std::unique_ptr<ActionsScriptController> controller;
  RecordingMessaging messaging;
};

TEST_F(KWRCopyObjectTest, AnEmptyQueueStillWritesTheScriptAndCompletesTheDestination) {
  KWRCopyObject copy;
  copy.run();
  EXPECT_EQ(readWhole(usedScriptPath()), readWhole(scriptPath()));
  EXPECT_EQ(destination->finished, 1);
  EXPECT_TRUE(messaging.currentActions().empty());
  EXPECT_TRUE(messaging.reports().empty());
  EXPECT_FALSE(messaging.buttons().pause);
}

TEST_F(KWRCopyObjectTest, TheUsedScriptReplacesAnOlderOneWholly) {
  tdm::writeFileAtomically(usedScriptPath(), std::string(100000, 'x'));
  KWRCopyObject copy;
  copy.copyUsedScript();
  EXPECT_EQ(readWhole(usedScriptPath()), readWhole(scriptPath()));
  // Nothing is left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "destination")) {
    (void)entry;
    entries++;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(KWRCopyObjectTest, OnlyBackupScriptsAreWritten) {
  controller.reset();
  auto sync = KWRScript::newScript(KWRScriptKind::Synchronize);
  ASSERT_TRUE(sync->writeToURL(tdm::Url::fileURL(dir_ / "sync.kwzscript")));
  destination = new CountingDestination(dir_ / "destination");
  controller = std::make_unique<ActionsScriptController>(sync, destination);
  KWRCopyObject copy;
  copy.run();
  EXPECT_FALSE(std::filesystem::exists(usedScriptPath()));
  EXPECT_EQ(destination->finished, 1);
}

TEST_F(KWRCopyObjectTest, AScriptThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
  // A non-empty folder in the way cannot be replaced by a file.
  dir_.folder("destination/.TDMBackupScript");
  dir_.file("destination/.TDMBackupScript/keep", "mine");
  ProbeAction after;
  queue().push(&after);
  KWRCopyObject copy;
  copy.run();
  auto reports = messaging.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(dynamic_cast<KWRObjectActionUnknown*>(reports[0].action), nullptr);
  EXPECT_EQ(reports[0].error, 10300);
  EXPECT_EQ(reports[1].action, &after);
  EXPECT_EQ(readWhole(dir_ / "destination/.TDMBackupScript/keep"), "mine");
  EXPECT_EQ(destination->finished, 1);
}

TEST_F(KWRCopyObjectTest, AScriptFileThatIsGoneEndsTheCopyPhase) {
  std::filesystem::remove(scriptPath());
  ProbeAction never;
  queue().push(&never);
  KWRCopyObject copy;
  try {
    copy.run();
    FAIL() << "the run went on";
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    EXPECT_EQ(e->getKWRErrorCode(), 10202);
  }
  EXPECT_EQ(never.runs, 0);
  EXPECT_EQ(destination->finished, 0);
}

TEST_F(KWRCopyObjectTest, RunsInQueueOrderAndReportsEveryAction) {
  ProbeAction deletion({}, 0), copy1, copy2, information({}, 3);
  auto itemError = actions_test::failingAction(10340);
  queue().push(&copy1);
  queue().push(&information);
  queue().push(itemError.get());
  queue().push(&deletion);
  queue().push(&copy2);
  KWRCopyObject copy;
  copy.run();
  Actions order{&deletion, &copy1, itemError.get(), &copy2, &information};
  EXPECT_EQ(messaging.currentActions(), order);
  EXPECT_EQ(reported(), order);
  EXPECT_EQ(messaging.reports()[2].error, 10340);
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(destination->finished, 1);
}

// Discs of a backup spread over several: a test manager that knows which are in the drive.
class TestDatabaseManager : public KWRReadOnlyDatabaseManager {
 public:
  bool waitForNewDatabaseWithUID(const std::string& media) override {
    asked.push_back(media);
    bool inserted = userInserts.count(media) != 0;
    if (inserted) mounted.insert(media);
    return inserted;
  }
  std::set<std::string> mounted;
  std::set<std::string> userInserts;
  std::vector<std::string> asked;
};

class KWRCopyObjectDiscTest : public KWRCopyObjectTest {
 protected:
  KWRCopyObjectDiscTest() { KWRReadOnlyDatabaseManager::sSharedInstance = &discs; }
  ~KWRCopyObjectDiscTest() override { KWRReadOnlyDatabaseManager::sSharedInstance = nullptr; }

  // An action that needs a disc; it copied `copied` bytes before it found the disc missing.
  std::unique_ptr<ProbeAction> needing(const std::string& media, uint64_t copied = 0,
                                       int weight = 2) {
    return std::make_unique<ProbeAction>(
        [this, media, copied](ProbeAction& self) {
          if (discs.mounted.count(media) == 0) {
            self.copied = copied;
            throw new KWRDatabaseNotMountedException(media);
          }
        },
        weight);
  }

  TestDatabaseManager discs;
};

TEST_F(KWRCopyObjectDiscTest, ActionsForAMissingDiscRunAfterTheRestOnceItIsInserted) {
  discs.userInserts = {"disc-2"};
  auto onDisc2 = needing("disc-2", 700);
  ProbeAction other1, other2, information({}, 3);
  queue().push(onDisc2.get());
  queue().push(&other1);
  queue().push(&information);
  queue().push(&other2);
  KWRCopyObject copy;
  copy.run();
  EXPECT_EQ(discs.asked, (std::vector<std::string>{"disc-2"}));
  // Postponed until the ordinary work is done, then run first, before the folder information.
  EXPECT_EQ(reported(), (Actions{&other1, &other2, onDisc2.get(), &information}));
  EXPECT_EQ(onDisc2->runs, 2);
  // The bytes it had copied count as unfinished until it runs again.
  EXPECT_EQ(messaging.unfinishedAdded(), (Actions{onDisc2.get()}));
  EXPECT_EQ(messaging.unfinishedRemoved(), (Actions{onDisc2.get()}));
}

TEST_F(KWRCopyObjectDiscTest, ActionsForADiscTheUserDoesNotInsertAreDroppedSilently) {
  discs.userInserts = {"disc-3"};
  auto onDisc2 = needing("disc-2");
  auto onDisc3 = needing("disc-3", 0, 3);
  ProbeAction other, information({}, 3);
  queue().push(onDisc2.get());
  queue().push(&other);
  queue().push(onDisc3.get());
  queue().push(&information);
  KWRCopyObject copy;
  copy.run();
  // Disc 2 never comes: what is left runs without it, finds that another action needs disc 3,
  // asks for that one and runs the action once it is in.
  EXPECT_EQ(discs.asked, (std::vector<std::string>{"disc-2", "disc-3"}));
  EXPECT_EQ(reported(), (Actions{&other, &information, onDisc3.get()}));
  EXPECT_EQ(onDisc2->runs, 2);
  EXPECT_EQ(destination->finished, 1);
}

// Whole runs through the main controller.
class KWRCopyObjectRunTest : public testing::Test {
 protected:
  void run(std::function<void(ActionsScriptController&)> fill) {
    auto script = actions_test::savedBackupScript(dir_.path());
    ASSERT_NE(script, nullptr);
    components = std::make_unique<ActionsComponents>(&record, dir_ / "destination", fill);
    main = std::make_unique<KWRMainController>(script, 0, KWRReasonUserInterface, *components);
    main->run();
  }
  Actions reported() const {
    Actions actions;
    for (const auto& report : components->messaging->reports())
      actions.push_back(report.action);
    return actions;
  }
  void TearDown() override {
    main.reset();
    components.reset();
  }

  tdm::test::ScratchFolder dir_;
  spine::Record record;
  std::unique_ptr<ActionsComponents> components;
  std::unique_ptr<KWRMainController> main;
};

TEST_F(KWRCopyObjectRunTest, AFatalErrorEndsTheRunAndIsReportedOnce) {
  ProbeAction before, after;
  auto itemError = actions_test::failingAction(10340);
  auto fatal = actions_test::failingAction(2001);
  run([&](ActionsScriptController& controller) {
    for (KWRObjectAction* action : Actions{&before, itemError.get(), fatal.get(), &after})
      controller.actionQueue().push(action);
  });
  EXPECT_EQ(reported(), (Actions{&before, itemError.get()}));
  EXPECT_EQ(after.runs, 0);
  EXPECT_EQ(record.sentErrors, (std::vector<int>{2001}));
  EXPECT_EQ(record.loggedFailures, (std::vector<int>{2001}));
  EXPECT_EQ(record.finishedCount, 0);
  EXPECT_EQ(components->destination->finished, 0);
}

TEST_F(KWRCopyObjectRunTest, ItemErrorsAreRecordedAndTheRunFinishes) {
  ProbeAction before, after;
  auto itemError = actions_test::failingAction(10310);
  run([&](ActionsScriptController& controller) {
    for (KWRObjectAction* action : Actions{&before, itemError.get(), &after})
      controller.actionQueue().push(action);
  });
  EXPECT_EQ(reported(), (Actions{&before, itemError.get(), &after}));
  ASSERT_NE(itemError->getError(), nullptr);
  EXPECT_EQ(itemError->getError()->getKWRErrorCode(), 10310);
  EXPECT_TRUE(record.sentErrors.empty());
  EXPECT_EQ(record.finishedCount, 1);
  EXPECT_EQ(components->destination->finished, 1);
}

TEST_F(KWRCopyObjectRunTest, StopEndsTheRunAfterTheCurrentActionAndUnwinds) {
  std::vector<std::string> order;
  ProbeAction before([&](ProbeAction&) { order.push_back("before"); });
  ProbeAction stopper([&](ProbeAction&) {
    KWRMainController::sSharedInstance->stopNow();
    order.push_back("stopper went on");
  });
  ProbeAction after([&](ProbeAction&) { order.push_back("after"); });
  ProbeAction undo1([&](ProbeAction&) { order.push_back("undo1"); });
  ProbeAction undo2([&](ProbeAction&) { order.push_back("undo2"); });
  run([&](ActionsScriptController& controller) {
    for (KWRObjectAction* action : Actions{&before, &stopper, &after})
      controller.actionQueue().push(action);
    controller.finishingActions() = {&undo1, &undo2};
  });
  EXPECT_EQ(order, (std::vector<std::string>{"before", "stopper went on", "undo2", "undo1"}));
  EXPECT_EQ(reported(), (Actions{&before, &stopper}));
  EXPECT_GE(record.stoppedCount, 1);
  EXPECT_EQ(record.sentErrors, (std::vector<int>{5000}));
  EXPECT_EQ(components->destination->finished, 1);
  EXPECT_FALSE(record.exitCalled);
}

TEST_F(KWRCopyObjectRunTest, SkipConcernsOnlyTheCurrentAction) {
  bool skippedDuringFirst = false, skippedDuringSecond = true;
  ProbeAction first([&](ProbeAction&) {
    KWRMainController::sSharedInstance->skip();
    skippedDuringFirst = KWRMainController::sSharedInstance->isSkipped();
  });
  ProbeAction second(
      [&](ProbeAction&) { skippedDuringSecond = KWRMainController::sSharedInstance->isSkipped(); });
  run([&](ActionsScriptController& controller) {
    controller.actionQueue().push(&first);
    controller.actionQueue().push(&second);
  });
  EXPECT_TRUE(skippedDuringFirst);
  EXPECT_FALSE(skippedDuringSecond);
  EXPECT_EQ(record.finishedCount, 1);
}

}  // namespace
