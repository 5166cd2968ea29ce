// The conflict window: which version it proposes, the number each choice answers, opening an
// item, and the conflicts of a real synchronisation run answered through it.
#include "agent/KWRConflictsController.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <iterator>

#include "agent/EngineRun.h"
#include "agent/KWRAgentEngineController.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "platform/RunLoop.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Url.h"

namespace {

using tdm::Dictionary;
using tdm::Value;

// Added to kNoon to make one file exactly a day newer than the other, the gap the date comparisons
// in the table rest on.
constexpr int64_t kDay = 86400;
constexpr int64_t kNoon = 1700000000;  // a weekday, 22:13 UTC

// Sets both the access and the modification time of path to seconds. The window chooses which
// version to propose from these dates, so each case calls this before it builds its window.
void setModified(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// An empty path gives an empty QUrl, which is how the "source deleted" case builds a window with
// no source item.
QUrl url(const std::string& path) {
  return path.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString(path));
}

// Each case sets the two dates and builds a fresh window. It checks which view is proposed (state
// 1), may click a view, sets the "for all" checkbox and popup, and expects one conflictResolved
// signal carrying the table's number. Example: "destination newer" puts dest a day later, so
// destView is proposed, item 0 reads "using Destination files" and Continue answers 1002.
TEST(ConflictsControllerTest, ProposedVersionAndTheAnswerOfEachChoice) {
  tdm::test::ScratchFolder folder;
  std::string source = folder.folder("source") + "/report.txt";
  std::string dest = folder.folder("dest") + "/report.txt";
  folder.file("source/report.txt", "mine");
  folder.file("dest/report.txt", "theirs");
  // Which view, if any, is clicked before Continue. A click changes the chosen version, and the
  // popup's wording changes with it.
  enum Pick { kProposed, kSource, kDestination };
  // popup is the index selected in the for-all menu, newestOrOldest is the word expected in that
  // menu's second item, and answer is the number the signal must carry.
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
  // All cases share the two files. Their dates are rewritten before each window is built, so no
  // case reads the dates of the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setModified(source, c.sourceDate);
    setModified(dest, c.destDate);
    KWRConflictsController window(url(c.sourceMissing ? "" : source), url(dest));
    // At construction exactly one view has state 1. Equal dates propose the source, and a missing
    // source proposes the destination.
    EXPECT_EQ(window.sourceView()->state() == 1, c.proposesSource);
    EXPECT_EQ(window.destView()->state() == 1, !c.proposesSource);
    if (c.sourceMissing) {
      EXPECT_EQ(window.sourceView()->name(), "Delete");
    }
    if (c.pick == kSource) QTest::mouseClick(window.sourceView(), Qt::LeftButton);
    if (c.pick == kDestination) QTest::mouseClick(window.destView(), Qt::LeftButton);
    QComboBox* popup = window.resolveAllConflictsAtOncePopupMenu();
    // The first item names the view chosen after any click, not the one proposed at construction.
    // The second says "oldest" when the chosen file is the older one, as in "source newer,
    // destination picked".
    EXPECT_EQ(popup->itemText(0),
              QString("using %1 files")
                  .arg(window.sourceView()->state() == 1 ? "Source" : "Destination"));
    EXPECT_EQ(popup->itemText(1), QString("using the %1 files").arg(c.newestOrOldest));
    window.resolveAllConflictsAtOnceCB()->setChecked(c.forAll);
    popup->setCurrentIndex(c.popup);
    // The spy is attached only now, so the single emission it counts comes from the Continue
    // click.
    QSignalSpy answered(&window, &KWRConflictsController::conflictResolved);
    QTest::mouseClick(window.continueButton(), Qt::LeftButton);
    ASSERT_EQ(answered.count(), 1);
    EXPECT_EQ(answered.at(0).at(0).toInt(), c.answer);
  }

  // Later for all, and a closed window is the same; a window answers once.
  for (bool close : {false, true}) {
    // Built after the table, so the files keep the last case's dates. Both the resolve-all button
    // and closing the window must answer 1005, and the later Continue click must not add a second
    // answer.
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
  // Only dest gets the old date. source keeps its creation time, which is later than kNoon, so the
  // source is proposed, as the assert below requires.
  setModified(dest, kNoon);
  KWRConflictsController window(url(source), url(dest));
  std::vector<QUrl> opened;
  // Records each item that would be opened instead of opening it.
  window.setOpener([&](const QUrl& item) { opened.push_back(item); });
  ASSERT_EQ(window.sourceView()->state(), 1);
  // dest is not the chosen view yet, so this click only chooses it.
  QTest::mouseClick(window.destView(), Qt::LeftButton);
  EXPECT_TRUE(opened.empty()) << "a first click chooses";
  // dest is now chosen, so this click and the Alt click each open something, giving the two
  // entries checked below.
  QTest::mouseClick(window.destView(), Qt::LeftButton);
  QTest::mouseClick(window.destView(), Qt::LeftButton, Qt::AltModifier);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], url(dest));
  EXPECT_EQ(opened[1], url(folder.path() + "/dest")) << "with Alt, the folder that holds it";
}

// A synchronisation run of a real engine with two files changed on both sides: the first
// conflict answered "the newer, for all" settles the second without asking.
TEST(ConflictsControllerTest, AConflictAnsweredForAllSettlesTheRemainingOnes) {
  if (geteuid() != 0) GTEST_SKIP() << "the engine keeps root only for root";
  tdm::test::TempRoot root;
  std::string left = root.path() + "/left", right = root.path() + "/right";
  mkdir(left.c_str(), 0755);
  mkdir(right.c_str(), 0755);
  auto write = [](const std::string& path, const std::string& content, int64_t seconds) {
    std::ofstream(path, std::ios::trunc) << content;
    setModified(path, seconds);
  };
  // Both sides start equal in content and date, so the first run has nothing to settle and only
  // records them.
  for (const char* name : {"/a.txt", "/b.txt"}) {
    write(left + name, "base", kNoon);
    write(right + name, "base", kNoon);
  }
  auto script = KWRScript::newScript(KWRScriptKind::Synchronize);
  script->setName("Sync");
  script->setRunAsRoot(true);
  script->setDoNotDeleteAnything(false);
  script->setSources({KWRLocalFileSystemObject::withPath(left)});
  script->setDestination(KWRLocalFileSystemObject::withPath(right));
  std::string scriptPath = root.path() + "/Sync.kwzscript";
  ASSERT_TRUE(script->writeToURL(tdm::Url::fileURL(scriptPath)));
  {
    // Scoped so this run's object is gone before the files are edited and the second run starts.
    tdm::test::EngineRun first(root, scriptPath);
    ASSERT_EQ(first.wait(), 0) << "the first run records both sides";
  }
  // Each file is edited on both sides after the recorded run, which makes two conflicts. The right
  // side is dated +200 against +100, so the destination is the newer one, as checked below.
  for (const char* name : {"/a.txt", "/b.txt"}) {
    write(left + name, "left edit", kNoon + 100);
    write(right + name, "right edit!", kNoon + 200);
  }

  tdm::test::EngineRun second(root, scriptPath);
  KWRAgentEngineController::Settings settings;
  settings.heartBeatInterval = 0.1;
  settings.showsProgressWindow = [] { return false; };
  KWRAgentEngineController agent(tdm::RunLoop::main(), settings);
  QSignalSpy shown(&agent, &KWRAgentEngineController::alertShown);
  QSignalSpy ended(&agent, &KWRAgentEngineController::runEnded);
  agent.startFollowing();
  // Polls the engine until the agent opens a conflict window, giving up after 20000 ms.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        agent.checkEngine();
        return agent.conflictWindow() != nullptr;
      },
      20000));
  KWRConflictsController* window = agent.conflictWindow();
  EXPECT_TRUE(window->destIsNewer());
  window->resolveAllConflictsAtOnceCB()->setChecked(true);
  window->resolveAllConflictsAtOncePopupMenu()->setCurrentIndex(1);  // the newer
  QTest::mouseClick(window->continueButton(), Qt::LeftButton);
  // Answering clears the agent's window at once, before the run ends.
  EXPECT_EQ(agent.conflictWindow(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 20000));
  EXPECT_EQ(ended.at(0).at(0).toInt(), 3);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(shown.count(), 1) << "one question for both conflicts";
  // Both sides end with the right side's edit, the newer one, including the file whose conflict
  // was never shown.
  for (const std::string& side : {left, right}) {
    for (const char* name : {"/a.txt", "/b.txt"}) {
      std::ifstream in(side + name);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content, "right edit!") << side + name;
    }
  }
}

}  // namespace
