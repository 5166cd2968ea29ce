/*
 * Drives a KWREngineUIController against a fake engine port served on a second thread, checking
 * one whole run from registration to the engine going away. FakeEngine answers the register and
 * update requests from state the test sets, and records every other request for the test to read.
 * RecordingController overrides the controller's hooks only to count or store what they were
 * given. runUntil pumps the test thread's own loop, which is where the controller does its work,
 * until a condition holds.
 */
#include "platform/KWREngineUIController.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "common/TempRoot.h"
#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "support/Archive.h"
#include "support/KWREngineMessages.h"
#include "support/PropertyList.h"

namespace {

using tdm::Dictionary;
using tdm::Value;

// An engine's port on a thread of its own: answers 'regi' and 'UPDT' from what the test sets
// and records every other request.
class FakeEngine {
 public:
  FakeEngine() {
    std::promise<tdm::RunLoop*> ready;
    // The lambda captures `ready` by reference, which is sound only because the constructor waits
    // on its future before `ready` goes out of scope.
    thread_ = std::thread([&] {
      // Runs on the engine thread, so everything it touches is guarded by mutex_ against the test
      // thread.
      auto handler = [this](uint32_t id, std::string_view data,
                            const tdm::PeerCredentials&) -> std::optional<std::string> {
        std::lock_guard<std::mutex> lock(mutex_);
        if (id == KWREngineMessageRegister) {
          auto name = tdm::plist::parse(data);
          // A payload that does not parse is still recorded, as an empty string.
          registrations.push_back(name ? name->asString() : std::string());
          return tdm::plist::toXml(Value("file:///nowhere/Docs.kwzscript"));
        }
        if (id == KWREngineMessageUpdate) return tdm::plist::toXml(Value(progress_));
        // Any other id is stored with its raw payload and gets no reply.
        requests.emplace_back(id, std::string(data));
        return std::nullopt;
      };
      std::string error;
      // The server lives only inside this lambda, so it stays bound until run() returns after the
      // destructor stops the loop.
      auto server = tdm::MessagePortServer::create(KWREnginePortName, handler, &error);
      EXPECT_NE(server, nullptr) << error;
      ready.set_value(&tdm::RunLoop::current());
      tdm::RunLoop::current().run();
    });
    // Blocks until the thread's loop exists, so loop_ is valid for the destructor.
    loop_ = ready.get_future().get();
  }
  // Stopping the loop ends run(), which lets the thread destroy its server and be joined.
  ~FakeEngine() {
    loop_->stop();
    thread_.join();
  }
  void setProgress(Dictionary progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_ = std::move(progress);
  }
  std::vector<std::pair<uint32_t, std::string>> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests;
  }

  std::vector<std::string> registrations;

 private:
  std::mutex mutex_;
  // Until setProgress is called, update replies carry only this state.
  Dictionary progress_{{"state", 1}};
  std::vector<std::pair<uint32_t, std::string>> requests;
  std::thread thread_;
  tdm::RunLoop* loop_ = nullptr;
};

class RecordingController : public KWREngineUIController {
 public:
  using KWREngineUIController::KWREngineUIController;
  std::string ident() const override { return "Test Client"; }
  double heartBeatInterval() const override { return 0.1; }
  void started() override { startedCount++; }
  void setButtonPlayEnabled(bool play, bool pause) override {
    playEnabled = play;
    pauseEnabled = pause;
  }
  void displayAlertWithError(std::shared_ptr<KWRError> error) override {
    shownAlerts.push_back(error->code());
  }
  void setAlertTimeRemaining(double seconds) override { remaining = seconds; }
  void closeAlert() override { closedAlerts++; }
  void finished(const Dictionary&) override { finishedCount++; }
  void error(const Dictionary&) override { errorCount++; }
  // Still performs the base clearing; the count lets the test see when the controller dropped the
  // engine.
  void _clearHeartBeat() override {
    KWREngineUIController::_clearHeartBeat();
    cleared++;
  }

  int startedCount = 0, finishedCount = 0, errorCount = 0, closedAlerts = 0, cleared = 0;
  bool playEnabled = false, pauseEnabled = false;
  std::vector<int64_t> shownAlerts;
  double remaining = -1;
};

// Runs the owner's loop until the condition holds (at most 20 seconds).
template <typename Condition>
bool runUntil(tdm::RunLoop& loop, Condition condition) {
  // 200 tries of at most 0.1 s each gives the 20-second limit; the condition is checked once more
  // after the loop so a last-moment success counts.
  for (int i = 0; i < 200 && !condition(); i++)
    loop.runOnce(0.1);
  return condition();
}

TEST(EngineUIControllerTest, FollowsARunFromRegistrationToItsEnd) {
  tdm::test::TempRoot root;
  tdm::RunLoop& loop = tdm::RunLoop::current();
  auto engine = std::make_unique<FakeEngine>();
  // The alert carries an archived error 30013 and ends 30 seconds from now, so the remaining time
  // the controller reports must lie in (0, 30].
  Dictionary alert{{"errorData", tdm::Data{tdm::archive(*KWRError::errorWithNumber(30013))}},
                   {"uuid", "alert-1"},
                   {"endDate", tdm::Date{tdm::Date::now().seconds + 30}}};
  engine->setProgress(
      Dictionary{{"state", 1},
                 {"buttonsActivation",
                  Dictionary{{"play", true}, {"pause", false}, {"stop", true}, {"skip", false}}},
                 {"currentAlert", alert}});

  KWREngineUIController::Options options;
  // The controller beats every 0.1 s, but with this timeout it should give up on a silent engine
  // within about 2 s.
  options.heartbeatTimeout = 2;
  RecordingController controller(loop, options);
  controller.startFollowing();
  controller.checkEngine();
  ASSERT_TRUE(runUntil(loop, [&] { return !controller.shownAlerts.empty(); }));
  EXPECT_EQ(controller.startedCount, 1);
  EXPECT_EQ(engine->registrations, std::vector<std::string>{"Test Client"});
  EXPECT_TRUE(controller.isRunning());
  EXPECT_TRUE(controller.playEnabled);
  EXPECT_FALSE(controller.pauseEnabled);
  EXPECT_EQ(controller.shownAlerts, std::vector<int64_t>{30013});
  EXPECT_GT(controller.remaining, 0);
  EXPECT_LE(controller.remaining, 30);

  // Commands go out in the order they were asked for.
  controller.pause();
  controller.stop();
  controller.sendAlertResult(1, true);
  // sent() is read straight after this, so the size check relies on all three queued commands
  // having been delivered.
  controller.flushRequests();
  auto sent = engine->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, static_cast<uint32_t>(KWREngineMessagePause));
  EXPECT_EQ(sent[1].first, static_cast<uint32_t>(KWREngineMessageStop));
  EXPECT_EQ(sent[2].first, static_cast<uint32_t>(KWREngineMessageAlertAnswer));
  EXPECT_EQ(tdm::unarchiveValue(sent[2].second),
            Value(Dictionary{{"result", 1}, {"ignore", true}}));

  // The end is reported once, and the alert closed.
  engine->setProgress(Dictionary{{"state", 3}});
  ASSERT_TRUE(runUntil(loop, [&] { return controller.finishedCount > 0; }));
  EXPECT_EQ(controller.closedAlerts, 1);
  // Extra loop passes give a repeated finished report the chance to show up before the count is
  // checked.
  for (int i = 0; i < 5; i++)
    loop.runOnce(0.1);
  EXPECT_EQ(controller.finishedCount, 1);
  EXPECT_EQ(controller.errorCount, 0);

  // The engine goes away.
  engine.reset();
  ASSERT_TRUE(runUntil(loop, [&] { return controller.cleared > 0; }));
  EXPECT_FALSE(controller.isRunning());
}

}  // namespace
