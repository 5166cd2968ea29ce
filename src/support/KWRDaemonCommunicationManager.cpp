/*
 * Implements the daemon client: each operation goes through sendMessage, which encodes the
 * argument as a keyed payload, sends it with the current timeouts and decodes any reply. deliver
 * and askBool reduce a reply to a success flag or a yes/no answer. The preferences document is
 * cached in preferences_ under a recursive mutex, so the locked accessors can call loadPreferences
 * again through documentLocked. Once disableAutomaticPreferencesSyncing sets store_, reads refresh
 * from the store and writes go straight into it instead of through the port.
 */
#include "support/KWRDaemonCommunicationManager.h"

#include <unistd.h>

#include "support/KeyedMessagePayload.h"
#include "support/Log.h"

using tdm::Dictionary;
using tdm::MessagePortClient;
using tdm::Value;

namespace {

constexpr const char* kUsersKey = "users";

MessagePortClient::Options daemonClientOptions() {
  MessagePortClient::Options options;
  // A daemon of another user could feed us anything: only root's, or our own user's.
  options.trustedServerUids = {0, geteuid()};
  return options;
}

}  // namespace

KWRDaemonCommunicationManager& KWRDaemonCommunicationManager::sharedInstance() {
  // Allocated once and never deleted, so it is not destroyed at exit.
  static KWRDaemonCommunicationManager* manager =
      new KWRDaemonCommunicationManager(daemonClientOptions());
  return *manager;
}

KWRDaemonCommunicationManager::KWRDaemonCommunicationManager(MessagePortClient::Options options)
    : client_(KWRDaemonPortName, std::move(options)) {}

void KWRDaemonCommunicationManager::setTimeouts(double sendSeconds, double replySeconds) {
  sendTimeout_ = sendSeconds;
  replyTimeout_ = replySeconds;
}

KWRDaemonCommunicationManager::Reply KWRDaemonCommunicationManager::sendMessage(
    uint32_t identifier, const Value& argument) {
  Reply reply;
  std::string error;
  std::string payload = tdm::encodeKeyedPayload(argument, &error);
  // An empty payload is expected for a null argument; for any other argument it means encoding
  // failed, and the reply keeps the status Failed.
  if (!argument.isNull() && payload.empty()) {
    tdm::log::log("Cannot send message {} to the daemon: {}", identifier, error);
    return reply;
  }
  auto result = client_.send(identifier, payload, sendTimeout_, replyTimeout_);
  reply.status = result.status;
  // NoReply yields a null value, Success yields the decoded value, and any other status yields
  // nullopt.
  if (result.status == MessagePortClient::Status::NoReply) {
    reply.value.emplace();
  } else if (result.status == MessagePortClient::Status::Success) {
    if (auto decoded = tdm::decodeKeyedPayload(result.data, &error)) {
      reply.value.emplace(std::move(*decoded));
    } else {
      tdm::log::log("Unreadable reply of the daemon to message {}: {}", identifier, error);
    }
  }
  return reply;
}

bool KWRDaemonCommunicationManager::deliver(uint32_t identifier, const Value& argument) {
  auto status = sendMessage(identifier, argument).status;
  // NoReply counts as delivered, because the daemon took the message even though it did not
  // answer.
  return status == MessagePortClient::Status::Success ||
         status == MessagePortClient::Status::NoReply;
}

bool KWRDaemonCommunicationManager::askBool(uint32_t identifier, const Value& argument) {
  Reply reply = sendMessage(identifier, argument);
  // Only a numeric reply that is true counts as yes; a failure, no reply or a string all give
  // false.
  return reply.value && reply.value->isNumber() && reply.value->asBool();
}

bool KWRDaemonCommunicationManager::loadPreferences() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // With a store, the document is read from the store and no message is sent.
  if (store_ != nullptr) {
    preferences_ = store_->preferences();
    preferencesLoaded_ = true;
    return true;
  }
  Reply reply = sendMessage(KWRDaemonMessagePreferences);
  // A failed or non-dictionary reply leaves both the cached copy and the loaded flag unchanged.
  if (!reply.value || !reply.value->isDictionary()) return false;
  preferences_ = reply.value->asDictionary();
  preferencesLoaded_ = true;
  return true;
}

bool KWRDaemonCommunicationManager::savePreferences() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (store_ != nullptr) {
    store_->setPreferences(preferences_);
    return true;
  }
  // Without a store, the whole cached document is sent, including changes made through
  // setPreferences or setUserPreferencesForUID.
  return deliver(KWRDaemonMessageSetPreferences, Value(preferences_));
}

Dictionary& KWRDaemonCommunicationManager::documentLocked() {
  // With a store, every access rereads it; otherwise the port is asked only until one load
  // succeeds, so a failed load is retried on the next access.
  if (store_ != nullptr || !preferencesLoaded_) loadPreferences();
  return preferences_;
}

Dictionary KWRDaemonCommunicationManager::preferences() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Returns a copy, so the cache changes only through the setters.
  return documentLocked();
}

void KWRDaemonCommunicationManager::setPreferences(Dictionary document) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  preferences_ = std::move(document);
  // Marking the document as loaded keeps documentLocked from replacing it with the daemon's copy.
  preferencesLoaded_ = true;
  // Inside the daemon the document is the daemon's own: a change is live at once.
  if (store_ != nullptr) store_->setPreferences(preferences_);
}

Dictionary KWRDaemonCommunicationManager::currentUserPreferences() {
  // getuid gives the real user, not the effective one that is used to accept the daemon.
  return userPreferencesForUID(getuid());
}

Dictionary KWRDaemonCommunicationManager::userPreferencesForUID(uid_t uid) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Records are keyed by the uid as decimal text: uid 501 is looked up under "501".
  return documentLocked().get(kUsersKey)[std::to_string(uid)].asDictionary();
}

Dictionary KWRDaemonCommunicationManager::userPreferencesForScript(const KWRScript& script) {
  return userPreferencesForUID(script.uid());
}

void KWRDaemonCommunicationManager::setUserPreferencesForUID(uid_t uid, Dictionary record) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Dictionary& document = documentLocked();
  // Works on a copy of "users" and writes the copy back, so the other users' records are kept.
  Value users = document.get(kUsersKey);
  users.mutableDictionary().set(std::to_string(uid), Value(std::move(record)));
  document.set(kUsersKey, std::move(users));
  // Without a store, the change waits in the cache until savePreferences.
  if (store_ != nullptr) store_->setPreferences(document);
}

void KWRDaemonCommunicationManager::disableAutomaticPreferencesSyncing(
    tdm::PreferencesStore& store) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  store_ = &store;
  preferences_ = store.preferences();
  preferencesLoaded_ = true;
}

bool KWRDaemonCommunicationManager::isKeepwelldReady() {
  // Only success is remembered; a daemon that did not answer is pinged again on the next call.
  if (daemonReady_) return true;
  Reply reply = sendMessage(KWRDaemonMessagePing);
  if (reply.value && reply.value->isString() && reply.value->asString() == "pong") {
    daemonReady_ = true;
  }
  return daemonReady_;
}

std::string KWRDaemonCommunicationManager::uidHavingErrors() {
  Reply reply = sendMessage(KWRDaemonMessageUidHavingErrors);
  // A failed or non-string reply reads as "0", the same as no user with errors.
  if (!reply.value || !reply.value->isString()) return "0";
  return reply.value->asString();
}

bool KWRDaemonCommunicationManager::canRunAScriptNow() {
  return askBool(KWRDaemonMessageCanRunScriptAsNumber);
}

bool KWRDaemonCommunicationManager::confirmLaunchScriptAsRoot(const KWRError& launchError,
                                                              const std::string& authData) {
  // The auth string is sent as binary data, not as text.
  Dictionary argument{{"KWRError", tdm::encodeObject(launchError)},
                      {"AuthData", tdm::Data{authData}}};
  return askBool(KWRDaemonMessageConfirmLaunchScriptAsRoot, Value(std::move(argument)));
}

bool KWRDaemonCommunicationManager::cancelLaunchLastScriptAsRoot() {
  return deliver(KWRDaemonMessageCancelLastScript);
}

bool KWRDaemonCommunicationManager::launchAgent() {
  return deliver(KWRDaemonMessageLaunchAlert);
}

bool KWRDaemonCommunicationManager::sleep() {
  return deliver(KWRDaemonMessageSleepComputer);
}

bool KWRDaemonCommunicationManager::shutdown() {
  return deliver(KWRDaemonMessageShutdownComputer);
}

bool KWRDaemonCommunicationManager::launchScriptWhenCurrentScriptFinishWithURL(
    const tdm::Url& scriptURL) {
  // The script is named by its absolute URL string.
  return deliver(KWRDaemonMessageLaunchScriptAfterCurrentScriptExecution,
                 Value(scriptURL.absoluteString()));
}

std::optional<Value> KWRDaemonCommunicationManager::logsManagerSetScriptStarted(
    const KWRScript& script) {
  Reply reply = sendMessage(KWRDaemonMessageStartScript, tdm::encodeObject(script));
  // Nullopt covers a failed send, an unreadable reply and an explicit null answer.
  if (!reply.value || reply.value->isNull()) return std::nullopt;
  return reply.value;
}

bool KWRDaemonCommunicationManager::logsManagerAddEntryWithKind(int64_t kind,
                                                                const tdm::Url& sourceURL,
                                                                const tdm::Url& destURL,
                                                                const KWRError* error) {
  // Each entry is stamped with the time this process sends it.
  Dictionary entry{{KWRLogEntryKindKey, kind}, {KWRLogEntryDateKey, tdm::Date::now()}};
  // Empty URLs and a null error are left out of the entry rather than sent as empty values.
  if (!sourceURL.empty()) entry.set(KWRLogEntrySourceURLKey, sourceURL.absoluteString());
  if (!destURL.empty()) entry.set(KWRLogEntryDestinationURLKey, destURL.absoluteString());
  if (error != nullptr) entry.set(KWRLogEntryErrorKey, tdm::encodeObject(*error));
  return deliver(KWRDaemonMessageAddLogEntry, Value(std::move(entry)));
}

bool KWRDaemonCommunicationManager::logsManagerSetScriptEnded(const Dictionary& results) {
  return deliver(KWRDaemonMessageStopScriptWithResults, Value(results));
}
