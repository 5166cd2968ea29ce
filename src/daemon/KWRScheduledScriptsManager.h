// The scheduler: one timer per scheduled script, at the script's next run.
//
// A timer that fires launches its script (reason 1), or, while the desktop agent runs, asks it
// to confirm first (KWRAskInsterfaceToStartScheduledScript, answered by message 4127). A
// schedule that falls during its own script's run is skipped. A script due while another runs
// waits: the timers are rebuilt when that run ends, and what is due then runs, one script
// after the other. A schedule that was missed while the machine was off, asleep or the daemon
// down runs once when the timers are next built (the schedule then moves past every date it
// missed).
//
// The timers follow the wall clock (see WallClockTimer): a clock set forward runs what became
// due. They are rebuilt from the scripts after every run, when the preferences change (a saved
// script reaches the daemon that way), and settleDelay after start, wake and login (not at
// once: the system and the user's session settle first). While the daemon is disabled
// (keepwellEnabled) there are none.
//
// The scheduler also keeps the list of next runs (message 4105: {"NextExecution", "URL"},
// soonest first), answers whether a script has a timer (4104), and keeps one wake-up
// registered for the earliest schedule that asks for one (WakeUpRegistration). Each rebuild
// mirrors the schedules into their owners' calendars (ScheduleCalendarMirror).
//
// Used on the main thread.
#ifndef TIDEMARK_DAEMON_KWRSCHEDULEDSCRIPTSMANAGER_H_
#define TIDEMARK_DAEMON_KWRSCHEDULEDSCRIPTSMANAGER_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/KWRDaemonManager.h"
#include "daemon/ScheduleCalendarMirror.h"
#include "daemon/WakeUpRegistration.h"
#include "platform/Timer.h"
#include "platform/WallClock.h"
#include "platform/WallClockTimer.h"
#include "support/KWRScript.h"
#include "support/NotificationCenter.h"
#include "support/Value.h"

class KWRScheduledScriptsManager : public KWRDaemonManager {
 public:
  static constexpr double kSettleDelay = 61.0;
  // A script is launched when its timer fires less than this before its date.
  static constexpr double kDueWithin = 1.0;
  // How long the agent has to answer a request to start a scheduled script.
  static constexpr double kInterfaceAnswerTime = 60.0;
  // The name of the desktop agent's process, which confirms scheduled launches.
  static constexpr const char* kInterfaceProgram = "TidemarkAgent";
  // Tests shorten the settle delay with this environment variable (seconds).
  static constexpr const char* kSettleDelayVariable = "TIDEMARK_SCHEDULE_SETTLE_SECONDS";

  ~KWRScheduledScriptsManager() override;

  // Rebuilds every timer from the scripts (nothing while an engine runs).
  void resetTimers();
  // Drops every timer and rebuilds them settleDelay from now.
  void waitAndResetTimers();

  // The next runs, soonest first: {"NextExecution": date, "URL": absolute URL string}. With an
  // owner, only that user's scripts.
  tdm::Array nextScheduledScripts(std::optional<uid_t> owner = std::nullopt) const;
  bool isScheduled(const std::string& urlString) const;
  // The agent confirmed a launch: runs the script now (the schedule moves on).
  void confirmLaunchScheduledScript(const std::string& urlString);

  // The date as the scheduler sees it.
  tdm::Date now() const { return clock_->now(); }
  double settleDelay() const { return settleDelay_; }

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRScheduledScriptsManager() = default;

  struct Scheduled {
    std::shared_ptr<KWRScript> script;
    tdm::Date nextExecution;
    std::unique_ptr<tdm::WallClockTimer> timer;
  };

  void registerHandlers();
  void dropTimers();
  void executeScript(const std::string& urlString);
  // Moves the schedule past now and saves the script.
  void advanceSchedule(KWRScript& script);
  bool interfaceIsRunning() const;
  void askInterfaceToStart(const std::string& urlString);
  // The test clock moved: every timer moves with it.
  void clockOffsetChanged();

  double settleDelay_ = kSettleDelay;
  std::unique_ptr<tdm::WallClock> clock_;
  std::unique_ptr<WakeUpRegistration> wakeUp_;
  std::unique_ptr<ScheduleCalendarMirror> calendar_;
  // By the script's URL (absolute string).
  std::map<std::string, Scheduled> scheduled_;
  tdm::Array scheduleScripts_;
  std::vector<uid_t> scheduleOwners_;  // the owner of each entry of scheduleScripts_
  std::shared_ptr<tdm::Timer> resetTimer_;
  std::shared_ptr<tdm::Timer> interfaceRetryTimer_;
  // When the agent was last asked, and about which scripts (steady clock: immune to clock
  // changes).
  std::optional<std::chrono::steady_clock::time_point> lastTimeWeAskUItoLaunchAScript_;
  std::map<std::string, std::chrono::steady_clock::time_point> askedAbout_;
  bool clockChangeLogged_ = false;

  tdm::NotificationCenter::Token preferencesToken_ = 0;
  std::vector<tdm::NotificationCenter::Token> centerTokens_;
  std::vector<tdm::NotificationCenter::Token> powerTokens_;
};

#endif  // TIDEMARK_DAEMON_KWRSCHEDULEDSCRIPTSMANAGER_H_
