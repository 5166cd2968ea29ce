/*
 * Keeps one system wake-up in step with the date the daemon asks for. setNextWakeupIfNeeded
 * compares the requested date with the one recorded in the preferences document. When they differ,
 * it runs the recorded cancel vector, runs the set vector built by command and withEpoch, and
 * records the new date with its cancel vector. The vectors come from preferences settings through
 * toCommand, and runTool logs any non-zero status.
 */
#include "daemon/WakeUpRegistration.h"

#include <cmath>

#include "daemon/KWRDaemonPreferencesManager.h"
#include "platform/ChildProcess.h"
#include "support/Log.h"

using tdm::Array;
using tdm::Date;
using tdm::Dictionary;
using tdm::Value;

namespace {

constexpr const char* kAutoWakeKey = "autoWakupPrefs";
constexpr const char* kNextDateKey = "nextDate";
constexpr const char* kStoredCancelKey = "cancelcommand";
constexpr const char* kEpochArgument = "{epoch}";

// An argument vector as stored: strings only, the program an absolute path.
std::optional<std::vector<std::string>> toCommand(const Value& value) {
  // An empty list is refused as well, since argv[0] is read below.
  if (!value.isArray() || value.asArray().empty()) return std::nullopt;
  std::vector<std::string> argv;
  for (const Value& argument : value.asArray()) {
    if (!argument.isString()) return std::nullopt;
    argv.push_back(argument.asString());
  }
  // A program without a leading '/' rejects the whole setting, so command falls back to the
  // built-in vector.
  if (argv[0].empty() || argv[0][0] != '/') return std::nullopt;
  return argv;
}

Array toArray(const std::vector<std::string>& argv) {
  Array array;
  for (const auto& argument : argv)
    array.push_back(argument);
  return array;
}

}  // namespace

std::vector<std::string> WakeUpRegistration::command(const char* key,
                                                     std::vector<std::string> fallback) const {
  auto setting = toCommand(preferences_.preferences().get(key));
  return setting ? *setting : fallback;
}

std::vector<std::string> WakeUpRegistration::withEpoch(std::vector<std::string> command,
                                                       Date date) {
  // Whole seconds, rounded down: waking a little early is harmless, late is not.
  std::string epoch = std::to_string(static_cast<long long>(std::floor(date.toUnix())));
  for (auto& argument : command) {
    // Only an argument equal to the whole placeholder is replaced: at 1000.7 seconds "{epoch}"
    // becomes "1000", while "t={epoch}" is left as it is.
    if (argument == kEpochArgument) argument = epoch;
  }
  return command;
}

bool WakeUpRegistration::runTool(const std::vector<std::string>& argv) {
  std::string output;
  int status = tdm::ChildProcess::run(argv, kToolTimeout, &output);
  if (status != 0) {
    tdm::log::log("The wake tool {} failed (status {}): {}", argv[0], status, output);
    return false;
  }
  return true;
}

void WakeUpRegistration::setNextWakeupIfNeeded(std::optional<Date> date, Date systemDate) {
  Dictionary document = preferences_.preferences();
  Dictionary registered = document.get(kAutoWakeKey).asDictionary();
  const Value& stored = registered.get(kNextDateKey);
  // With nothing registered and nothing asked for, no tool runs and the document is not written.
  if (!stored.isDate() && !date) return;
  // Stored dates may come back with less precision than they were given.
  if (stored.isDate() && date && std::fabs(stored.asDate().seconds - date->seconds) < 0.5) return;

  // The earlier registration is cancelled with the vector stored alongside it, not with the
  // current setting, before a new one is set.
  if (auto cancel = toCommand(registered.get(kStoredCancelKey))) runTool(*cancel);
  if (date) {
    std::vector<std::string> set = withEpoch(
        command(kCommandKey, {"/usr/sbin/rtcwake", "-m", "no", "-t", kEpochArgument}), systemDate);
    std::vector<std::string> cancel =
        withEpoch(command(kCancelCommandKey, {"/usr/sbin/rtcwake", "-m", "disable"}), systemDate);
    runTool(set);
    // Recorded even when the tool failed: the cancel command undoes whatever part of it took.
    document.set(kAutoWakeKey,
                 Dictionary{{kStoredCancelKey, toArray(cancel)}, {kNextDateKey, *date}});
  } else {
    document.remove(kAutoWakeKey);
  }
  preferences_.setPreferences(document);
  preferences_.writeToDisk();
}
