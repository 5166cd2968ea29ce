/*
 * Keeps every user's preferences in one dictionary guarded by a mutex, and filters it by requester
 * so that only root and the daemon's own user see every record, and stored mail credentials are
 * never sent out to anyone else. Each change made through setPreferences or setPreferencesForUser
 * reaches notifyChange, which restarts a one-shot main-loop timer. When that timer fires,
 * fireChangeNotification marks the document unsaved, posts the in-process notification and hands a
 * credential-free copy to the announcer queue, which builds one payload per user. writeToDisk
 * clears the unsaved mark and saves a snapshot on the writer queue; a failed save sets the mark
 * again. initManager must run first: it creates both queues, reads the stored document and
 * registers the handlers, timers and observers that the destructor removes.
 */
#include "daemon/KWRDaemonPreferencesManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include "daemon/KWRDaemonMessagePortManager.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NVLoginLogoutNotifier.h"
#include "platform/NVPowerManagerNotifier.h"
#include "platform/RunLoop.h"
#include "support/DistributedNotification.h"
#include "support/DistributedNotificationNames.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonMessages.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/PropertyList.h"

using tdm::Dictionary;
using tdm::Value;

namespace {

constexpr const char* kUsersKey = "users";
constexpr const char* kRegisteredScriptPathsKey = "registeredScriptPaths";
constexpr const char* kErrorsKey = "Errors";
constexpr const char* kMailSettingsKey = "mailSettings";

// Compares against the effective uid, so a daemon running as an ordinary user treats that user
// like root.
bool privileged(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

// Records are keyed by the uid in decimal: uid 501 gives "501".
std::string userKey(uid_t uid) {
  return std::to_string(static_cast<int64_t>(uid));
}

// The only mail settings entries treated as secrets; removeCredentials and withStoredCredentials
// both go by this list.
constexpr const char* kCredentialKeys[] = {"Login", "Password"};

// A user's record without the stored mail credentials; false when it held none.
bool removeCredentials(Value* record) {
  // A record without a mail settings dictionary has nothing to remove and is left untouched.
  if (!(*record)[kMailSettingsKey].isDictionary()) return false;
  // The copy is written back only when a key was removed, so a record without credentials stays
  // equal to the stored one.
  Value mail = (*record)[kMailSettingsKey];
  bool removed = false;
  for (const char* key : kCredentialKeys)
    removed = mail.mutableDictionary().remove(key) || removed;
  if (removed) record->mutableDictionary().set(kMailSettingsKey, std::move(mail));
  return removed;
}

// A record sent by a client that was handed it without credentials keeps the stored ones.
// (They are removed or replaced through the mail settings, never by leaving them out.)
Dictionary withStoredCredentials(Dictionary sent, const Dictionary& stored) {
  const Value& kept = stored.get(kMailSettingsKey);
  // When either side lacks a mail settings dictionary, the sent record is stored as sent, and with
  // it any stored credentials go.
  if (!kept.isDictionary() || !sent.get(kMailSettingsKey).isDictionary()) return sent;
  Dictionary mail = sent.get(kMailSettingsKey).asDictionary();
  for (const char* key : kCredentialKeys) {
    // Only an absent key is filled in: a Login sent with a new value, even an empty one, replaces
    // the stored one.
    if (!mail.has(key) && kept.has(key)) mail.set(key, kept[key]);
  }
  sent.set(kMailSettingsKey, std::move(mail));
  return sent;
}

void logException(const std::exception& e) {
  tdm::log::log("An exception {} occurs because {}.\n\nUser info : {}\n{}\n", "std::exception",
                e.what(), "{}", e.what());
}

}  // namespace

// The queues go first because their pending tasks capture this.
KWRDaemonPreferencesManager::~KWRDaemonPreferencesManager() {
  writer_.reset();
  announcer_.reset();
  for (auto token : centerTokens_)
    tdm::NotificationCenter::defaultCenter().removeObserver(token);
  for (auto token : distributedTokens_)
    tdm::DistributedNotificationCenter::defaultCenter().removeObserver(token);
  for (auto token : powerTokens_)
    NVPowerManagerNotifier::sharedInstance().removeObserver(token);
  for (auto* timer : {&notifyChangesTimer_, &saveTimer_, &clearCacheTimer_}) {
    if (*timer) (*timer)->invalidate();
  }
  // The script callbacks installed in initManager capture this as well.
  KWRScript::setRegisteredFoldersProvider(nullptr);
  KWRScript::setScriptSavedObserver(nullptr);
}

bool KWRDaemonPreferencesManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  // Both queues must exist before readFromDisk, whose setPreferences leads to an announcement that
  // later runs on announcer_.
  keepwellEnabled_ = true;
  writer_ = std::make_unique<BackgroundQueue>("Preferences writer");
  announcer_ = std::make_unique<BackgroundQueue>("Preferences announcements");
  readFromDisk();
  tdm::RunLoop& loop = tdm::RunLoop::main();
  // Repeats every 90 seconds. When nothing changed, writeToDisk only posts a task that resets the
  // file modes.
  saveTimer_ = loop.addTimer(kSaveInterval, kSaveInterval, [this](tdm::Timer&) { writeToDisk(); });

  if (auto* port = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>()) {
    port->setObserver(KWRDaemonMessagePreferences, [this, port](const Value&) {
      // The reply depends on the sender's uid; see preferencesForPeer.
      return Value(preferencesForPeer(port->currentPeer().uid));
    });
    port->setObserver(KWRDaemonMessageSetPreferences, [this, port](const Value& argument) {
      if (!argument.isDictionary()) {
        tdm::log::log("setPreferences: from pid {}: the argument is not a dictionary; ignored",
                      static_cast<long>(port->currentPeer().pid));
        return Value();
      }
      // Whether accepted, refused or malformed, the request gets no reply value.
      if (!setPreferencesFromPeer(argument.asDictionary(), port->currentPeer().uid)) {
        tdm::log::log("setPreferences: from pid {} (uid {}): the record is too large; ignored",
                      static_cast<long>(port->currentPeer().pid),
                      static_cast<long>(port->currentPeer().uid));
      }
      return Value();
    });
    port->setObserver(KWRDaemonMessageUidHavingErrors,
                      [this](const Value&) { return Value(uidHavingErrors()); });
  }

  // Scripts saved by other processes patch the cached script list in updateAScript.
  distributedTokens_.push_back(tdm::DistributedNotificationCenter::defaultCenter().addObserver(
      KWRScriptUpdatedDistributedNotificationName,
      [this](const tdm::Notification& n) { updateAScript(n); }));

  auto& center = tdm::NotificationCenter::defaultCenter();
  // The returned notifier is not kept; the call only makes sure the shared instance exists before
  // its notifications are observed.
  NVLoginLogoutNotifier::sharedInstance();
  centerTokens_.push_back(center.addObserver(NVLogoutNotification,
                                             [this](const tdm::Notification&) { writeToDisk(); }));
  centerTokens_.push_back(center.addObserver(
      NVLoginNotification, [this](const tdm::Notification&) { delayedClearAllScriptsCache(); }));
  auto& power = NVPowerManagerNotifier::sharedInstance();
  // A pending change is saved before the machine goes down.
  for (const char* name : {NVWillShutdownNotification, NVWillRestartNotification}) {
    powerTokens_.push_back(
        power.addObserver(name, [this](const tdm::Notification&) { writeToDisk(); }));
  }

  // Framework code running inside the daemon finds scripts through our registered folders, and
  // our own saves are announced with our pid (so that updateAScript ignores them).
  KWRScript::setRegisteredFoldersProvider([this] { return registeredScriptFolders(); });
  KWRScript::setScriptSavedObserver([](const KWRScript& script) {
    tdm::DistributedNotificationCenter::post(KWRScriptUpdatedDistributedNotificationName,
                                             script.scriptFileURL().absoluteString(),
                                             Dictionary{{"pid", static_cast<int64_t>(getpid())}},
                                             tdm::DistributedNotification::kDeliverImmediately |
                                                 tdm::DistributedNotification::kPostToAllUsers);
  });

  // notifyChange restarts any pending timer, so this merges with the announcement that
  // readFromDisk started.
  loop.addTimer(0.01, 0, [this](tdm::Timer&) { notifyChange(); });
  return true;
}

// --- The document ---

Dictionary KWRDaemonPreferencesManager::preferences() const {
  // Returns a copy, so the caller can read it without holding the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  return preferences_;
}

void KWRDaemonPreferencesManager::setPreferences(const Dictionary& preferences) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An equal document changes nothing: no announcement, and therefore no save.
    if (preferences_ == preferences) return;
    preferences_ = preferences;
  }
  notifyChange();
}

Dictionary KWRDaemonPreferencesManager::allUserPrefs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preferences_.get(kUsersKey).asDictionary();
}

Dictionary KWRDaemonPreferencesManager::preferencesForUser(uid_t uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preferences_.get(kUsersKey)[userKey(uid)].asDictionary();
}

void KWRDaemonPreferencesManager::setPreferencesForUser(uid_t uid, const Dictionary& record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Value users = preferences_.get(kUsersKey);
    // Storing an identical record neither announces nor saves.
    if (users[userKey(uid)] == Value(record)) return;
    users.mutableDictionary().set(userKey(uid), Value(record));
    preferences_.set(kUsersKey, std::move(users));
  }
  notifyChange();
}

Dictionary KWRDaemonPreferencesManager::preferencesForScript(const KWRScript& script) const {
  return preferencesForUser(script.uid());
}

std::string KWRDaemonPreferencesManager::uidHavingErrors() const {
  for (const auto& [key, record] : allUserPrefs()) {
    // Only a non-empty array counts; an "Errors" value of another type is passed over.
    if (record[kErrorsKey].isArray() && record[kErrorsKey].size() > 0) return key;
  }
  return "0";
}

void KWRDaemonPreferencesManager::queueErrorForUser(const KWRError& error, uid_t uid) {
  Dictionary record = preferencesForUser(uid);
  Value errors = record.get(kErrorsKey);
  tdm::Array& list = errors.mutableArray();
  // An error already waiting moves to the end instead of being shown twice.
  Value encoded = tdm::encodeObject(error);
  // Compared in archived form, so only an identical encoding moves to the end.
  std::erase(list, encoded);
  list.push_back(std::move(encoded));
  // Nobody may be there to read them for a long time: the newest are the ones worth keeping.
  if (list.size() > kMaxQueuedErrors) {
    list.erase(list.begin(), list.end() - static_cast<ptrdiff_t>(kMaxQueuedErrors));
  }
  record.set(kErrorsKey, std::move(errors));
  // Goes through setPreferencesForUser, so the new list is announced and then saved with the next
  // write.
  setPreferencesForUser(uid, record);
}

Dictionary KWRDaemonPreferencesManager::preferencesForPeer(uid_t peer) const {
  Dictionary document = preferences();
  // Privileged senders get everything, stored credentials included.
  if (privileged(peer)) return document;
  // Other users' records hold their mail credentials and their folders: not for this sender.
  // Its own credentials go in but never come out again.
  Dictionary users;
  // Records of other users are not copied at all; "users" is rebuilt from scratch.
  Value own = document.get(kUsersKey)[userKey(peer)];
  if (own.isDictionary()) {
    removeCredentials(&own);
    users.set(userKey(peer), own);
  }
  // Even a sender with no record gets an empty "users", never the others'.
  document.set(kUsersKey, Value(std::move(users)));
  return document;
}

bool KWRDaemonPreferencesManager::setPreferencesFromPeer(const Dictionary& document, uid_t peer) {
  // No size limit applies to privileged senders.
  if (privileged(peer)) {
    setPreferences(document);
    return true;
  }
  const Value& own = document.get(kUsersKey)[userKey(peer)];
  // A document without the sender's own record is accepted and changes nothing; other users'
  // records and top-level keys in it are ignored.
  if (!own.isDictionary()) return true;
  // A record estimated above kMaxUserRecordSize (1 MiB) is refused whole; nothing of it is stored.
  if (tdm::plist::estimatedSize(own, kMaxUserRecordSize) > kMaxUserRecordSize) return false;
  setPreferencesForUser(peer, withStoredCredentials(own.asDictionary(), preferencesForUser(peer)));
  return true;
}

Dictionary KWRDaemonPreferencesManager::documentWithoutSecrets() const {
  Dictionary document = preferences();
  Value users = document.get(kUsersKey);
  // Without a users dictionary, there is nothing to clean.
  if (!users.isDictionary()) return document;
  bool changed = false;
  Dictionary cleaned;
  for (const auto& [key, record] : users.asDictionary()) {
    Value copy = record;
    changed = removeCredentials(&copy) || changed;
    cleaned.set(key, std::move(copy));
  }
  // When no record held credentials, the users value is left exactly as it was.
  if (changed) document.set(kUsersKey, Value(std::move(cleaned)));
  return document;
}

// --- Announcing and saving ---

void KWRDaemonPreferencesManager::notifyChange() {
  tdm::RunLoop& loop = tdm::RunLoop::main();
  // setPreferences may run on any thread. The timer member is only touched on the main loop, so
  // other threads hop there first.
  if (!loop.isCurrent()) {
    loop.perform([this] { notifyChange(); });
    return;
  }
  // Restarting collapses a burst: changes at 0.0, 0.4 and 0.9 s give a single announcement at 1.9
  // s.
  if (notifyChangesTimer_) notifyChangesTimer_->invalidate();
  notifyChangesTimer_ = loop.addTimer(kNotifyDelay, 0, [this](tdm::Timer&) {
    // Reset before firing, so that flush sees no announcement pending from this timer.
    notifyChangesTimer_.reset();
    fireChangeNotification();
  });
}

void KWRDaemonPreferencesManager::fireChangeNotification() {
  try {
    // The unsaved mark is set here, not in the setters. This is why flush fires a pending
    // announcement before it saves.
    preferencesHasChangedSinceLastSave_ = true;
    tdm::NotificationCenter::defaultCenter().post(kTidemarkPreferencesDidChangeNotification, this);
    // Every user's processes hear of the change, each with its own record only: a record holds
    // the user's folders and settings, which are nobody else's business.
    Dictionary document = documentWithoutSecrets();
    // The task owns its copy; the per-user callback borrows it by reference only while the task
    // runs.
    announcer_->post([document] {
      tdm::DistributedNotification::postPerUser(
          KWRDaemonPreferencesDidUpdateNotificationName, {},
          [&document](uid_t uid) -> std::optional<Dictionary> {
            Dictionary visible = document;
            // Privileged users get every record, already stripped of credentials.
            if (!privileged(uid)) {
              Dictionary users;
              const Value& own = document.get(kUsersKey)[userKey(uid)];
              if (own.isDictionary()) users.set(userKey(uid), own);
              visible.set(kUsersKey, Value(std::move(users)));
            }
            std::string data = tdm::plist::toBinary(Value(visible));
            // A user whose copy cannot be serialised gets no payload rather than an empty one.
            if (data.empty()) return std::nullopt;
            return Dictionary{{"data", tdm::Data{std::move(data)}}};
          });
    });
  } catch (const std::exception& e) {
    logException(e);
  }
}

void KWRDaemonPreferencesManager::flush() {
  // The pending announcement fires now, so that its unsaved mark is set before writeToDisk reads
  // it.
  if (notifyChangesTimer_) {
    notifyChangesTimer_->invalidate();
    notifyChangesTimer_.reset();
    fireChangeNotification();
  }
  writeToDisk();
  // Blocks until the save and the announcement just queued are finished.
  waitForBackgroundWork();
}

void KWRDaemonPreferencesManager::waitForBackgroundWork() {
  if (writer_) writer_->waitUntilIdle();
  if (announcer_) announcer_->waitUntilIdle();
}

// The mark is cleared before the snapshot is taken, so any later announcement sets it again and is
// saved next time.
void KWRDaemonPreferencesManager::writeToDisk() {
  // The document is written out on the writer's thread: serialising it costs in proportion to
  // what users stored, and the run loop must keep answering meanwhile.
  bool changed = preferencesHasChangedSinceLastSave_.exchange(false);
  std::optional<Dictionary> snapshot;
  if (changed) snapshot = preferences();
  writer_->post([this, snapshot] {
    std::string folder = tdm::paths::preferencesFolder();
    std::string file = tdm::paths::preferencesFile();
    if (snapshot) {
      struct stat st;
      // A file or a link where the folder belongs is replaced by a real folder.
      if (lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(folder.c_str());
      std::string error;
      Value document(*snapshot);
      if (!tdm::makeDirectories(folder, 0755, &error)) {
        tdm::log::log("Cannot write preferences (Error while writing:{})", error);
        // Setting the mark again makes the next periodic or event-driven save retry.
        preferencesHasChangedSinceLastSave_ = true;
      } else if (!tdm::plist::writeFile(file, document, tdm::plist::Format::Binary, 0600, &error)) {
        // The document holds mail credentials: readable by the daemon's user only.
        preferencesHasChangedSinceLastSave_ = true;
        auto xml = tdm::plist::serialize(document, tdm::plist::Format::Xml, &error);
        if (!xml) {
          tdm::log::log("Cannot write preferences (Error while serializing:{})", error);
          tdm::log::log("Property list:{}", document.debugString());
        } else if (!tdm::writeFileAtomically(file, *xml, 0600, &error)) {
          tdm::log::log("Cannot write preferences (Error while writing:{})", error);
        }
      }
    }
    // This runs on every save attempt, even when nothing was written, so the modes are always put
    // back.
    chmod(folder.c_str(), 0755);
    chmod(file.c_str(), 0600);
  });
}

void KWRDaemonPreferencesManager::readFromDisk() {
  std::string file = tdm::paths::preferencesFile();
  struct stat st;
  // A missing file is a normal first start; nothing is set aside.
  if (lstat(file.c_str(), &st) != 0) {
    setPreferences(Dictionary());
    return;
  }
  std::string error;
  std::optional<Value> document;
  // lstat is used, so a link in the file's place is refused as "not a file".
  if (!S_ISREG(st.st_mode)) {
    error = "not a file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxDocumentSize) {
    error = "larger than " + std::to_string(kMaxDocumentSize) + " bytes";
  } else {
    // Every user's record is bounded when it is stored; a document past what they add up to
    // was not written by the daemon.
    document = tdm::plist::readFile(file, tdm::plist::ReadLimits{4'000'000}, &error);
    // A readable property list whose root is not a dictionary cannot hold "users", so it is set
    // aside as well.
    if (document && !document->isDictionary()) {
      document.reset();
      error = "not a dictionary";
    }
  }
  if (!document) {
    // The file is moved aside before the empty document takes over, so the next save cannot
    // overwrite it.
    setAside(file, error);
    setPreferences(Dictionary());
    return;
  }
  setPreferences(document->asDictionary());
}

void KWRDaemonPreferencesManager::setAside(const std::string& file, const std::string& why) {
  // The suffix is the current time in seconds, so separate failures usually get separate names.
  std::string aside = file + ".unreadable-" + std::to_string(static_cast<int64_t>(time(nullptr)));
  // If the rename fails, the file stays in place and errno is logged.
  if (rename(file.c_str(), aside.c_str()) == 0) {
    tdm::log::log("The preferences {} cannot be used ({}): moved to {}; starting with none", file,
                  why, aside);
  } else {
    tdm::log::log("The preferences {} cannot be used ({}) nor moved aside ({}); starting with none",
                  file, why, strerror(errno));
  }
}

tdm::NotificationCenter::Token KWRDaemonPreferencesManager::addObserver(
    std::function<void()> observer) {
  // Observes only notifications posted with this manager as the object.
  return tdm::NotificationCenter::defaultCenter().addObserver(
      kTidemarkPreferencesDidChangeNotification, this,
      [observer = std::move(observer)](const tdm::Notification&) { observer(); });
}

void KWRDaemonPreferencesManager::removeObserver(tdm::NotificationCenter::Token token) {
  tdm::NotificationCenter::defaultCenter().removeObserver(token);
}

void KWRDaemonPreferencesManager::setKeepwellEnabled(bool enabled) {
  // An unchanged value is not announced.
  if (keepwellEnabled_ == enabled) return;
  keepwellEnabled_ = enabled;
  notifyChange();
}

// --- Scripts ---

std::vector<std::string> KWRDaemonPreferencesManager::registeredScriptFolders() const {
  // Each folder appears once, in first-seen order across users; non-string and empty entries are
  // skipped.
  std::vector<std::string> folders;
  for (const auto& [key, record] : allUserPrefs()) {
    for (const auto& path : record[kRegisteredScriptPathsKey].asArray()) {
      if (!path.isString() || path.asString().empty()) continue;
      if (std::find(folders.begin(), folders.end(), path.asString()) == folders.end()) {
        folders.push_back(path.asString());
      }
    }
  }
  return folders;
}

std::vector<std::shared_ptr<KWRScript>> KWRDaemonPreferencesManager::allScripts() {
  std::lock_guard<std::mutex> lock(allScriptsLock_);
  // The build happens under allScriptsLock_, so concurrent callers wait for one build instead of
  // each scanning the folders.
  if (!allScripts_) {
    try {
      allScripts_ = KWRScript::allScripts(registeredScriptFolders());
    } catch (const std::exception& e) {
      tdm::log::log("Exception : {}", e.what());
      // A build that throws leaves the cache unset, so the next call tries again.
      return {};
    }
  }
  // The vector is copied, but its script objects are shared with the cache.
  return *allScripts_;
}

void KWRDaemonPreferencesManager::clearAllScriptsCache() {
  std::lock_guard<std::mutex> lock(allScriptsLock_);
  allScripts_.reset();
}

void KWRDaemonPreferencesManager::delayedClearAllScriptsCache() {
  // Each call pushes the reset back by another kClearScriptsCacheDelay.
  if (clearCacheTimer_) clearCacheTimer_->invalidate();
  clearCacheTimer_ = tdm::RunLoop::main().addTimer(kClearScriptsCacheDelay, 0, [this](tdm::Timer&) {
    clearCacheTimer_.reset();
    clearAllScriptsCache();
  });
}

void KWRDaemonPreferencesManager::updateAScript(const tdm::Notification& notification) {
  // A missing "pid" reads as -1, which never matches a real pid.
  if (notification.userInfo.get("pid").asInt(-1) == getpid()) return;
  auto url = tdm::Url::fromString(notification.object);
  if (notification.object.empty() || !url || !url->isFileURL()) return;
  // Anyone may post this notification: only a document inside a registered folder can become
  // one of the scripts the daemon runs.
  std::string folder = url->deletingLastPathComponent().path();
  auto folders = registeredScriptFolders();
  bool registered = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
    return tdm::Url::fileURL(f, true).path() == folder;
  });
  // A file whose name starts with '.' never becomes a script.
  if (!registered || url->lastPathComponent().rfind('.', 0) == 0) return;
  try {
    std::lock_guard<std::mutex> lock(allScriptsLock_);
    // With no cache there is nothing to patch; the next allScripts reads the folders afresh.
    if (allScripts_) {
      auto& scripts = *allScripts_;
      ptrdiff_t found = -1;
      // If the URL appears twice, the last matching index is used.
      for (size_t i = 0; i < scripts.size(); i++) {
        if (scripts[i]->scriptFileURL() == *url) found = static_cast<ptrdiff_t>(i);
      }
      struct stat st;
      // A gone file that is listed is removed; a present file that is not listed is added; a
      // present, listed file stays as cached.
      bool exists = stat(url->path().c_str(), &st) == 0;
      if (!exists && found >= 0) {
        scripts.erase(scripts.begin() + found);
      } else if (exists && found < 0) {
        if (auto script = KWRScript::scriptWithURL(*url)) scripts.push_back(std::move(script));
      }
    }
  } catch (const std::exception& e) {
    tdm::log::log("Exception {}", e.what());
  }
  // Once the folder checks pass, the change is announced even when the cache was not built or left
  // unchanged.
  notifyChange();
}
