// What people are told of a finished run outside the log store: the mail report and the text
// of the run's calendar event.
//
// Both come from the run's log (its plain-text and HTML exports). A log of a large run holds
// one entry per action, up to a million: a report of such a run lists only the items in error
// (at most a given number) and says where the whole log lies.
#ifndef TIDEMARK_DAEMON_KWRRUNREPORT_H_
#define TIDEMARK_DAEMON_KWRRUNREPORT_H_

#include <string>

#include "support/KWRScriptExecution.h"
#include "support/Value.h"

class KWRRunReport {
 public:
  // Entries a mail report lists in full; a calendar event lists fewer.
  static constexpr size_t kMaxMailEntries = 1000;
  static constexpr size_t kMaxCalendarEntries = 100;

  // A run that ended with an error, left items in error, or met items it could not read that
  // its script does not expect.
  static bool runFailed(const KWRScriptExecution& record);
  // Whether the owner's settings (their preferences record) ask for a mail report of the run.
  // Never for a dry run.
  static bool isMailWanted(const KWRScriptExecution& record, const tdm::Dictionary& userSettings);

  // The record's export (KWRScriptExecution::ExportFormat) with at most maxEntries entries:
  // all of them when there are no more, otherwise the entries in error only, and a note of
  // where the whole log is.
  static std::string briefExport(const KWRScriptExecution& record, int format, size_t maxEntries);

  // "Tidemark - <script> on <computer>".
  static std::string subject(const KWRScriptExecution& record, const std::string& computerName);
  // The title of the run's calendar event: "Tidemark - <script>".
  static std::string eventTitle(const KWRScriptExecution& record);

  // The mail sender's settings for the report: the owner's mail settings (login and password
  // decoded) with the subject, the plain text and its HTML alternative.
  static tdm::Dictionary mailSettings(const KWRScriptExecution& record,
                                      const tdm::Dictionary& userSettings,
                                      const std::string& computerName);
};

#endif  // TIDEMARK_DAEMON_KWRRUNREPORT_H_
