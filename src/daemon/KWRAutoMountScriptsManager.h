// Volume-mount triggers: scripts whose schedule says "run when this volume is mounted"
// (autoexecuteEnabled with a scheduledFileSystemObject) start, with reason 2, when the kernel
// reports a mount at the place their watched volume is reachable.
//
// While another script runs, or when the launch is refused, the script is tried again every
// retryDelay seconds until it starts; a script that is itself already running is left alone.
// Retries end when the volume is unmounted or the script no longer watches it. While the
// desktop agent runs, it is asked to start the script (KWRAskInsterfaceToStartScheduledScript,
// answered by message 4127); should it not answer within retryDelay, the script is started
// without it. While the daemon is disabled (keepwellEnabled) nothing starts.
//
// The table of watched volumes is rebuilt from the script documents whenever the preferences
// change (a saved script reaches the daemon that way).
//
// Used on the main thread.
#ifndef TIDEMARK_DAEMON_KWRAUTOMOUNTSCRIPTSMANAGER_H_
#define TIDEMARK_DAEMON_KWRAUTOMOUNTSCRIPTSMANAGER_H_

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemon/KWRDaemonManager.h"
#include "platform/MountWatcher.h"
#include "platform/Timer.h"
#include "support/KWRFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/NotificationCenter.h"
#include "support/Url.h"

class KWRAutoMountScriptsManager : public KWRDaemonManager {
 public:
  static constexpr double kRetryDelay = 61.0;
  // Tests shorten the retry delay with this environment variable (seconds).
  static constexpr const char* kRetryDelayVariable = "TIDEMARK_MOUNT_RETRY_SECONDS";

  ~KWRAutoMountScriptsManager() override;

  // Rebuilds the table of watched volumes from the scripts (kept as it is while disabled).
  void refreshPrefs();
  // A file system was mounted at `volume`: starts (or asks the agent to start) every script
  // that watches it.
  void volumeJustMount(const tdm::Url& volume);
  void volumeJustUnmount(const tdm::Url& volume);
  // The agent confirmed the start of a script it was asked about. False when it was asked
  // about no such script (or the sender may not start it).
  bool confirmLaunch(const std::string& urlString, uid_t sender, bool privileged);

  // Scripts waiting to be tried again, by URL (absolute string).
  std::set<std::string> pendingRetries() const;
  double retryDelay() const { return retryDelay_; }

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRAutoMountScriptsManager() = default;

  struct Watched {
    std::shared_ptr<KWRFileSystemObject> volume;
    std::vector<std::shared_ptr<KWRScript>> scripts;  // in the order of the scripts' list
  };

  // The watched volume and script under a script's URL, or null when nothing watches.
  const Watched* watchedFor(const std::string& urlString, std::shared_ptr<KWRScript>* script) const;
  void launchOrAsk(const std::shared_ptr<KWRScript>& script);
  void tryToLaunchLater(const std::string& urlString);
  void tryToLaunch(const std::string& urlString);
  void cancelRetry(const std::string& urlString);

  double retryDelay_ = kRetryDelay;
  // By the volume's identity key.
  std::map<std::string, Watched> observedPaths_;
  std::map<std::string, std::shared_ptr<tdm::Timer>> retries_;
  // Scripts the agent was asked to start and has not confirmed yet.
  std::set<std::string> askedAgent_;
  std::unique_ptr<tdm::MountWatcher> watcher_;
  tdm::NotificationCenter::Token preferencesToken_ = 0;
};

#endif  // TIDEMARK_DAEMON_KWRAUTOMOUNTSCRIPTSMANAGER_H_
