/*
 * Implements the schedule subcommand, plus the daemon registration used when a new script gets a
 * schedule. execute requires the daemon to answer and then either switches scheduling, or asks
 * whether scheduling is enabled and lists the next runs. switchDaemon sends the request and judges
 * it by reading the enabled state back, retrying once after a terminal authorization prompt.
 * announceToDaemon adds the script's folder to the user's registered folders in the daemon's
 * preferences and posts a notification naming the script document.
 */
#include "cli/ScheduleCommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <ctime>
#include <ostream>

#include "cli/TidemarkCommand.h"
#include "platform/ChildProcess.h"
#include "platform/DistributedNotificationCenter.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRScript.h"
#include "support/Paths.h"
#include "support/Url.h"

namespace tdm {

namespace {

// Key in the user's daemon preferences that holds the array of registered script folder paths.
constexpr const char* kRegisteredScriptPathsKey = "registeredScriptPaths";
// The polkit action of the daemon's administrator right.
constexpr const char* kAdministratorRight = "com.norvane.tidemark.rootscriptrightspreauth";

// Seconds are floored before conversion, so a fractional second never rounds up into the next
// minute of the printed time.
std::string localText(Date date) {
  time_t seconds = static_cast<time_t>(std::floor(date.toUnix()));
  struct tm local;
  localtime_r(&seconds, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

}  // namespace

ScheduleCommand::ScheduleCommand(CLI::App& parent, std::ostream& out, std::ostream& err)
    : out_(out), err_(err) {
  schedule_ = parent.add_subcommand(
      "schedule", "List the next scheduled runs, or switch scheduled runs on or off.");
  // The switch is optional, and left empty it makes execute list runs instead. The check rejects
  // any other word at parse time.
  schedule_->add_option("switch", onOff_, "on or off: let scripts run by themselves or not")
      ->check(CLI::IsMember({"on", "off"}));
}

bool ScheduleCommand::chosen() const {
  return schedule_->parsed();
}

int ScheduleCommand::execute() {
  auto& daemon = KWRDaemonCommunicationManager::sharedInstance();
  // Every path needs the daemon, so a silent daemon fails before the switch or the listing is
  // attempted.
  if (!daemon.isKeepwelldReady()) {
    err_ << "tidemark: the daemon does not answer (start it with \"tidemark daemon\" or its "
            "service)\n";
    return TidemarkCommand::kFailure;
  }
  if (!onOff_.empty()) return switchDaemon(onOff_ == "on");
  auto enabled = daemon.sendMessage(KWRDaemonMessageIsKeepwellEnabled);
  // Only a boolean false reply counts as switched off. A missing or non-boolean reply falls
  // through to listing.
  if (enabled.value && enabled.value->isBool() && !enabled.value->asBool()) {
    out_ << "Scheduled runs are switched off (\"tidemark schedule on\" switches them on).\n";
    return TidemarkCommand::kSuccess;
  }
  auto reply = daemon.sendMessage(KWRDaemonMessageNextScheduledScripts);
  if (!reply.value || !reply.value->isArray()) {
    err_ << "tidemark: the daemon did not list its schedules\n";
    return TidemarkCommand::kFailure;
  }
  if (reply.value->asArray().empty()) {
    out_ << "No scheduled runs.\n";
    return TidemarkCommand::kSuccess;
  }
  // Entries lacking a date or a parsable URL are skipped without a message, and the rest print in
  // the order the daemon sent them.
  for (const Value& entry : reply.value->asArray()) {
    const Value& date = entry["NextExecution"];
    auto url = Url::fromString(entry["URL"].asString());
    if (!date.isDate() || !url) continue;
    auto script = KWRScript::scriptWithURL(*url);
    // Falls back to the URL's file name when no script can be loaded from it.
    std::string name = script ? script->name() : url->lastPathComponent();
    out_ << localText(date.asDate()) << "  " << name << "  " << url->path() << "\n";
  }
  return TidemarkCommand::kSuccess;
}

int ScheduleCommand::switchDaemon(bool on) {
  auto& daemon = KWRDaemonCommunicationManager::sharedInstance();
  // Success is judged by reading the enabled state back rather than by the reply to the set
  // message, so a refused request shows as an unchanged state.
  auto request = [&] {
    // The daemon asks the system's authority about this process; no token goes with it.
    daemon.sendMessage(KWRDaemonMessageSetKeepwellEnabledWithInfos,
                       Dictionary{{"AuthData", Data{std::string(32, '\0')}}, {"enable", on}});
    auto state = daemon.sendMessage(KWRDaemonMessageIsKeepwellEnabled);
    return state.value && state.value->isBool() && state.value->asBool() == on;
  };
  bool switched = request();
  // Refused: an administrator may authenticate at the terminal (the right is then kept for a
  // few minutes) and the request is made again.
  if (!switched && getuid() != 0 && isatty(STDIN_FILENO) == 1 &&
      access(paths::polkitCheckTool().c_str(), X_OK) == 0) {
    // Flushed first so that earlier output appears before the child's prompt on the shared
    // terminal.
    out_.flush();
    int status = ChildProcess::runAtTerminal(
        {paths::polkitCheckTool(), "--action-id", kAdministratorRight, "--process",
         std::to_string(getpid()), "--allow-user-interaction", "--enable-internal-agent"});
    // Any nonzero exit from the tool leaves the refusal in place without a second request.
    if (status == 0) switched = request();
  }
  if (!switched) {
    err_ << "tidemark: the daemon did not switch " << (on ? "on" : "off")
         << " (only root and those the system lets administer Tidemark may)\n";
    return TidemarkCommand::kFailure;
  }
  out_ << "Scheduled runs are switched " << (on ? "on" : "off") << ".\n";
  return TidemarkCommand::kSuccess;
}

bool ScheduleCommand::announceToDaemon(const KWRScript& script, std::string* problem) {
  auto& daemon = KWRDaemonCommunicationManager::sharedInstance();
  // loadPreferences must succeed before currentUserPreferences is read below.
  if (!daemon.isKeepwelldReady() || !daemon.loadPreferences()) {
    *problem = "the daemon does not answer";
    return false;
  }
  std::string folder = script.scriptFileURL().deletingLastPathComponent().path();
  // Trailing slashes are dropped from the folder and from each stored path alike, so "/a/b/" and
  // "/a/b" match. A bare "/" is kept.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  Dictionary record = daemon.currentUserPreferences();
  Array folders = record.get(kRegisteredScriptPathsKey).asArray();
  bool known = false;
  for (const Value& path : folders) {
    std::string text = path.asString();
    while (text.size() > 1 && text.back() == '/')
      text.pop_back();
    if (text == folder) known = true;
  }
  // The folder is appended only when no stored path matches. Stored entries, duplicates included,
  // are left unchanged.
  if (!known) {
    folders.push_back(folder);
    record.set(kRegisteredScriptPathsKey, folders);
    // The record is set for this process's user and then saved. A failed save returns before the
    // notification is posted.
    daemon.setUserPreferencesForUID(getuid(), record);
    if (!daemon.savePreferences()) {
      *problem = "the daemon did not take the script's folder";
      return false;
    }
  }
  // Posted whether or not the folder was new, so a script in an already registered folder is still
  // announced. The info carries this process's id.
  DistributedNotificationCenter::post(
      KWRScriptUpdatedDistributedNotificationName, script.scriptFileURL().absoluteString(),
      Dictionary{{"pid", static_cast<int64_t>(getpid())}},
      DistributedNotification::kDeliverImmediately | DistributedNotification::kPostToAllUsers);
  return true;
}

}  // namespace tdm
