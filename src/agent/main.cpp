// TidemarkAgent: the desktop side of a run for the user at the screen. Started by the daemon
// (through the user session's trigger), at login or by hand; one per user session.
#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QTimer>
#include <cstdio>

#include "agent/KWRAgentEngineController.h"
#include "agent/RunLoopBridge.h"
#include "platform/RunLoop.h"
#include "support/Localization.h"

namespace {

// Seconds between two looks at whether the engine is still there.
constexpr int kEngineCheckMilliseconds = 5000;

QString lockPath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + "/tidemark-agent.lock";
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromUtf8(KWRApplicationDisplayName));
  app.setDesktopFileName("tidemark-agent");
  app.setQuitOnLastWindowClosed(false);

  QLockFile lock(lockPath());
  if (!lock.tryLock(0)) {
    std::fprintf(stderr, "TidemarkAgent: already running in this session\n");
    return 0;
  }

  tdm::RunLoop& loop = tdm::RunLoop::main();
  RunLoopBridge bridge(loop);
  KWRAgentEngineController engine(loop, {});
  engine.startFollowing();
  engine.checkEngine();

  QTimer engineCheck;
  QObject::connect(&engineCheck, &QTimer::timeout, [&] {
    if (!engine.isRunning()) app.quit();
  });
  engineCheck.start(kEngineCheckMilliseconds);
  return app.exec();
}
