// The preferences of every user and the list of their scripts, kept in one document
// (tdm::paths::preferencesFile()):
//   "users"                     uid as a decimal string -> that user's record
//   "autoWakupPrefs"            the registered wake-up ("nextDate", "cancelcommand")
//   "nextScheduledCheckUpdate"  date
// A user's record holds "registeredScriptPaths" (folders of the user's scripts), "Errors"
// (archived errors waiting for the agent), "localeArray", "numberOfLogsToKeep", ...
//
// The document is saved at most 90 seconds after a change, at logout, shutdown and restart
// notices, and when the daemon is asked to end. Changes are announced once per burst, one
// second after the last one: in the process ("kTidemarkPreferencesDidChangeNotification") and
// to every process (KWRDaemonPreferencesDidUpdateNotificationName with the document under
// "data", mail credentials left out). A user's processes receive only that user's record;
// root's and the daemon's own user's, all of them.
//
// What users send is bounded: a user's record may not exceed kMaxUserRecordSize, at most
// kMaxQueuedErrors errors wait for a user (the oldest go first), and a stored document larger
// than kMaxDocumentSize, or one that cannot be read, is moved aside at start (with a log line)
// instead of stopping the daemon. Writing the document and announcing changes run on threads
// of their own, so that neither holds up the run loop.
//
// Used on the main thread, except preferences()/setPreferences() (any thread; the
// announcement still happens on the main thread) and allScripts(), whose cache has a lock of
// its own.
#ifndef TIDEMARK_DAEMON_KWRDAEMONPREFERENCESMANAGER_H_
#define TIDEMARK_DAEMON_KWRDAEMONPREFERENCESMANAGER_H_

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/BackgroundQueue.h"
#include "daemon/KWRDaemonManager.h"
#include "platform/Timer.h"
#include "support/KWRError.h"
#include "support/KWRScript.h"
#include "support/NotificationCenter.h"
#include "support/PreferencesStore.h"
#include "support/Value.h"

inline constexpr const char* kTidemarkPreferencesDidChangeNotification =
    "kTidemarkPreferencesDidChangeNotification";

class KWRDaemonPreferencesManager : public KWRDaemonManager, public tdm::PreferencesStore {
 public:
  static constexpr double kSaveInterval = 90.0;
  static constexpr double kNotifyDelay = 1.0;
  static constexpr double kClearScriptsCacheDelay = 5.0;
  static constexpr size_t kMaxQueuedErrors = 50;
  static constexpr uint64_t kMaxUserRecordSize = 1u << 20;
  static constexpr uint64_t kMaxDocumentSize = 16u << 20;

  ~KWRDaemonPreferencesManager() override;

  // The whole document, and replacing it (a change is announced; an equal document changes
  // nothing).
  tdm::Dictionary preferences() const override;
  void setPreferences(const tdm::Dictionary& preferences) override;

  tdm::Dictionary allUserPrefs() const;
  // A user's record (empty when the user has none yet); replacing it announces the change.
  tdm::Dictionary preferencesForUser(uid_t uid) const;
  void setPreferencesForUser(uid_t uid, const tdm::Dictionary& record);
  tdm::Dictionary preferencesForScript(const KWRScript& script) const;
  // The first user whose "Errors" is not empty, "0" when none.
  std::string uidHavingErrors() const;
  // Appends an error to the user's "Errors", where the agent finds it (the oldest are dropped
  // past kMaxQueuedErrors).
  void queueErrorForUser(const KWRError& error, uid_t uid);

  // Every user's scripts (the cache is built on first use); any thread.
  std::vector<std::shared_ptr<KWRScript>> allScripts();
  void clearAllScriptsCache();
  void delayedClearAllScriptsCache();
  // Every folder any user registered.
  std::vector<std::string> registeredScriptFolders() const;
  // A script document was saved by another process: the notification's object is its URL,
  // "pid" in its user info the saving process.
  void updateAScript(const tdm::Notification& notification);

  // Announces a change one second from now (a pending announcement is moved).
  void notifyChange();
  // Writes the document when it changed since the last save.
  void writeToDisk();
  void readFromDisk();
  // Sends a pending announcement now and saves, and waits for both: for the end of the
  // process.
  void flush();
  // Waits until the saves and announcements started so far are done (tests).
  void waitForBackgroundWork();

  // The in-process change notification.
  tdm::NotificationCenter::Token addObserver(std::function<void()> observer);
  void removeObserver(tdm::NotificationCenter::Token token);

  bool keepwellEnabled() const { return keepwellEnabled_; }
  void setKeepwellEnabled(bool enabled);

  // The document as the sender of the current request may see it: all of it for root and the
  // daemon's own user, otherwise only the sender's own record among the users, without its
  // stored mail login and password (a record sent back without them keeps them).
  tdm::Dictionary preferencesForPeer(uid_t peer) const;
  // Takes a document sent by a client: all of it from root and the daemon's own user, only the
  // sender's own record from anyone else, and that only when it is not too large. False when
  // it was refused.
  bool setPreferencesFromPeer(const tdm::Dictionary& document, uid_t peer);

 protected:
  bool initManager() override;

 private:
  friend class KWRDaemonManager;
  KWRDaemonPreferencesManager() = default;
  void fireChangeNotification();
  // The document with every stored mail credential left out.
  tdm::Dictionary documentWithoutSecrets() const;
  // Moves an unusable stored document out of the way.
  void setAside(const std::string& file, const std::string& why);

  mutable std::mutex mutex_;
  tdm::Dictionary preferences_;  // guarded by mutex_
  std::atomic<bool> preferencesHasChangedSinceLastSave_{false};
  std::unique_ptr<BackgroundQueue> writer_;
  std::unique_ptr<BackgroundQueue> announcer_;
  std::shared_ptr<tdm::Timer> notifyChangesTimer_;
  std::shared_ptr<tdm::Timer> saveTimer_;
  std::shared_ptr<tdm::Timer> clearCacheTimer_;

  std::mutex allScriptsLock_;
  std::optional<std::vector<std::shared_ptr<KWRScript>>> allScripts_;  // guarded by the lock

  bool keepwellEnabled_ = true;
  std::vector<tdm::NotificationCenter::Token> centerTokens_;
  std::vector<tdm::NotificationCenter::Token> distributedTokens_;
  std::vector<tdm::NotificationCenter::Token> powerTokens_;
};

#endif  // TIDEMARK_DAEMON_KWRDAEMONPREFERENCESMANAGER_H_
