/*
 * Turns the options of `tidemark script new` into a KWRScript. build first checks the request's
 * combinations one by one and stops at the first that fails, with its reason in *problem. It then
 * creates the script of the chosen kind and fills in owner, deletion settings, sources,
 * destination, backup versions, exclusion rules and schedules, in that order. folderPath resolves
 * and checks each folder, ruleForPattern turns each --exclude pattern into a name rule, and
 * ScheduleText parses each --schedule. A later failure still returns null, discarding the
 * half-built script.
 */
#include "cli/NewScriptRequest.h"

#include <sys/stat.h>

#include <filesystem>

#include "cli/ScheduleText.h"
#include "platform/MetadataQuery.h"
#include "support/KWRExceptionsOptions.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRSchedulingEntry.h"
#include "support/KWRScript.h"
#include "support/KWRScriptNameException.h"
#include "support/KWRSpotlightSmartFolderFileSystemObject.h"

namespace tdm {

namespace {

// Maps option text to a script kind; any other text gives nullopt, which build reports as an
// unknown kind.
std::optional<KWRScriptKind> kindForOption(const std::string& kind) {
  if (kind == "backup") return KWRScriptKind::Backup;
  if (kind == "sync") return KWRScriptKind::Synchronize;
  if (kind == "bootable") return KWRScriptKind::BootableBackup;
  return std::nullopt;
}

// An existing folder, as an absolute path; false (and a reason) otherwise.
bool folderPath(const std::string& given, const char* role, std::string* path,
                std::string* problem) {
  if (given.empty()) {
    *problem = std::string(role) + ": empty path";
    return false;
  }
  std::error_code ec;
  // Relative paths resolve against the process's current folder, so "docs/" from /home/u becomes
  // /home/u/docs/; the loop below drops the trailing slash while keeping a lone "/".
  std::filesystem::path absolute = std::filesystem::absolute(given, ec);
  if (ec) {
    *problem = std::string(role) + " " + given + ": " + ec.message();
    return false;
  }
  *path = absolute.lexically_normal().string();
  while (path->size() > 1 && path->back() == '/')
    path->pop_back();
  struct stat st;
  // stat follows symbolic links, so a link to a folder is accepted and stored under the link's own
  // path.
  if (stat(path->c_str(), &st) != 0) {
    *problem = std::string(role) + " " + *path + ": no such folder";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *problem = std::string(role) + " " + *path + ": not a folder";
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<KWRScriptNameException> NewScriptRequest::ruleForPattern(const std::string& pattern,
                                                                         std::string* problem) {
  auto refuse = [&](const char* why) {
    *problem = "--exclude \"" + pattern + "\": " + why;
    return nullptr;
  };
  // A pattern splits into optional leading and trailing stars around a core that must hold no
  // wildcard: "*.log" gives EndsWith ".log", "tmp*" gives BeginsWith "tmp", and "*cache*" gives
  // Contains "cache".
  if (pattern.find('/') != std::string::npos) return refuse("patterns match names, not paths");
  bool leading = !pattern.empty() && pattern.front() == '*';
  // Requiring more than one character makes a lone "*" a leading star only, so its core is empty
  // and it is refused, as are "**" and the empty pattern.
  bool trailing = pattern.size() > 1 && pattern.back() == '*';
  std::string core = pattern.substr(leading ? 1 : 0);
  if (trailing) core.pop_back();
  if (core.empty()) return refuse("the pattern matches nothing or everything");
  if (core.find_first_of("*?[") != std::string::npos) {
    return refuse("only NAME, PREFIX*, *SUFFIX and *PART* are supported");
  }
  int64_t condition = leading && trailing ? kKWRConditionContains
                      : leading           ? kKWRConditionEndsWith
                      : trailing          ? kKWRConditionBeginsWith
                                          : kKWRConditionIs;
  return std::make_shared<KWRScriptNameException>(condition, core);
}

std::shared_ptr<KWRScript> NewScriptRequest::build(std::string* problem) const {
  std::optional<KWRScriptKind> scriptKind = kindForOption(kind);
  if (!scriptKind) {
    *problem = "unknown kind \"" + kind + "\" (backup, sync or bootable)";
    return nullptr;
  }
  bool backup = *scriptKind == KWRScriptKind::Backup;
  bool searching = !search.empty();
  if (sources.empty() && !searching) {
    *problem = "at least one --source is needed";
    return nullptr;
  }
  if (searching && !backup) {
    *problem = "--search applies to backup scripts only";
    return nullptr;
  }
  // Passes when both are present or both are absent; a search without scopes, or scopes without a
  // search, is refused.
  if (searching != !scopes.empty()) {
    *problem = "--search and --scope go together";
    return nullptr;
  }
  if (keepLatestOnly && !searching) {
    *problem = "--keep-latest-only goes with --search";
    return nullptr;
  }
  if (searching) {
    std::string error;
    // Parsed only to validate the query against the current time; the script is given the query's
    // text, not the parsed form.
    if (!MetadataQuery::parse(search, time(nullptr), &error)) {
      *problem = "the search is not valid: " + error;
      return nullptr;
    }
  }
  if (!backup && sources.size() > 1) {
    *problem = "a " + kind + " script takes exactly one --source";
    return nullptr;
  }
  if (versions && !backup) {
    *problem = "--versions applies to backup scripts only";
    return nullptr;
  }
  if (versions && *versions < 1) {
    *problem = "--versions must be at least 1";
    return nullptr;
  }
  if ((keepAllVersions || deleteOldestWhenFull) && !versions) {
    *problem = "--keep-all and --delete-oldest-when-full go with --versions";
    return nullptr;
  }
  if (keepAllVersions && deleteOldestWhenFull) {
    *problem = "--keep-all and --delete-oldest-when-full contradict each other";
    return nullptr;
  }
  if (versions && mirror) {
    *problem = "--mirror and --versions contradict each other: versions keep what a mirror deletes";
    return nullptr;
  }
  if (versions && overwrite) {
    *problem = "--overwrite has no effect on versioned backups";
    return nullptr;
  }
  if (overwrite && !backup) {
    *problem = "--overwrite applies to backup scripts only";
    return nullptr;
  }
  if (mirror && *scriptKind == KWRScriptKind::Synchronize) {
    *problem = "--mirror does not apply to sync scripts (deletions are synchronised both ways)";
    return nullptr;
  }

  // The range is inclusive: 1 and 100 pass, while 0 and 101 fail.
  if (confirmDeletionsFrom && (*confirmDeletionsFrom < 1 || *confirmDeletionsFrom > 100)) {
    *problem = "--confirm-deletions-from must be a percentage from 1 to 100";
    return nullptr;
  }

  auto script = KWRScript::newScript(*scriptKind);
  if (!name.empty()) script->setName(name);
  script->setUid(owner);
  // An owner of 0 means "unknown" to the engine, which would run the script as nobody: root's
  // own scripts run as root (and ask for an administrator's confirmation when they start).
  script->setRunAsRoot(owner == 0);
  // A synchronisation passes deletions on; the other kinds delete only when mirroring.
  script->setDoNotDeleteAnything(*scriptKind != KWRScriptKind::Synchronize && !mirror);
  if (allowUnattendedMassDeletion) script->setAllowMassDeletionWhenUnattended(true);
  if (confirmDeletionsFrom) script->setMassDeletionConfirmationPercentage(*confirmDeletionsFrom);
  if (unreadableItemsExpected) script->setUnreadableItemsExpected(true);
  std::vector<std::shared_ptr<KWRFileSystemObject>> sourceObjects;
  // Sources are resolved in the given order, and the first bad one ends the build. The saved
  // search, when present, is appended after them.
  for (const std::string& source : sources) {
    std::string path;
    if (!folderPath(source, "source", &path, problem)) return nullptr;
    sourceObjects.push_back(KWRLocalFileSystemObject::withPath(path));
  }
  if (searching) {
    std::vector<std::string> scopePaths;
    for (const std::string& scope : scopes) {
      std::string path;
      if (!folderPath(scope, "scope", &path, problem)) return nullptr;
      scopePaths.push_back(path);
    }
    auto query = std::make_shared<KWRSpotlightSmartFolderFileSystemObject>(search, scopePaths);
    query->setCopyOnlyTheLatestFileWhenConflicts(keepLatestOnly);
    sourceObjects.push_back(query);
  }
  std::string destinationPath;
  // The destination is checked after every source and scope, so a bad source is reported before a
  // bad destination.
  if (!folderPath(destination, "destination", &destinationPath, problem)) return nullptr;
  script->setSources(sourceObjects);
  script->setDestination(KWRLocalFileSystemObject::withPath(destinationPath));

  if (backup) {
    KWRBackupOptions options;
    // Without --versions the backup has incremental mode off. With it, the mode follows the flags:
    // --keep-all first, then --delete-oldest-when-full, otherwise a fixed number of versions.
    options.setDisableIncrementalBackup(!versions.has_value());
    options.setOverwriteDestination(overwrite);
    if (versions) {
      options.setIncrementalBackupMode(keepAllVersions ? KWRBackupOptions::kKeepAllVersions
                                       : deleteOldestWhenFull
                                           ? KWRBackupOptions::kDeleteOldestWhenFull
                                           : KWRBackupOptions::kKeepNumberOfVersions);
      options.setNumberOfVersions(*versions);
    }
    script->setBackupOptions(options);
  }
  // Every pattern must convert; the first unsupported one stops the build with ruleForPattern's
  // reason.
  if (!excludes.empty()) {
    std::vector<std::shared_ptr<KWRScriptExceptionEntry>> rules;
    for (const std::string& pattern : excludes) {
      auto rule = ruleForPattern(pattern, problem);
      if (!rule) return nullptr;
      rules.push_back(rule);
    }
    KWRExceptionsOptions exclusions;
    exclusions.setExceptionsTable(rules);
    exclusions.setAllCretariasRequired(false);
    exclusions.setDoNoCopyExceptions(true);
    script->setExceptionsOptions(exclusions);
  }
  // Checked only after paths and exclusions, so their problems are reported before this one.
  if (wakeUp && schedules.empty()) {
    *problem = "--wake needs a --schedule";
    return nullptr;
  }
  if (!schedules.empty()) {
    std::vector<KWRSchedulingTableEntry> table;
    std::optional<Date> next;
    Date now = Date::now();
    // All entries are parsed against the same now. The script's next execution is the earliest of
    // their next dates, so a daily entry and a weekly one give whichever comes first.
    for (const std::string& text : schedules) {
      auto entry = ScheduleText::parse(text, now, problem);
      if (!entry) return nullptr;
      if (!next || *entry->nextDate() < *next) next = entry->nextDate();
      table.push_back(*entry);
    }
    KWRSchedulingEntry options = script->schedulingOptions();
    options.setSchedulingEnabled(true);
    options.setSchedulingTable(table);
    options.setNextExecution(next);
    options.setWakeUpIfNeeded(wakeUp);
    // Most machines have nobody at a graphical console when a backup is due.
    options.setScheduleWhenUserIsNotLoggedIn(true);
    script->setSchedulingOptions(options);
  }
  return script;
}

}  // namespace tdm
