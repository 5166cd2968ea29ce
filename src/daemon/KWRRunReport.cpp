/*
 * Decides whether a finished run is mailed and builds the mail sender's settings for it. runFailed
 * judges the run from its log record, isMailWanted adds the user's report preferences, and
 * mailSettings joins the decoded sender settings with a subject and a plain-text and an HTML body.
 * Both bodies come from briefExport, which cuts a long log down to its entries in error and
 * appends a note on where the whole log is.
 */
#include "daemon/KWRRunReport.h"

#include "daemon/KWRMailSettings.h"
#include "mail/NVMailSender.h"
#include "support/KWRDaemonMessages.h"
#include "support/Localization.h"

using tdm::Dictionary;
using tdm::Value;

namespace {

std::string scriptName(const KWRScriptExecution& record) {
  auto script = record.script();
  return script ? script->name() : std::string();
}

}  // namespace

bool KWRRunReport::runFailed(const KWRScriptExecution& record) {
  if (record.fatalError() != nullptr || record.numberOfErrors() > 0) return true;
  // Items that could not be read were not backed up: a failure unless the script expects them.
  auto script = record.script();
  // With no errors but, say, 3 unreadable items, the run fails unless its script expects
  // unreadable items; a record without a script counts them as a failure.
  return record.numberOfUnreadableItems() > 0 && !(script && script->unreadableItemsExpected());
}

bool KWRRunReport::isMailWanted(const KWRScriptExecution& record, const Dictionary& userSettings) {
  // A dry run changed nothing: its plan is read where it was asked for, not in a mailbox.
  if (record.isDryRun()) return false;
  // Order matters: a dry run is never mailed, even when reports are enabled and it failed.
  if (!userSettings.get(KWRMailSettings::kReportEnabledKey).asBool()) return false;
  if (userSettings.get(KWRMailSettings::kOnlyOnFailureKey).asBool()) return runFailed(record);
  return true;
}

std::string KWRRunReport::briefExport(const KWRScriptExecution& record, int format,
                                      size_t maxEntries) {
  tdm::Array entries = record.entries();
  // A log within the limit is exported whole, entries without errors included.
  if (entries.size() <= maxEntries) return record.exportInFormat(format);
  // A record of its own holding the entries worth reading, exported the same way.
  KWRScriptExecution brief(record.script(), record.startDate());
  size_t listed = 0;
  for (const Value& entry : entries) {
    if (listed == maxEntries) break;
    // Only entries carrying an error dictionary are kept, at most maxEntries, in log order: with a
    // limit of 100 and 5000 entries of which 40 are errors, the note reads "40 of the log's 5000".
    if (!entry[KWRLogEntryErrorKey].isDictionary()) continue;
    brief.addLogEntry(entry.asDictionary());
    listed++;
  }
  // A record without an end date takes its start date as the end.
  brief.finishWithValues(record.results(), record.endDate().value_or(record.startDate()));
  std::string note = "This report lists " + std::to_string(listed) + " of the log's " +
                     std::to_string(entries.size()) +
                     " entries, only items in error. The whole log is in " +
                     record.bundleURL().path() + ".";
  std::string text = brief.exportInFormat(format);
  if (format == KWRScriptExecution::KWRExportHTML) {
    size_t end = text.rfind("</body>");
    // The note goes before the last closing body tag, or at the end of the text when there is
    // none.
    if (end == std::string::npos) end = text.size();
    text.insert(end, "<p>" + escapeHTML(note) + "</p>\n");
    return text;
  }
  return text + "\n" + note + "\n";
}

std::string KWRRunReport::subject(const KWRScriptExecution& record,
                                  const std::string& computerName) {
  // The placeholder is swapped for the application's name; a record without a script leaves an
  // empty name between the dash and " on ".
  return KWRReplaceApplicationNameInString("[KWApplicationName] - ") + scriptName(record) + " on " +
         computerName;
}

std::string KWRRunReport::eventTitle(const KWRScriptExecution& record) {
  return KWRReplaceApplicationNameInString("[KWApplicationName] - ") + scriptName(record);
}

Dictionary KWRRunReport::mailSettings(const KWRScriptExecution& record,
                                      const Dictionary& userSettings,
                                      const std::string& computerName) {
  Dictionary settings = KWRMailSettings::decodedSettings(
      userSettings.get(KWRMailSettings::kMailSettingsKey).asDictionary());
  settings.set(NVMAILSENDER_SUBJECT, subject(record, computerName));
  settings.set(
      NVMAILSENDER_BODY,
      Dictionary{{NVMAILSENDER_BODY_TEXT,
                  briefExport(record, KWRScriptExecution::KWRExportPlainText, kMaxMailEntries)},
                 {NVMAILSENDER_BODY_HTML,
                  briefExport(record, KWRScriptExecution::KWRExportHTML, kMaxMailEntries)}});
  // Both bodies are set, so the mail carries the plain and HTML versions as alternatives of one
  // message.
  settings.set(NVMAILSENDER_CONTENT_TYPE, "multipart/alternative");
  return settings;
}
