// The programs' client of the daemon: every operation sends one numbered message to the
// daemon's port (KWRDaemonMessages.h) with a keyed payload and decodes the reply.
//
// It also keeps a copy of the daemon's preferences document: loadPreferences fetches it,
// the preference accessors read and change the copy, savePreferences sends it back. Inside the
// daemon, disableAutomaticPreferencesSyncing points all of that at the daemon's own store
// instead of its port.
//
// Thread-safe; every call blocks until the daemon answers or the timeouts pass. Only a daemon
// running as root or as this process's user is talked to.
#ifndef TIDEMARK_SUPPORT_KWRDAEMONCOMMUNICATIONMANAGER_H_
#define TIDEMARK_SUPPORT_KWRDAEMONCOMMUNICATIONMANAGER_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "support/Archive.h"
#include "support/KWRDaemonMessages.h"
#include "support/KWRError.h"
#include "support/KWRScript.h"
#include "support/MessagePortClient.h"
#include "support/PreferencesStore.h"
#include "support/Url.h"
#include "support/Value.h"

class KWRDaemonCommunicationManager {
 public:
  struct Reply {
    tdm::MessagePortClient::Status status = tdm::MessagePortClient::Status::Failed;
    // The decoded reply; null for no reply, nullopt when the reply is not a keyed payload.
    std::optional<tdm::Value> value;
  };

  static KWRDaemonCommunicationManager& sharedInstance();

  // A manager of its own (tests, a second daemon folder): the same client with other options.
  explicit KWRDaemonCommunicationManager(tdm::MessagePortClient::Options options);
  KWRDaemonCommunicationManager(const KWRDaemonCommunicationManager&) = delete;
  KWRDaemonCommunicationManager& operator=(const KWRDaemonCommunicationManager&) = delete;

  void setTimeouts(double sendSeconds, double replySeconds);

  // Preferences (4096 / 4097, or the store once syncing is disabled).
  bool loadPreferences();
  bool savePreferences();
  // The whole document as last loaded (loading it first if it never was).
  tdm::Dictionary preferences();
  // A user's record under "users" (empty when there is none); the current user is the real
  // user of this process.
  tdm::Dictionary currentUserPreferences();
  tdm::Dictionary userPreferencesForUID(uid_t uid);
  // The record of the script's owner.
  tdm::Dictionary userPreferencesForScript(const KWRScript& script);
  // Replace the document or one user's record; savePreferences sends them to the daemon (with
  // a store, they take effect in the store at once).
  void setPreferences(tdm::Dictionary document);
  void setUserPreferencesForUID(uid_t uid, tdm::Dictionary record);
  // From now on preferences come from and go to store (which must outlive the manager).
  void disableAutomaticPreferencesSyncing(tdm::PreferencesStore& store);

  // True once the daemon has answered "pong" to a ping (4108); asks again until then.
  bool isKeepwelldReady();
  // The first user with queued errors (4130), "0" for none or when the daemon cannot be asked.
  std::string uidHavingErrors();
  bool canRunAScriptNow();                                                                   // 4102
  bool confirmLaunchScriptAsRoot(const KWRError& launchError, const std::string& authData);  // 4101
  bool cancelLaunchLastScriptAsRoot();                                                       // 4110
  bool launchAgent();                                                                        // 4129
  bool sleep();                                                                              // 4117
  bool shutdown();                                                                           // 4118
  bool launchScriptWhenCurrentScriptFinishWithURL(const tdm::Url& scriptURL);                // 4124

  // The engine's execution log (4114 / 4115 / 4116). Started returns the daemon's new execution
  // record in its archived form, nullopt when there is none.
  std::optional<tdm::Value> logsManagerSetScriptStarted(const KWRScript& script);
  bool logsManagerAddEntryWithKind(int64_t kind, const tdm::Url& sourceURL, const tdm::Url& destURL,
                                   const KWRError* error);
  bool logsManagerSetScriptEnded(const tdm::Dictionary& results);

  // Any numbered message with a keyed argument (null: none).
  Reply sendMessage(uint32_t identifier, const tdm::Value& argument = {});

 private:
  // True when the daemon took the message (with or without a reply).
  bool deliver(uint32_t identifier, const tdm::Value& argument = {});
  bool askBool(uint32_t identifier, const tdm::Value& argument = {});
  // The document, refreshed from the store when there is one; the lock is held by the caller.
  tdm::Dictionary& documentLocked();

  tdm::MessagePortClient client_;
  std::atomic<double> sendTimeout_{10};
  std::atomic<double> replyTimeout_{10};
  std::atomic<bool> daemonReady_{false};

  std::recursive_mutex mutex_;
  tdm::Dictionary preferences_;
  bool preferencesLoaded_ = false;
  tdm::PreferencesStore* store_ = nullptr;
};

#endif  // TIDEMARK_SUPPORT_KWRDAEMONCOMMUNICATIONMANAGER_H_
