// The daemon's message port: its name and the numbered messages it serves. Clients
// (KWRDaemonCommunicationManager) and the daemon share these values.
#ifndef TIDEMARK_SUPPORT_KWRDAEMONMESSAGES_H_
#define TIDEMARK_SUPPORT_KWRDAEMONMESSAGES_H_

#include <cstdint>

inline constexpr const char* KWRDaemonPortName = "Norvane Tidemark Daemon";

enum KWRDaemonMessage : uint32_t {
  KWRDaemonMessagePreferences = 4096,
  KWRDaemonMessageSetPreferences = 4097,
  KWRDaemonMessageLaunchScriptAtURLString = 4098,
  KWRDaemonMessageLaunchScriptAtURLStringWithoutTaskManager = 4099,
  KWRDaemonMessageLaunchPreviewAtURLString = 4100,
  KWRDaemonMessageConfirmLaunchScriptAsRoot = 4101,
  KWRDaemonMessageCanRunScriptAsNumber = 4102,
  KWRDaemonMessageKillCurrentScript = 4103,
  KWRDaemonMessageIsScheduled = 4104,
  KWRDaemonMessageNextScheduledScripts = 4105,
  KWRDaemonMessagePing = 4108,
  KWRDaemonMessageCancelLastScript = 4110,
  KWRDaemonMessageStartScript = 4114,
  KWRDaemonMessageAddLogEntry = 4115,
  KWRDaemonMessageStopScriptWithResults = 4116,
  KWRDaemonMessageSleepComputer = 4117,
  KWRDaemonMessageShutdownComputer = 4118,
  KWRDaemonMessageSetRunAsRootWithoutPassword = 4119,
  KWRDaemonMessageCanRunAsRootWithoutPassword = 4120,
  KWRDaemonMessageSetNotRunAsRootWithoutPassword = 4121,
  KWRDaemonMessageLaunchRestoreServer = 4122,
  KWRDaemonMessageSaveCurrentScriptExecution = 4123,
  KWRDaemonMessageLaunchScriptAfterCurrentScriptExecution = 4124,
  KWRDaemonMessageSetKeepwellEnabledWithInfos = 4125,
  KWRDaemonMessageIsKeepwellEnabled = 4126,
  KWRDaemonMessageConfirmLaunchScheduledScript = 4127,
  KWRDaemonMessageLaunchAlert = 4129,
  KWRDaemonMessageUidHavingErrors = 4130,
  KWRDaemonMessageIsSNLEnabled = 4138,
  // Runs a script for its owner (as 4099) in a mode: a dictionary with the script's URL string
  // and the flags below. Replies a boolean, as 4099.
  KWRDaemonMessageLaunchScriptWithOptions = 4140,
  // The sender's own mail-report settings, without the password (KWRMailSettings).
  KWRDaemonMessageMailSettings = 4150,
  // Changes the sender's mail-report settings; replies {"error": text} when it refused them.
  KWRDaemonMessageSetMailSettings = 4151,
  // Sends a test message with the sender's settings; replies {"result", "text", "detail"}
  // once the exchange with the server is over.
  KWRDaemonMessageSendTestMail = 4152,
};

// Keys of message 4140 (and of the information of the 20002 error a run as root waits with).
inline constexpr const char* KWRLaunchOptionURLKey = "URL";
// A dry run: compare, log what a run would do, change nothing.
inline constexpr const char* KWRLaunchOptionDryRunKey = "DryRun";
// Wait after the comparison until a client reviewed the plan and resumed (or stopped) the run.
inline constexpr const char* KWRLaunchOptionReviewKey = "Review";

// Keys of the reply to KWRDaemonMessageSendTestMail.
inline constexpr const char* KWRMailTestResultKey = "result";  // integer, 0 for success
inline constexpr const char* KWRMailTestTextKey = "text";      // what the result means
inline constexpr const char* KWRMailTestDetailKey = "detail";  // the reason of a failure
inline constexpr const char* KWRMailSettingsErrorKey = "error";

// Keys of the execution-log entry that message 4115 carries (a dictionary).
inline constexpr const char* KWRLogEntryKindKey = "kind";            // integer: the action's kind
inline constexpr const char* KWRLogEntrySourceURLKey = "sourceURL";  // absolute URL string
inline constexpr const char* KWRLogEntryDestinationURLKey = "destURL";
inline constexpr const char* KWRLogEntryErrorKey = "error";  // archived error
inline constexpr const char* KWRLogEntryDateKey = "date";
// The item the action changes, as people read it: its URL (for a copy, the new item inside the
// receiving folder), "file", "folder" or "link", true when it lies on the source side, and the
// bytes the action copies (for a deletion, frees).
inline constexpr const char* KWRLogEntryItemURLKey = "itemURL";
inline constexpr const char* KWRLogEntryItemTypeKey = "itemType";
inline constexpr const char* KWRLogEntryOnSourceKey = "onSource";
inline constexpr const char* KWRLogEntrySizeKey = "size";
// Keys of the results a run ends with (message 4116) besides the statistics: true for a dry run,
// which changed nothing and logged what it would have done; and the questions and refusals a
// real run would have met (archived errors).
inline constexpr const char* KWRResultsDryRunKey = "dryRun";
inline constexpr const char* KWRResultsDryRunWarningsKey = "dryRunWarnings";
// integer: the entry's place in the run's log (0 for the first). The daemon takes an entry only
// at the place it expects next, and its reply tells where that is (KWRLogReplyEntriesKey), so
// that an engine can send again what a daemon lost.
inline constexpr const char* KWRLogEntryIndexKey = "index";
// boolean: the entries before this one are lost for good; take it wherever it comes.
inline constexpr const char* KWRLogEntryResumeKey = "resume";
// The reply to an entry (4115) while the daemon keeps a record for the sender: the place of
// the next entry it expects, and how many entries are safely stored. false when it keeps none
// (the engine then starts its log again).
inline constexpr const char* KWRLogReplyEntriesKey = "entries";
inline constexpr const char* KWRLogReplySavedKey = "saved";

#endif  // TIDEMARK_SUPPORT_KWRDAEMONMESSAGES_H_
