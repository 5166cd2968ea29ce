/*
 * Starts scripts when a volume they watch is mounted. initManager reads the retry delay, observes
 * the preferences and installs a mount watcher whose callbacks feed volumeJustMount and
 * volumeJustUnmount; refreshPrefs rebuilds observedPaths_, which maps a volume's identity key to
 * that volume and its scripts. A mount either launches a script, asks the desktop agent, or arms a
 * one-shot retry timer in retries_, keyed by the script's URL string. askedAgent_ and retries_ are
 * emptied again by confirmLaunch, by the retries themselves, by unmounts and, for retries, by
 * refreshes that drop the script.
 */
#include "daemon/KWRAutoMountScriptsManager.h"

#include <cstdlib>

#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonScriptEngine.h"
#include "daemon/KWRScheduledScriptsManager.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/RunningPrograms.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRSchedulingEntry.h"
#include "support/Log.h"

namespace {

// Unset, empty, unparsable, non-positive (NaN too, through !(seconds > 0)) or over 3600 gives the
// default 61 s; for example "5" gives 5 s, while "0" and "7200" give 61 s.
double retryDelayFromEnvironment() {
  const char* text = getenv(KWRAutoMountScriptsManager::kRetryDelayVariable);
  if (text == nullptr || *text == '\0') return KWRAutoMountScriptsManager::kRetryDelay;
  char* end = nullptr;
  double seconds = strtod(text, &end);
  if (end == text || !(seconds > 0) || seconds > 3600)
    return KWRAutoMountScriptsManager::kRetryDelay;
  return seconds;
}

// A volume's place as compared: the URL's text, ending with "/".
std::string comparable(const tdm::Url& url) {
  // With the trailing slash, a URL with and without its final "/" compares equal; an empty URL
  // stays empty.
  std::string text = url.absoluteString();
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

}  // namespace

// Every pending retry timer is invalidated, and the mount watcher is destroyed before the observer
// is removed, so no callback reaches the manager during teardown.
KWRAutoMountScriptsManager::~KWRAutoMountScriptsManager() {
  for (auto& [url, timer] : retries_)
    timer->invalidate();
  watcher_.reset();
  if (auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>()) {
    preferences->removeObserver(preferencesToken_);
  }
}

bool KWRAutoMountScriptsManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  auto* preferences = KWRDaemonManager::sharedInstance<KWRDaemonPreferencesManager>();
  if (preferences == nullptr) return false;
  // Read once at start; later changes to the variable have no effect.
  retryDelay_ = retryDelayFromEnvironment();
  preferencesToken_ = preferences->addObserver([this] { refreshPrefs(); });
  // Mount points become directory file URLs (the true argument), the same form that comparable
  // expects on both sides.
  watcher_ = std::make_unique<tdm::MountWatcher>(
      tdm::RunLoop::main(),
      [this](const tdm::MountEntry& entry) {
        volumeJustMount(tdm::Url::fileURL(entry.mountPoint, true));
      },
      [this](const tdm::MountEntry& entry) {
        volumeJustUnmount(tdm::Url::fileURL(entry.mountPoint, true));
      });
  // The table is built at once, so mounts seen right after start already find their scripts.
  refreshPrefs();
  return true;
}

// While disabled it returns before touching the table, so the previous table stays as it was.
// Scripts without autoexecute, without a volume or without a file URL are left out; scripts on the
// same volume share one entry that keeps the first script's volume object.
void KWRAutoMountScriptsManager::refreshPrefs() {
  auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
  if (preferences == nullptr || !preferences->keepwellEnabled()) return;
  std::map<std::string, Watched> table;
  // Read afresh, as the scheduler does: the daemon's script cache keeps what it first read.
  for (const auto& script : KWRScript::allScripts(preferences->registeredScriptFolders())) {
    KWRSchedulingEntry options = script->schedulingOptions();
    if (!options.autoexecuteEnabled()) continue;
    std::shared_ptr<KWRFileSystemObject> volume = options.scheduledFileSystemObject();
    if (!volume || script->scriptFileURL().empty()) continue;
    Watched& watched = table[volume->identityKey()];
    if (!watched.volume) watched.volume = volume;
    watched.scripts.push_back(script);
    // observedPaths_ still holds the previous table here, so the line is logged only for a script
    // that newly watches a volume, not on every refresh.
    if (watchedFor(script->scriptFileURL().absoluteString(), nullptr) == nullptr) {
      tdm::log::log("{} watches {}", script->scriptFileURL().path(), volume->url().path());
    }
  }
  observedPaths_ = std::move(table);
  // A script that no longer watches its volume is not tried again.
  for (auto it = retries_.begin(); it != retries_.end();) {
    if (watchedFor(it->first, nullptr) == nullptr) {
      it->second->invalidate();
      it = retries_.erase(it);
    } else {
      ++it;
    }
  }
}

// A linear search over every entry: the first script with that URL, in map key order and then list
// order, wins. Passing a null script only tests whether anything watches.
const KWRAutoMountScriptsManager::Watched* KWRAutoMountScriptsManager::watchedFor(
    const std::string& urlString, std::shared_ptr<KWRScript>* script) const {
  for (const auto& [key, watched] : observedPaths_) {
    for (const auto& candidate : watched.scripts) {
      if (candidate->scriptFileURL().absoluteString() != urlString) continue;
      if (script != nullptr) *script = candidate;
      return &watched;
    }
  }
  return nullptr;
}

void KWRAutoMountScriptsManager::volumeJustMount(const tdm::Url& volume) {
  auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
  // Switched off, the daemon starts nothing by itself, whatever the table holds.
  if (preferences == nullptr || !preferences->keepwellEnabled()) return;
  // The mounted place is compared with each volume's current URL, where it is reachable now; a
  // volume with no current URL is skipped.
  std::string mounted = comparable(volume);
  // The scripts are gathered first: a launch may change the preferences and so the table.
  std::vector<std::shared_ptr<KWRScript>> matching;
  for (const auto& [key, watched] : observedPaths_) {
    tdm::Url current = watched.volume->currentURL();
    if (current.empty() || comparable(current) != mounted) continue;
    matching.insert(matching.end(), watched.scripts.begin(), watched.scripts.end());
  }
  KWRDaemonScriptEngine& engine = KWRDaemonScriptEngine::sharedInstance();
  // Each script asks the engine again, so a launch by an earlier script in this loop is taken into
  // account for the later ones.
  for (const auto& script : matching) {
    std::string url = script->scriptFileURL().absoluteString();
    tdm::log::log("{} was mounted: {} watches it", volume.path(), script->scriptFileURL().path());
    if (!engine.canLaunchANewScript()) {
      auto running = engine.scriptPlannedOrRunning();
      // The run that is going on is this script's own: it already sees the volume.
      if (running && running->isEqualTo(*script)) continue;
      tdm::log::log("{} waits for the run going on", script->scriptFileURL().path());
      tryToLaunchLater(url);
      continue;
    }
    launchOrAsk(script);
  }
}

void KWRAutoMountScriptsManager::volumeJustUnmount(const tdm::Url& volume) {
  std::string gone = comparable(volume);
  for (const auto& [key, watched] : observedPaths_) {
    // Unmounted, the volume's place is an ordinary folder again (or gone): what was its URL
    // while mounted is the mount point itself.
    tdm::Url place = watched.volume->url();
    if (comparable(place) != gone) continue;
    for (const auto& script : watched.scripts) {
      std::string url = script->scriptFileURL().absoluteString();
      // The message is logged only when a retry was pending; cancelRetry and the erase do nothing
      // for a script with no retry or question.
      if (retries_.count(url) > 0) {
        tdm::log::log("{} was unmounted: {} is not tried again", volume.path(),
                      script->scriptFileURL().path());
      }
      cancelRetry(url);
      askedAgent_.erase(url);
    }
  }
}

// While the agent program runs, the script is recorded in askedAgent_, the agent is sent the URL,
// and a retry is armed as a fallback; confirmLaunch or that retry clears the question. Otherwise
// the script is launched directly, a success cancels any retry, and a refusal arms one.
void KWRAutoMountScriptsManager::launchOrAsk(const std::shared_ptr<KWRScript>& script) {
  std::string url = script->scriptFileURL().absoluteString();
  if (tdm::RunningPrograms::isRunning(KWRScheduledScriptsManager::kInterfaceProgram)) {
    askedAgent_.insert(url);
    tdm::DistributedNotificationCenter::post(KWRAskInsterfaceToStartScheduledScript, url, {},
                                             tdm::DistributedNotification::kDeliverImmediately |
                                                 tdm::DistributedNotification::kPostToAllUsers);
    // An agent that never answers must not keep the script from running.
    tryToLaunchLater(url);
    return;
  }
  if (KWRDaemonScriptEngine::sharedInstance().launchScript(script, false, KWRReasonVolumeMount)) {
    cancelRetry(url);
    return;
  }
  tryToLaunchLater(url);
}

// Cancelling first keeps at most one timer per URL. The timer fires once (repeat 0), and its
// handler erases its own entry before trying, so tryToLaunch can arm a fresh one.
void KWRAutoMountScriptsManager::tryToLaunchLater(const std::string& urlString) {
  cancelRetry(urlString);
  retries_[urlString] =
      tdm::RunLoop::main().addTimer(retryDelay_, 0, [this, urlString](tdm::Timer&) {
        retries_.erase(urlString);
        tryToLaunch(urlString);
      });
}

// A retry chain ends here when the daemon is disabled or nothing watches the URL any more. Whether
// the volume is still mounted is not checked again: an unmount cancels the retry instead.
void KWRAutoMountScriptsManager::tryToLaunch(const std::string& urlString) {
  auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
  if (preferences == nullptr || !preferences->keepwellEnabled()) return;
  std::shared_ptr<KWRScript> script;
  if (watchedFor(urlString, &script) == nullptr) return;
  // Asked once: the agent had its chance, the script now runs without it.
  askedAgent_.erase(urlString);
  KWRDaemonScriptEngine& engine = KWRDaemonScriptEngine::sharedInstance();
  if (engine.canLaunchANewScript()) {
    // A refused launch falls through and re-arms; when the script running is this one, nothing is
    // re-armed and the chain ends.
    if (engine.launchScript(script, false, KWRReasonVolumeMount)) return;
  } else {
    auto running = engine.scriptPlannedOrRunning();
    if (running && running->isEqualTo(*script)) return;
    tdm::log::log("{} waits for the run going on", script->scriptFileURL().path());
  }
  tryToLaunchLater(urlString);
}

// Does nothing when no retry is pending for the URL.
void KWRAutoMountScriptsManager::cancelRetry(const std::string& urlString) {
  auto found = retries_.find(urlString);
  if (found == retries_.end()) return;
  found->second->invalidate();
  retries_.erase(found);
}

// Checks run in this order: the agent was asked, the script is still watched, the sender may start
// it. A failure leaves askedAgent_ unchanged, so for example an unprivileged uid 501 confirming a
// script owned by 502 gets false and the question stays open. True means the confirmation was
// taken, even when the launch then fails and a retry is armed.
bool KWRAutoMountScriptsManager::confirmLaunch(const std::string& urlString, uid_t sender,
                                               bool privileged) {
  if (askedAgent_.count(urlString) == 0) return false;
  std::shared_ptr<KWRScript> script;
  if (watchedFor(urlString, &script) == nullptr) return false;
  // Only the owner's agent (or root) starts a user's script.
  if (!privileged && sender != script->uid()) return false;
  askedAgent_.erase(urlString);
  KWRDaemonScriptEngine& engine = KWRDaemonScriptEngine::sharedInstance();
  if (engine.canLaunchANewScript() && engine.launchScript(script, false, KWRReasonVolumeMount)) {
    cancelRetry(urlString);
  } else {
    tryToLaunchLater(urlString);
  }
  return true;
}

// A copy of the keys, in std::set order.
std::set<std::string> KWRAutoMountScriptsManager::pendingRetries() const {
  std::set<std::string> urls;
  for (const auto& [url, timer] : retries_)
    urls.insert(url);
  return urls;
}
