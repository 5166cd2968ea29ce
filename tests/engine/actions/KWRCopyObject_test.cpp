/*
 * Exercises the copy phase object at three levels. It runs it directly on a script controller's
 * context, with a recording channel and a destination that counts how often it is finished. It
 * runs whole runs through the main controller on a worker thread, where probe actions drive pause,
 * stop, skip and fatal errors from inside the run. It also runs hand-built queues of real actions
 * against scratch trees on disk. Each fixture owns a scratch folder holding a saved backup script.
 * The tests check the order of reports, the error codes they carry, the destination's finished
 * count and the resulting files.
 */
#include "engine/actions/KWRCopyObject.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ActionTestParts.h"
#include "common/ScratchFolder.h"
#include "engine/actions/KWRObjectActionCopyAttributesRight.h"
#include "engine/actions/KWRObjectActionCopyRight.h"
#include "engine/actions/KWRObjectActionCreateDirRight.h"
#include "engine/actions/KWRObjectActionCreateNew.h"
#include "engine/actions/KWRObjectActionDeleteDirRight.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/actions/KWRObjectActionDeleteRightRecursive.h"
#include "engine/actions/KWRObjectActionMoveRight.h"
#include "engine/actions/KWRObjectActionOverwriteRight.h"
#include "engine/actions/KWRObjectActionSetDirInfo.h"
#include "engine/actions/KWRObjectActionUnknown.h"
#include "engine/database/KWRDatabaseNotMountedException.h"
#include "engine/database/KWRReadOnlyDatabaseManager.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "engine/run/ControllerTestParts.h"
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
using Ref = KWRObjectRef<KWRFSObjectInfo>;

// The result of tdm::readFile is not checked; callers only compare the returned string with
// expected contents or with another file read the same way.
std::string readWhole(const std::string& path) {
  std::string bytes;
  tdm::readFile(path, &bytes);
  return bytes;
}

// A copy object run directly, with a channel and a script controller over a real destination.
class KWRCopyObjectTest : public testing::Test {
 protected:
  // The backup script is saved into the scratch folder first, so scriptPath() has a file to
  // compare the used copy against. The destination is kept as a raw pointer so tests can read its
  // finished count after the controller used it.
  KWRCopyObjectTest() {
    script = actions_test::savedBackupScript(dir_.path());
    destination = new CountingDestination(dir_ / "destination");
    controller = std::make_unique<ActionsScriptController>(script, destination);
  }

  // What the script controller gives its copy object, with the recording channel and the
  // test's disc database.
  KWRRunContext context() {
    // The recording channel is set before the context is taken, so reports made during the run
    // land in messaging, where the tests read them back.
    controller->setChannel(&messaging);
    KWRRunContext run = controller->runContext();
    // This is null in this fixture; the disc fixture points it at its test manager, so only disc
    // tests can answer requests for a missing disc.
    run.discs = discDatabase;
    return run;
  }

  KWRActionQueue& queue() { return controller->actionQueue(); }
  // Reports are kept in the order they were made, so comparing this list checks both which actions
  // were reported and their order.
  Actions reported() const {
    Actions actions;
    for (const auto& report : messaging.reports())
      actions.push_back(report.action);
    return actions;
  }
  // The used script is written inside the destination, next to whatever is copied there, while
  // scriptPath() is the saved original it must match byte for byte.
  std::string usedScriptPath() const { return dir_ / "destination/.TDMBackupScript"; }
  std::string scriptPath() const { return dir_ / "script.kwzscript"; }

  tdm::test::ScratchFolder dir_;
  std::shared_ptr<KWRScript> script;
  CountingDestination* destination;
  std::unique_ptr<ActionsScriptController> controller;
  RecordingMessaging messaging;
  // A subclass constructor runs after this initializer and before any test body calls context(),
  // so it may replace the pointer.
  KWRReadOnlyDatabaseManager* discDatabase = nullptr;
};

// With nothing queued, the script copy and the finishing of the destination still happen exactly
// once, no action is shown or reported, and pause stays unavailable.
TEST_F(KWRCopyObjectTest, AnEmptyQueueStillWritesTheScriptAndCompletesTheDestination) {
  KWRCopyObject copy(context());
  copy.run();
  EXPECT_EQ(readWhole(usedScriptPath()), readWhole(scriptPath()));
  EXPECT_EQ(destination->finished, 1);
  EXPECT_TRUE(messaging.currentActions().empty());
  EXPECT_TRUE(messaging.reports().empty());
  EXPECT_FALSE(messaging.buttons().pause);
}

TEST_F(KWRCopyObjectTest, TheUsedScriptReplacesAnOlderOneWholly) {
  // The old script is made 100000 bytes long so a partial overwrite by the shorter new script
  // would show in the bytes the open reader still sees.
  tdm::writeFileAtomically(usedScriptPath(), std::string(100000, 'x'));
  // A reader of the old script keeps reading all of it: the new one takes the name in one
  // step and is never written into the old file.
  int reader = open(usedScriptPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  KWRCopyObject copy(context());
  copy.copyUsedScript();
  EXPECT_EQ(readWhole(usedScriptPath()), readWhole(scriptPath()));
  // The buffer is twice the old size, so a result of exactly 100000 shows the old file kept its
  // full length rather than being truncated or extended.
  std::string old(200000, '\0');
  ssize_t got = pread(reader, old.data(), old.size(), 0);
  close(reader);
  EXPECT_EQ(got, 100000);
  // A failed pread returns -1, which is clamped to an empty string so the comparison below fails
  // cleanly instead of resizing to a huge size.
  old.resize(got < 0 ? 0 : static_cast<size_t>(got));
  EXPECT_EQ(old, std::string(100000, 'x'));
  // Nothing is left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "destination")) {
    (void)entry;
    entries++;
  }
  // The single entry is the used script itself, so no temporary file from the replacement is left
  // in the destination.
  EXPECT_EQ(entries, 1);
}

TEST_F(KWRCopyObjectTest, OnlyBackupScriptsAreWritten) {
  // The first controller is released before a second destination is made over the same folder, so
  // only the new destination's finished count is checked.
  controller.reset();
  auto sync = KWRScript::newScript(KWRScriptKind::Synchronize);
  ASSERT_TRUE(sync->writeToURL(tdm::Url::fileURL(dir_ / "sync.kwzscript")));
  destination = new CountingDestination(dir_ / "destination");
  controller = std::make_unique<ActionsScriptController>(sync, destination);
  KWRCopyObject copy(context());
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
  KWRCopyObject copy(context());
  copy.run();
  auto reports = messaging.reports();
  ASSERT_EQ(reports.size(), 2u);
  // The script failure is reported as an unknown-kind action carrying the expected code, ahead of
  // the queued action, which still runs and is reported.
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
  KWRCopyObject copy(context());
  // The run is expected to end by throwing a heap-allocated exception pointer; FAIL() inside the
  // try ends the test if it returns normally instead.
  try {
    copy.run();
    FAIL() << "the run went on";
  } catch (KWRCopyObjectException* raw) {
    // The caught raw pointer is handed to the smart pointer type so the exception object is freed
    // when the handler ends.
    KWRCopyObjectExceptionPtr e(raw);
    EXPECT_EQ(e->getKWRErrorCode(), 10202);
  }
  // Neither the queued action nor the destination's finishing happens once the script is gone.
  EXPECT_EQ(never.runs, 0);
  EXPECT_EQ(destination->finished, 0);
}

TEST_F(KWRCopyObjectTest, RunsInQueueOrderAndReportsEveryAction) {
  // The second constructor argument groups actions. The one given 0 runs before the ones left at
  // the default, and the one given 3 runs after them. The default ones keep their push order, and
  // a failing action does not stop those after it.
  ProbeAction deletion({}, 0), copy1, copy2, information({}, 3);
  auto itemError = actions_test::failingAction(10340);
  queue().push(&copy1);
  queue().push(&information);
  queue().push(itemError.get());
  queue().push(&deletion);
  queue().push(&copy2);
  KWRCopyObject copy(context());
  copy.run();
  Actions order{&deletion, &copy1, itemError.get(), &copy2, &information};
  EXPECT_EQ(messaging.currentActions(), order);
  EXPECT_EQ(reported(), order);
  // The failing action is third in the run order, so its report sits at index 2 and carries the
  // code it was built to fail with.
  EXPECT_EQ(messaging.reports()[2].error, 10340);
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(destination->finished, 1);
}

// A finished action is freed with the items it holds, so that a run's memory does not keep
// everything it did; a copy that a held-back deletion waits for stays until that deletion ran,
// and nothing is freed while reports are deferred (a disc reports its actions later).
TEST_F(KWRCopyObjectTest, FinishedActionsAreFreedUnlessSomethingStillNeedsThem) {
  // The same plan is run once with reports made at once and once with reports deferred, each in a
  // fresh scratch folder so the runs do not see each other's files.
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred reports" : "reported at once");
    tdm::test::ScratchFolder dir;
    std::string source = dir.folder("source");
    dir.folder("destination");
    std::string old = dir.folder("destination/old");
    for (const std::string& path : {source + "/moved", old + "/moved", source + "/plain"}) {
      // All three files get the same content and the same modification time, so the source file
      // and the old destination file of the same name match exactly.
      ASSERT_TRUE(tdm::writeFileAtomically(path, "same", 0644));
      struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    auto* into = new CountingDestination(dir / "destination");
    // Each iteration builds its own controller over a new destination, reusing only the fixture's
    // script. adoptAction hands it ownership of the actions so it may free them after they run.
    ActionsScriptController owner(script, into);
    owner.setDeferredReporting(deferred);
    Ref moved = Ref::adopt(new KWRLocalFSObjectInfo(source + "/moved"));
    Ref plain = Ref::adopt(new KWRLocalFSObjectInfo(source + "/plain"));
    Ref gone = Ref::adopt(new KWRLocalFSObjectInfo(old + "/moved"));
    for (KWRObjectAction* action :
         std::initializer_list<KWRObjectAction*>{new KWRObjectActionCopyRight(moved.get(), into),
                                                 new KWRObjectActionCopyRight(plain.get(), into),
                                                 new KWRObjectActionDeleteRight(gone.get())}) {
      owner.adoptAction(action);
      owner.actionQueue().push(action);
    }
    owner.setChannel(&messaging);
    KWRCopyObject copy(owner.runContext());
    copy.run();
    EXPECT_FALSE(std::filesystem::exists(old + "/moved")) << "the held-back deletion ran";
    EXPECT_EQ(readWhole(dir / "destination/moved"), "same");
    // Each Ref held by the test counts for one retain, so a count of 1 means the action that held
    // the item was freed, and 2 means an action still holds it. With deferred reports the plain
    // copy and the deletion stay alive; in both modes the moved copy stays alive because the
    // deletion waits for it.
    EXPECT_EQ(plain->retainCount(), deferred ? 2 : 1);
    EXPECT_EQ(gone->retainCount(), deferred ? 2 : 1);
    EXPECT_EQ(moved->retainCount(), 2) << "awaited by the deletion";
  }
}

// Discs of a backup spread over several: a test manager that knows which are in the drive.
class TestDatabaseManager : public KWRReadOnlyDatabaseManager {
 public:
  // Each request is recorded in order. A disc counts as inserted only when the test listed it in
  // userInserts, and only then is it added to the mounted set that actions check.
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
  KWRCopyObjectDiscTest() { discDatabase = &discs; }

  // An action that needs a disc; it copied `copied` bytes before it found the disc missing.
  std::unique_ptr<ProbeAction> needing(const std::string& media, uint64_t copied = 0,
                                       int weight = 2) {
    // The probe body sets the copied byte count and throws a heap-allocated not-mounted exception
    // while its disc is absent. Once the disc is mounted the body does nothing, so a later run of
    // the same action succeeds.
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
  // Only disc-2 will be inserted when asked, so the action needing it fails once, is postponed,
  // and succeeds on its second run.
  discs.userInserts = {"disc-2"};
  auto onDisc2 = needing("disc-2", 700);
  ProbeAction other1, other2, information({}, 3);
  queue().push(onDisc2.get());
  queue().push(&other1);
  queue().push(&information);
  queue().push(&other2);
  KWRCopyObject copy(context());
  copy.run();
  EXPECT_EQ(discs.asked, (std::vector<std::string>{"disc-2"}));
  // Postponed until the ordinary work is done, then run first, before the folder information.
  EXPECT_EQ(reported(), (Actions{&other1, &other2, onDisc2.get(), &information}));
  // Two runs means the first failing attempt and the successful one after the disc was inserted.
  // Only the successful run is reported.
  EXPECT_EQ(onDisc2->runs, 2);
  // The bytes it had copied count as unfinished until it runs again.
  EXPECT_EQ(messaging.unfinishedAdded(), (Actions{onDisc2.get()}));
  // The 700 bytes copied before the failure are added to the unfinished work once when the action
  // is postponed, and removed once when it runs again.
  EXPECT_EQ(messaging.unfinishedRemoved(), (Actions{onDisc2.get()}));
}

TEST_F(KWRCopyObjectDiscTest, ActionsForADiscTheUserDoesNotInsertAreDroppedSilently) {
  // Only disc-3 is inserted when asked, so the action on disc-2 is never reported, while the one
  // on disc-3, given weight 3 like the information action, ends up reported last.
  discs.userInserts = {"disc-3"};
  auto onDisc2 = needing("disc-2");
  auto onDisc3 = needing("disc-3", 0, 3);
  ProbeAction other, information({}, 3);
  queue().push(onDisc2.get());
  queue().push(&other);
  queue().push(onDisc3.get());
  queue().push(&information);
  KWRCopyObject copy(context());
  copy.run();
  // Disc 2 never comes: what is left runs without it, finds that another action needs disc 3,
  // asks for that one and runs the action once it is in.
  EXPECT_EQ(discs.asked, (std::vector<std::string>{"disc-2", "disc-3"}));
  EXPECT_EQ(reported(), (Actions{&other, &information, onDisc3.get()}));
  // The action on disc-2 is attempted twice and never reported, and the run still finishes the
  // destination once.
  EXPECT_EQ(onDisc2->runs, 2);
  EXPECT_EQ(destination->finished, 1);
}

// Whole runs through the main controller.
class KWRCopyObjectRunTest : public testing::Test {
 protected:
  // Runs a whole run and waits for it, so the assertions after it see the final state.
  void run(std::function<void(ActionsScriptController&)> fill) {
    start(std::move(fill));
    join();
  }
  // The run on a worker thread of its own.
  void start(std::function<void(ActionsScriptController&)> fill) {
    // ASSERT_NE inside this void helper only returns from start(), so a missing script leaves no
    // worker running and no controller built.
    auto script = actions_test::savedBackupScript(dir_.path());
    ASSERT_NE(script, nullptr);
    components = std::make_unique<ActionsComponents>(&record, dir_ / "destination", fill);
    // The main controller is built from the components, which hold the fill callback that queues
    // the test's actions, the record of what the run sent, and the destination.
    main = std::make_unique<KWRMainController>(script, 0, KWRReasonUserInterface, *components);
    worker_ = std::thread([this] { main->run(); });
  }
  void join() {
    if (worker_.joinable()) worker_.join();
  }
  Actions reported() const {
    Actions actions;
    for (const auto& report : components->messaging->reports())
      actions.push_back(report.action);
    return actions;
  }
  void TearDown() override {
    // An alert left open or a paused run would keep the worker waiting forever, so both are
    // released before joining. The main controller is then destroyed before the components it was
    // built from.
    KWRUtilAlert::dismissCurrentAlert();
    if (main) main->runState().resume();
    join();
    main.reset();
    components.reset();
  }

  tdm::test::ScratchFolder dir_;
  spine::Record record;
  std::unique_ptr<ActionsComponents> components;
  std::unique_ptr<KWRMainController> main;
  std::thread worker_;
};

// A fatal code ends the run at the failing action: it is neither reported as an item nor followed
// by later actions, and it is sent and logged exactly once.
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
  // Neither the run nor the destination is finished after a fatal error.
  EXPECT_EQ(record.finishedCount, 0);
  EXPECT_EQ(components->destination->finished, 0);
}

// An item error, unlike a fatal one, stays on its action, is reported with it, is not sent as a
// run error, and the run finishes normally.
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
  // stopNow() does not interrupt the action that calls it: its body continues, it is reported, and
  // only the actions after it are skipped.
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
    // The finishing actions are set in the order undo1, undo2, and the expected order shows they
    // run in reverse, after the stop.
    controller.finishingActions() = {&undo1, &undo2};
  });
  EXPECT_EQ(order, (std::vector<std::string>{"before", "stopper went on", "undo2", "undo1"}));
  EXPECT_EQ(reported(), (Actions{&before, &stopper}));
  EXPECT_GE(record.stoppedCount, 1);
  // A stop sends the stop code once, still finishes the destination, and does not exit the
  // process.
  EXPECT_EQ(record.sentErrors, (std::vector<int>{5000}));
  EXPECT_EQ(components->destination->finished, 1);
  EXPECT_FALSE(record.exitCalled);
}

// Nothing starts while the run is paused or while a stop waits for its confirmation, and
// nothing once it is stopped: a worker held before a deletion wakes to the stop, not to a
// resume that would let it delete first.
TEST_F(KWRCopyObjectRunTest, NoActionStartsWhilePausedOrAStopIsConfirmedNorOnceStopped) {
  struct Case {
    const char* situation;
    // Selects whether the hold happens inside the first, weight-0 action, or from the hook the
    // controller calls just before the copy begins.
    bool pauseDuringFirst;  // else as the copy phase begins
    bool confirm;           // stop() and its question, else stopNow() while paused
    KWRAlertResult answer;  // to the confirmation: 1 continues
    // How many of the two queued actions are expected to have run by the end: 0 or 1 when the stop
    // takes effect, 2 when it is declined.
    int ranBeforeStop;
  } cases[] = {
      {"paused before the copy, stopped", false, false, 0, 0},
      {"paused during the first deletion, stopped", true, false, 0, 1},
      {"stop confirmed before the copy", false, true, 0, 0},
      {"stop declined before the copy", false, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    // The record is shared across cases, so sent errors from the previous case are cleared before
    // the next one runs.
    record.sentErrors.clear();
    // The lambda captures the current case by reference; it is only called while that case's run
    // is in progress, so the case is still valid.
    auto hold = [&] {
      if (c.confirm) {
        KWRMainController::sSharedInstance->stop();
      } else {
        KWRMainController::sSharedInstance->pause();
      }
    };
    ProbeAction first(
        [&](ProbeAction&) {
          if (c.pauseDuringFirst) hold();
        },
        0);
    ProbeAction second({}, 0);
    start([&](ActionsScriptController& controller) {
      controller.actionQueue().push(&first);
      controller.actionQueue().push(&second);
      if (!c.pauseDuringFirst) controller.beforeCopy = hold;
    });
    if (c.confirm) {
      // A confirmed stop shows an alert; the test waits until it is up before checking that the
      // worker is held behind it.
      ASSERT_NE(controller_test::waitForAlert(30013), nullptr);
    }
    // This waits until one worker is held, or the timeout passes, so the run counts below are read
    // while the run is blocked rather than racing it.
    ASSERT_TRUE(main->runState().waitForWaitingWorkers(1, 10));
    EXPECT_EQ(first.runs + second.runs, c.pauseDuringFirst ? 1 : 0) << "held";
    if (c.confirm) {
      // Answering the alert decides the case: 0 confirms the stop, so nothing more starts; 1 lets
      // both actions run with no error sent.
      KWRUtilAlert::currentAlert()->setResult(c.answer);
    } else {
      main->stopNow();
    }
    join();
    EXPECT_EQ(first.runs + second.runs, c.ranBeforeStop);
    EXPECT_EQ(record.sentErrors,
              c.ranBeforeStop == 2 ? std::vector<int>{} : std::vector<int>{5000});
    // The controller and components are released at the end of each case so the next start()
    // builds fresh ones. TearDown handles only whatever the last case leaves.
    main.reset();
    components.reset();
  }
}

TEST_F(KWRCopyObjectRunTest, SkipConcernsOnlyTheCurrentAction) {
  bool skippedDuringFirst = false, skippedDuringSecond = true;
  ProbeAction first([&](ProbeAction&) {
    // Skip is checked from inside the action that asked for it, and again from the next action, to
    // show the flag is cleared between actions.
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
  // Skipping an action does not stop the run, which still finishes once.
  EXPECT_EQ(record.finishedCount, 1);
}

TEST_F(KWRCopyObjectRunTest, AStopWhileADiscIsMissingEndsTheRunWithoutTheRest) {
  TestDatabaseManager discs;
  // The test manager is installed as the shared instance the run consults for discs, and reset
  // afterwards because it lives on this test's stack.
  KWRReadOnlyDatabaseManager::sSharedInstance = &discs;
  ProbeAction onDisc2([](ProbeAction&) { throw new KWRDatabaseNotMountedException("disc-2"); });
  // after and stopper share weight 3. The test expects stopper to run and after never to, so
  // within that group stopper runs first, and its stop ends the run before after starts.
  ProbeAction after({}, 3);
  ProbeAction stopper([](ProbeAction&) { KWRMainController::sSharedInstance->stopNow(); }, 3);
  run([&](ActionsScriptController& controller) {
    for (KWRObjectAction* action : Actions{&onDisc2, &after, &stopper})
      controller.actionQueue().push(action);
  });
  KWRReadOnlyDatabaseManager::sSharedInstance = nullptr;
  // The missing disc is asked for once and refused. Its action is never reported, and the stop
  // sends the stop code.
  EXPECT_EQ(discs.asked, (std::vector<std::string>{"disc-2"}));
  EXPECT_EQ(stopper.runs, 1);
  EXPECT_EQ(after.runs, 0);
  EXPECT_EQ(record.sentErrors, (std::vector<int>{5000}));
}

// Hand-built queues run against real trees: the work the comparison would plan.
class KWRCopyObjectTreeTest : public KWRCopyObjectTest {
 protected:
  // The hard-link registry is process-wide, so it is cleared on construction and again on
  // destruction; links recorded by one test cannot pair items in another.
  KWRCopyObjectTreeTest() { KWRFSObjectInfoClearHardLinkCorrespondance(); }
  ~KWRCopyObjectTreeTest() override {
    // The fixture owns every action pushed through push() and deletes them after the run and the
    // assertions are done.
    for (KWRObjectAction* action : owned_)
      delete action;
    KWRFSObjectInfoClearHardLinkCorrespondance();
  }

  // The object of an item: a source item as a listing gives it (known to the hard-link
  // registry), a destination item reached from the root through its folders, as the comparison
  // reaches it.
  Ref object(const std::string& relative) {
    // Paths not under destination/ get a fresh info object, as a listing would give them.
    // Destination paths are reached one component at a time from the destination root.
    if (relative.rfind("destination/", 0) != 0) {
      return Ref::adopt(new KWRLocalFSObjectInfo(dir_ / relative));
    }
    Ref item = Ref::retained(destination);
    // For "destination/oldtree/sub", the first slash is at 11, giving "oldtree". The next gives
    // "sub", and the last substr runs to npos and takes the rest. Each step refreshes the new
    // item. A bare "destination" returns the root itself.
    size_t slash = relative.find('/');
    while (slash != std::string::npos) {
      size_t next = relative.find('/', slash + 1);
      item = virtualIn(item, relative.substr(slash + 1, next - slash - 1));
      item->refreshInfo();
      slash = next;
    }
    return item;
  }
  Ref virtualIn(const Ref& folder, const std::string& name) {
    // The sub item is adopted, so the returned Ref owns the reference the call returns.
    return Ref::adopt(folder->copyVirtualSubItemWithName(name));
  }
  // Queued actions are also remembered here so the destructor frees them; the queue itself is not
  // relied on to do so.
  KWRObjectAction* push(KWRObjectAction* action) {
    owned_.push_back(action);
    queue().push(action);
    return action;
  }
  // Every item below a folder: "f=content", "d/" for folders, "l->target" for links.
  std::set<std::string> tree(const std::string& relative) const {
    std::set<std::string> items;
    std::string root = dir_ / relative;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      // Dropping the root and the slash after it gives paths such as "folder/inner.txt", which
      // become "folder/inner.txt=inner".
      std::string path = entry.path().string().substr(root.size() + 1);
      if (entry.is_symlink()) {
        items.insert(path + "->" + std::filesystem::read_symlink(entry.path()).string());
      } else if (entry.is_directory()) {
        items.insert(path + "/");
      } else {
        items.insert(path + "=" + readWhole(entry.path().string()));
      }
    }
    return items;
  }
  struct stat statOf(const std::string& relative) const {
    struct stat st {};
    // lstat is used so a symbolic link describes itself, not its target. On failure the
    // zero-filled stat is returned after the expectation records the path.
    EXPECT_EQ(lstat((dir_ / relative).c_str(), &st), 0) << relative;
    return st;
  }

 private:
  std::vector<KWRObjectAction*> owned_;
};

TEST_F(KWRCopyObjectTreeTest, AHandBuiltQueueGivesTheExpectedTree) {
  dir_.file("source/new.txt", "new content");
  dir_.file("source/changed.txt", "fresh");
  dir_.file("source/attrs.txt", "same");
  // The source and destination attribute files differ only in permissions, 0600 against 0644, so
  // only attributes need copying.
  chmod((dir_ / "source/attrs.txt").c_str(), 0600);
  dir_.folder("source/folder");
  dir_.file("source/folder/inner.txt", "inner");
  dir_.folder("source/links");
  dir_.file("source/links/a", "linked");
  ASSERT_EQ(link((dir_ / "source/links/a").c_str(), (dir_ / "source/links/b").c_str()), 0);
  dir_.file("destination/gone.txt", "delete me");
  dir_.file("destination/changed.txt", "stale!");
  dir_.file("destination/attrs.txt", "same");
  chmod((dir_ / "destination/attrs.txt").c_str(), 0644);
  dir_.folder("destination/oldtree");
  dir_.folder("destination/oldtree/sub");
  dir_.file("destination/oldtree/sub/deep.txt", "deep");
  dir_.file("destination/oldtree/top.txt", "top");
  dir_.folder("destination/emptydir");
  dir_.file("destination/moveme.txt", "moving");
  // The folder's own dates, which writing its content changes.
  dir_.setModificationTime("source/folder", 1000000000);

  Ref destinationRoot = Ref::retained(destination);
  Ref sourceFolder = object("source/folder");
  // The created folder does not exist yet; it is a virtual item under the destination root that
  // the creation and the copy of its content both refer to.
  Ref created = virtualIn(destinationRoot, "folder");
  auto* copyNew = push(new KWRObjectActionCopyRight(object("source/new.txt").get(), destination));
  auto* overwrite = push(new KWRObjectActionOverwriteRight(
      object("source/changed.txt").get(), object("destination/changed.txt").get()));
  push(new KWRObjectActionCopyAttributesRight(object("source/attrs.txt").get(),
                                              object("destination/attrs.txt").get()));
  push(new KWRObjectActionDeleteRight(object("destination/gone.txt").get()));
  push(new KWRObjectActionDeleteRightRecursive(object("destination/oldtree").get()));
  push(new KWRObjectActionDeleteDirRight(object("destination/emptydir").get()));
  // Folder information is pushed before the content it covers, as the comparison does.
  push(new KWRObjectActionSetDirInfo(sourceFolder.get(), created.get()));
  push(new KWRObjectActionCreateDirRight(sourceFolder.get(), destination, created.get()));
  push(new KWRObjectActionCopyRight(object("source/folder/inner.txt").get(), created.get()));
  auto* move = push(new KWRObjectActionMoveRight(object("destination/moveme.txt").get(),
                                                 virtualIn(destinationRoot, "moved.txt").get()));
  // The two source names a and b are one file. The first becomes a copy and the second a hard link
  // to that copy, which the inode checks below confirm.
  for (const char* name : {"a", "b"}) {
    push(KWRObjectActionCopyRightCreateNew(object(std::string("source/links/") + name).get(),
                                           destination));
  }

  KWRCopyObject copy(context());
  copy.run();

  // Every report must carry no error; the action's message is printed with any failure so it can
  // be identified.
  for (const auto& report : messaging.reports())
    EXPECT_EQ(report.error, 0) << report.action->copyDisplayedMessage();
  // The deleted file, the recursively deleted tree, the empty folder and the moved file's old name
  // are all gone, and the used script sits alongside the copied items.
  EXPECT_EQ(tree("destination"),
            (std::set<std::string>{".TDMBackupScript=" + readWhole(scriptPath()),
                                   "new.txt=new content", "changed.txt=fresh", "attrs.txt=same",
                                   "folder/", "folder/inner.txt=inner", "moved.txt=moving",
                                   "a=linked", "b=linked"}));
  EXPECT_EQ(statOf("destination/attrs.txt").st_mode & 07777, 0600u);
  EXPECT_EQ(statOf("destination/folder").st_mtime, 1000000000);
  EXPECT_EQ(statOf("destination/a").st_ino, statOf("destination/b").st_ino);
  EXPECT_NE(statOf("destination/a").st_ino, statOf("source/links/a").st_ino);
  // The byte counts match the copied contents: "new content" is 11 bytes and "fresh" is 5.
  EXPECT_EQ(copyNew->sizeCopied(), 11u);
  EXPECT_EQ(overwrite->sizeCopied(), 5u);
  // The move leaves its right object designating the moved item.
  EXPECT_TRUE(move->getInfoRight()->exists());
  EXPECT_EQ(move->getInfoRight()->copyURL(), tdm::Url::fileURL(dir_ / "destination/moved.txt"));
}

TEST_F(KWRCopyObjectTreeTest, ACopyWhoseSourceVanishedFailsAloneAndTheRunGoesOn) {
  // The source is removed after its action is built, so the copy finds it gone only when it runs.
  dir_.file("source/vanishing.txt", "soon gone");
  dir_.file("source/stays.txt", "here");
  Ref vanishing = object("source/vanishing.txt");
  auto* lost = push(new KWRObjectActionCopyRight(vanishing.get(), destination));
  push(new KWRObjectActionCopyRight(object("source/stays.txt").get(), destination));
  std::filesystem::remove(dir_ / "source/vanishing.txt");
  KWRCopyObject copy(context());
  copy.run();
  ASSERT_NE(lost->getError(), nullptr);
  // Either of the two item error codes is accepted; the vanished file's failure must stay an item
  // error so the other copy still runs.
  EXPECT_TRUE(lost->getError()->getKWRErrorCode() == 10300 ||
              lost->getError()->getKWRErrorCode() == 10310)
      << lost->getError()->getKWRErrorCode();
  EXPECT_EQ(
      tree("destination"),
      (std::set<std::string>{".TDMBackupScript=" + readWhole(scriptPath()), "stays.txt=here"}));
}

TEST_F(KWRCopyObjectTreeTest, AFileReplacedByAFolderGetsTheFolderAndItsAttributes) {
  // A source folder meets a destination file of the same name. Copying attributes replaces the
  // file with a folder carrying the source's 0750 mode.
  dir_.folder("source/thing", 0750);
  dir_.file("destination/thing", "a file");
  auto* replace = push(new KWRObjectActionCopyAttributesRight(object("source/thing").get(),
                                                              object("destination/thing").get()));
  // The other way round nothing is removed: attributes cannot make a folder a file.
  dir_.file("source/other", "a file");
  dir_.folder("destination/other");
  // A source file meeting a destination folder must fail, leaving the folder in place, because
  // attributes cannot turn a folder into a file.
  auto* refused = push(new KWRObjectActionCopyAttributesRight(object("source/other").get(),
                                                              object("destination/other").get()));
  KWRCopyObject copy(context());
  copy.run();
  EXPECT_EQ(replace->getError(), nullptr);
  EXPECT_TRUE(S_ISDIR(statOf("destination/thing").st_mode));
  EXPECT_EQ(statOf("destination/thing").st_mode & 07777, 0750u);
  ASSERT_NE(refused->getError(), nullptr);
  EXPECT_TRUE(S_ISDIR(statOf("destination/other").st_mode));
}

// A copy that pauses the run's user events after its first chunk of data.
class InterruptedCopy : public KWRObjectActionCopyRight {
 public:
  InterruptedCopy(KWRFSObjectInfo* source, KWRFSObjectInfo* folder, bool stop)
      : KWRObjectActionCopyRight(source, folder), stop_(stop) {}
  // The base class counts the bytes first. Only the first call, made after the first chunk, then
  // stops or skips the run, so the copy is interrupted partway through the file.
  void increaseSizeCopiedBy(uint64_t count) override {
    KWRObjectActionCopyRight::increaseSizeCopiedBy(count);
    if (interrupted_) return;
    interrupted_ = true;
    if (stop_) {
      KWRMainController::sSharedInstance->stopNow();
    } else {
      KWRMainController::sSharedInstance->skip();
    }
  }

 private:
  bool stop_;
  bool interrupted_ = false;
};

class KWRCopyObjectInterruptTest : public KWRCopyObjectRunTest {
 protected:
  // A file of several copy chunks and a small one, copied in that order.
  void runInterrupted(bool stop) {
    dir_.folder("source");
    dir_.folder("destination");
    // The large file is 8 << 20, that is 8388608 bytes, queued ahead of the small file so the
    // interruption happens before the small copy starts.
    dir_.file("source/large.bin", std::string(8 << 20, 'L'));
    dir_.file("source/small.txt", "small");
    run([&](ActionsScriptController& controller) {
      auto source = Ref::adopt(new KWRLocalFSObjectInfo(dir_ / "source/large.bin"));
      auto small = Ref::adopt(new KWRLocalFSObjectInfo(dir_ / "source/small.txt"));
      // The actions are created inside the fill callback because the components, and so the
      // destination, exist only once start() has built them. The Refs can go out of scope after
      // the actions are built.
      large = std::make_unique<InterruptedCopy>(source.get(), components->destination, stop);
      second = std::make_unique<KWRObjectActionCopyRight>(small.get(), components->destination);
      controller.actionQueue().push(large.get());
      controller.actionQueue().push(second.get());
    });
  }
  std::vector<std::string> destinationNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "destination"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<KWRObjectAction> large, second;
};

TEST_F(KWRCopyObjectInterruptTest, SkipDuringALargeCopySkipsThatFileOnly) {
  runInterrupted(false);
  ASSERT_NE(large->getError(), nullptr);
  // A skipped copy fails with an item error code and an OS code the test expects for an
  // interrupted copy. The next file is still copied.
  EXPECT_EQ(large->getError()->getKWRErrorCode(), 10310);
  EXPECT_EQ(large->getError()->getOSErrorCode(), 4002);
  EXPECT_EQ(second->getError(), nullptr);
  // Nothing of the skipped file is left behind.
  EXPECT_EQ(destinationNames(), (std::vector<std::string>{".TDMBackupScript", "small.txt"}));
  EXPECT_EQ(record.finishedCount, 1);
}

TEST_F(KWRCopyObjectInterruptTest, StopDuringALargeCopyEndsTheRunWithNothingHalfWritten) {
  runInterrupted(true);
  ASSERT_NE(large->getError(), nullptr);
  EXPECT_EQ(large->getError()->getOSErrorCode(), 4002);
  // After a stop, only the interrupted copy is reported, the small file is never copied, and the
  // stop code is sent once, though the destination is still finished.
  EXPECT_EQ(reported(), (Actions{large.get()}));
  EXPECT_EQ(destinationNames(), (std::vector<std::string>{".TDMBackupScript"}));
  EXPECT_EQ(record.sentErrors, (std::vector<int>{5000}));
  EXPECT_EQ(components->destination->finished, 1);
}

}  // namespace
