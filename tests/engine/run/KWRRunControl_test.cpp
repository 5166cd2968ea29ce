// The run-wide pause, skip and stop state, and what it holds in a real run: the comparison, the
// mass-deletion question, the free-space check, the copy and the removal of moved sources,
// commanded through the engine's port as the agent commands them.
#include "engine/run/KWRRunState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "ControllerTestParts.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/Archive.h"
#include "support/KWREngineMessages.h"
#include "support/KWRScript.h"
#include "support/MessagePortClient.h"
#include "support/PropertyList.h"

namespace controller_test {
namespace {

namespace fs = std::filesystem;
using tdm::test::ScratchFolder;

TEST(RunStateTest, APauseHoldsEveryWorkerUntilResumedOrStopped) {
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "stopped" : "resumed");
    KWRRunState state;
    EXPECT_TRUE(state.pauseIfNeeded()) << "nobody paused: at once";
    EXPECT_TRUE(state.pause());
    std::future<bool> first = std::async(std::launch::async, [&] { return state.pauseIfNeeded(); });
    std::future<bool> second =
        std::async(std::launch::async, [&] { return state.pauseIfNeeded(); });
    ASSERT_TRUE(state.waitForWaitingWorkers(2, 10));
    if (stopping) {
      EXPECT_TRUE(state.stop());
    } else {
      EXPECT_TRUE(state.resume());
    }
    // A worker woken by a stop learns of it in the same step: it must not start its next item.
    EXPECT_EQ(first.get(), !stopping);
    EXPECT_EQ(second.get(), !stopping);
    EXPECT_EQ(state.waitingWorkers(), 0);
  }
}

TEST(RunStateTest, AStopIsFinalAndASkipResumesForOneItem) {
  KWRRunState state;
  state.pause();
  state.skip();
  EXPECT_FALSE(state.isPaused());
  EXPECT_TRUE(state.isSkipped());
  EXPECT_TRUE(state.pauseIfNeeded());
  state.clearSkipped();
  EXPECT_FALSE(state.isSkipped());

  EXPECT_TRUE(state.stop());
  EXPECT_FALSE(state.stop());
  EXPECT_FALSE(state.pause()) << "a stopped run is not paused again";
  EXPECT_FALSE(state.pauseIfNeeded());
  EXPECT_FALSE(state.resume());
  EXPECT_TRUE(state.isStopped());
}

// --- Whole runs through the port ---

tdm::MessagePortClient::Result send(uint32_t identifier, std::string_view data = {}) {
  return tdm::MessagePortClient(KWREnginePortName).send(identifier, data, 5, 5);
}

// A command the port handles before it answers (with nothing); false when it was not handled.
bool command(uint32_t identifier) {
  return send(identifier).status == tdm::MessagePortClient::Status::NoReply;
}

void answer(int64_t result) {
  auto sent =
      send(KWREngineMessageAlertAnswer,
           tdm::archiveValue(tdm::Value(tdm::Dictionary{{"result", result}, {"ignore", false}})));
  EXPECT_EQ(sent.status, tdm::MessagePortClient::Status::NoReply);
}

tdm::Dictionary progress() {
  auto reply = send(KWREngineMessageUpdate, tdm::plist::toXml(tdm::Value(tdm::Dictionary{})));
  auto value = tdm::plist::parse(reply.data);
  return value && value->isDictionary() ? value->asDictionary() : tdm::Dictionary{};
}

size_t itemsIn(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A mirror of 10 new source files into a copy that holds 20 files the source no longer has:
// the run asks before it deletes them.
class PortRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.folder("src");
    writeFiles(dir_ / "src", "new ", 10);
    script_ = backupScript(dir_ / "s.kwzscript", {dir_ / "src"}, dir_ / "dest");
  }
  void TearDown() override { run_.reset(); }

  // A new run, the copy as it was before any run.
  ControllerRun& newRun() {
    run_.reset();
    fs::remove_all(dir_ / "dest");
    dir_.folder("dest");
    dir_.folder("dest/src");
    writeFiles(dir_ / "dest/src", "old ", 20);
    RunChannel channel;
    channel.real = true;
    run_ = std::make_unique<ControllerRun>(script_, tdm::Dictionary{}, false, channel);
    return *run_;
  }
  KWRRunState& state() { return run_->main().runState(); }
  // The copy as the run left it: how many old and how many new files.
  std::pair<size_t, size_t> copy() const {
    size_t old = 0, added = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "dest/src")) {
      std::string name = entry.path().filename().string();
      if (name.rfind("old ", 0) == 0) old++;
      if (name.rfind("new ", 0) == 0) added++;
    }
    return {old, added};
  }
  static constexpr std::pair<size_t, size_t> kUntouched{20, 0};
  static constexpr std::pair<size_t, size_t> kMirrored{0, 10};

  tdm::test::TempRoot root_;
  ScratchFolder dir_;
  std::shared_ptr<KWRScript> script_;
  std::unique_ptr<ControllerRun> run_;
};

// The run's error as the port shows it at the end; 0 for none.
int64_t endError() {
  tdm::Dictionary p = progress();
  if (p.get("state").asInt() != KWRMessagingStateError) return 0;
  return p.get("Error")["KWRError"].asInt();
}

// A pause given before the run gets to its comparison holds it there: nothing is read or
// changed until the person resumes, and a stop then ends it with nothing done.
TEST_F(PortRunTest, APauseDuringThePreparationHoldsTheRunBeforeItsComparison) {
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "stopped");
    ControllerRun& run = newRun();
    ASSERT_TRUE(command(KWREngineMessagePause));
    run.start();
    ASSERT_TRUE(state().waitForWaitingWorkers(1, 20));
    EXPECT_EQ(KWRUtilStatistics::sSharedInstance->scannedFiles.load(), 0u);
    EXPECT_TRUE(progress().get("buttonsActivation")["play"].asBool());
    if (resume) {
      EXPECT_TRUE(command(KWREngineMessageResume));
      ASSERT_NE(waitForAlert(30000), nullptr);
      answer(0);  // go on
      run.join();
      EXPECT_EQ(run.record.successes, 1);
      EXPECT_EQ(copy(), kMirrored);
    } else {
      EXPECT_TRUE(command(KWREngineMessageStopNow));
      run.join();
      EXPECT_EQ(endError(), 5000);
      EXPECT_EQ(copy(), kUntouched);
    }
  }
}

// While the mass-deletion question is shown there is no current part to pause or stop: the run
// itself holds. A pause keeps it from deleting after the answer until it is resumed; a stop is
// the question's answer: the run ends at once, with nothing deleted and nothing to confirm.
TEST_F(PortRunTest, APauseOrAStopDuringTheMassDeletionQuestionDeletesNothing) {
  {
    ControllerRun& run = newRun();
    run.start();
    ASSERT_NE(waitForAlert(30000), nullptr);
    ASSERT_TRUE(command(KWREngineMessagePause));
    answer(0);  // go on
    ASSERT_TRUE(state().waitForWaitingWorkers(1, 20));
    EXPECT_EQ(copy(), kUntouched) << "nothing changes while paused";
    EXPECT_TRUE(command(KWREngineMessageResume));
    run.join();
    EXPECT_EQ(run.record.successes, 1);
    EXPECT_EQ(copy(), kMirrored);
  }
  {
    ControllerRun& run = newRun();
    run.start();
    ASSERT_NE(waitForAlert(30000), nullptr);
    ASSERT_TRUE(command(KWREngineMessageStop));
    run.join();
    EXPECT_EQ(KWRUtilAlert::currentAlert(), nullptr) << "no stop confirmation left behind";
    EXPECT_EQ(endError(), 5000);
    EXPECT_EQ(copy(), kUntouched) << "nothing deleted, nothing copied";
  }
}

// Moved items are removed from the source after the copy, one by one; a pause there holds the
// removals, and a stop ends them.
TEST(RunControlTest, APauseOrAStopHoldsTheRemovalOfMovedSources) {
  tdm::test::TempRoot root;
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "stopped");
    ScratchFolder dir;
    dir.folder("src");
    writeFiles(dir / "src", "moved ", 6);
    dir.folder("dest");
    auto script = backupScript(dir / "s.kwzscript", {dir / "src"}, dir / "dest");
    KWRBackupOptions options = script->backupOptions();
    options.setDeleteSucessfullyCopiedItems(true);
    script->setBackupOptions(options);
    ASSERT_TRUE(script->synchronize());
    // The person presses pause as the first source item is removed.
    std::atomic<bool> paused{false};
    RunChannel channel;
    channel.onCurrentAction = [&](KWRObjectAction* action) {
      if (action->isDelete() && !action->isToRight() && !paused.exchange(true)) {
        KWRMainController::sSharedInstance->pause();
      }
    };
    ControllerRun run(script, {}, false, channel);
    run.start();
    ASSERT_TRUE(run.main().runState().waitForWaitingWorkers(1, 20));
    EXPECT_EQ(itemsIn(dir / "src"), 5u) << "one removed, then held";
    if (resume) {
      run.main().resume();
    } else {
      run.main().stopNow();
    }
    run.join();
    EXPECT_EQ(itemsIn(dir / "dest/src"), 6u);
    EXPECT_EQ(itemsIn(dir / "src"), resume ? 0u : 5u);
    EXPECT_EQ(run.record.loggedFailures, resume ? std::vector<int>{} : std::vector<int>{5000});
    // Only the file system of the copy and, since this run removes sources, of the source, are
    // flushed at the end.
    ASSERT_FALSE(run.record.flushes.empty());
    EXPECT_EQ(run.record.flushes.back(), (std::vector<std::string>{dir / "dest", dir / "src"}));
  }
}

}  // namespace
}  // namespace controller_test
