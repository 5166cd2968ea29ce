// Pictures of each agent window in its main states, written to the folder named by
// TIDEMARK_SCREENSHOT_DIR (the build's "screenshots" folder when run under Xvfb by ctest), for
// people to look at. Checked only for having been made and not being blank.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "agent/KWRAgentErrorController.h"
#include "agent/KWRAlertPanel.h"
#include "agent/KWRAuthorisationController.h"
#include "agent/KWRConflictsController.h"
#include "agent/KWRTaskManagerWindow.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"

namespace {

class ScreenshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qEnvironmentVariable("TIDEMARK_SCREENSHOT_DIR");
    if (folder_.isEmpty()) GTEST_SKIP() << "TIDEMARK_SCREENSHOT_DIR names no folder";
    QDir().mkpath(folder_);
  }
  // Shows the window, saves its picture and checks it holds more than one colour.
  void take(QWidget* window, const QString& name) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << name.toStdString();
    QTest::qWait(50);
    QImage image = window->grab().toImage();
    QString path = folder_ + "/" + name + ".png";
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    std::set<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 3; y += 3) {
      for (int x = 0; x < image.width() && colours.size() < 3; x += 3)
        colours.insert(image.pixel(x, y));
    }
    EXPECT_GE(colours.size(), 3u) << name.toStdString() << " looks blank";
    EXPECT_TRUE(QImage(path).width() > 0) << path.toStdString();
  }

  QString folder_;
};

TEST_F(ScreenshotsTest, EveryWindowInItsMainStates) {
  KWRTaskManagerWindow progress;
  progress.setScriptName("Documents to NAS");
  AgentProgress p;
  p.numberOfFileToCopy = 1200;
  p.numberOfFileCopied = 0;
  p.progressShouldBeIndeterminate = true;
  p.stopAllowed = p.pauseAllowed = true;
  progress.showProgress(p);
  take(&progress, "progress-preparing");
  p.progressShouldBeIndeterminate = false;
  p.numberOfFileCopied = 480;
  p.sizeToCopy = int64_t{3} << 30;
  p.sizeCopied = int64_t{1300} << 20;
  p.percentageCompleted = 42;
  p.displayedMessage = "Holiday 2026/IMG_0412.jpg";
  p.timeRemainingString = AgentProgress::timeRemainingText(754);
  progress.showProgress(p);
  take(&progress, "progress-copying");
  p.playAllowed = true;
  p.pauseAllowed = false;
  progress.showProgress(p);
  take(&progress, "progress-paused");
  progress.hide();

  KWRAlertPanel question(
      KWRError::errorWithNumber(30000, {{"deletedRight", 120}, {"percentageDisplay", 20}}));
  question.setTimeRemaining(57.2);
  take(&question, "question-countdown");
  question.hide();

  tdm::test::ScratchFolder files;
  std::string source = files.folder("Laptop") + "/Budget.ods";
  std::string dest = files.folder("Server") + "/Budget.ods";
  std::ofstream(source) << "mine";
  std::ofstream(dest) << "theirs, longer";
  KWRConflictsController conflict(QUrl::fromLocalFile(QString::fromStdString(source)),
                                  QUrl::fromLocalFile(QString::fromStdString(dest)));
  take(&conflict, "conflict");
  conflict.hide();
  KWRConflictsController deleted(QUrl(), QUrl::fromLocalFile(QString::fromStdString(dest)));
  deleted.resolveAllConflictsAtOnceCB()->setChecked(true);
  take(&deleted, "conflict-source-deleted");
  deleted.hide();

  tdm::test::TempRoot root;
  KWRDaemonCommunicationManager client(tdm::MessagePortClient::Options{});
  KWRAgentErrorController errors(client, 10000);
  errors.displayWindowWithMessage(
      KWRError::errorWithNumber(20001, {{"lastBackup", tdm::Date::now()}}));
  take(errors.window(), "reminder");
  errors.window()->hide();
  KWRAgentErrorController others(client, 10000);
  others.displayWindowWithMessage(KWRError::errorWithNumber(3050));
  take(others.panel(), "error");
  others.panel()->hide();

  KWRAuthorisationController authorisation(client);
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setName("Whole system");
  script->setSources({KWRLocalFileSystemObject::withPath("/")});
  script->setDestination(KWRLocalFileSystemObject::withPath("/media/backup"));
  authorisation.displayWindowWithMessage(KWRError::errorWithNumber(
      20002, {{"Script", tdm::encodeObject(*script)}, {"ReasonsOfLaunching", 1}}));
  take(authorisation.alertWindow(), "authorisation");
  authorisation.alertWindow()->hide();
}

}  // namespace
