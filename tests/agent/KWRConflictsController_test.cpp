// The conflict window: which version it proposes, the number each choice answers, opening an
// item, and a conflict question of an engine's port answered through it.
#include "agent/KWRConflictsController.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QTest>
#include <mutex>
#include <thread>

#include "agent/KWRAgentEngineController.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "platform/MessagePortServer.h"
#include "platform/RunLoop.h"
#include "support/Archive.h"
#include "support/KWREngineMessages.h"
#include "support/KWRError.h"
#include "support/PropertyList.h"
#include "support/Url.h"

namespace {

using tdm::Dictionary;
using tdm::Value;

constexpr int64_t kDay = 86400;
constexpr int64_t kNoon = 1700000000;  // a weekday, 22:13 UTC

void setModified(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

QUrl url(const std::string& path) {
  return path.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString(path));
}

TEST(ConflictsControllerTest, ProposedVersionAndTheAnswerOfEachChoice) {
  tdm::test::ScratchFolder folder;
  std::string source = folder.folder("source") + "/report.txt";
  std::string dest = folder.folder("dest") + "/report.txt";
  folder.file("source/report.txt", "mine");
  folder.file("dest/report.txt", "theirs");
  enum Pick { kProposed, kSource, kDestination };
  const struct Case {
    const char* name;
    int64_t sourceDate, destDate;
    bool sourceMissing;
    Pick pick;
    bool forAll;
    int popup;
    bool proposesSource;
    const char* newestOrOldest;
    int answer;
  } cases[] = {
      {"equal dates", kNoon, kNoon, false, kProposed, false, 0, true, "newest", 1001},
      {"equal dates, for all", kNoon, kNoon, false, kProposed, true, 0, true, "newest", 1003},
      {"equal dates, newest", kNoon, kNoon, false, kProposed, true, 1, true, "newest", 1007},
      {"destination newer", kNoon, kNoon + kDay, false, kProposed, false, 0, false, "newest", 1002},
      {"destination newer, for all", kNoon, kNoon + kDay, false, kProposed, true, 0, false,
       "newest", 1004},
      {"older picked, by date", kNoon, kNoon + kDay, false, kSource, true, 1, false, "oldest",
       1006},
      {"source newer, destination picked", kNoon + kDay, kNoon, false, kDestination, false, 0, true,
       "oldest", 1002},
      {"source deleted", 0, kNoon, true, kProposed, false, 0, false, "newest", 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModified(source, c.sourceDate);
    setModified(dest, c.destDate);
    KWRConflictsController window(url(c.sourceMissing ? "" : source), url(dest));
    EXPECT_EQ(window.sourceView()->state() == 1, c.proposesSource);
    EXPECT_EQ(window.destView()->state() == 1, !c.proposesSource);
    if (c.sourceMissing) {
      EXPECT_EQ(window.sourceView()->name(), "Delete");
    }
    if (c.pick == kSource) QTest::mouseClick(window.sourceView(), Qt::LeftButton);
    if (c.pick == kDestination) QTest::mouseClick(window.destView(), Qt::LeftButton);
    QComboBox* popup = window.resolveAllConflictsAtOncePopupMenu();
    EXPECT_EQ(popup->itemText(0),
              QString("using %1 files")
                  .arg(window.sourceView()->state() == 1 ? "Source" : "Destination"));
    EXPECT_EQ(popup->itemText(1), QString("using the %1 files").arg(c.newestOrOldest));
    window.resolveAllConflictsAtOnceCB()->setChecked(c.forAll);
    popup->setCurrentIndex(c.popup);
    QSignalSpy answered(&window, &KWRConflictsController::conflictResolved);
    QTest::mouseClick(window.continueButton(), Qt::LeftButton);
    ASSERT_EQ(answered.count(), 1);
    EXPECT_EQ(answered.at(0).at(0).toInt(), c.answer);
  }

  // Later for all, and a closed window is the same; a window answers once.
  for (bool close : {false, true}) {
    KWRConflictsController window(url(source), url(dest));
    QSignalSpy answered(&window, &KWRConflictsController::conflictResolved);
    if (close) {
      window.show();
      window.close();
    } else {
      QTest::mouseClick(window.resolveAllButton(), Qt::LeftButton);
    }
    QTest::mouseClick(window.continueButton(), Qt::LeftButton);
    ASSERT_EQ(answered.count(), 1);
    EXPECT_EQ(answered.at(0).at(0).toInt(), 1005);
  }
}

TEST(ConflictsControllerTest, ASecondClickOnTheChosenVersionOpensIt) {
  tdm::test::ScratchFolder folder;
  std::string source = folder.folder("source") + "/report.txt";
  std::string dest = folder.folder("dest") + "/report.txt";
  folder.file("source/report.txt", "mine");
  folder.file("dest/report.txt", "theirs");
  setModified(dest, kNoon);
  KWRConflictsController window(url(source), url(dest));
  std::vector<QUrl> opened;
  window.setOpener([&](const QUrl& item) { opened.push_back(item); });
  ASSERT_EQ(window.sourceView()->state(), 1);
  QTest::mouseClick(window.destView(), Qt::LeftButton);
  EXPECT_TRUE(opened.empty()) << "a first click chooses";
  QTest::mouseClick(window.destView(), Qt::LeftButton);
  QTest::mouseClick(window.destView(), Qt::LeftButton, Qt::AltModifier);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], url(dest));
  EXPECT_EQ(opened[1], url(folder.path() + "/dest")) << "with Alt, the folder that holds it";
}

// An engine's port that holds one conflict question and records the answers.
class ConflictingEngine {
 public:
  ConflictingEngine(const std::string& source, const std::string& dest) {
    auto error = KWRError::errorWithNumber(
        30001, Dictionary{{"source", tdm::Url::fileURL(source).absoluteString()},
                          {"destination", tdm::Url::fileURL(dest).absoluteString()}});
    alert_ = Dictionary{{"errorData", tdm::Data{tdm::archive(*error)}}, {"uuid", "conflict-1"}};
    std::promise<tdm::RunLoop*> ready;
    thread_ = std::thread([&] {
      auto handler = [this](uint32_t id, std::string_view data,
                            const tdm::PeerCredentials&) -> std::optional<std::string> {
        std::lock_guard<std::mutex> lock(mutex_);
        if (id == KWREngineMessageRegister) return tdm::plist::toXml(Value("file:///Sync"));
        if (id == KWREngineMessageUpdate) {
          Dictionary progress{{"state", 1}};
          if (answers_.empty()) progress.set("currentAlert", alert_);
          return tdm::plist::toXml(Value(progress));
        }
        if (id == KWREngineMessageAlertAnswer) {
          auto answer = tdm::unarchiveValue(data);
          answers_.push_back(answer ? (*answer)["result"].asInt() : -1);
        }
        return std::nullopt;
      };
      std::string error;
      server_ = tdm::MessagePortServer::create(KWREnginePortName, handler, &error);
      ready.set_value(&tdm::RunLoop::current());
      tdm::RunLoop::current().run();
      server_.reset();
    });
    loop_ = ready.get_future().get();
  }
  ~ConflictingEngine() {
    loop_->stop();
    thread_.join();
  }
  std::vector<int64_t> answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  Dictionary alert_;
  std::vector<int64_t> answers_;
  std::unique_ptr<tdm::MessagePortServer> server_;
  std::thread thread_;
  tdm::RunLoop* loop_ = nullptr;
};

TEST(ConflictsControllerTest, AConflictQuestionIsAnsweredThroughTheWindow) {
  tdm::test::TempRoot root;
  tdm::test::ScratchFolder folder;
  std::string source = folder.folder("source") + "/report.txt";
  std::string dest = folder.folder("dest") + "/report.txt";
  folder.file("source/report.txt", "mine");
  folder.file("dest/report.txt", "theirs");
  setModified(source, kNoon);
  setModified(dest, kNoon + kDay);
  ConflictingEngine engine(source, dest);
  KWRAgentEngineController::Settings settings;
  settings.heartBeatInterval = 0.1;
  settings.showsProgressWindow = [] { return false; };
  KWRAgentEngineController agent(tdm::RunLoop::main(), settings);
  agent.startFollowing();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        agent.checkEngine();
        return agent.conflictWindow() != nullptr;
      },
      10000));
  KWRConflictsController* window = agent.conflictWindow();
  EXPECT_EQ(window->destView()->name(), "report.txt");
  EXPECT_TRUE(window->destIsNewer());
  QSignalSpy resolved(&agent, &KWRAgentEngineController::conflictResolved);
  window->resolveAllConflictsAtOnceCB()->setChecked(true);
  QTest::mouseClick(window->continueButton(), Qt::LeftButton);
  EXPECT_EQ(resolved.count(), 1);
  EXPECT_EQ(agent.conflictWindow(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.answers().empty(); }, 10000));
  EXPECT_EQ(engine.answers(), std::vector<int64_t>{1004}) << "the destination, for all";
}

}  // namespace
