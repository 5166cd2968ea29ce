// Names of the notifications that every Tidemark program posts to or observes in the others.
// The values are ours; every program compiles them from this one header.
#ifndef TIDEMARK_SUPPORT_DISTRIBUTEDNOTIFICATIONNAMES_H_
#define TIDEMARK_SUPPORT_DISTRIBUTEDNOTIFICATIONNAMES_H_

// A queued error waits for the agent.
inline constexpr const char* KWRAlertsErrorSentNotificationName =
    "com.norvane.tidemark.AlertsErrorSent";
// Execution logs changed (pruned): reload them.
inline constexpr const char* KWRAskReloadScriptsLogNotificationName =
    "com.norvane.tidemark.AskReloadScriptsLog";
// A run finished and its log was saved.
inline constexpr const char* KWRAskReloadScriptsLogAfterScriptFinishedNotificationName =
    "com.norvane.tidemark.AskReloadScriptsLogAfterScriptFinished";
inline constexpr const char* KWRAskUserInterfaceToSaveScriptsNotificationName =
    "com.norvane.tidemark.AskUserInterfaceToSaveScripts";
// The daemon's preferences document changed; user info "data" holds its archive.
inline constexpr const char* KWRDaemonPreferencesDidUpdateNotificationName =
    "com.norvane.tidemark.DaemonPreferencesDidUpdate";
inline constexpr const char* KWRRefreshSecuritySettingsNotificationName =
    "com.norvane.tidemark.RefreshSecuritySettings";
inline constexpr const char* KWRScriptStoppedDistributedNotificationName =
    "com.norvane.tidemark.ScriptStopped";
// A script document was saved; the object is its URL, user info "pid" the saving process.
inline constexpr const char* KWRScriptUpdatedDistributedNotificationName =
    "com.norvane.tidemark.ScriptUpdated";
inline constexpr const char* KWRScriptStartCancelledDistributedNotificationName =
    "com.norvane.tidemark.ScriptStartCancelled";
// Posted by a running engine every 3 seconds, to every user's processes: the engine's port is
// there to be polled.
inline constexpr const char* KWREngineRunningNotificationName = "running";
// The daemon asks the desktop agent to confirm the start of a scheduled script; the object is
// the script's URL. The agent answers with message 4127.
inline constexpr const char* KWRAskInsterfaceToStartScheduledScript =
    "com.norvane.tidemark.AskInsterfaceToStartScheduledScript";
inline constexpr const char* KWRActivateAlertWindow = "com.norvane.tidemark.ActivateAlertWindow";

#endif  // TIDEMARK_SUPPORT_DISTRIBUTEDNOTIFICATIONNAMES_H_
