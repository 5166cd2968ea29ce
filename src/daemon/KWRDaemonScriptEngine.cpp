#include "daemon/KWRDaemonScriptEngine.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "daemon/EngineStateFile.h"
#include "daemon/KWRAlertManager.h"
#include "daemon/KWRDaemonLogsManager.h"
#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonSecurityManager.h"
#include "daemon/KWRScheduledScriptsManager.h"
#include "platform/ChildProcess.h"
#include "platform/ConsoleUserMonitor.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/ProcessWatch.h"
#include "platform/RunLoop.h"
#include "platform/SealedMemoryFile.h"
#include "platform/SystemPower.h"
#include "platform/UserAccounts.h"
#include "platform/VolumeMounts.h"
#include "support/DistributedNotificationNames.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"
#include "support/Log.h"
#include "support/MessagePortFrame.h"
#include "support/Paths.h"
#include "support/UnixSocket.h"

#ifndef TIDEMARK_VERSION
#define TIDEMARK_VERSION "0"
#endif

using tdm::Dictionary;
using tdm::Value;

namespace {

// The user the engine becomes for a script whose owner it cannot tell.
constexpr uid_t kUnknownOwnerEngineUser = 4294967294u;

constexpr unsigned kToEveryone = tdm::DistributedNotification::kDeliverImmediately |
                                 tdm::DistributedNotification::kPostToAllUsers;
// The crash text kept from each source: the end of a long output says what went wrong.
constexpr size_t kMaxCrashText = 64u << 10;

std::unique_ptr<KWRDaemonScriptEngine>& instanceStorage() {
  static std::unique_ptr<KWRDaemonScriptEngine> instance;
  return instance;
}
std::atomic<KWRDaemonScriptEngine*> sInstance{nullptr};

KWRDaemonMessagePortManager* port() {
  return KWRDaemonManager::existingInstance<KWRDaemonMessagePortManager>();
}

// Launches waiting for root's confirmation are kept in memory, each with its document: a few
// per owner, and a bound on the bytes they hold together.
constexpr size_t kMaxAwaitingConfirmationPerOwner = 4;
constexpr size_t kMaxAwaitingConfirmationBytes = 64u << 20;

std::optional<KWRDaemonScriptEngine::LaunchDocument> documentFromURLString(const Value& argument) {
  if (!argument.isString()) return std::nullopt;
  auto url = tdm::Url::fromString(argument.asString());
  if (!url || !url->isFileURL()) return std::nullopt;
  std::string reason;
  auto document = KWRDaemonScriptEngine::readLaunchDocument(*url, &reason);
  if (!document) tdm::log::log("Cannot launch {}: {}", url->path(), reason);
  return document;
}

// The document without what its reader adds: the owner it was told.
tdm::Dictionary comparableDocument(const KWRScript& script) {
  tdm::Dictionary document = script.document();
  document.remove("uid");
  return document;
}

// The last `limit` bytes of a file that only root writes; empty when there is none.
std::string tailOfFile(const std::string& path, size_t limit) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string contents;
  if (!tdm::readFile(path, &contents, nullptr)) return {};
  if (contents.size() > limit) contents.erase(0, contents.size() - limit);
  return contents;
}

// A crashed engine leaves its port's socket in the shared folder, where the sticky bit keeps
// engines of other users from replacing it: the daemon removes it when nobody answers there.
void removeStaleEngineSocket() {
  std::string file = tdm::messageport::socketFileName(KWRDaemonScriptEngine::kEnginePortName);
  if (file.empty()) return;
  std::string path = tdm::paths::runFolder() + "/" + file;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  int error = 0;
  int fd = tdm::unixsocket::connectNoFollow(path, tdm::unixsocket::deadlineAfter(1), &error);
  if (fd >= 0) {
    close(fd);  // another engine serves it
    return;
  }
  if (error == ECONNREFUSED) unlink(path.c_str());
}

}  // namespace

KWRDaemonScriptEngine& KWRDaemonScriptEngine::sharedInstance() {
  auto& instance = instanceStorage();
  if (!instance) {
    instance.reset(new KWRDaemonScriptEngine());
    sInstance = instance.get();
    instance->registerHandlers();
    instance->startFollowing();
  }
  return *instance;
}

void KWRDaemonScriptEngine::destroySharedInstanceForTesting() {
  sInstance = nullptr;
  instanceStorage().reset();
}

bool KWRDaemonScriptEngine::isEngineProcess(pid_t pid) {
  KWRDaemonScriptEngine* engine = sInstance.load();
  return engine != nullptr && pid > 0 && engine->enginePid_.load() == pid;
}

KWRDaemonScriptEngine::KWRDaemonScriptEngine() : KWREngineUIController(tdm::RunLoop::main()) {
  // Only the engine the launcher started is followed, and only while it runs.
  setFollowsEngines(false);
}

KWRDaemonScriptEngine::~KWRDaemonScriptEngine() {
  for (auto* timer : {&killTimer_, &afterCurrentTimer_}) {
    if (*timer) (*timer)->invalidate();
  }
  for (auto& timer : powerTimers_)
    timer->invalidate();
}

void KWRDaemonScriptEngine::registerHandlers() {
  KWRDaemonMessagePortManager* p = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>();
  if (p == nullptr) return;
  p->setEngineProcessTest(&KWRDaemonScriptEngine::isEngineProcess);
  auto launchHandler = [this](bool preview, KWRReasonForLaunchingScript reason,
                              bool withOptions = false) {
    return [this, preview, reason, withOptions](const Value& request) {
      KWRDaemonLaunchMode mode;
      const Value& argument = withOptions ? request[KWRLaunchOptionURLKey] : request;
      if (withOptions) {
        mode.dryRun = request[KWRLaunchOptionDryRunKey].asBool();
        mode.review = request[KWRLaunchOptionReviewKey].asBool();
      }
      auto document = documentFromURLString(argument);
      if (!document) return Value(false);
      // Another user's script is theirs to start: a request from anyone else is refused. The
      // owner is that of the file just read, which is what runs.
      const tdm::PeerCredentials& peer = port()->currentPeer();
      if (!port()->currentPeerIsPrivileged() && peer.uid != document->snapshot.stamp.owner) {
        tdm::log::log("Launch of {} asked by uid {}, who does not own it; refused",
                      document->script->scriptFileURL().path(), static_cast<long>(peer.uid));
        return Value(false);
      }
      return Value(launchDocument(std::move(*document), preview, reason, mode));
    };
  };
  p->setObserver(KWRDaemonMessageLaunchScriptAtURLString,
                 launchHandler(false, KWRReasonUserInterface));
  p->setObserver(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                 launchHandler(false, KWRReasonUserWithoutTaskManager));
  p->setObserver(KWRDaemonMessageLaunchPreviewAtURLString,
                 launchHandler(true, KWRReasonUserWithoutTaskManager));
  p->setObserver(KWRDaemonMessageLaunchScriptWithOptions,
                 launchHandler(false, KWRReasonUserWithoutTaskManager, true));
  p->setObserver(
      KWRDaemonMessageLaunchScriptAfterCurrentScriptExecution, [this](const Value& argument) {
        if (!senderIsEngineOrPrivileged()) return Value();
        // Read now, when the run asks for it: that document is what runs later.
        auto document = documentFromURLString(argument);
        if (!document) return Value();
        // The running engine chains a script of its own owner, never someone else's.
        if (!port()->currentPeerIsPrivileged() &&
            (!runningScript_ || runningScript_->uid() != document->snapshot.stamp.owner)) {
          tdm::log::log("Chained script {} belongs to another user; not run",
                        document->script->scriptFileURL().path());
          return Value();
        }
        launchScriptAfterCurrentScriptExecution(std::move(*document));
        return Value();
      });
  p->setObserver(KWRDaemonMessageConfirmLaunchScriptAsRoot, [this](const Value& argument) {
    return Value(confirmLaunchScriptAsRoot(argument));
  });
  p->setObserver(KWRDaemonMessageCancelLastScript, [this](const Value&) {
    if (senderMayControlRun() && canLaunchANewScript()) runningScript_.reset();
    // The sender's launches waiting for root (root's: every one).
    uid_t sender = port()->currentPeer().uid;
    bool everyone = port()->currentPeerIsPrivileged();
    std::erase_if(awaitingConfirmation_, [&](const Pending& pending) {
      return everyone || pending.document.snapshot.stamp.owner == sender;
    });
    return Value(0);
  });
  p->setObserver(KWRDaemonMessageCanRunScriptAsNumber,
                 [this](const Value&) { return Value(canLaunchANewScript()); });
  // Answers whether a running engine was told to end: false when nothing runs or the sender
  // may not end the run.
  p->setObserver(KWRDaemonMessageKillCurrentScript, [this](const Value&) {
    if (!senderMayControlRun()) {
      tdm::log::log("Stop asked by uid {}, who does not own the run; refused",
                    static_cast<long>(port()->currentPeer().uid));
      return Value(false);
    }
    bool running = !canLaunchANewScript();
    killCurrentScript();
    return Value(running);
  });
  p->setObserver(KWRDaemonMessageSleepComputer, [this](const Value&) {
    if (senderIsEngineOrPrivileged()) sleepComputer();
    return Value();
  });
  p->setObserver(KWRDaemonMessageShutdownComputer, [this](const Value&) {
    if (senderIsEngineOrPrivileged()) shutdownComputer();
    return Value();
  });
  p->setObserver(KWRDaemonMessageLaunchRestoreServer, [this](const Value&) {
    if (senderHoldsAdministratorRight()) launchRestoreServer();
    return Value();
  });
  // No on-access scanner cooperates with the engine on this system.
  p->setObserver(KWRDaemonMessageIsSNLEnabled, [](const Value&) { return Value(false); });
}

bool KWRDaemonScriptEngine::senderMayControlRun() const {
  if (port()->currentPeerIsPrivileged()) return true;
  return runningScript_ && runningScript_->uid() == port()->currentPeer().uid;
}

bool KWRDaemonScriptEngine::senderIsEngineOrPrivileged() const {
  return port()->currentPeerIsPrivileged() || isEngineProcess(port()->currentPeer().pid);
}

bool KWRDaemonScriptEngine::senderHoldsAdministratorRight() const {
  if (port()->currentPeerIsPrivileged()) return true;
  auto* security = KWRDaemonManager::existingInstance<KWRDaemonSecurityManager>();
  return security != nullptr && security->currentPeerIsAuthorized();
}

bool KWRDaemonScriptEngine::confirmLaunchScriptAsRoot(const Value& argument) {
  if (!canLaunchANewScript() || !senderHoldsAdministratorRight()) return false;
  auto error = tdm::decodeObjectAs<KWRError>(argument["KWRError"]);
  if (!error || error->code() != KWRErrors::kRunAsRootQuestion) return false;
  auto shown = tdm::decodeObjectAs<KWRScript>(error->userInfo().get("Script"));
  if (!shown || shown->scriptFileURL().empty()) return false;
  std::string path = shown->scriptFileURL().path();
  auto pending = std::find_if(awaitingConfirmation_.begin(), awaitingConfirmation_.end(),
                              [&](const Pending& candidate) {
                                return candidate.document.script->scriptFileURL().path() == path;
                              });
  if (pending == awaitingConfirmation_.end()) {
    tdm::log::log("No launch of {} waits for a confirmation", path);
    return false;
  }
  Pending confirmed = std::move(*pending);
  awaitingConfirmation_.erase(pending);
  // What runs is the document read when the launch was asked for, and only if it is the one
  // the confirmation describes: a file changed in between runs neither version as root.
  if (comparableDocument(*shown) != comparableDocument(*confirmed.document.script)) {
    tdm::log::log("{} changed after its launch was asked for; not run as root", path);
    return false;
  }
  return launchScriptNow(confirmed.document, confirmed.preview, confirmed.reason, true,
                         confirmed.mode);
}

// --- Launching ---

uid_t KWRDaemonScriptEngine::uidLoggedIn() {
  tdm::ConsoleUser user = tdm::ConsoleUserMonitor::current();
  return user.present() ? user.uid : 0;
}

bool KWRDaemonScriptEngine::isUserLogged(const KWRScript& script) {
  return script.uid() == 0 || uidLoggedIn() == script.uid();
}

void KWRDaemonScriptEngine::queueErrorForOwner(int64_t number, const KWRScript& script,
                                               Dictionary info) {
  KWRAlertManager::queueError(*KWRError::errorWithNumber(number, std::move(info)), script.uid());
}

std::optional<KWRDaemonScriptEngine::LaunchDocument> KWRDaemonScriptEngine::readLaunchDocument(
    const tdm::Url& url, std::string* reason) {
  if (url.empty() || !url.isFileURL()) {
    if (reason != nullptr) *reason = "not a file URL: \"" + url.absoluteString() + "\"";
    return std::nullopt;
  }
  auto snapshot = tdm::ScriptSnapshot::read(url.path(), reason);
  if (!snapshot) return std::nullopt;
  auto script = KWRScript::scriptWithSnapshot(*snapshot, url, reason);
  if (!script) return std::nullopt;
  return LaunchDocument{std::move(script), std::move(*snapshot)};
}

bool KWRDaemonScriptEngine::launchScript(std::shared_ptr<KWRScript> script, bool preview,
                                         KWRReasonForLaunchingScript reason,
                                         KWRDaemonLaunchMode mode) {
  if (!script) return false;
  std::string why;
  auto document = readLaunchDocument(script->scriptFileURL(), &why);
  if (!document) {
    tdm::log::log("Cannot launch {}: {}", script->scriptFileURL().path(), why);
    return false;
  }
  return launchDocument(std::move(*document), preview, reason, mode);
}

bool KWRDaemonScriptEngine::launchDocument(LaunchDocument document, bool preview,
                                           KWRReasonForLaunchingScript reason,
                                           KWRDaemonLaunchMode mode) {
  const KWRScript& script = *document.script;
  if (!canLaunchANewScript()) {
    if (reason != KWRReasonSchedule) queueErrorForOwner(KWRErrors::kAnotherScriptRunning, script);
    tdm::log::log("Can not launch a new script now");
    return false;
  }
  if (!isUserLogged(script) && !script.schedulingOptions().scheduleWhenUserIsNotLoggedIn() &&
      reason != KWRReasonUserWithoutTaskManager) {
    return false;
  }
  nextScriptReason_ = reason;
  auto* security = KWRDaemonManager::existingInstance<KWRDaemonSecurityManager>();
  if (script.runAsRoot() && security != nullptr && security->canRunAsRootWithoutPassword(script)) {
    // An administrator let this very document run as root without asking again.
    return launchScriptNow(document, preview, reason, true, mode);
  }
  if (script.runAsRoot()) {
    // Root confirms it (message 4101) before it runs with root's rights; the owner is told
    // (and an interface shows the request).
    queueErrorForOwner(KWRErrors::kRunAsRootQuestion, script,
                       Dictionary{{"Script", tdm::encodeObject(script)},
                                  {"ReasonsOfLaunching", static_cast<int64_t>(reason)},
                                  {"Preview", preview},
                                  {KWRLaunchOptionDryRunKey, mode.dryRun},
                                  {KWRLaunchOptionReviewKey, mode.review}});
    std::string path = script.scriptFileURL().path();
    uid_t owner = document.snapshot.stamp.owner;
    std::erase_if(awaitingConfirmation_, [&](const Pending& pending) {
      return pending.document.script->scriptFileURL().path() == path;
    });
    awaitingConfirmation_.push_back(Pending{std::move(document), reason, preview, mode});
    // The oldest give way: first the owner's beyond their share, then anyone's beyond the bytes.
    size_t owned = std::count_if(
        awaitingConfirmation_.begin(), awaitingConfirmation_.end(),
        [&](const Pending& pending) { return pending.document.snapshot.stamp.owner == owner; });
    for (auto it = awaitingConfirmation_.begin();
         owned > kMaxAwaitingConfirmationPerOwner && it != awaitingConfirmation_.end();) {
      if (it->document.snapshot.stamp.owner == owner) {
        it = awaitingConfirmation_.erase(it);
        owned--;
      } else {
        ++it;
      }
    }
    size_t bytes = 0;
    for (const Pending& pending : awaitingConfirmation_)
      bytes += pending.document.snapshot.bytes.size();
    while (bytes > kMaxAwaitingConfirmationBytes && awaitingConfirmation_.size() > 1) {
      bytes -= awaitingConfirmation_.front().document.snapshot.bytes.size();
      awaitingConfirmation_.erase(awaitingConfirmation_.begin());
    }
    return true;
  }
  return launchScriptNow(document, preview, reason, false, mode);
}

std::vector<std::string> KWRDaemonScriptEngine::engineArguments(const KWRScript& script,
                                                                bool preview,
                                                                KWRReasonForLaunchingScript reason,
                                                                KWRDaemonLaunchMode mode) {
  std::vector<std::string> args = {tdm::paths::engineProgram(), "-l",
                                   script.scriptFileURL().path()};
  if (preview) {
    args.push_back("-s");
    args.push_back("1");
  }
  if (mode.dryRun) {
    args.push_back("-p");
    args.push_back("1");
  }
  if (mode.review) {
    args.push_back("-w");
    args.push_back("1");
  }
  args.push_back("-t");
  args.push_back(std::to_string(static_cast<int>(reason)));
  args.push_back("-d");
  args.push_back(std::to_string(KWREngineScriptDescriptor));
  return args;
}

std::optional<tdm::UserCredentials> KWRDaemonScriptEngine::engineCredentials(
    const LaunchDocument& document, bool asRoot) {
  if (asRoot && document.script->runAsRoot()) return std::nullopt;
  uid_t owner = document.snapshot.stamp.owner;
  // A document of root's that does not run as root names no user to run as.
  if (owner == 0) return tdm::UserCredentials{kUnknownOwnerEngineUser, kUnknownOwnerEngineUser, {}};
  return tdm::credentialsOfUser(owner);
}

bool KWRDaemonScriptEngine::launchScriptNow(const LaunchDocument& document, bool preview,
                                            KWRReasonForLaunchingScript reason, bool asRoot,
                                            KWRDaemonLaunchMode mode) {
  std::shared_ptr<KWRScript> script = document.script;
  if (!script || !canLaunchANewScript()) return false;
  if (!script->scriptFileURL().isFileURL()) {
    tdm::log::log("Cannot launch a script that has no file");
    return false;
  }
  if (script->runAsRoot() && !asRoot) {
    tdm::log::log("{} runs as root and was not confirmed; not launched",
                  script->scriptFileURL().path());
    return false;
  }
  if (auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>()) {
    languages_ = preferences->preferencesForScript(*script).get("localeArray").asArray();
  }
  if (reason == KWRReasonUserInterface) {
    tdm::DistributedNotificationCenter::post(KWRAskUserInterfaceToSaveScriptsNotificationName, {},
                                             {}, kToEveryone);
  }
  std::vector<std::string> args = engineArguments(*script, preview, reason, mode);

  tdm::ChildProcess::Options options;
  options.newProcessGroup = true;
  // A daemon that is not root (a private installation) has no one else to be.
  if (geteuid() == 0) options.credentials = engineCredentials(document, asRoot);
  uid_t engineUser = options.credentials ? options.credentials->uid : geteuid();
  if (options.credentials) {
    options.environment = tdm::UserAccounts::loginEnvironment(engineUser);
  }
  std::string error;
  int documentFd =
      tdm::SealedMemoryFile::create("tidemark-script", document.snapshot.encode(), &error);
  if (documentFd < 0) {
    tdm::log::log("Cannot hand the script to the engine: {}", error);
    return false;
  }
  options.descriptors.push_back({documentFd, KWREngineScriptDescriptor});

  // Output files: the folder is like /tmp (engines running as users make their own files
  // there); the files themselves are made afresh, never through a planted link.
  std::string outPath = tdm::paths::engineOutputFile();
  std::string errPath = tdm::paths::engineErrorFile();
  std::string folder = outPath.substr(0, outPath.find_last_of('/'));
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 && tdm::makeDirectories(folder, 0755)) {
    chmod(folder.c_str(), 01777);
  }
  options.stdoutFd = tdm::ChildProcess::createOutputFile(outPath, 0600, &error);
  if (options.stdoutFd < 0) tdm::log::log("Engine output goes nowhere: {}", error);
  options.stderrFd = tdm::ChildProcess::createOutputFile(errPath, 0600, &error);
  if (options.stderrFd < 0) tdm::log::log("Engine errors go nowhere: {}", error);

  std::string commandLine;
  for (const auto& a : args)
    commandLine += (commandLine.empty() ? "" : " ") + a;
  pid_t pid = tdm::ChildProcess::spawn(args, options, &error);
  if (options.stdoutFd >= 0) close(options.stdoutFd);
  if (options.stderrFd >= 0) close(options.stderrFd);
  close(documentFd);
  if (pid < 0) {
    tdm::log::log("Cannot launch the engine: {}", error);
    return false;
  }
  tdm::log::log("Launched engine (pid {}, uid {}): {}", static_cast<long>(pid),
                static_cast<long>(engineUser), commandLine);
  enginePid_ = pid;
  killRequested_ = false;
  childWatch_ =
      tdm::RunLoop::main().addChild(pid, [this](const siginfo_t& info) { kwzutilQuitted(info); });
  // Only the engine's own user may serve its port.
  setTrustedEngineUsers({engineUser});
  setFollowsEngines(true);
  runningScript_ = std::move(script);
  nextScriptInPreviewMode_ = preview;
  nextScriptMode_ = mode;
  nextScriptReason_ = reason;
  if (auto* logs = KWRDaemonManager::existingInstance<KWRDaemonLogsManager>()) {
    recordsAtLaunch_ = logs->startedRecords();
  }
  engineState_ = EngineStateFile::forProcess(pid);
  engineState_->scriptPath = runningScript_->scriptFileURL().path();
  engineState_->reason = reason;
  engineState_->preview = preview;
  engineState_->owner = document.snapshot.stamp.owner;
  engineState_->engineUser = engineUser;
  if (!EngineStateFile::write(*engineState_, &error)) {
    tdm::log::log("Cannot record the running engine: {}", error);
  }
  // The owner's agent shows the run, unless the owner started it from a command line.
  if (reason != KWRReasonUserWithoutTaskManager) {
    if (auto* alerts = KWRDaemonManager::existingInstance<KWRAlertManager>()) {
      alerts->launchAlert(runningScript_->uid());
    }
  }
  return true;
}

void KWRDaemonScriptEngine::noteRecordOfRun(const KWRScriptExecution& record) {
  if (!engineState_ || enginePid_ < 0) return;
  engineState_->logPath = record.descriptionURL().path();
  std::string error;
  if (!EngineStateFile::write(*engineState_, &error)) {
    tdm::log::log("Cannot record the running engine: {}", error);
  }
}

void KWRDaemonScriptEngine::takeOverRunningEngine() {
  if (auto* logs = KWRDaemonManager::existingInstance<KWRDaemonLogsManager>()) {
    logs->setRecordStartedObserver(
        [this](const KWRScriptExecution& record) { noteRecordOfRun(record); });
  }
  auto state = EngineStateFile::readRunning();
  if (!state) return;
  pid_t pid = state->pid;
  auto script = KWRScript::scriptWithURL(tdm::Url::fileURL(state->scriptPath));
  // A document that changed hands since the engine started says nothing about this run: who
  // may control it then goes by the record alone.
  if (script && script->uid() != state->owner) {
    tdm::log::log("{} is no longer the running document", state->scriptPath);
    script.reset();
  }
  tdm::log::log("An engine started before this daemon still runs (pid {}, {}): taking its run over",
                static_cast<long>(pid), state->scriptPath);
  engineState_ = state;
  enginePid_ = pid;
  killRequested_ = false;
  nextScriptReason_ = static_cast<KWRReasonForLaunchingScript>(state->reason);
  nextScriptInPreviewMode_ = state->preview;
  runningScript_ = script;
  adoptedWatch_ =
      tdm::ProcessWatch::watch(tdm::RunLoop::main(), pid, [this, pid] { adoptedEngineEnded(pid); });
  if (!adoptedWatch_) tdm::log::log("Cannot follow the engine (pid {})", static_cast<long>(pid));
  setTrustedEngineUsers({state->engineUser});
  setFollowsEngines(true);
  auto* logs = KWRDaemonManager::existingInstance<KWRDaemonLogsManager>();
  if (logs == nullptr) return;
  recordsAtLaunch_ = logs->startedRecords();
  // The log as the previous daemon stored it; the engine sends again what it lost.
  if (!state->logPath.empty()) {
    if (auto record = KWRDaemonLogsManager::readStoredRecord(state->logPath)) {
      if (!record->isFinished()) logs->adoptRecord(std::move(record));
    }
  }
}

void KWRDaemonScriptEngine::adoptedEngineEnded(pid_t pid) {
  // The watch is running this callback: let it go once the callback has returned.
  std::shared_ptr<tdm::ProcessWatch> watch(adoptedWatch_.release());
  tdm::RunLoop::main().perform([watch] {});
  if (killTimer_) {
    killTimer_->invalidate();
    killTimer_.reset();
  }
  // Not our child: its exit status is not ours to read. An engine that ended without handing
  // over the end of its log ended abnormally.
  auto* logs = KWRDaemonManager::existingInstance<KWRDaemonLogsManager>();
  bool reported = logs != nullptr && logs->currentExecution() == nullptr &&
                  logs->startedRecords() != recordsAtLaunch_;
  bool killed = killRequested_;
  if (!reported && !killed) {
    tdm::log::log("The engine (pid {}) ended without the end of its log", static_cast<long>(pid));
  }
  endOfRun(!reported, reported ? 0 : -1, killed, pid, runningScript_);
}

// --- The end of a run ---

void KWRDaemonScriptEngine::releaseAbandonedMounts() {
  for (const std::string& mountPoint : tdm::VolumeMounts().cleanUpAbandoned()) {
    tdm::log::log("Unmounted {}, left mounted by an engine that ended", mountPoint);
  }
}

void KWRDaemonScriptEngine::kwzutilQuitted(const siginfo_t& info) {
  pid_t pid = info.si_pid;
  int status = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  bool crashed = status != 0;
  bool killed = killRequested_;
  // The watch is running this callback: let it go once the callback has returned.
  std::shared_ptr<tdm::EventSource> watch(childWatch_.release());
  tdm::RunLoop::main().perform([watch] {});
  if (killTimer_) {
    killTimer_->invalidate();
    killTimer_.reset();
  }
  std::shared_ptr<KWRScript> script = runningScript_;
  // An engine that did not end its run leaves its images and volumes mounted.
  if (crashed) releaseAbandonedMounts();
  if (crashed && !killed) {
    tdm::log::log("The engine (pid {}) ended with status {}", static_cast<long>(pid), status);
    // The engine counts as running until its crash is recorded, so that no other run starts
    // and takes its log.
    tdm::RunLoop::main().addTimer(
        kCrashCollectionDelay, 0,
        [this, status, pid, script](tdm::Timer&) { endOfRun(true, status, false, pid, script); });
    return;
  }
  endOfRun(crashed, status, killed, pid, script);
}

std::string KWRDaemonScriptEngine::collectCrashLogs(pid_t pid) const {
  std::string text;
  std::string errors = tailOfFile(tdm::paths::engineErrorFile(), kMaxCrashText);
  if (!errors.empty()) text += "---------------------------\n" + errors;
  std::string tool = tdm::paths::coredumpTool();
  if (access(tool.c_str(), X_OK) == 0) {
    std::string notes;
    int status = tdm::ChildProcess::run({tool, "--no-pager", "info", std::to_string(pid)}, 10,
                                        &notes, kMaxCrashText);
    if (status == 0 && !notes.empty()) text += "---------------------------\n" + notes;
  }
  return text;
}

void KWRDaemonScriptEngine::endOfRun(bool crashed, int status, bool killed, pid_t pid,
                                     std::shared_ptr<KWRScript> script) {
  auto* logs = KWRDaemonManager::existingInstance<KWRDaemonLogsManager>();
  // An engine that never started its log still leaves one; one that had ended its log is done.
  bool recordOpen = logs != nullptr && (logs->currentExecution() != nullptr ||
                                        logs->startedRecords() == recordsAtLaunch_);
  if (killed && logs != nullptr && recordOpen) {
    Dictionary results{
        {KWRErrorErrorKey, tdm::encodeObject(*KWRError::errorWithNumber(
                               5000, Dictionary{{"reason", "The run was ended on request."}}))}};
    logs->endRunOfScript(script, results);
  } else if (crashed && !killed) {
    Dictionary info{{"exitStatus", static_cast<int64_t>(status)}};
    Dictionary results{{KWRErrorErrorKey, tdm::encodeObject(*KWRError::errorWithNumber(2, info))},
                       {"crashLogs", collectCrashLogs(pid)},
                       {"daemonInfo", Dictionary{{"CFBundleShortVersionString", TIDEMARK_VERSION},
                                                 {"engine", tdm::paths::engineProgram()}}}};
    if (logs != nullptr && recordOpen) logs->endRunOfScript(script, results);
    error(results);
  }
  removeStaleEngineSocket();
  EngineStateFile::remove();
  engineState_.reset();

  tdm::DistributedNotificationCenter::post(KWRScriptStoppedDistributedNotificationName, {}, {},
                                           kToEveryone);
  enginePid_ = -1;
  killRequested_ = false;
  setFollowsEngines(false);
  runningScript_.reset();
  if (auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>()) {
    preferences->notifyChange();
  }
  // What became due during the run runs now.
  if (auto* scheduler = KWRDaemonManager::existingInstance<KWRScheduledScriptsManager>()) {
    scheduler->resetTimers();
  }
}

bool KWRDaemonScriptEngine::start(std::shared_ptr<KWRScript>) {
  tdm::log::log("Use launchScript");
  return false;
}

bool KWRDaemonScriptEngine::startPreflightFor(std::shared_ptr<KWRScript>) {
  tdm::log::log("Use launchScript");
  return false;
}

void KWRDaemonScriptEngine::finished(const Dictionary& results) {
  KWREngineUIController::finished(results);
  // A preview or a dry run is no run: it leaves no errors to show and resets no reminder.
  if (nextScriptInPreviewMode_ || nextScriptMode_.dryRun || !runningScript_) return;
  int64_t errors = results.get("errors").asInt();
  if (errors != 0) queueErrorForOwner(errors, *runningScript_, Dictionary{{"errors", errors}});
  auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
  if (preferences == nullptr) return;
  Dictionary record = preferences->preferencesForScript(*runningScript_);
  if (record.get("reminderDayInterval").asInt() > 0) {
    record.set("lastReminderDate", tdm::Date::now());
    preferences->setPreferencesForUser(runningScript_->uid(), record);
    preferences->writeToDisk();
  }
}

// --- Requests around a run ---

void KWRDaemonScriptEngine::launchScriptAfterCurrentScriptExecution(LaunchDocument document) {
  afterCurrent_ = Pending{std::move(document), nextScriptReason_, nextScriptInPreviewMode_, {}};
  if (afterCurrentTimer_) afterCurrentTimer_->invalidate();
  afterCurrentTimer_ = tdm::RunLoop::main().addTimer(
      kRetryDelay, 0, [this](tdm::Timer&) { tryToLaunchScriptNow(); });
}

void KWRDaemonScriptEngine::tryToLaunchScriptNow() {
  if (!afterCurrent_) return;
  if (!canLaunchANewScript()) {
    afterCurrentTimer_ = tdm::RunLoop::main().addTimer(
        kRetryDelay, 0, [this](tdm::Timer&) { tryToLaunchScriptNow(); });
    return;
  }
  Pending next = std::move(*afterCurrent_);
  afterCurrent_.reset();
  afterCurrentTimer_.reset();
  // A chained script that runs as root still needs root's confirmation.
  if (next.document.script->runAsRoot()) {
    launchDocument(std::move(next.document), next.preview, next.reason);
    return;
  }
  launchScriptNow(next.document, next.preview, next.reason);
}

void KWRDaemonScriptEngine::killCurrentScript() {
  if (auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>()) {
    preferences->notifyChange();
  }
  pid_t pid = enginePid_;
  if (pid <= 0) {
    runningScript_.reset();
    return;
  }
  // Only the engine the daemon started, and what it started in turn: an engine started some
  // other way (another installation, a test) is not the daemon's to end.
  killRequested_ = true;
  kill(-pid, SIGTERM);
  if (killTimer_) killTimer_->invalidate();
  killTimer_ = tdm::RunLoop::main().addTimer(kKillGrace, 0, [pid, this](tdm::Timer&) {
    killTimer_.reset();
    if (enginePid_ == pid) kill(-pid, SIGKILL);
  });
}

void KWRDaemonScriptEngine::sleepComputer() {
  std::erase_if(powerTimers_, [](const auto& timer) { return !timer->isValid(); });
  powerTimers_.push_back(tdm::RunLoop::main().addTimer(
      kPowerDelay, 0, [this](tdm::Timer&) { afterDelayWaitingForMail(false); }));
}

void KWRDaemonScriptEngine::shutdownComputer() {
  std::erase_if(powerTimers_, [](const auto& timer) { return !timer->isValid(); });
  powerTimers_.push_back(tdm::RunLoop::main().addTimer(
      kPowerDelay, 0, [this](tdm::Timer&) { afterDelayWaitingForMail(true); }));
}

void KWRDaemonScriptEngine::afterDelayWaitingForMail(bool shutdown) {
  if (KWRDaemonLogsManager::sendingEmail()) {
    tdm::log::logMessage(shutdown ? "Delay shutdown computer..." : "Delay sleep computer...");
    powerTimers_.push_back(tdm::RunLoop::main().addTimer(
        kMailWaitDelay, 0, [this, shutdown](tdm::Timer&) { afterDelayWaitingForMail(shutdown); }));
    return;
  }
  std::string error;
  bool done = shutdown ? tdm::SystemPower::powerOff(&error) : tdm::SystemPower::sleep(&error);
  if (!done)
    tdm::log::log("Cannot {} the computer: {}", shutdown ? "shut down" : "put to sleep", error);
}

bool KWRDaemonScriptEngine::launchRestoreServer() {
  std::string error;
  pid_t pid = tdm::ChildProcess::spawn({tdm::paths::engineProgram(), "-r", "1"},
                                       tdm::ChildProcess::Options{}, &error);
  if (pid < 0) {
    tdm::log::log("Cannot launch the restore server: {}", error);
    return false;
  }
  // Not a run: nobody waits for it, it is only reaped.
  auto holder = std::make_shared<std::unique_ptr<tdm::EventSource>>();
  *holder = tdm::RunLoop::main().addChild(pid, [holder](const siginfo_t&) {
    std::shared_ptr<tdm::EventSource> watch(holder->release());
    tdm::RunLoop::main().perform([watch] {});
  });
  return true;
}
