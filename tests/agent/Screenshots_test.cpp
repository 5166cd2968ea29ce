// Pictures of each agent window in its main states, written to the folder named by
// TIDEMARK_SCREENSHOT_DIR (the build's "screenshots" folder when run under Xvfb by ctest), for
// people to look at. Checked only for having been made and not being blank.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>
#include <set>

#include "agent/AgentWindows.h"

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
  tdm::test::AgentWindows windows;
  KWRTaskManagerWindow& progress = windows.progress();
  AgentProgress p;
  p.numberOfFileToCopy = 1200;
  p.progressShouldBeIndeterminate = true;
  p.stopAllowed = p.pauseAllowed = true;
  progress.showProgress(p);
  take(&progress, "progress-preparing");
  p = tdm::test::AgentWindows::copying();
  p.playAllowed = false;
  p.skipAllowed = false;
  progress.showProgress(p);
  take(&progress, "progress-copying");
  p.playAllowed = true;
  p.pauseAllowed = false;
  progress.showProgress(p);
  take(&progress, "progress-paused");
  progress.hide();

  for (const auto& window : windows.windows()) {
    if (window.widget == &progress) continue;
    take(window.widget, window.name);
    window.widget->hide();
  }
}

}  // namespace
