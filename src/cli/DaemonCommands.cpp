/*
 * Adds the daemon, run, stop, status and logs subcommands and carries out the parsed one, talking
 * to the daemon through the shared communication manager. execute dispatches to one run method,
 * and each returns a success or failure code; fail writes a message to the error stream. A run
 * launches a script and follows its progress on the current run loop until the daemon reports the
 * end or is free again. It then waits for the finished log and judges the run by that log. logs
 * and status read stored logs and the user's preferences, and stop asks the daemon to end the
 * current script, then polls until it is free.
 */
#include "cli/DaemonCommands.h"

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <vector>

#include "cli/JsonWriter.h"
#include "cli/PlanListing.h"
#include "cli/PlanReview.h"
#include "cli/RunFollower.h"
#include "cli/TidemarkCommand.h"
#include "platform/ChildProcess.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Pager.h"
#include "platform/RunLoop.h"
#include "platform/SignalWatcher.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"
#include "support/KWRScriptExecution.h"
#include "support/LogItem.h"
#include "support/Paths.h"

namespace tdm {

namespace {

// Keeps the path as given when it cannot be made absolute; otherwise dot parts are folded, e.g.
// ./a/../s.kws run from /home/u gives /home/u/s.kws.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

std::string localDate(Date date) {
  time_t t = static_cast<time_t>(date.toUnix());
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[64];
  // strftime returns the length it wrote, so the string holds exactly the formatted text, and a
  // zero length gives an empty string.
  return std::string(buf, strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Checks in a fixed order (unfinished, fatal error with code 5000 read as stopped, counted errors,
// unreadable items) and the first that applies wins, so 2 errors and 3 unreadable items read
// "finished with 2 errors".
std::string outcomeOf(const KWRScriptExecution& record) {
  if (!record.isFinished()) return "running";
  auto fatal = record.fatalError();
  if (fatal && fatal->code() == 5000) return "stopped";
  if (fatal) return "failed (error " + std::to_string(fatal->code()) + ")";
  int64_t errors = record.numberOfErrors();
  if (errors > 0) return "finished with " + std::to_string(errors) + " errors";
  int64_t unreadable = record.numberOfUnreadableItems();
  if (unreadable > 0) return "finished, " + std::to_string(unreadable) + " items could not be read";
  return "finished";
}

// Every stored log of the script, oldest first.
std::vector<std::shared_ptr<KWRScriptExecution>> logsOf(const KWRScript& script) {
  std::vector<std::shared_ptr<KWRScriptExecution>> logs;
  std::string folder = paths::logsFolderForScript(script.name());
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return logs;
  std::string suffix = std::string(".") + KWRScriptExecution::kBundleExtension;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Only names longer than the suffix and ending with it are read; a name that is just the
    // suffix is skipped.
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    auto record = KWRScriptExecution::executionWithURL(Url::fileURL(folder + "/" + name, true));
    // Records that fail to load, or whose script is not this one, are left out.
    if (record && record->script() && record->script()->isEqualTo(script)) logs.push_back(record);
  }
  closedir(dir);
  // Sorted by start date so that back() is the newest, which runLogs relies on.
  std::sort(logs.begin(), logs.end(),
            [](const auto& a, const auto& b) { return a->startDate() < b->startDate(); });
  return logs;
}

}  // namespace

DaemonCommands::DaemonCommands(CLI::App& parent, std::ostream& out, std::ostream& err)
    : out_(out), err_(err) {
  daemon_ = parent.add_subcommand(
      "daemon", "Run the daemon in the foreground (for systems without its service).");
  run_ = parent.add_subcommand("run", "Run a script through the daemon and wait for its end.");
  // run and logs both store their script path in file_ and their --json flag in json_.
  run_->add_option("script", file_, "the script document")->required();
  run_->add_flag("--json", json_,
                 "print the progress dictionaries (with --dry-run: the plan) as JSON lines");
  auto* dryRun = run_->add_flag(
      "--dry-run", dryRun_,
      "compare only: change nothing and print what a run would do, in the order it would");
  // --review and --dry-run together are rejected by CLI11 when the arguments are parsed.
  run_->add_flag("--review", review_,
                 "show the plan after the comparison and wait: disable items or pick "
                 "alternatives, then continue or stop")
      ->excludes(dryRun);
  stop_ = parent.add_subcommand("stop", "Stop the running script.");
  status_ = parent.add_subcommand(
      "status", "Tell whether the daemon runs a script, and list the errors waiting for you.");
  status_->add_flag("--clear-errors", clearErrors_, "forget the errors waiting for you");
  logs_ = parent.add_subcommand("logs", "List a script's logs, or print the latest one.");
  logs_->add_option("script", file_, "the script document")->required();
  logs_->add_flag("--last", last_,
                  "print the latest log: every item, the failed ones first with their error");
  logs_->add_flag("--errors", errorsOnly_, "only the items that failed (implies --last)");
  logs_->add_flag("--json", json_, "the items as JSON lines (implies --last)");
  logs_->add_flag("--html", html_, "print the latest log as HTML (implies --last)");
}

bool DaemonCommands::chosen() const {
  return daemon_->parsed() || run_->parsed() || stop_->parsed() || status_->parsed() ||
         logs_->parsed();
}

// Tried in the listed order, so at most one command method runs per call.
int DaemonCommands::execute() {
  if (daemon_->parsed()) return runDaemon();
  if (run_->parsed()) return runRun();
  if (stop_->parsed()) return runStop();
  if (status_->parsed()) return runStatus();
  if (logs_->parsed()) return runLogs();
  return TidemarkCommand::kSuccess;
}

void DaemonCommands::show(const std::string& text) {
  out_.flush();
  // The pager is tried only for standard output; if it does not take the text, or out_ is another
  // stream, the text is written directly.
  if (&out_ == &std::cout && Pager::show(text)) return;
  out_ << text;
}

int DaemonCommands::fail(const std::string& message) {
  err_ << "tidemark: " << message << "\n";
  return TidemarkCommand::kFailure;
}

std::shared_ptr<KWRScript> DaemonCommands::load(const std::string& file) {
  std::string reason;
  auto script = KWRScript::scriptWithPath(absolutePath(file), &reason);
  // The failure is reported here, so callers only need to check for null.
  if (!script) fail("cannot load " + file + ": " + reason);
  return script;
}

KWRDaemonCommunicationManager* DaemonCommands::daemon() {
  auto& manager = KWRDaemonCommunicationManager::sharedInstance();
  // Reports the failure and returns null when the daemon does not answer; each daemon-facing
  // command starts here.
  if (!manager.isKeepwelldReady()) {
    fail("the daemon does not answer (start it with \"tidemark daemon\" or its service)");
    return nullptr;
  }
  return &manager;
}

int DaemonCommands::runDaemon() {
  std::string error;
  out_.flush();
  ChildProcess::execute({paths::daemonProgram(), "--foreground"}, &error);
  // Any return from execute is treated as failure, with the error it filled in.
  return fail("cannot run the daemon: " + error);
}

int DaemonCommands::runRun() {
  // Ctrl-C is read as an event of the loop; the mask must be set before any thread starts.
  RunLoop& loop = RunLoop::current();
  std::unique_ptr<RunFollower> follower;
  bool interruptedEarly = false;
  // An interrupt that comes before the follower exists is only remembered; it is acted on after
  // the daemon check and again once the run has been launched.
  SignalWatcher interrupts(loop, {SIGINT}, [&](int) {
    if (follower) {
      follower->interrupt();
    } else {
      interruptedEarly = true;
    }
  });

  auto script = load(file_);
  if (!script) return TidemarkCommand::kFailure;
  KWRDaemonCommunicationManager* manager = daemon();
  if (manager == nullptr) return TidemarkCommand::kFailure;
  if (interruptedEarly) return fail("interrupted");

  // Listen before asking, so that the end of a short run is not missed. Only the daemon (root,
  // or our own user for a private daemon) is believed.
  DistributedNotificationCenter center(loop);
  std::atomic<bool> stopped{false};
  std::atomic<bool> logged{false};
  // Only notices posted by root or by our own effective uid count.
  auto trusted = [](const Notification& n) { return n.posterUid == 0 || n.posterUid == geteuid(); };
  center.addObserver(KWRScriptStoppedDistributedNotificationName, [&](const Notification& n) {
    if (trusted(n)) stopped = true;
  });
  center.addObserver(KWRAskReloadScriptsLogAfterScriptFinishedNotificationName,
                     [&](const Notification& n) {
                       if (trusted(n)) logged = true;
                     });

  // With --json --dry-run the plan is the output: no progress at all.
  auto settings = RunFollower::settingsFor(out_, json_ && !dryRun_, json_ && dryRun_);
  follower = std::make_unique<RunFollower>(loop, out_, err_, script, settings);
  follower->startFollowing();

  std::unique_ptr<PlanReview> review;
  if (review_) {
    review = std::make_unique<PlanReview>(*follower, json_ ? err_ : out_);
    // The follower calls this handler; review is captured by reference and lives until runRun
    // returns.
    follower->setPlanReviewHandler([&review] { review->begin(); });
  }

  Date launched = Date::now();
  // The log of an earlier run that ended in the same second is not this run's.
  Url earlierLog;
  // Read from a freshly loaded copy, so this is the last log stored before this launch.
  if (auto before = KWRScript::scriptWithURL(script->scriptFileURL())) {
    earlierLog = before->lastExecutionURL();
  }
  KWRDaemonCommunicationManager::Reply reply;
  // The options dictionary is sent only for a dry run or a review; a plain run sends just the URL
  // string.
  if (dryRun_ || review_) {
    reply = manager->sendMessage(
        KWRDaemonMessageLaunchScriptWithOptions,
        Value(Dictionary{{KWRLaunchOptionURLKey, script->scriptFileURL().absoluteString()},
                         {KWRLaunchOptionDryRunKey, dryRun_},
                         {KWRLaunchOptionReviewKey, review_}}));
  } else {
    reply = manager->sendMessage(KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager,
                                 Value(script->scriptFileURL().absoluteString()));
  }
  // A missing reply and a false reply are treated alike.
  if (!reply.value || !reply.value->asBool()) {
    return fail("the daemon did not start " + file_ +
                " (another script may be running; the daemon's log says why)");
  }
  if (script->runAsRoot()) {
    // The daemon holds a script that runs as root until root confirms it; root asking for the
    // run is that confirmation.
    if (geteuid() != 0) {
      return fail(file_ + " runs as root: it starts once root confirms it");
    }
    // The confirmation carries the same script and options as the launch, wrapped in a run-as-root
    // question error.
    auto request = KWRError::errorWithNumber(
        KWRErrors::kRunAsRootQuestion,
        Dictionary{{"Script", encodeObject(*script)},
                   {"ReasonsOfLaunching", int64_t{0}},  // the user, no scheduler
                   {"Preview", false},
                   {KWRLaunchOptionDryRunKey, dryRun_},
                   {KWRLaunchOptionReviewKey, review_}});
    auto confirmed = manager->sendMessage(KWRDaemonMessageConfirmLaunchScriptAsRoot,
                                          Value(Dictionary{{"KWRError", encodeObject(*request)}}));
    if (!confirmed.value || !confirmed.value->asBool()) {
      return fail("the daemon did not start " + file_ + " as root");
    }
  }
  (json_ ? err_ : out_) << (dryRun_ ? "Comparing " : "Running ") << script->name()
                        << (dryRun_ ? " (dry run: nothing is changed)" : "") << "\n";
  (json_ ? err_ : out_).flush();
  if (interruptedEarly) follower->interrupt();

  // Returns whether the line was passed to the review, which happens only while a review is open
  // and undecided.
  follower->watchStandardInput([&review](const std::string& line) {
    if (!review || review->decided()) return false;
    review->answer(line);
    return true;
  });

  // The end of the run: the daemon's notice, or, should it be lost, the daemon being free
  // again.
  auto lastAsked = std::chrono::steady_clock::now();
  // Each turn waits at most half a second, and the daemon is asked whether it is free at most
  // every 2 seconds, so a lost stopped notice delays the end by only about that much.
  while (!stopped) {
    loop.runOnce(0.5);
    // The engine's heartbeat brings the follower in; asking now and then is quicker.
    if (!follower->hasRegistered() && !follower->endState()) follower->checkEngine();
    if (secondsSince(lastAsked) >= 2) {
      lastAsked = std::chrono::steady_clock::now();
      auto free = manager->sendMessage(KWRDaemonMessageCanRunScriptAsNumber);
      // No reply means the daemon is gone; a true reply means no script runs, which also ends the
      // wait.
      if (!free.value) {
        follower->closeDisplay();
        return fail("the daemon went away during the run of " + file_);
      }
      if (free.value->asBool()) break;
    }
  }
  follower->stopWatchingStandardInput();
  follower->closeDisplay();

  // The daemon writes the log after the engine has gone.
  std::shared_ptr<KWRScriptExecution> record;
  auto waitStart = std::chrono::steady_clock::now();
  for (;;) {
    std::string reason;
    if (auto current = KWRScript::scriptWithURL(script->scriptFileURL())) {
      Url url = current->lastExecutionURL();
      if (!url.empty()) {
        auto candidate = KWRScriptExecution::executionWithURL(url);
        // A second of slack: the record's date comes from the daemon's clock reading.
        if (candidate && candidate->isFinished() && url != earlierLog &&
            candidate->startDate().seconds >= launched.seconds - 1) {
          record = candidate;
        }
      }
    }
    // Gives up after kLogWait seconds; once the daemon has asked for logs to be reloaded, the loop
    // polls more often.
    if (record || secondsSince(waitStart) > kLogWait) break;
    loop.runOnce(logged ? 0.2 : 0.5);
  }
  if (!record) return fail("the run of " + file_ + " ended without a log");
  if (dryRun_) {
    if (auto fatal = record->fatalError()) {
      return fail("the dry run of " + file_ + " failed: " + fatal->localizedTitle() + " (error " +
                  std::to_string(fatal->code()) + "). " + fatal->localizedDescription());
    }
    // A record that is not a dry run means the daemon ignored the option, so it is reported rather
    // than listed.
    if (!record->isDryRun()) return fail("the daemon did not run " + file_ + " as a dry run");
    PlanListing plan(*record);
    if (json_) {
      out_ << plan.jsonLines();
    } else {
      show(plan.text());
    }
    return TidemarkCommand::kSuccess;
  }
  // JSON lines stay machine-readable; the log is there for `tidemark logs`.
  if (!json_) out_ << record->exportInFormat(KWRScriptExecution::KWRExportPlainText);
  // Items that could not be read were not backed up: that is a failure to report, unless the
  // script says such items are expected there.
  bool success = !record->fatalError() && record->numberOfErrors() == 0 &&
                 (record->numberOfUnreadableItems() == 0 || script->unreadableItemsExpected());
  return success ? TidemarkCommand::kSuccess : TidemarkCommand::kFailure;
}

int DaemonCommands::runStop() {
  KWRDaemonCommunicationManager* manager = daemon();
  if (manager == nullptr) return TidemarkCommand::kFailure;
  if (manager->canRunAScriptNow()) return fail("no script is running");
  auto reply = manager->sendMessage(KWRDaemonMessageKillCurrentScript);
  if (!reply.value) return fail("the daemon did not take the request");
  if (!reply.value->asBool()) {
    // Checked again so that a run that ended meanwhile is reported as "no script is running"
    // rather than as a refusal.
    if (manager->canRunAScriptNow()) return fail("no script is running");
    return fail("the daemon refused to stop the running script (it belongs to another user)");
  }
  // The engine is given a few seconds to end on its own before the daemon ends it.
  auto asked = std::chrono::steady_clock::now();
  RunLoop& loop = RunLoop::current();
  // Polls every 0.2 seconds for up to kStopWait seconds.
  while (secondsSince(asked) < kStopWait) {
    if (manager->canRunAScriptNow()) {
      out_ << "The running script was stopped.\n";
      return TidemarkCommand::kSuccess;
    }
    loop.runOnce(0.2);
  }
  return fail("the daemon was asked to stop the running script, but it is still running");
}

int DaemonCommands::runStatus() {
  KWRDaemonCommunicationManager* manager = daemon();
  if (manager == nullptr) return TidemarkCommand::kFailure;
  out_ << "The daemon is running.\n";
  out_ << (manager->canRunAScriptNow() ? "No script is running.\n" : "A script is running.\n");
  if (!manager->loadPreferences()) return fail("the daemon did not send your preferences");
  Dictionary record = manager->currentUserPreferences();
  const Value& errors = record.get("Errors");
  if (clearErrors_) {
    if (errors.size() == 0) {
      out_ << "No errors are waiting.\n";
      return TidemarkCommand::kSuccess;
    }
    record.set("Errors", Array());
    manager->setUserPreferencesForUID(getuid(), record);
    // Clearing takes effect only once the daemon accepts the saved preferences.
    if (!manager->savePreferences()) return fail("the daemon did not take the change");
    out_ << errors.size() << " error(s) cleared.\n";
    return TidemarkCommand::kSuccess;
  }
  if (errors.size() == 0) return TidemarkCommand::kSuccess;
  out_ << errors.size() << " error(s) are waiting to be shown:\n";
  // Each stored error is decoded on its own; one that cannot be decoded is listed as unreadable
  // and the rest still print.
  for (const Value& form : errors.asArray()) {
    auto error = decodeObjectAs<KWRError>(form);
    if (!error) {
      out_ << "  (an error this version cannot read)\n";
      continue;
    }
    out_ << "  error " << error->code() << ": " << error->localizedTitle();
    std::string description = error->localizedDescription();
    if (!description.empty()) out_ << " " << description;
    out_ << "\n";
  }
  out_ << "(\"tidemark status --clear-errors\" forgets them.)\n";
  return TidemarkCommand::kSuccess;
}

int DaemonCommands::runLogs() {
  auto script = load(file_);
  if (!script) return TidemarkCommand::kFailure;
  // With no flag, every log is listed, one per line: local start time, outcome and bundle path.
  if (!last_ && !html_ && !errorsOnly_ && !json_) {
    auto logs = logsOf(*script);
    if (logs.empty()) {
      out_ << "No logs for " << script->name() << ".\n";
      return TidemarkCommand::kSuccess;
    }
    for (const auto& record : logs) {
      out_ << localDate(record->startDate()) << "  " << outcomeOf(*record) << "  "
           << record->bundleURL().path() << "\n";
    }
    return TidemarkCommand::kSuccess;
  }
  std::shared_ptr<KWRScriptExecution> record;
  std::string reason;
  // The script's own last log is tried first; if it is missing or unreadable, the newest log in
  // the folder is used, and the read failure is reported only when both give nothing.
  if (!script->lastExecutionURL().empty()) {
    record = KWRScriptExecution::executionWithURL(script->lastExecutionURL(), &reason);
  }
  if (!record) {
    auto logs = logsOf(*script);
    if (!logs.empty()) record = logs.back();
  }
  if (!record) {
    return fail("no log of " + script->name() + (reason.empty() ? "" : ": " + reason));
  }
  if (json_) {
    // Failed items first, as in the other forms.
    std::vector<LogItem> failed, done;
    for (const Value& entry : record->entries()) {
      LogItem item = LogItem::fromEntry(entry);
      // With --errors only failed items are kept, so done stays empty.
      if (!errorsOnly_ || item.failed()) (item.failed() ? failed : done).push_back(std::move(item));
    }
    for (const auto* group : {&failed, &done}) {
      for (const LogItem& item : *group)
        out_ << JsonWriter::toJson(Value(item.toDictionary())) << "\n";
    }
    return TidemarkCommand::kSuccess;
  }
  if (html_) {
    // HTML is written straight to out_; plain text may go through the pager.
    out_ << record->exportInFormat(KWRScriptExecution::KWRExportHTML, errorsOnly_);
  } else {
    show(record->exportInFormat(KWRScriptExecution::KWRExportPlainText, errorsOnly_));
  }
  return TidemarkCommand::kSuccess;
}

}  // namespace tdm
