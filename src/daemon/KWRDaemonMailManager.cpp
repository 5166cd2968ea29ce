/*
 * Serves the mail-settings messages for whichever user sent the request. Reads strip secrets
 * through KWRMailSettings::withoutSecrets, and changes go through KWRMailSettings::applyChange
 * into the preferences manager. A test send runs on a detached thread, and its reply is deferred
 * through the port manager and given from that thread once the send returns. testing_ holds the
 * users with a test in flight, and the destructor waits on finished_ until that set is empty.
 */
#include "daemon/KWRDaemonMailManager.h"

#include <exception>
#include <thread>

#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRMailSettings.h"
#include "mail/NVMailSender.h"
#include "platform/ComputerName.h"
#include "support/KWRDaemonMessages.h"
#include "support/Localization.h"
#include "support/Log.h"

using tdm::Dictionary;
using tdm::Value;

// Blocks until every detached test thread has erased its user, because each thread captures this
// and still locks mutex_ after calling done.
KWRDaemonMailManager::~KWRDaemonMailManager() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return testing_.empty(); });
}

bool KWRDaemonMailManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  auto* port = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>();
  // Without a message port there is nothing to register, yet the manager still counts as working.
  if (port == nullptr) return true;
  port->setObserver(KWRDaemonMessageMailSettings, [this, port](const Value&) {
    // The uid comes from the peer of the request being dispatched, so a client reads the settings
    // of the user it runs as.
    return Value(mailSettingsForUser(port->currentPeer().uid));
  });
  port->setObserver(KWRDaemonMessageSetMailSettings, [this, port](const Value& argument) {
    // Preset for an argument that is not a dictionary; it is passed on to setMailSettingsForUser,
    // which may replace it with its own reason.
    std::string error = "the change is not a dictionary";
    if (argument.isDictionary() &&
        setMailSettingsForUser(port->currentPeer().uid, argument.asDictionary(), &error)) {
      return Value(Dictionary{});
    }
    return Value(Dictionary{{KWRMailSettingsErrorKey, error}});
  });
  port->setObserver(KWRDaemonMessageSendTestMail, [this, port](const Value&) {
    uid_t uid = port->currentPeer().uid;
    // Taken before sendTestMail so the test thread can answer later; the null Value returned below
    // makes the dispatch itself send nothing.
    auto reply = port->deferReply();
    if (!sendTestMail(uid, [reply](const Dictionary& outcome) { reply(Value(outcome)); })) {
      // A test of this user's is already running, so this request is answered at once with result
      // -1 instead of starting a second send.
      reply(Value(Dictionary{{KWRMailTestResultKey, int64_t{-1}},
                             {KWRMailTestTextKey, "A test message of yours is being sent."}}));
    }
    return Value();
  });
  return true;
}

Dictionary KWRDaemonMailManager::mailSettingsForUser(uid_t uid) const {
  auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
  if (preferences == nullptr) return {};
  return KWRMailSettings::withoutSecrets(preferences->preferencesForUser(uid));
}

bool KWRDaemonMailManager::setMailSettingsForUser(uid_t uid, const Dictionary& change,
                                                  std::string* error) {
  auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
  if (preferences == nullptr) {
    *error = "the daemon keeps no preferences";
    return false;
  }
  // A read-modify-write of the user's whole preferences record; nothing is stored when applyChange
  // refuses the change.
  Dictionary record = preferences->preferencesForUser(uid);
  if (!KWRMailSettings::applyChange(&record, change, error)) return false;
  preferences->setPreferencesForUser(uid, record);
  return true;
}

Dictionary KWRDaemonMailManager::testMailSettings(const Dictionary& userRecord,
                                                  const std::string& computerName) {
  // The subject and body are set after decoding, so they replace whatever the stored settings hold
  // under those keys.
  Dictionary settings = KWRMailSettings::decodedSettings(
      userRecord.get(KWRMailSettings::kMailSettingsKey).asDictionary());
  settings.set(
      NVMAILSENDER_SUBJECT,
      KWRReplaceApplicationNameInString("[KWApplicationName] - test message from ") + computerName);
  settings.set(NVMAILSENDER_BODY,
               KWRReplaceApplicationNameInString(
                   "This message was sent by [KWApplicationName] on " + computerName +
                   " to test its mail settings. Run reports will reach you the same way.\n"));
  return settings;
}

bool KWRDaemonMailManager::sendTestMail(uid_t uid, std::function<void(const Dictionary&)> done) {
  auto* preferences = KWRDaemonManager::existingInstance<KWRDaemonPreferencesManager>();
  // Read on the calling thread before the lock; the thread works on its own captured copy of the
  // record.
  Dictionary record = preferences != nullptr ? preferences->preferencesForUser(uid) : Dictionary{};
  std::lock_guard<std::mutex> lock(mutex_);
  // insert reports false for a uid already in testing_, which keeps one test per user.
  if (!testing_.insert(uid).second) return false;
  // Captures this; the destructor's wait keeps the manager alive until this thread has erased its
  // uid.
  std::thread([this, uid, record, done = std::move(done)] {
    Dictionary outcome;
    try {
      std::string detail;
      int result = NVMailSender::sendMailWithAttributes(
          testMailSettings(record, tdm::computerName()), &detail);
      tdm::log::log("Test message for user {}: result {}", static_cast<long>(uid), result);
      outcome = Dictionary{{KWRMailTestResultKey, int64_t{result}},
                           {KWRMailTestTextKey, NVMailSender::resultText(result)},
                           {KWRMailTestDetailKey, detail}};
    } catch (const std::exception& e) {
      // An exception from building the settings or sending becomes result -1 with its message, so
      // done still runs.
      outcome = Dictionary{{KWRMailTestResultKey, int64_t{-1}}, {KWRMailTestTextKey, e.what()}};
    }
    // done runs before the uid is erased, so a new test by the same user is refused until this
    // reply has been handed off.
    done(outcome);
    std::lock_guard<std::mutex> lock(mutex_);
    testing_.erase(uid);
    finished_.notify_all();
  }).detach();
  return true;
}
