/*
 * Carries users' waiting errors and the backup reminder to the desktop agent. initManager wires a
 * delayed first refresh, the wall clock, preference changes, logins and the launch-alert message
 * to refreshPrefs, displayErrorIfNeeded or launchAlert. refreshPrefs rebuilds one wall-clock timer
 * per user whose reminder is on; each timer ends in displayAlert, which stores the next date and
 * then goes through displayError. Every route to the agent ends in launchAlert, and the
 * preferences manager is looked up afresh on each call, so the methods do nothing when it is gone.
 */
#include "daemon/KWRAlertManager.h"

#include <cstdlib>
#include <string>

#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonScriptEngine.h"
#include "platform/ConsoleUserMonitor.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NVLoginLogoutNotifier.h"
#include "platform/RunLoop.h"
#include "platform/TriggerFile.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRErrorNumbers.h"
#include "support/Log.h"
#include "support/Paths.h"

using tdm::Date;
using tdm::Dictionary;
using tdm::Value;

namespace {

// Returns null when there is no preferences manager; every caller checks for that before use.
KWRDaemonPreferencesManager* preferencesManager() {
  return KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
}

// A user key of the preferences ("501"), or nullopt when it names no user.
std::optional<uid_t> uidOfKey(const std::string& key) {
  // Ten digits are enough for any 32-bit uid, so longer keys are refused before parsing and
  // strtoul cannot overflow unnoticed.
  if (key.empty() || key.size() > 10) return std::nullopt;
  char* end = nullptr;
  unsigned long value = strtoul(key.c_str(), &end, 10);
  // Trailing text such as "501x" leaves end short of the terminator and is refused; 0xFFFFFFFF is
  // excluded because as a uid_t it equals (uid_t)-1. So "501" gives 501 and "4294967295" gives
  // nullopt.
  if (*end != '\0' || value > 0xFFFFFFFEul) return std::nullopt;
  return static_cast<uid_t>(value);
}

}  // namespace

// The pending first refresh is invalidated and clearing alertsTimers_ destroys every reminder
// timer before the observers go, so no callback reaches a manager being destroyed.
KWRAlertManager::~KWRAlertManager() {
  if (firstRefresh_) firstRefresh_->invalidate();
  alertsTimers_.clear();
  if (auto* preferences = preferencesManager()) preferences->removeObserver(preferencesToken_);
  // A zero token means the login observer was never added.
  if (loginToken_ != 0) tdm::NotificationCenter::defaultCenter().removeObserver(loginToken_);
}

// Fails when the base manager fails or no preferences manager can be had; the clock, timers and
// observers are only set up after both succeed.
bool KWRAlertManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  auto* preferences = KWRDaemonManager::sharedInstance<KWRDaemonPreferencesManager>();
  if (preferences == nullptr) return false;
  // The reminders follow the same clock as the schedules (tests move it).
  clock_ = std::make_unique<tdm::WallClock>(tdm::RunLoop::main(),
                                            tdm::WallClock::offsetFileFromEnvironment(),
                                            [this] { refreshPrefs(); });
  // A one-shot timer (repeat 0) after kFirstRefreshDelay seconds; the handler drops firstRefresh_
  // first so the destructor does not invalidate a timer that has already fired.
  firstRefresh_ = tdm::RunLoop::main().addTimer(kFirstRefreshDelay, 0, [this](tdm::Timer&) {
    firstRefresh_.reset();
    refreshPrefs();
  });
  preferencesToken_ = preferences->addObserver([this] { refreshPrefs(); });
  // Called only for its side effect of making the login notifier exist before the login observer
  // is added; the returned instance is not kept.
  NVLoginLogoutNotifier::sharedInstance();
  loginToken_ = tdm::NotificationCenter::defaultCenter().addObserver(
      NVLoginNotification, [this](const tdm::Notification&) { displayErrorIfNeeded(); });

  if (auto* port = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>()) {
    // When no run is planned or running, a privileged or engine sender starts no agent at all: it
    // never falls back to its own uid. Any other sender can only start the agent of its own uid.
    port->setObserver(KWRDaemonMessageLaunchAlert, [this, port](const Value&) {
      // A user starts their own agent; root and the engine start the agent of the run's owner.
      uid_t sender = port->currentPeer().uid;
      bool forRun = port->currentPeerIsPrivileged() ||
                    KWRDaemonScriptEngine::isEngineProcess(port->currentPeer().pid);
      if (forRun) {
        if (auto script = KWRDaemonScriptEngine::sharedInstance().scriptPlannedOrRunning()) {
          launchAlert(script->uid());
        }
        return Value();
      }
      launchAlert(sender);
      return Value();
    });
  }
  return true;
}

// With no alert manager the error is only stored, and the agent is not started now;
// displayErrorIfNeeded finds it later at a login or refresh. With neither manager the error is
// dropped.
void KWRAlertManager::queueError(const KWRError& error, uid_t uid) {
  if (auto* alerts = KWRDaemonManager::existingInstance<KWRAlertManager>()) {
    alerts->displayError(error, uid);
  } else if (auto* preferences = preferencesManager()) {
    preferences->queueErrorForUser(error, uid);
  }
}

// Nothing happens, not even the notification, without a preferences manager. The error is stored
// before the agent is started so the agent finds it; the launch is deferred to the main run loop
// and looks the manager up again there, so none happens if it is gone by then.
void KWRAlertManager::displayError(const KWRError& error, uid_t uid) {
  auto* preferences = preferencesManager();
  if (preferences == nullptr) return;
  preferences->queueErrorForUser(error, uid);
  tdm::DistributedNotificationCenter::post(KWRAlertsErrorSentNotificationName, {}, {},
                                           tdm::DistributedNotification::kDeliverImmediately |
                                               tdm::DistributedNotification::kPostToAllUsers);
  tdm::RunLoop::main().perform([uid] {
    if (auto* alerts = KWRDaemonManager::existingInstance<KWRAlertManager>()) {
      alerts->launchAlert(uid);
    }
  });
}

void KWRAlertManager::displayErrorIfNeeded() {
  auto* preferences = preferencesManager();
  if (preferences == nullptr) return;
  // Keys that are not uids are skipped; a user is started only when the "Errors" array is not
  // empty.
  for (const auto& [key, record] : preferences->allUserPrefs()) {
    auto uid = uidOfKey(key);
    if (uid && !record["Errors"].asArray().empty()) launchAlert(*uid);
  }
}

void KWRAlertManager::launchAlert(uid_t uid) {
  std::string error;
  // The trigger file is named by the decimal uid in the agent trigger folder, for example "501"
  // for uid 501; a failure is only logged and is not retried.
  if (!tdm::TriggerFile::touch(tdm::paths::agentTriggerFolder(), std::to_string(uid), &error)) {
    tdm::log::log("Cannot start the agent of uid {}: {}", static_cast<long>(uid), error);
  }
}

// Timers are cleared first, so a disabled daemon or a missing preferences manager leaves no
// reminder pending.
void KWRAlertManager::refreshPrefs() {
  alertsTimers_.clear();
  auto* preferences = preferencesManager();
  if (preferences == nullptr || !preferences->keepwellEnabled()) return;
  Date now = clock_->now();
  bool changed = false;
  for (const auto& [key, value] : preferences->allUserPrefs()) {
    auto uid = uidOfKey(key);
    if (!uid || !value.isDictionary()) continue;
    Dictionary record = value.asDictionary();
    int64_t interval = record.get("reminderDayInterval").asInt();
    if (interval <= 0 || !record.get("reminderEnabled").asBool()) continue;
    const Value& last = record.get("lastReminderDate");
    // No timer is set for this user in this pass; the saved record leads to a later refresh that
    // sets it.
    if (!last.isDate()) {
      // The count starts today for a user who never finished a run since turning it on.
      record.set("lastReminderDate", now);
      preferences->setPreferencesForUser(*uid, record);
      changed = true;
      continue;
    }
    const Value& next = record.get("nextReminderDate");
    // A nextReminderDate not later than lastReminderDate (a run finished since the last reminder)
    // is ignored. Example: last at T, interval 3, no later next date: fire = T + 3 * 86400 = T +
    // 259200 s.
    Date fire = next.isDate() && next.asDate() > last.asDate()
                    ? next.asDate()
                    : Date{last.asDate().seconds + static_cast<double>(interval) * 86400.0};
    std::string error;
    uid_t user = *uid;
    // The fire date is taken from the daemon's clock and turned into system time, so a moved test
    // clock moves the timer too.
    auto timer = tdm::WallClockTimer::create(
        tdm::RunLoop::main(), clock_->systemDate(fire), [this, user] { displayAlert(user); }, {},
        &error);
    // A user whose timer cannot be created gets no reminder until the next refresh.
    if (!timer) {
      tdm::log::log("Cannot set the reminder of uid {}: {}", static_cast<long>(user), error);
      continue;
    }
    alertsTimers_.push_back(std::move(timer));
  }
  // The change comes back here: the timers are set then.
  if (changed) return;
  // Also how a preferences change or the first refresh starts the agents of users who have errors
  // waiting.
  displayErrorIfNeeded();
}

// The next date is always stored before anything else, and the refresh after a preferences change
// rebuilds the timer from it. Another user at the console: retry in kReminderRetry (1800 s)
// without reminding. Otherwise the next reminder comes in kReminderRepeat (86400 s) and the
// reminder error, carrying lastReminderDate, is queued now.
void KWRAlertManager::displayAlert(uid_t uid) {
  auto* preferences = preferencesManager();
  if (preferences == nullptr || !preferences->keepwellEnabled()) return;
  Dictionary record = preferences->preferencesForUser(uid);
  Date now = clock_->now();
  tdm::ConsoleUser console = tdm::ConsoleUserMonitor::current();
  // With nobody at the console present() is false, so the reminder is never deferred.
  if (console.present() && console.uid != uid) {
    record.set("nextReminderDate", Date{now.seconds + kReminderRetry});
    preferences->setPreferencesForUser(uid, record);
    return;
  }
  record.set("nextReminderDate", Date{now.seconds + kReminderRepeat});
  preferences->setPreferencesForUser(uid, record);
  tdm::log::log("uid {} has had no finished run since {}: reminded", static_cast<long>(uid),
                record.get("lastReminderDate").asDate().toUnix());
  displayError(
      *KWRError::errorWithNumber(KWRErrors::kBackupReminder,
                                 Dictionary{{"lastBackup", record.get("lastReminderDate")}}),
      uid);
}
