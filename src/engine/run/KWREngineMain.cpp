#include "engine/run/KWREngineMain.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRMainController.h"
#include "engine/run/KWRProductionComponents.h"
#include "platform/DiskImageManager.h"
#include "platform/NVLoginLogoutNotifier.h"
#include "platform/PrivateFolder.h"
#include "platform/PrivilegeDrop.h"
#include "platform/RunLoop.h"
#include "platform/SealedMemoryFile.h"
#include "platform/SignalWatcher.h"
#include "platform/Timer.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/ScriptSnapshot.h"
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
  // The descriptor on which the daemon handed over the document it checked; -1: none, the
  // document is read from scriptURL.
  int scriptDescriptor = -1;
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
  while ((c = getopt(argc, argv, "n:l:s:c:t:r:d:p:w:")) != -1) {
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
      case 'd': {
        char* end = nullptr;
        long fd = strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || fd <= 2 || fd > 1024) return false;
        line->scriptDescriptor = static_cast<int>(fd);
        break;
      }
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

// The script and who runs it, from one reading of its document.
struct LoadedScript {
  std::shared_ptr<KWRScript> script;
  bool keepRoot = false;  // meaningful for a process started as root
};

// The document the daemon checked, handed over on a descriptor: the daemon started the engine
// as the user it runs as, or as root for a script that runs as root.
std::optional<LoadedScript> loadHandedScript(int fd, const tdm::Url& url, std::string* reason) {
  std::string encoded;
  bool read =
      tdm::SealedMemoryFile::readAll(fd, tdm::ScriptSnapshot::kMaxEncodedSize, &encoded, reason);
  close(fd);
  if (!read) return std::nullopt;
  auto snapshot = tdm::ScriptSnapshot::decode(encoded, reason);
  if (!snapshot) return std::nullopt;
  auto script = KWRScript::scriptWithSnapshot(*snapshot, url, reason);
  if (!script) return std::nullopt;
  return LoadedScript{script, script->runAsRoot()};
}

// A document named on the command line. Started as root, the engine keeps root only for a
// document that root owns and nobody else can change; any other runs as its owner, whatever
// it says, since its owner could have written it.
std::optional<LoadedScript> loadScriptByHand(const tdm::Url& url, std::string* reason) {
  if (url.empty() || !url.isFileURL()) {
    if (reason != nullptr) *reason = "no script";
    return std::nullopt;
  }
  bool root = geteuid() == 0;
  tdm::ScriptSnapshot snapshot;
  if (!tdm::ScriptFile::readBytes(url.path(), !root, &snapshot.bytes, &snapshot.stamp, reason)) {
    return std::nullopt;
  }
  auto script = KWRScript::scriptWithSnapshot(snapshot, url, reason);
  if (!script) return std::nullopt;
  const tdm::FileStamp& stamp = snapshot.stamp;
  bool rootsAlone = stamp.owner == 0 && (stamp.mode & 022) == 0 && !stamp.extendedAccess;
  if (root && script->runAsRoot() && !rootsAlone) {
    userNotificationAlert("Not running as root",
                          url.path() +
                              " runs as root only when root owns it and nobody else "
                              "can change it");
  }
  return LoadedScript{script, script->runAsRoot() && rootsAlone};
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

  // Ending the engine with a signal (`tidemark stop`, the daemon ending, Ctrl-C on a terminal)
  // stops the run as the stop button does, so that its finishing work runs: a half-made
  // version is removed, the log says the run was stopped. Set up before any thread starts, so
  // that every thread leaves these signals to the main loop; the loop runs once the run has
  // started, so the controller is there to be told. The daemon ends an engine that does not
  // finish in time.
  tdm::SignalWatcher stopSignals(tdm::RunLoop::main(), {SIGTERM, SIGINT}, [](int signal) {
    tdm::log::log("Stopping the run on signal {}", signal);
    if (KWRMainController* main = KWRMainController::sSharedInstance) main->stopNow();
  });

  if (line.restoreServer) {
    userNotificationAlert("Cannot start the restore server",
                          "restoring from backups is not available yet");
    return 1;
  }

  auto& daemon = KWRDaemonCommunicationManager::sharedInstance();
  daemon.loadPreferences();
  if (!waitForDaemon()) {
    tdm::log::logMessageAs("TidemarkEngine", "No daemon...");
    return 1;
  }

  std::string reason;
  std::optional<LoadedScript> loaded =
      line.scriptDescriptor >= 0 ? loadHandedScript(line.scriptDescriptor, line.scriptURL, &reason)
                                 : loadScriptByHand(line.scriptURL, &reason);
  if (!loaded) {
    userNotificationAlert(
        "Cannot load this script",
        KWRReplaceApplicationNameInString("This script cannot be loaded by [KWApplicationName]"));
    if (!reason.empty()) fprintf(stderr, "%s\n", reason.c_str());
    errno = ENOENT;
    perror("Cannot load script");
    return 1;
  }
  std::shared_ptr<KWRScript> script = loaded->script;
  // The run is the document as loaded: what others save meanwhile does not change it.
  script->keepContents();

  // The privileges are final before anything of the user's is touched.
  if (script->uid() == 0 && !script->runAsRoot()) {
    userNotificationAlert("Cannot find script UID info", "");
  }
  if (geteuid() == 0 && !loaded->keepRoot) {
    uid_t uid = script->uid() != 0 ? script->uid() : kUnprivilegedUser;
    std::string error;
    if (!tdm::becomeUser(uid, &error)) {
      // Going on as root would run the user's script with rights the user does not have.
      userNotificationAlert("Cannot run this script", error);
      return 1;
    }
  }

  // A dry run writes nothing, not even the engine's temporary folder.
  std::string tempFolder = line.dryRun ? std::string() : tdm::paths::engineTempFolder();
  std::string tempError;
  if (!tempFolder.empty() && !tdm::PrivateFolder::prepare(tempFolder, &tempError)) {
    tdm::log::log("No temporary folder for this run: {}", tempError);
  }
  // From here on the log also goes to standard error, which the daemon keeps in the engine's
  // output file and shows when the engine ends without finishing its run.
  tdm::log::setMirrorToStandardError(true);

  // The main thread's services exist before the worker can reach for them.
  tdm::RunLoop& mainLoop = tdm::RunLoop::main();
  KWRMainController::sMainRunLoop = &mainLoop;
  NVLoginLogoutNotifier::sharedInstance();

  // Disk images are mounted with this process's rights: root's for a script that runs as
  // root; any other run can use only images someone else mounted.
  static tdm::DiskImageManager diskImages;
  KWRHDIUtilities::setDefaultManager(&diskImages);
  static KWRProductionComponents components;
  auto* controller = new KWRMainController(script, line.preview ? 1 : 0, line.reason, components);
  controller->setDryRun(line.dryRun);
  controller->setReview(line.review);
  try {
    std::thread worker([tempFolder] {
      KWRMainController::sSharedInstance->run();
      if (KWRUtilMessenging* channel = KWRUtilMessenging::sSharedInstance) channel->shutDown();
      if (!tempFolder.empty()) tdm::PrivateFolder::remove(tempFolder);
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
