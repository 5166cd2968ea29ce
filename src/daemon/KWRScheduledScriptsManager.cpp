/*
 * Keeps one wall-clock timer per scheduled script and, when a timer fires, either launches the
 * script or, while the desktop agent runs, asks the agent to confirm the run first. initManager
 * creates the clock, the wake-up registration and the calendar mirror, then ties login, wake and
 * preference changes to rebuilds. resetTimers rebuilds scheduled_ and the sorted, parallel
 * scheduleScripts_ and scheduleOwners_ from the scripts on disk. executeScript and
 * confirmLaunchScheduledScript advance and save the schedule before handing the script to the
 * engine, and any path that does not launch ends in a delayed rebuild. askedAbout_ and
 * lastTimeWeAskUItoLaunchAScript_ carry the agent's open requests between those calls, timed on
 * the steady clock.
 */
#include "daemon/KWRScheduledScriptsManager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "daemon/KWRAutoMountScriptsManager.h"
#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonScriptEngine.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NVLoginLogoutNotifier.h"
#include "platform/NVPowerManagerNotifier.h"
#include "platform/RunLoop.h"
#include "platform/RunningPrograms.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRSchedulingEntry.h"
#include "support/Log.h"
#include "support/Url.h"

using tdm::Array;
using tdm::Date;
using tdm::Dictionary;
using tdm::Value;

namespace {

// Flags for the distributed posts: delivered at once and to every user's session, since the agent
// that answers may run under any user.
constexpr unsigned kToEveryone = tdm::DistributedNotification::kDeliverImmediately |
                                 tdm::DistributedNotification::kPostToAllUsers;

KWRDaemonPreferencesManager* preferencesManager() {
  return KWRDaemonManager::sharedInstance<KWRDaemonPreferencesManager>();
}

// Falls back to kSettleDelay when the variable is unset, empty, unparseable, negative, NaN or
// above 3600. For example, "abc" and "7200" both give 61, while "5" gives 5.
double settleDelayFromEnvironment() {
  const char* text = getenv(KWRScheduledScriptsManager::kSettleDelayVariable);
  if (text == nullptr || *text == '\0') return KWRScheduledScriptsManager::kSettleDelay;
  char* end = nullptr;
  double seconds = strtod(text, &end);
  if (end == text || !(seconds >= 0) || seconds > 3600)
    return KWRScheduledScriptsManager::kSettleDelay;
  return seconds;
}

// Elapsed seconds on the steady clock, so setting the wall clock neither shortens nor lengthens
// the agent's answer time.
double secondsSince(std::chrono::steady_clock::time_point then) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

}  // namespace

// Stops the pending rebuild and retry timers and unregisters every observer, so no callback
// reaches a destroyed manager. The preferences manager is only looked up if it still exists.
KWRScheduledScriptsManager::~KWRScheduledScriptsManager() {
  if (resetTimer_) resetTimer_->invalidate();
  if (interfaceRetryTimer_) interfaceRetryTimer_->invalidate();
  scheduled_.clear();
  if (auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>()) {
    preferences->removeObserver(preferencesToken_);
  }
  for (auto token : centerTokens_)
    tdm::NotificationCenter::defaultCenter().removeObserver(token);
  for (auto token : powerTokens_)
    NVPowerManagerNotifier::sharedInstance().removeObserver(token);
}

// Fails unless both the base initialisation and the preferences manager succeed. The clock,
// wake-up registration and calendar mirror are created before any observer is added, because the
// observers' callbacks use them.
bool KWRScheduledScriptsManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  KWRDaemonPreferencesManager* preferences = preferencesManager();
  if (preferences == nullptr) return false;
  settleDelay_ = settleDelayFromEnvironment();
  // When the clock's offset changes, its callback moves every existing timer.
  clock_ = std::make_unique<tdm::WallClock>(tdm::RunLoop::main(),
                                            tdm::WallClock::offsetFileFromEnvironment(),
                                            [this] { clockOffsetChanged(); });
  wakeUp_ = std::make_unique<WakeUpRegistration>(*preferences);
  calendar_ = std::make_unique<ScheduleCalendarMirror>();
  registerHandlers();

  // Makes sure the login/logout notifier exists before its notifications are observed.
  NVLoginLogoutNotifier::sharedInstance();
  centerTokens_.push_back(tdm::NotificationCenter::defaultCenter().addObserver(
      NVLoginNotification, [this](const tdm::Notification&) { waitAndResetTimers(); }));
  powerTokens_.push_back(NVPowerManagerNotifier::sharedInstance().addObserver(
      NVDidWakeNotification, [this](const tdm::Notification&) { waitAndResetTimers(); }));
  // A script saved elsewhere reaches the daemon as a change of its preferences.
  preferencesToken_ = preferences->addObserver([this] { resetTimers(); });
  // The first build waits settleDelay_ like a wake or a login, so missed schedules do not run the
  // moment the daemon starts.
  waitAndResetTimers();
  return true;
}

void KWRScheduledScriptsManager::registerHandlers() {
  auto* port = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>();
  // Without the message port manager, no handler is registered and the agent's questions go
  // unanswered.
  if (port == nullptr) return;
  port->setObserver(KWRDaemonMessageIsScheduled, [this](const Value& argument) {
    return Value(argument.isString() && isScheduled(argument.asString()));
  });
  port->setObserver(KWRDaemonMessageNextScheduledScripts, [this, port](const Value&) {
    // Where other users keep their scripts, and when they run, is theirs to know.
    if (port->currentPeerIsPrivileged()) return Value(nextScheduledScripts());
    return Value(nextScheduledScripts(port->currentPeer().uid));
  });
  port->setObserver(
      KWRDaemonMessageConfirmLaunchScheduledScript, [this, port](const Value& argument) {
        // Every path of this handler answers with an empty value: the confirmation is acted on,
        // not acknowledged.
        if (!argument.isString()) return Value();
        // A URL missing from scheduled_ may belong to a volume-watching script, so the question is
        // passed on together with the peer's identity and privilege.
        auto found = scheduled_.find(argument.asString());
        if (found == scheduled_.end()) {
          // The agent is asked the same question about scripts that watch a volume.
          if (auto* mounts = KWRDaemonManager::existingInstance<KWRAutoMountScriptsManager>()) {
            mounts->confirmLaunch(argument.asString(), port->currentPeer().uid,
                                  port->currentPeerIsPrivileged());
          }
          return Value();
        }
        // Only the owner's agent (or root) starts a user's script.
        if (!port->currentPeerIsPrivileged() &&
            port->currentPeer().uid != found->second.script->uid()) {
          tdm::log::log(
              "Start of {} confirmed by uid {}, who does not own it; "
              "refused",
              argument.asString(), static_cast<long>(port->currentPeer().uid));
          return Value();
        }
        confirmLaunchScheduledScript(argument.asString());
        return Value();
      });
}

// --- Timers ---

void KWRScheduledScriptsManager::dropTimers() {
  // Resetting each unique_ptr destroys its WallClockTimer, but the entries and their scripts stay.
  // Until the rebuild, isScheduled answers false.
  for (auto& [url, entry] : scheduled_)
    entry.timer.reset();
}

// Each call restarts the delay, so a burst of logins or wakes yields a single rebuild,
// settleDelay_ after the last one.
void KWRScheduledScriptsManager::waitAndResetTimers() {
  dropTimers();
  if (resetTimer_) resetTimer_->invalidate();
  resetTimer_ = tdm::RunLoop::main().addTimer(settleDelay_, 0, [this](tdm::Timer&) {
    // Cleared first, so this timer no longer counts as pending while resetTimers runs.
    resetTimer_.reset();
    resetTimers();
  });
}

void KWRScheduledScriptsManager::resetTimers() {
  // During a run the timers stay as they are: the end of the run rebuilds them.
  if (!KWRDaemonScriptEngine::sharedInstance().canLaunchANewScript()) return;
  KWRDaemonPreferencesManager* preferences = preferencesManager();
  // Everything the previous build made is thrown away, so a script whose schedule was turned off
  // or whose file is gone loses its timer.
  scheduled_.clear();
  scheduleScripts_ = Array();
  scheduleOwners_.clear();
  // While disabled there are no timers, and the wake-up registration is cleared.
  if (!preferences->keepwellEnabled()) {
    wakeUp_->setNextWakeupIfNeeded(std::nullopt);
    return;
  }

  // now is in the scheduler's clock. Timer dates are converted with systemDate, as
  // clockOffsetChanged does when the offset moves.
  Date now = clock_->now();
  std::optional<Date> earliestWake;
  std::vector<std::tuple<Date, std::string, uid_t>> list;
  // Read afresh: a schedule changed in a document since the daemon last read it must not run
  // at its old date (the daemon's script cache keeps what it first read).
  auto scripts = KWRScript::allScripts(preferences->registeredScriptFolders());
  for (const auto& script : scripts) {
    KWRSchedulingEntry options = script->schedulingOptions();
    std::optional<Date> next = options.nextExecution();
    if (!options.schedulingEnabled() || !next) continue;
    std::string url = script->scriptFileURL().absoluteString();
    // When two scripts give the same URL, only the first found gets a timer. A script with an
    // empty URL cannot be named in the messages and is skipped.
    if (url.empty() || scheduled_.count(url) > 0) continue;
    std::string error;
    auto timer = tdm::WallClockTimer::create(
        tdm::RunLoop::main(), clock_->systemDate(*next), [this, url] { executeScript(url); },
        [this] {
          if (clockChangeLogged_) return;
          clockChangeLogged_ = true;
          tdm::log::log("The system clock was set; the schedules follow it");
        },
        &error);
    // A script whose timer cannot be created is left out of scheduled_ and of the list, so
    // isScheduled reports false for it.
    if (!timer) {
      tdm::log::log("Cannot schedule {}: {}", script->scriptFileURL().path(), error);
      continue;
    }
    scheduled_[url] = Scheduled{script, *next, std::move(timer)};
    list.emplace_back(*next, url, script->uid());
    // A wake-up for a date that has passed would wake nobody.
    if (options.wakeUpIfNeeded() && *next > now && (!earliestWake || *next < *earliestWake)) {
      earliestWake = next;
    }
  }
  // The tuples sort by date, then URL, then owner, so equal dates still get a fixed order.
  // scheduleOwners_ is filled in the same pass, so index i of both arrays describes the same
  // script.
  std::sort(list.begin(), list.end());
  for (const auto& [date, url, owner] : list) {
    scheduleScripts_.push_back(Dictionary{{"NextExecution", date}, {"URL", url}});
    scheduleOwners_.push_back(owner);
  }
  // Sent after every rebuild, carrying this process's pid, to tell listeners that the list of next
  // runs changed.
  tdm::DistributedNotificationCenter::post(
      KWRScriptUpdatedDistributedNotificationName, "NextScript",
      Dictionary{{"pid", static_cast<int64_t>(getpid())}}, kToEveryone);
  // Without a date the earlier registration stays: it wakes the machine at worst once more.
  if (earliestWake) wakeUp_->setNextWakeupIfNeeded(earliestWake, clock_->systemDate(*earliestWake));
  // The mirror receives every script that was read, not only those that got a timer; a
  // non-positive month count is replaced inside update.
  calendar_->update(scripts, preferences->allUserPrefs(),
                    preferences->preferences().get("RemoveIcalEventsOlderThanMonth").asInt(), now);
}

// Only the timers move. The stored nextExecution dates are in scheduler time and stay as they are.
void KWRScheduledScriptsManager::clockOffsetChanged() {
  for (auto& [url, entry] : scheduled_) {
    if (entry.timer) entry.timer->setFireDate(clock_->systemDate(entry.nextExecution));
  }
}

// --- Runs ---

void KWRScheduledScriptsManager::advanceSchedule(KWRScript& script) {
  // Edits a copy of the options and writes it back. A failed save is only logged, and the caller's
  // run goes ahead.
  KWRSchedulingEntry options = script.schedulingOptions();
  options.updateNextExecutionDateAfterRunning(clock_->now());
  script.setSchedulingOptions(options);
  std::string error;
  if (!script.synchronize(&error)) {
    tdm::log::log("Cannot save the schedule of {}: {}", script.scriptFileURL().path(), error);
  }
}

bool KWRScheduledScriptsManager::interfaceIsRunning() const {
  return tdm::RunningPrograms::isRunning(kInterfaceProgram);
}

void KWRScheduledScriptsManager::askInterfaceToStart(const std::string& urlString) {
  // Records the request both globally and per script. executeScript uses the global time to hold
  // back other scripts, and the per-script time to tell when this script's answer is overdue.
  auto now = std::chrono::steady_clock::now();
  lastTimeWeAskUItoLaunchAScript_ = now;
  askedAbout_[urlString] = now;
  tdm::DistributedNotificationCenter::post(KWRAskInsterfaceToStartScheduledScript, urlString, {},
                                           kToEveryone);
  // Should the agent not answer, the script is looked at again once its time is up.
  if (interfaceRetryTimer_) interfaceRetryTimer_->invalidate();
  // Only one retry timer exists, and a new request replaces the previous one. It fires one second
  // after the answer time, so that by then executeScript counts the request as unanswered
  // (secondsSince >= kInterfaceAnswerTime).
  interfaceRetryTimer_ =
      tdm::RunLoop::main().addTimer(kInterfaceAnswerTime + 1, 0, [this](tdm::Timer&) {
        interfaceRetryTimer_.reset();
        resetTimers();
      });
}

// Runs when a timer fires. If the same script is still running, this run is skipped but the
// schedule still advances. Anything that is not launched or referred to the agent ends in a
// delayed rebuild: a timer that fired early, an engine busy with another script, or a failed
// launch.
void KWRScheduledScriptsManager::executeScript(const std::string& urlString) {
  auto found = scheduled_.find(urlString);
  if (found == scheduled_.end()) return;
  std::shared_ptr<KWRScript> script = found->second.script;
  KWRDaemonScriptEngine& engine = KWRDaemonScriptEngine::sharedInstance();
  auto running = engine.scriptPlannedOrRunning();
  if (running && running->isEqualTo(*script)) {
    tdm::log::log("{} is still running: its scheduled run is skipped",
                  script->scriptFileURL().path());
    advanceSchedule(*script);
    return;
  }
  std::optional<Date> next = script->schedulingOptions().nextExecution();
  // next is read again from the script. It counts as due when it lies less than kDueWithin ahead
  // or anywhere in the past: a date 0.4 s ahead is due, 5 s ahead is not.
  if (next && next->seconds - clock_->now().seconds < kDueWithin && engine.canLaunchANewScript()) {
    bool launch = true;
    if (interfaceIsRunning()) {
      auto asked = askedAbout_.find(urlString);
      // Example: asked 70 s ago with an answer time of 60 means unanswered, so launch stays true
      // and the script runs without confirmation.
      bool unanswered =
          asked != askedAbout_.end() && secondsSince(asked->second) >= kInterfaceAnswerTime;
      // An agent that never answers must not keep a backup from running: after its time is
      // up, the script runs without the confirmation.
      if (!unanswered) {
        // A request for this or another script is still open, so this script waits for the rebuild
        // instead of sending a second question.
        if (lastTimeWeAskUItoLaunchAScript_ &&
            secondsSince(*lastTimeWeAskUItoLaunchAScript_) < kInterfaceAnswerTime) {
          launch = false;
        } else {
          // The agent now decides. No rebuild is queued here; the retry timer or the agent's
          // confirmation takes over.
          askInterfaceToStart(urlString);
          return;
        }
      }
    }
    if (launch) {
      // The schedule advances before the launch, so the rebuild that follows a failed launch does
      // not find the same date due again.
      askedAbout_.erase(urlString);
      advanceSchedule(*script);
      if (engine.launchScript(script, false, KWRReasonSchedule)) return;
    }
  }
  waitAndResetTimers();
}

// The agent's answer to askInterfaceToStart. It launches without checking the due date or a run in
// progress; only a launch the engine refuses queues a rebuild.
void KWRScheduledScriptsManager::confirmLaunchScheduledScript(const std::string& urlString) {
  auto found = scheduled_.find(urlString);
  if (found == scheduled_.end()) return;
  std::shared_ptr<KWRScript> script = found->second.script;
  askedAbout_.erase(urlString);
  advanceSchedule(*script);
  if (!KWRDaemonScriptEngine::sharedInstance().launchScript(script, false, KWRReasonSchedule)) {
    waitAndResetTimers();
  }
}

// --- Questions ---

Array KWRScheduledScriptsManager::nextScheduledScripts(std::optional<uid_t> owner) const {
  // With no owner, returns the whole list. Otherwise keeps the entries whose scheduleOwners_ entry
  // matches, in the same soonest-first order.
  if (!owner) return scheduleScripts_;
  Array mine;
  for (size_t i = 0; i < scheduleScripts_.size(); i++) {
    if (scheduleOwners_[i] == *owner) mine.push_back(scheduleScripts_[i]);
  }
  return mine;
}

bool KWRScheduledScriptsManager::isScheduled(const std::string& urlString) const {
  auto found = scheduled_.find(urlString);
  // A script whose timer was dropped by dropTimers, and not yet rebuilt, does not count as
  // scheduled.
  return found != scheduled_.end() && found->second.timer != nullptr;
}
