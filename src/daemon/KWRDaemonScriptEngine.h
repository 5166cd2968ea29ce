// The script launcher: starts TidemarkEngine as a child process for one script at a time and
// watches it until it exits.
//
// Who a run runs as is decided here, once, from one reading of the script document (never
// through a symbolic link at its last component): the owner is the owner of the file that was
// read, everything else comes from the bytes that were read. The engine gets those very bytes
// (a sealed in-memory file on descriptor KWREngineScriptDescriptor) and starts as the user it
// runs as: the owner with the owner's groups, or root for a script that runs as root once an
// administrator has confirmed it. An engine of a user's run never holds root.
//
// Every launch goes through canLaunchANewScript (one engine at a time, machine-wide). A script
// that runs as root runs at once when an administrator let that document run as root unasked
// (KWRDaemonSecurityManager); otherwise it waits for an administrator's confirmation (error
// 20002 queued for its owner, confirmed by message 4101 from a sender holding the
// administrator right, which runs the document read at the launch request, and only when the
// confirmation describes that same document). A script may be queued to run after the current
// one (4124; read when asked). A run can be killed (4103). An engine that exits with a
// non-zero status leaves error 2 in its execution log with whatever crash text exists: its
// standard-error file and, where the system keeps them, the notes of its core dump. Sleep and
// shutdown requested at the end of a run wait until no mail report is being sent.
//
// While its engine runs, the launcher follows the engine's channel like the agent does (the
// base class): the end of the run reaches finished() or error(). A crash reaches error() from
// the child's exit.
//
// While an engine runs, the launcher keeps a record of it in the run folder (EngineStateFile).
// A daemon that starts while an engine of a previous daemon still runs (that daemon was killed)
// takes the run over: it counts as running, its reports are taken, its log continues where
// the previous daemon stored it, and its end is recorded.
//
// A plain process-wide singleton (not a KWRDaemonManager); used on the main thread.
#ifndef TIDEMARK_DAEMON_KWRDAEMONSCRIPTENGINE_H_
#define TIDEMARK_DAEMON_KWRDAEMONSCRIPTENGINE_H_

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/EngineStateFile.h"
#include "platform/EventSource.h"
#include "platform/KWREngineUIController.h"
#include "platform/PrivilegeDrop.h"
#include "platform/ProcessWatch.h"
#include "platform/Timer.h"
#include "support/KWREngineMessages.h"
#include "support/KWRReasonForLaunchingScript.h"
#include "support/KWRScript.h"
#include "support/KWRScriptExecution.h"
#include "support/ScriptSnapshot.h"
#include "support/Value.h"

// How a launched run goes: normally, as a dry run (the engine's "-p": compare, log the plan,
// change nothing) or reviewed (the engine's "-w": wait after the comparison until a client has
// reviewed the plan and resumed the run). Both are asked by the script's owner (4140) and
// decided like any launch of theirs.
struct KWRDaemonLaunchMode {
  bool dryRun = false;
  bool review = false;
};

class KWRDaemonScriptEngine : public KWREngineUIController {
 public:
  // The engine's message-port name; a crashed engine may leave its socket behind.
  static constexpr const char* kEnginePortName = KWREnginePortName;
  static constexpr double kRetryDelay = 3.0;
  static constexpr double kPowerDelay = 3.0;
  static constexpr double kMailWaitDelay = 5.0;
  static constexpr double kCrashCollectionDelay = 1.0;
  // A killed engine that has not ended after this long is killed without a chance to clean up.
  static constexpr double kKillGrace = 5.0;

  // Created on first use (registering its message handlers).
  static KWRDaemonScriptEngine& sharedInstance();
  // For tests that build several daemons in one process.
  static void destroySharedInstanceForTesting();
  // True when pid is the engine the launcher started and still watches; any thread.
  static bool isEngineProcess(pid_t pid);

  ~KWRDaemonScriptEngine() override;
  KWRDaemonScriptEngine(const KWRDaemonScriptEngine&) = delete;
  KWRDaemonScriptEngine& operator=(const KWRDaemonScriptEngine&) = delete;

  // A script document as the launcher read it: the bytes, the stamp of the file they came
  // from, and the script they hold.
  struct LaunchDocument {
    std::shared_ptr<KWRScript> script;
    tdm::ScriptSnapshot snapshot;
  };
  // Reads the document at url once; nullopt and a reason when it is no script.
  static std::optional<LaunchDocument> readLaunchDocument(const tdm::Url& url,
                                                          std::string* reason = nullptr);

  bool canLaunchANewScript() const { return enginePid_ < 0; }
  // Reads the script's document (its file, not the object given) and launches that.
  bool launchScript(std::shared_ptr<KWRScript> script, bool preview = false,
                    KWRReasonForLaunchingScript reason = KWRReasonUserWithoutTaskManager,
                    KWRDaemonLaunchMode mode = {});
  bool launchDocument(LaunchDocument document, bool preview, KWRReasonForLaunchingScript reason,
                      KWRDaemonLaunchMode mode = {});
  // Starts the engine without the checks of launchDocument: as root when asRoot (root has
  // confirmed the document, which must run as root), else as the document's owner. A document
  // that runs as root is not started without asRoot.
  bool launchScriptNow(const LaunchDocument& document, bool preview,
                       KWRReasonForLaunchingScript reason, bool asRoot = false,
                       KWRDaemonLaunchMode mode = {});
  // The engine's command line for a launch (program first).
  static std::vector<std::string> engineArguments(const KWRScript& script, bool preview,
                                                  KWRReasonForLaunchingScript reason,
                                                  KWRDaemonLaunchMode mode = {});
  // Who the engine runs as for a document run as root (asRoot) or not, when the daemon runs as
  // root: none keeps root; a document of root's that does not run as root runs as the
  // unprivileged user.
  static std::optional<tdm::UserCredentials> engineCredentials(const LaunchDocument& document,
                                                               bool asRoot);
  // Launches waiting for root's confirmation, oldest first.
  size_t launchesAwaitingConfirmation() const { return awaitingConfirmation_.size(); }

  // The script being run or waiting for confirmation, or null.
  std::shared_ptr<KWRScript> scriptPlannedOrRunning() const { return runningScript_; }
  pid_t enginePid() const { return enginePid_; }
  std::string ident() const override { return KWREngineClientDaemon; }
  // Launches go through launchScript; these only say so.
  bool start(std::shared_ptr<KWRScript> script) override;
  bool startPreflightFor(std::shared_ptr<KWRScript> script) override;

  // Runs the document once the current run has ended (checked every 3 seconds).
  void launchScriptAfterCurrentScriptExecution(LaunchDocument document);
  void killCurrentScript();
  void sleepComputer();
  void shutdownComputer();
  // The restore server: an engine with "-r 1", not tracked and not counted as a run.
  bool launchRestoreServer();

  // The console user's id, 0 when nobody is there.
  static uid_t uidLoggedIn();
  static bool isSomeoneLoggedIn() { return uidLoggedIn() > 500; }
  // The script's owner is at the console (always true for root's scripts).
  static bool isUserLogged(const KWRScript& script);

  // The run ended well: the base's work, then the owner's reminder date (not for previews).
  void finished(const tdm::Dictionary& results) override;

  // Once the logs manager exists: finds an engine a previous daemon started that still runs,
  // and follows it (and its log) as ours.
  void takeOverRunningEngine();

  // The language list of the latest launch (the owner's "localeArray").
  const tdm::Array& languages() const { return languages_; }

  // Unmounts what engines that ended without finishing their run left mounted.
  static void releaseAbandonedMounts();

 private:
  KWRDaemonScriptEngine();
  void registerHandlers();
  void adoptedEngineEnded(pid_t pid);
  // The run's log has a record: noted for a daemon that may take the run over.
  void noteRecordOfRun(const KWRScriptExecution& record);
  void kwzutilQuitted(const siginfo_t& info);
  // The crash text of the engine that just ended: its standard-error file and core-dump notes.
  std::string collectCrashLogs(pid_t pid) const;
  void endOfRun(bool crashed, int status, bool killed, pid_t pid,
                std::shared_ptr<KWRScript> script);
  void tryToLaunchScriptNow();
  void afterDelayWaitingForMail(bool shutdown);
  void queueErrorForOwner(int64_t number, const KWRScript& script, tdm::Dictionary info = {});
  // Root, the daemon's own user, or the owner of the script that is running.
  bool senderMayControlRun() const;
  bool senderIsEngineOrPrivileged() const;
  // Root, the daemon's own user, or a sender the system's authority grants the administrator
  // right (KWRDaemonSecurityManager).
  bool senderHoldsAdministratorRight() const;

  std::atomic<pid_t> enginePid_{-1};
  std::unique_ptr<tdm::EventSource> childWatch_;
  // The engine of a previous daemon, which is not our child.
  std::unique_ptr<tdm::ProcessWatch> adoptedWatch_;
  std::optional<EngineStateFile::State> engineState_;
  bool killRequested_ = false;
  std::shared_ptr<tdm::Timer> killTimer_;
  KWRReasonForLaunchingScript nextScriptReason_ = KWRReasonUserWithoutTaskManager;
  bool nextScriptInPreviewMode_ = false;
  KWRDaemonLaunchMode nextScriptMode_;
  tdm::Array languages_;

  struct Pending {
    LaunchDocument document;
    KWRReasonForLaunchingScript reason;
    bool preview;
    KWRDaemonLaunchMode mode;
  };
  // Runs the launch that root confirmed with `request` (the 20002 error it was shown).
  bool confirmLaunchScriptAsRoot(const tdm::Value& request);
  std::optional<Pending> afterCurrent_;
  // At most one per document; the oldest goes when there are too many.
  std::vector<Pending> awaitingConfirmation_;
  std::shared_ptr<tdm::Timer> afterCurrentTimer_;
  std::vector<std::shared_ptr<tdm::Timer>> powerTimers_;
  // The logs manager's count of started records when the engine was launched: tells whether
  // the engine started its log.
  uint64_t recordsAtLaunch_ = 0;
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONSCRIPTENGINE_H_
