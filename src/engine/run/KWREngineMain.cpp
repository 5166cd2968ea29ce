#include "engine/run/KWREngineMain.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRMainController.h"
#include "engine/run/KWRProductionComponents.h"
#include "platform/FileOps.h"
#include "platform/NVLoginLogoutNotifier.h"
#include "platform/PrivilegeDrop.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/Version.h"

namespace {

constexpr uid_t kUnprivilegedUser = 4294967294u;  // -2
constexpr int kDaemonWaits = 3;
constexpr double kDaemonWaitSeconds = 5;

struct CommandLine {
  tdm::Url scriptURL;
  bool preview = false;
  bool dryRun = false;  // "-p": compare and log the plan, change nothing
  bool review = false;  // "-w": wait for the plan to be reviewed before changing anything
  KWRReasonForLaunchingScript reason = KWRReasonUserWithoutTaskManager;
  bool restoreServer = false;
};

std::string programName(const char* argv0) {
  std::string name = argv0 != nullptr ? argv0 : "TidemarkEngine";
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name.substr(0, 16);
}

// Options are read left to right; later ones override earlier ones.
bool parseCommandLine(int argc, char** argv, CommandLine* line) {
  opterr = 0;  // the only message for a bad option is ours
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "n:l:s:c:t:r:p:w:")) != -1) {
    switch (c) {
      case 'l':
        line->scriptURL = tdm::Url::fileURL(optarg);
        break;
      case 'n':
        for (const auto& script : KWRScript::allScripts()) {
          if (script->name() == optarg) {
            line->scriptURL = script->scriptFileURL();
            break;
          }
        }
        break;
      case 's':
        line->preview = true;
        break;
      case 'c':
        line->preview = false;
        break;
      case 't':
        line->reason = static_cast<KWRReasonForLaunchingScript>(atoi(optarg));
        break;
      case 'r':
        line->restoreServer = true;
        break;
      case 'p':
        line->dryRun = true;
        break;
      case 'w':
        line->review = true;
        break;
      default:
        return false;
    }
  }
  return true;
}

// The user is told through the system log and on standard error (the daemon keeps the
// engine's standard error with the run).
void userNotificationAlert(const std::string& header, const std::string& message) {
  std::string text = message.empty() ? header : header + ": " + message;
  tdm::log::logMessageAs("TidemarkEngine", text);
  fprintf(stderr, "%s\n", text.c_str());
}

double daemonWaitSeconds() {
  // Tests shorten the wait; the program waits 5 seconds between asks.
  if (const char* env = getenv("TIDEMARK_DAEMON_WAIT_SECONDS"); env != nullptr && *env) {
    return atof(env);
  }
  return kDaemonWaitSeconds;
}

bool waitForDaemon() {
  auto& daemon = KWRDaemonCommunicationManager::sharedInstance();
  double interval = daemonWaitSeconds();
  for (int waits = 0;; waits++) {
    if (daemon.isKeepwelldReady()) return true;
    if (waits == kDaemonWaits) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(interval));
  }
}

}  // namespace

int KWRMainControllerMain(int argc, char** argv) {
  srand(static_cast<unsigned>(getpid()));
  std::string name = programName(argc > 0 ? argv[0] : nullptr);
  tdm::log::setIdentity("TidemarkEngine");
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("%s\n", tdm::versionLine("TidemarkEngine").c_str());
    return 0;
  }
  if (argc < 2) {
    fprintf(stderr, "%s: bad usage\n", name.c_str());
    return 1;
  }
  CommandLine line;
  if (!parseCommandLine(argc, argv, &line)) {
    printf("bad usage");
    fflush(stdout);
    return 1;
  }

  auto& daemon = KWRDaemonCommunicationManager::sharedInstance();
  daemon.loadPreferences();
  if (!waitForDaemon()) {
    tdm::log::logMessageAs("TidemarkEngine", "No daemon...");
    return 1;
  }

  // A dry run writes nothing, not even the engine's temporary folder.
  std::string tempFolder = line.dryRun ? std::string() : tdm::paths::engineTempFolder();
  if (!tempFolder.empty()) tdm::removeItemTree(tempFolder);

  if (line.restoreServer) {
    tdm::makeDirectories(tempFolder);
    userNotificationAlert("Restore server", "restoring from backups is not available yet");
    tdm::removeItemTree(tempFolder);
    return 0;
  }

  std::shared_ptr<KWRScript> script;
  if (!line.scriptURL.empty()) script = KWRScript::scriptWithURL(line.scriptURL);
  if (!script) {
    userNotificationAlert(
        "Cannot load this script",
        KWRReplaceApplicationNameInString("This script cannot be loaded by [KWApplicationName]"));
    errno = ENOENT;
    perror("Cannot load script");
    return 1;
  }

  if (geteuid() == 0 && !script->runAsRoot()) {
    uid_t uid = script->uid();
    if (uid == 0) {
      userNotificationAlert("Cannot find script UID info", "");
      uid = kUnprivilegedUser;
    }
    std::string error;
    if (!tdm::becomeUser(uid, &error)) {
      // Going on as root would run the user's script with rights the user does not have.
      userNotificationAlert("Cannot run this script", error);
      return 1;
    }
  }

  if (!tempFolder.empty()) tdm::makeDirectories(tempFolder);
  // From here on the log also goes to standard error, which the daemon keeps in the engine's
  // output file and shows when the engine ends without finishing its run.
  tdm::log::setMirrorToStandardError(true);

  // The main thread's services exist before the worker can reach for them.
  tdm::RunLoop& mainLoop = tdm::RunLoop::main();
  KWRMainController::sMainRunLoop = &mainLoop;
  NVLoginLogoutNotifier::sharedInstance();

  static KWRProductionComponents components;
  auto* controller = new KWRMainController(script, line.preview ? 1 : 0, line.reason, components);
  controller->setDryRun(line.dryRun);
  controller->setReview(line.review);
  try {
    std::thread worker([tempFolder] {
      KWRMainController::sSharedInstance->run();
      if (KWRUtilMessenging* channel = KWRUtilMessenging::sSharedInstance) channel->shutDown();
      if (!tempFolder.empty()) tdm::removeItemTree(tempFolder);
      fflush(nullptr);
      _exit(0);
    });
    worker.detach();
  } catch (const std::system_error&) {
    perror("pthread_create");
    return 1;
  }

  auto keepAlive = mainLoop.addKeepAliveTimer();
  KWRMainController::registerPowerNotificationCallbacks();
  mainLoop.run();
  return 0;
}
