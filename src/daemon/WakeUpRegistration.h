// The one computer wake-up the daemon keeps registered with the system: the earliest date at
// which a schedule asks to wake the computer.
//
// The wake tool is a setting of the preferences document, which only root can change:
// "wakeUpCommand" and "wakeUpCancelCommand", argument vectors whose first element is an
// absolute path and in which the argument "{epoch}" stands for the date in seconds since 1970.
// Without them: "/usr/sbin/rtcwake -m no -t {epoch}" and "/usr/sbin/rtcwake -m disable". The
// tools run from their vectors, never through a shell.
//
// What is registered is recorded under "autoWakupPrefs": "nextDate" (the date) and
// "cancelcommand" (the vector that cancels it), so that a daemon that starts again cancels what
// an earlier one registered.
//
// Used on the main thread; the tools run to their end (at most kToolTimeout each).
#ifndef TIDEMARK_DAEMON_WAKEUPREGISTRATION_H_
#define TIDEMARK_DAEMON_WAKEUPREGISTRATION_H_

#include <optional>
#include <string>
#include <vector>

#include "support/Value.h"

class KWRDaemonPreferencesManager;

class WakeUpRegistration {
 public:
  static constexpr double kToolTimeout = 10;
  static constexpr const char* kCommandKey = "wakeUpCommand";
  static constexpr const char* kCancelCommandKey = "wakeUpCancelCommand";

  explicit WakeUpRegistration(KWRDaemonPreferencesManager& preferences)
      : preferences_(preferences) {}

  // Registers `date` (shown to the tool as `systemDate`, the same moment on the system's
  // clock) in place of the earlier registration, or cancels the earlier one when there is no
  // date. Nothing runs when the date is the one already registered.
  void setNextWakeupIfNeeded(std::optional<tdm::Date> date, tdm::Date systemDate);
  void setNextWakeupIfNeeded(std::nullopt_t) { setNextWakeupIfNeeded(std::nullopt, {}); }

 private:
  // The setting under key, or the fallback when it is missing or not a usable vector.
  std::vector<std::string> command(const char* key, std::vector<std::string> fallback) const;
  static std::vector<std::string> withEpoch(std::vector<std::string> command, tdm::Date date);
  static bool runTool(const std::vector<std::string>& argv);

  KWRDaemonPreferencesManager& preferences_;
};

#endif  // TIDEMARK_DAEMON_WAKEUPREGISTRATION_H_
