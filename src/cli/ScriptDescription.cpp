/*
 * Builds the English description of a script, one aligned line per setting. The script overload
 * walks the settings in a fixed order and writes each one through a Lines buffer. It calls the
 * item overload for sources, the destination, applications and mount volumes, and the rule
 * overload for each exception rule. Those two overloads choose their wording by trying
 * dynamic_cast against each known subclass in turn, and fall back to a URL or an archive class
 * name when none matches. Helpers format dates in local time, user ids with account names, rule
 * conditions and schedule repetitions.
 */
#include "cli/ScriptDescription.h"

#include <pwd.h>

#include <ctime>
#include <sstream>

#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRNetworkFileSystemObject.h"
#include "support/KWROpticalDiskFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/KWRScriptCreationDateException.h"
#include "support/KWRScriptFileSizeException.h"
#include "support/KWRScriptKindException.h"
#include "support/KWRScriptLabelException.h"
#include "support/KWRScriptModificationDateException.h"
#include "support/KWRScriptNameException.h"
#include "support/KWRScriptPathException.h"
#include "support/KWRScriptVisibilityException.h"
#include "support/KWRSpotlightSmartFolderMutableFileSystemObject.h"

namespace tdm {

namespace {

// Labels of up to 15 characters are padded so that "Label:" fills 16 columns and the value follows
// one more space. A longer label such as "Unreadable items" (16 characters) gets no padding, which
// pushes its value one column to the right.
constexpr int kLabelWidth = 16;

std::string yesNo(bool value) {
  return value ? "yes" : "no";
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The date is shown in the local time zone to the minute. Seconds are dropped, so two times within
// the same minute print alike.
std::string dateText(Date date) {
  time_t seconds = static_cast<time_t>(date.toUnix());
  struct tm local;
  localtime_r(&seconds, &local);
  char buffer[64];
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
  return buffer;
}

// Answers the uid followed by the account name in parentheses when the password database knows it,
// e.g. "501 (name)", and the bare number otherwise. That includes a lookup whose strings do not
// fit the 4096-byte buffer, since getpwuid_r then returns nonzero.
std::string userName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return std::to_string(uid) + " (" + found->pw_name + ")";
  }
  return std::to_string(uid);
}

// Maps a rule's condition code to the words that follow the rule's subject. Two codes both read
// "is after", and an unknown code prints its number, e.g. "(condition 42)".
std::string conditionText(int64_t condition) {
  switch (condition) {
    case kKWRConditionIs:
      return "is";
    case kKWRConditionBeginsWith:
      return "begins with";
    case kKWRConditionEndsWith:
      return "ends with";
    case kKWRConditionContains:
      return "contains";
    case kKWRConditionIsNot:
      return "is not";
    case kKWRConditionDoesNotBeginWith:
      return "does not begin with";
    case kKWRConditionDoesNotEndWith:
      return "does not end with";
    case kKWRConditionDoesNotContain:
      return "does not contain";
    case kKWRConditionIsGreaterThan:
      return "is more than";
    case kKWRConditionIsLessThan:
      return "is less than";
    case kKWRConditionIsAfter:
    case kKWRConditionIsAfterToo:
      return "is after";
    case kKWRConditionIsBefore:
      return "is before";
    default:
      return "(condition " + std::to_string(condition) + ")";
  }
}

// Units 2 with recurrency 1 gives "every 2 hours", and units 1 with recurrency 2 gives "every 1
// day". Units of 0 or less, or a recurrency outside 0..4, gives "once", which also keeps the index
// inside names.
std::string recurrencyText(int64_t units, int64_t recurrency) {
  static const char* names[] = {"minute", "hour", "day", "month", "year"};
  if (units <= 0 || recurrency < 0 || recurrency > 4) return "once";
  return "every " + std::to_string(units) + " " + names[recurrency] + (units > 1 ? "s" : "");
}

// Accumulates label and value lines in one stream. add starts a setting, more continues the
// previous setting on the next line with its value aligned under the first, and list combines the
// two.
class Lines {
 public:
  void add(const std::string& label, const std::string& value) {
    out_ << label << ":";
    for (int i = static_cast<int>(label.size()) + 1; i < kLabelWidth; i++)
      out_ << ' ';
    out_ << ' ' << value << "\n";
  }
  // Indents by kLabelWidth + 1 = 17 spaces, the same column add uses for labels of at most 15
  // characters.
  void more(const std::string& value) {
    out_ << std::string(kLabelWidth + 1, ' ') << value << "\n";
  }
  void list(const std::string& label, const std::vector<std::string>& values) {
    // An empty list still gets one line reading "none", so the label always appears.
    if (values.empty()) {
      add(label, "none");
      return;
    }
    add(label, values.front());
    for (size_t i = 1; i < values.size(); i++)
      more(values[i]);
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace

// Tries each known kind of file system object in turn. A local object gives its path, a network
// share gives its URL, and an unrecognised kind falls through to its URL at the end.
std::string ScriptDescription::describe(const KWRFileSystemObject& item) {
  if (auto local = dynamic_cast<const KWRLocalFileSystemObject*>(&item)) return local->path();
  if (auto share = dynamic_cast<const KWRNetworkFileSystemObject*>(&item)) {
    return share->url().absoluteString();
  }
  if (auto image = dynamic_cast<const KWRDiskImageFileSystemObject*>(&item)) {
    // A disk image is placed by describing its parent folder recursively; with no parent the place
    // reads "?".
    std::string where = image->parentFolder() ? describe(*image->parentFolder()) : "?";
    return "disk image " + quoted(image->diskImageName()) + " in " + where +
           (image->compressed() ? " (compressed)" : "");
  }
  if (auto disc = dynamic_cast<const KWROpticalDiskFileSystemObject*>(&item)) {
    return "discs in " + disc->opticalDriveName() +
           (disc->disableVerify() ? " (not verified)" : "");
  }
  if (auto query = dynamic_cast<const KWRSpotlightSmartFolderFileSystemObject*>(&item)) {
    std::string scopes;
    // Search scopes are joined with ", ", and an empty source list reads "all folders".
    for (const std::string& scope : query->sources())
      scopes += (scopes.empty() ? "" : ", ") + scope;
    return "search " + quoted(query->fixedPredicateString()) + " in " +
           (scopes.empty() ? std::string("all folders") : scopes);
  }
  return item.url().absoluteString();
}

// The condition text is computed once for every rule, even though the visibility branch ignores
// it.
std::string ScriptDescription::describe(const KWRScriptExceptionEntry& rule) {
  std::string condition = conditionText(rule.condition());
  if (auto name = dynamic_cast<const KWRScriptNameException*>(&rule)) {
    return "name " + condition + " " +
           (name->nameSearchValue() ? quoted(*name->nameSearchValue()) : std::string("(missing)"));
  }
  if (auto path = dynamic_cast<const KWRScriptPathException*>(&rule)) {
    return "item " + condition + " " +
           (path->pathSearchValue() ? describe(*path->pathSearchValue()) : "(missing)");
  }
  if (auto kind = dynamic_cast<const KWRScriptKindException*>(&rule)) {
    // Kind values 0 through 8 index this table. Any other value falls back to the rule's UIType
    // string, or to "(missing type)" when it has none.
    static const char* kinds[] = {"application", "alias", ".DS_Store file",  "image", "movie",
                                  "audio",       "text",  "office document", "PDF"};
    std::string what = kind->kindValue() >= 0 && kind->kindValue() <= 8
                           ? kinds[kind->kindValue()]
                           : (kind->UIType() ? *kind->UIType() : std::string("(missing type)"));
    return "kind " + condition + " " + what;
  }
  if (auto size = dynamic_cast<const KWRScriptFileSizeException*>(&rule)) {
    // An "is" condition on size reads "is about", while other conditions keep their usual text,
    // e.g. "size is less than 1048576 bytes".
    return "size " + (rule.condition() == kKWRConditionIs ? std::string("is about") : condition) +
           " " + std::to_string(size->fileSizeValue()) + " bytes";
  }
  if (auto created = dynamic_cast<const KWRScriptCreationDateException*>(&rule)) {
    return "creation date " + condition + " " +
           (created->date() ? dateText(*created->date()) : "(missing)");
  }
  if (auto modified = dynamic_cast<const KWRScriptModificationDateException*>(&rule)) {
    return "modification date " + condition + " " +
           (modified->date() ? dateText(*modified->date()) : "(missing)");
  }
  if (auto label = dynamic_cast<const KWRScriptLabelException*>(&rule)) {
    return "label " + condition + " " + std::to_string(label->label());
  }
  if (auto visibility = dynamic_cast<const KWRScriptVisibilityException*>(&rule)) {
    // Visibility rules print only which items they match, whatever their condition.
    return visibility->visibility() ? "visible items" : "invisible items";
  }
  // A rule of no listed kind is shown by its archive class name.
  return rule.archiveClassName();
}

// Writes the settings in a fixed order: identity, sources and destination, kind-specific options,
// deletion safety, rules, actions before and after, schedule, last run and ignored alerts.
std::string ScriptDescription::describe(const KWRScript& script) {
  Lines lines;
  lines.add("Name", script.name());
  // The File line appears only when the script has a file URL; a file URL is shown as a plain
  // path.
  if (!script.scriptFileURL().empty()) {
    tdm::Url url = script.scriptFileURL();
    lines.add("File", url.isFileURL() ? url.path() : url.absoluteString());
  }
  lines.add("Kind", KWRScript::kindName(script.kind()));
  lines.add("Owner", userName(script.uid()));
  lines.add("Run as root", yesNo(script.runAsRoot()));
  std::vector<std::string> sources;
  for (const auto& source : script.sources())
    sources.push_back(describe(*source));
  lines.list("Sources", sources);
  auto destination = script.destination();
  lines.add("Destination", destination ? describe(*destination) : "none");

  // Only the settings that apply to the script's kind are shown. Synchronisation shows deletions
  // and conflicts, a bootable backup shows mirroring and repairs, and every other kind shows
  // mirroring, overwriting and versions.
  switch (script.kind()) {
    case KWRScriptKind::Synchronize:
      lines.add("Deletions", script.doNotDeleteAnything() ? "kept on both sides"
                                                          : "passed on to the other side");
      lines.add(
          "Conflicts",
          "default choice " + std::to_string(script.synchronisationOptions().conflictsDefaults()));
      break;
    case KWRScriptKind::BootableBackup: {
      lines.add("Mirror", yesNo(!script.doNotDeleteAnything()));
      KWRBootableBackupOptions bootable = script.bootableBackupOptions();
      lines.add("Repair", std::string("disk ") + yesNo(bootable.repairDestination()) +
                              ", permissions " + yesNo(bootable.repairPermissionsOnDestinaton()));
      break;
    }
    default: {
      lines.add("Mirror", yesNo(!script.doNotDeleteAnything()));
      KWRBackupOptions backup = script.backupOptions();
      lines.add("Overwrite", yesNo(backup.overwriteDestination()));
      // Disabled incremental backup takes precedence over the mode, and any mode other than the
      // two named ones reads as deleting the oldest when the destination is full.
      if (backup.disableIncrementalBackup()) {
        lines.add("Versions", "no (a single copy)");
      } else if (backup.incrementalBackupMode() == KWRBackupOptions::kKeepNumberOfVersions) {
        lines.add("Versions", "keeps " + std::to_string(backup.numberOfVersions()));
      } else if (backup.incrementalBackupMode() == KWRBackupOptions::kKeepAllVersions) {
        lines.add("Versions", "keeps all");
      } else {
        lines.add("Versions", "deletes the oldest when the destination is full");
      }
      break;
    }
  }

  // The mass-deletion line appears only when deletions can happen. A percentage of 100 or more
  // reads "all", and 30 reads "30 %".
  if (!script.doNotDeleteAnything()) {
    int64_t share = script.massDeletionConfirmationPercentage();
    lines.add(
        "Mass deletions",
        std::string(script.allowMassDeletionWhenUnattended() ? "go on when nobody answers"
                                                             : "stop the run when nobody answers") +
            "; deleting " + (share >= 100 ? "all" : std::to_string(share) + " %") +
            " of a side's files needs \"continue\"");
  }
  lines.add("Unreadable items",
            script.unreadableItemsExpected() ? "expected (reported only)" : "make the run fail");
  // The number of recorded disks is shown only when it is nonzero.
  tdm::Dictionary disks = script.rootFileSystems();
  if (!disks.empty()) lines.add("Disks recorded", std::to_string(disks.size()));

  KWRExceptionsOptions exceptions = script.exceptionsOptions();
  std::vector<std::string> rules;
  for (const auto& rule : exceptions.exceptionsTable())
    rules.push_back(describe(*rule));
  // With rules, the heading says whether matches are left out or are the only items taken, and
  // whether all or any rule must match; each rule then follows on its own continued line. With no
  // rules, a leave-out table excludes nothing ("none"), while a take-only table reports "(none)".
  if (!rules.empty()) {
    lines.add("Rules", std::string(exceptions.doNoCopyExceptions() ? "leave out" : "take only") +
                           " items matching " +
                           (exceptions.allCretariasRequired() ? "all" : "any") + " of:");
    for (const std::string& rule : rules)
      lines.more("- " + rule);
  } else {
    lines.add("Rules",
              exceptions.doNoCopyExceptions() ? "none" : "take only matching items (none)");
  }

  KWRPrepOptions prep = script.prepOptions();
  // The Before and After lines need both the flag and an application; either one alone prints
  // nothing.
  if (prep.executePrepApplication() && prep.prepApplication()) {
    lines.add("Before", "run " + describe(*prep.prepApplication()));
  }
  KWRPostExecutionOptions post = script.postExecutionOptions();
  if (post.executeApplication() && post.postApplication()) {
    lines.add("After", "run " + describe(*post.postApplication()));
  }
  // Post actions other than these three add no "Then" line.
  switch (post.postAction()) {
    case KWRPostExecutionOptions::kLaunchScript:
      lines.add("Then", "start " + post.scriptURL().path());
      break;
    case KWRPostExecutionOptions::kSleep:
      lines.add("Then", "sleep");
      break;
    case KWRPostExecutionOptions::kShutDown:
      lines.add("Then", "shut down");
      break;
    default:
      break;
  }

  KWRSchedulingEntry schedule = script.schedulingOptions();
  // When scheduling is on, the line gives the next run or "no further run", followed by one
  // continued line per entry with its repetition and start date.
  if (schedule.schedulingEnabled()) {
    auto next = schedule.nextExecution();
    lines.add("Schedule", next ? "next run " + dateText(*next) : "no further run");
    for (const auto& entry : schedule.schedulingTable()) {
      lines.more("- " + recurrencyText(entry.units(), entry.recurrency()) +
                 (entry.nextDate() ? " from " + dateText(*entry.nextDate()) : ""));
    }
  } else {
    lines.add("Schedule", "off");
  }
  // The On mount line needs both the flag and a volume.
  if (schedule.autoexecuteEnabled() && schedule.scheduledFileSystemObject()) {
    lines.add("On mount", describe(*schedule.scheduledFileSystemObject()));
  }
  tdm::Url last = script.lastExecutionURL();
  lines.add("Last run",
            last.empty() ? "never" : (last.isFileURL() ? last.path() : last.absoluteString()));
  // Because this is a std::set, the numbers print in ascending order without repeats, joined with
  // ", ".
  std::set<int64_t> ignored = script.ignoredErrorCodesIndexes();
  if (!ignored.empty()) {
    std::string numbers;
    for (int64_t number : ignored)
      numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
    lines.add("Ignored alerts", numbers);
  }
  return lines.text();
}

}  // namespace tdm
