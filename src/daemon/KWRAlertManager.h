// The alert manager: errors waiting for a user, the backup reminder, and starting the agent
// that shows them.
//
// Errors for a user are kept in that user's preferences record ("Errors"), where the agent
// and `tidemark status` find them; an error already waiting is not queued twice. The agent is
// started for a user by touching that user's trigger file (paths::agentTriggerFile), which a
// systemd user path unit watches: when an error is queued, when a user with errors logs in
// or the preferences change, when a run starts (for its owner) and on request (message 4129).
//
// The reminder (error 20001, "no backup for N days"): a user whose record has
// "reminderEnabled" and "reminderDayInterval" N > 0 is reminded when N days have passed since
// "lastReminderDate" (set by the launcher at the end of every finished run), then once a day
// ("nextReminderDate") while no run finishes. A reminder that falls due while another user is
// at the console waits half an hour for its own user; with nobody at the console (a machine
// without a desktop) it is queued at once. While the daemon is disabled there are no
// reminders.
//
// Used on the main thread, except queueError (any thread).
#ifndef TIDEMARK_DAEMON_KWRALERTMANAGER_H_
#define TIDEMARK_DAEMON_KWRALERTMANAGER_H_

#include <sys/types.h>

#include <memory>
#include <vector>

#include "daemon/KWRDaemonManager.h"
#include "platform/Timer.h"
#include "platform/WallClock.h"
#include "platform/WallClockTimer.h"
#include "support/KWRError.h"
#include "support/NotificationCenter.h"

class KWRAlertManager : public KWRDaemonManager {
 public:
  static constexpr double kFirstRefreshDelay = 10.0;
  static constexpr double kReminderRepeat = 86400.0;
  static constexpr double kReminderRetry = 1800.0;

  ~KWRAlertManager() override;

  // Queues an error for a user (through the alert manager when there is one, so that the
  // user's agent is started); any thread.
  static void queueError(const KWRError& error, uid_t uid);

  // Queues the error, tells every process, and starts the user's agent.
  void displayError(const KWRError& error, uid_t uid);
  // Starts the agent of every user who has errors waiting.
  void displayErrorIfNeeded();
  // Starts the agent of a user (touches the user's trigger file).
  void launchAlert(uid_t uid);
  // Rebuilds the reminder timers from the users' records.
  void refreshPrefs();

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRAlertManager() = default;
  void displayAlert(uid_t uid);

  std::unique_ptr<tdm::WallClock> clock_;
  std::vector<std::unique_ptr<tdm::WallClockTimer>> alertsTimers_;
  std::shared_ptr<tdm::Timer> firstRefresh_;
  tdm::NotificationCenter::Token preferencesToken_ = 0;
  tdm::NotificationCenter::Token loginToken_ = 0;
};

#endif  // TIDEMARK_DAEMON_KWRALERTMANAGER_H_
