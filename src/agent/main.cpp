// TidemarkAgent: the desktop side of a run for the user at the screen. Started by the daemon
// (through the user session's trigger), at login or by hand; one per user session.
#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <cstdio>

#include "agent/KWRAgentController.h"
#include "agent/KWRAgentEngineController.h"
#include "agent/KWRTrayIcon.h"
#include "agent/RunLoopBridge.h"
#include "platform/RunLoop.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/Localization.h"
#include "support/Log.h"

namespace {

QString lockPath() {
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + "/tidemark-agent.lock";
}

}  // namespace

int main(int argc, char** argv) {
  tdm::log::setIdentity("TidemarkAgent");
  // Under the user's service manager standard error already goes to the journal, with the log;
  // started by hand, the log is shown where the agent was started.
  if (qEnvironmentVariableIsEmpty("JOURNAL_STREAM")) tdm::log::setMirrorToStandardError(true);
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromUtf8(KWRApplicationDisplayName));
  app.setDesktopFileName("tidemark-agent");
  app.setWindowIcon(KWRTrayIcon::applicationIcon());
  app.setQuitOnLastWindowClosed(false);

  // One agent per session: a second one started by the trigger or by hand leaves at once.
  QLockFile lock(lockPath());
  if (!lock.tryLock(0)) {
    std::fprintf(stderr, "TidemarkAgent: already running in this session\n");
    return 0;
  }

  tdm::RunLoop& loop = tdm::RunLoop::main();
  RunLoopBridge bridge(loop);
  KWRAgentEngineController engine(loop, {});
  KWRAgentController agent(KWRDaemonCommunicationManager::sharedInstance(), engine, loop, {});
  KWRTrayIcon tray(engine);
  QObject::connect(&agent, &KWRAgentController::quitRequested, &app, &QApplication::quit);
  engine.startFollowing();
  engine.checkEngine();
  agent.awakeFromNib();
  return app.exec();
}
