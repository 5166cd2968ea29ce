/*
 * Holds a script as a dictionary document guarded by a mutex. Typed getters read a copy of it and
 * setters replace one key. Factory functions read script files, pick the subclass from the stored
 * kind, and remember the file's stamp and saved contents. validate checks the stored descriptors
 * and whether the sources overlap the destination. Saving goes through synchronize or writeToURL
 * under a folder lock; when another writer has changed the file, synchronize merges this object's
 * edits into what is on disk. Process-wide hooks supply the folders for allScripts and are told
 * after each write.
 */
#include "support/KWRScript.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/KWRBackupScript.h"
#include "support/KWRBootableBackupScript.h"
#include "support/KWRError.h"
#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRNetworkFileSystemObject.h"
#include "support/KWRRestoreScriptForUI.h"
#include "support/KWRSynchronizeScript.h"
#include "support/MountTable.h"
#include "support/Paths.h"

namespace {

// Document keys.
constexpr const char* kKindKey = "kind";
constexpr const char* kFormatVersionKey = "formatVersion";
constexpr const char* kNameKey = "name";
constexpr const char* kUidKey = "uid";
constexpr const char* kRunAsRootKey = "runAsRoot";
constexpr const char* kDoNotDeleteAnythingKey = "doNotDeleteAnything";
constexpr const char* kAllowMassDeletionWhenUnattendedKey = "allowMassDeletionWhenUnattended";
constexpr const char* kMassDeletionConfirmationPercentageKey = "massDeletionConfirmationPercentage";
constexpr const char* kUnreadableItemsExpectedKey = "unreadableItemsExpected";
constexpr const char* kRootFileSystemsKey = "rootFileSystems";
constexpr const char* kSourcesKey = "sources";
constexpr const char* kDestinationKey = "destination";
constexpr const char* kLastExecutionURLKey = "lastExecutionURL";
constexpr const char* kIgnoredErrorCodesKey = "ignoredErrorCodesIndexes";
constexpr const char* kIconDataKey = "iconData";
// A save writes this key into the file only. Constructors and readStoredScript strip it, so in
// memory the location lives in fileURL_ and storedURL_ instead.
constexpr const char* kScriptFileURLKey = "scriptFileURL";
constexpr const char* kBackupOptionsKey = "backupOptions";
constexpr const char* kSynchronisationOptionsKey = "synchronisationOptions";
constexpr const char* kBootableBackupOptionsKey = "bootableBackupOptions";
constexpr const char* kPrepOptionsKey = "prepOptions";
constexpr const char* kPostExecutionOptionsKey = "postExecutionOptions";
constexpr const char* kExceptionsOptionsKey = "exceptionsOptions";
constexpr const char* kSchedulingOptionsKey = "schedulingOptions";

// The kind-taking constructor sets this only when the document has none, so a version read from a
// file is kept.
constexpr int64_t kFormatVersion = 1;

// Keys whose values are option groups: a merge looks inside them, setting by setting. Other
// dictionaries (descriptors) are merged whole, never mixed.
constexpr const char* kGroupKeys[] = {kBackupOptionsKey,         kSynchronisationOptionsKey,
                                      kBootableBackupOptionsKey, kPrepOptionsKey,
                                      kPostExecutionOptionsKey,  kExceptionsOptionsKey,
                                      kSchedulingOptionsKey};

// Process-wide callbacks. Each is copied out under the mutex and called after the lock is
// released, so a callback may take time or replace a hook itself.
struct Hooks {
  std::mutex mutex;
  // Returns the folders that allScripts() searches; when unset, the current user's default folder
  // is used.
  std::function<std::vector<std::string>()> foldersProvider;
  // Called after a save that actually wrote the file.
  std::function<void(const KWRScript&)> savedObserver;
};

Hooks& hooks() {
  static Hooks* h = new Hooks;  // never destroyed: scripts may be saved during exit
  return *h;
}

bool isGroupKey(std::string_view key) {
  for (const char* group : kGroupKeys) {
    if (key == group) return true;
  }
  return false;
}

// Equal when both are absent, or when both are present with equal values; one present and one
// absent always differ.
bool sameOptional(const tdm::Value* a, const tdm::Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// Three-way merge: `ours` holds this process's edits of `base`, `theirs` what another process
// saved meanwhile. Settings we did not change take theirs; settings we changed keep ours.
tdm::Dictionary merge(const tdm::Dictionary& base, const tdm::Dictionary& ours,
                      const tdm::Dictionary& theirs, bool lookInsideGroups) {
  // Starts from the other writer's document, so keys that only they added or changed survive
  // untouched.
  tdm::Dictionary result = theirs;
  // The keys to decide are those we hold plus those we deleted from the base; keys found only in
  // theirs need no decision.
  std::vector<std::string> keys;
  for (const auto& [key, value] : ours)
    keys.push_back(key);
  for (const auto& [key, value] : base) {
    if (!ours.has(key)) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    const tdm::Value* mine = ours.find(key);
    const tdm::Value* original = base.find(key);
    // A key we did not change, including one absent from both base and ours, keeps their value or
    // their absence of it.
    if (sameOptional(mine, original)) continue;
    const tdm::Value* other = theirs.find(key);
    // Groups are merged one level deeper, with lookInsideGroups false so each inner setting is
    // taken whole. For example, base {a:1,b:1}, ours {a:2,b:1} and theirs {a:1,b:3} give
    // {a:2,b:3}.
    if (lookInsideGroups && isGroupKey(key) && mine != nullptr && mine->isDictionary() &&
        other != nullptr && other->isDictionary()) {
      // A group that did not exist in the base merges against an empty base, so every setting in
      // it counts as our change.
      const tdm::Dictionary& baseGroup =
          original != nullptr ? original->asDictionary() : tdm::Dictionary{};
      result.set(key, merge(baseGroup, mine->asDictionary(), other->asDictionary(), false));
    } else if (mine != nullptr) {
      // A setting we changed wins, even when they changed it too.
      result.set(key, *mine);
    } else {
      // We deleted the key, so it goes even if they changed it.
      result.remove(key);
    }
  }
  return result;
}

// Returns the last path component with the script extension stripped. A name made only of the
// extension is kept as it is, because the size check requires at least one character before it.
std::string fileBaseName(const tdm::Url& url) {
  std::string last = url.lastPathComponent();
  std::string extension = std::string(".") + KWRScript::kFileExtension;
  if (last.size() > extension.size() &&
      last.compare(last.size() - extension.size(), extension.size(), extension) == 0) {
    last.resize(last.size() - extension.size());
  }
  return last;
}

// Where a descriptor lies, for comparing sources with the destination: a namespace (a server
// or the local file system) and a path in it. Other descriptors (queries, images, discs) have
// none: their overlaps are handled where they are used.
struct Location {
  // The namespace in which paths are compared: "file", or the scheme plus the lower-cased host.
  std::string space;
  std::string path;
  // The original form, used only in messages and never compared.
  std::string display;
};

std::optional<Location> locationOf(const KWRFileSystemObject& descriptor) {
  if (auto local = dynamic_cast<const KWRLocalFileSystemObject*>(&descriptor)) {
    std::string path = local->path();
    // An empty path has no location, so it takes no part in overlap checks.
    if (path.empty()) return std::nullopt;
    // Links are followed where the path exists, so that a link to the destination is caught.
    std::error_code ec;
    // weakly_canonical resolves the parts that exist and normalizes the rest. On error the path is
    // only normalized lexically, so links in it are not followed.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    std::string resolved = ec ? std::filesystem::path(path).lexically_normal().string()
                              : canonical.lexically_normal().string();
    // Trailing slashes are dropped, but a lone "/" stays, so "/a/" and "/a" compare equal.
    while (resolved.size() > 1 && resolved.back() == '/')
      resolved.pop_back();
    return Location{"file", resolved, path};
  }
  if (auto network = dynamic_cast<const KWRNetworkFileSystemObject*>(&descriptor)) {
    tdm::Url url = network->url();
    // An empty URL path stands for the root of the server.
    std::string path = url.path().empty() ? "/" : url.path();
    std::string host = url.host();
    // Host names are lower-cased for every scheme; only the path's case treatment depends on the
    // scheme.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    if (url.scheme() == "smb" || url.scheme() == "cifs") {
      // Shares compare names without regard to case.
      std::transform(path.begin(), path.end(), path.begin(),
                     [](unsigned char c) { return static_cast<char>(tolower(c)); });
    }
    // The space is built from the scheme and host alone, and display keeps the full URL for
    // messages.
    return Location{url.scheme() + "://" + host, path, url.absoluteString()};
  }
  return std::nullopt;
}

// KWRScriptKind::Unknown, and any value the switch does not name, yields a plain KWRScript holding
// the document.
std::shared_ptr<KWRScript> makeScript(KWRScriptKind kind, tdm::Dictionary document) {
  switch (kind) {
    case KWRScriptKind::Backup:
      return std::make_shared<KWRBackupScript>(std::move(document));
    case KWRScriptKind::Synchronize:
      return std::make_shared<KWRSynchronizeScript>(std::move(document));
    case KWRScriptKind::BootableBackup:
      return std::make_shared<KWRBootableBackupScript>(std::move(document));
    case KWRScriptKind::Restore:
      return std::make_shared<KWRRestoreScriptForUI>(std::move(document));
    case KWRScriptKind::Unknown:
      break;
  }
  return std::make_shared<KWRScript>(std::move(document));
}

// The script file as it is on disk now, without the location a save adds to it; nothing (with
// the reason) when it cannot be read, and the file must then be left as it is.
std::optional<tdm::Dictionary> readStoredScript(const std::string& path, tdm::FileStamp* stamp,
                                                std::string* error) {
  std::string reason;
  auto stored = tdm::ScriptFile::read(path, stamp, &reason);
  if (!stored) {
    // The suffix tells the caller that nothing was merged or written.
    if (error != nullptr) *error = reason + "; the file is left as it is";
    return std::nullopt;
  }
  // Removed so that comparing with the in-memory document, which never holds this key, does not
  // see a change that is not there.
  stored->remove(kScriptFileURLKey);
  return stored;
}

}  // namespace

KWRScript::KWRScript(tdm::Dictionary document) : document_(std::move(document)) {
  // The location stored in the file is not part of the document; scriptWithDocument reads it
  // before construction.
  document_.remove(kScriptFileURLKey);
}

KWRScript::KWRScript(tdm::Dictionary document, KWRScriptKind kind)
    : document_(std::move(document)) {
  document_.remove(kScriptFileURLKey);
  // The kind passed in overrides any kind already stored in the document.
  document_.set(kKindKey, kindName(kind));
  if (!document_.has(kFormatVersionKey)) document_.set(kFormatVersionKey, kFormatVersion);
}

KWRScript::~KWRScript() = default;

const char* KWRScript::kindName(KWRScriptKind kind) {
  switch (kind) {
    case KWRScriptKind::Backup:
      return "backup";
    case KWRScriptKind::Synchronize:
      return "synchronize";
    case KWRScriptKind::BootableBackup:
      return "bootableBackup";
    case KWRScriptKind::Restore:
      return "restore";
    case KWRScriptKind::Unknown:
      break;
  }
  return "unknown";
}

// Unknown is not in the list, so a stored "unknown" gives nullopt, which scriptWithDocument turns
// into Unknown anyway.
std::optional<KWRScriptKind> KWRScript::kindFromName(std::string_view name) {
  for (KWRScriptKind kind : {KWRScriptKind::Backup, KWRScriptKind::Synchronize,
                             KWRScriptKind::BootableBackup, KWRScriptKind::Restore}) {
    if (name == kindName(kind)) return kind;
  }
  return std::nullopt;
}

// --- Making and finding scripts ---

std::shared_ptr<KWRScript> KWRScript::scriptWithDocument(tdm::Dictionary document) {
  const tdm::Value& kind = document.get(kKindKey);
  // A document without a string kind is not a script. One with an unrecognized kind still becomes
  // a plain KWRScript, which validate later rejects.
  if (!kind.isString()) return nullptr;
  // A missing or unparseable location becomes an empty URL.
  tdm::Url stored =
      tdm::Url::fromString(document.get(kScriptFileURLKey).asString()).value_or(tdm::Url());
  auto script = makeScript(kindFromName(kind.asString()).value_or(KWRScriptKind::Unknown),
                           std::move(document));
  // storedURL_ is where the file says it lives. This can differ from where it was actually read
  // (fileURL_) when the file was moved or copied.
  script->storedURL_ = stored;
  return script;
}

std::shared_ptr<KWRScript> KWRScript::newScript(KWRScriptKind kind) {
  return makeScript(kind, {});
}

std::shared_ptr<KWRScript> KWRScript::scriptWithURL(const tdm::Url& url, std::string* reason,
                                                    bool useStoredURL) {
  // Only local file URLs can be read.
  if (url.empty() || !url.isFileURL()) {
    if (reason != nullptr) *reason = "not a file URL: \"" + url.absoluteString() + "\"";
    return nullptr;
  }
  std::string path = url.path();
  tdm::ScriptSnapshot snapshot;
  // The bytes and the stamp are read together, so the stamp describes exactly the bytes that are
  // parsed.
  if (!tdm::ScriptFile::readBytes(path, true, &snapshot.bytes, &snapshot.stamp, reason)) {
    return nullptr;
  }
  auto script = scriptWithSnapshot(snapshot, url, reason);
  if (script) {
    // Set after construction under the object's lock. It takes effect only when the file recorded
    // a location; otherwise scriptFileURL keeps returning fileURL_.
    std::lock_guard<std::mutex> lock(script->mutex_);
    script->useStoredURL_ = useStoredURL && !script->storedURL_.empty();
  }
  return script;
}

std::shared_ptr<KWRScript> KWRScript::scriptWithSnapshot(const tdm::ScriptSnapshot& snapshot,
                                                         const tdm::Url& url, std::string* reason) {
  if (url.empty() || !url.isFileURL()) {
    if (reason != nullptr) *reason = "not a file URL: \"" + url.absoluteString() + "\"";
    return nullptr;
  }
  std::string path = url.path();
  auto document = tdm::ScriptFile::parse(snapshot.bytes, path, snapshot.stamp.owner, reason);
  if (!document) return nullptr;
  auto script = scriptWithDocument(*document);
  if (!script) {
    if (reason != nullptr) *reason = path + ": not a script (it names no kind)";
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(script->mutex_);
  // The parsed document becomes the base for the stamp-based merge in synchronize, and stamp_
  // records which state of the file that base matches.
  script->savedDocument_ = script->document_;
  script->stamp_ = snapshot.stamp;
  // Once set, synchronize refuses to recreate the file if someone deletes it.
  script->existedOnDisk_ = true;
  script->fileURL_ = tdm::Url::fileURL(path);
  return script;
}

void KWRScript::keepContents() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first call counts, so every later edit is measured against this snapshot. Once it is
  // set, synchronize merges against it instead of against the last saved contents.
  if (!keptBase_) keptBase_ = document_;
}

std::shared_ptr<KWRScript> KWRScript::scriptWithPath(const std::string& path, std::string* reason) {
  std::string absolute = path;
  // A path that already starts with '/' is used as given, without normalizing; a relative one is
  // resolved against the working directory.
  if (!path.empty() && path[0] != '/') {
    std::error_code ec;
    absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  }
  return scriptWithURL(tdm::Url::fileURL(absolute), reason);
}

std::vector<std::shared_ptr<KWRScript>> KWRScript::allScripts(
    const std::vector<std::string>& folders) {
  std::vector<std::shared_ptr<KWRScript>> scripts;
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be listed, or an error partway through, ends that folder's listing
    // quietly; names gathered so far are still loaded.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      // Hidden entries, whose names start with a dot, are skipped.
      if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
    }
    // Directory order is unspecified, so names are sorted to give a stable order.
    std::sort(names.begin(), names.end());
    std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) {
      // Files that cannot be read or are not scripts are skipped without a reason.
      if (auto script = scriptWithURL(tdm::Url::fileURL(prefix + name))) {
        scripts.push_back(std::move(script));
      }
    }
  }
  return scripts;
}

std::vector<std::shared_ptr<KWRScript>> KWRScript::allScripts() {
  // The provider is copied out and called outside the hook lock.
  std::function<std::vector<std::string>()> provider;
  {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    provider = hooks().foldersProvider;
  }
  if (provider) return allScripts(provider());
  // Without a provider, only the current user's default folder is searched.
  return allScripts({tdm::paths::defaultScriptsFolder(getuid())});
}

void KWRScript::setRegisteredFoldersProvider(std::function<std::vector<std::string>()> provider) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  hooks().foldersProvider = std::move(provider);
}

void KWRScript::setScriptSavedObserver(std::function<void(const KWRScript&)> observer) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  hooks().savedObserver = std::move(observer);
}

// --- Identity ---

void KWRScript::setValue(const char* key, tdm::Value value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null value removes the key, which is how setters clear a setting.
  if (value.isNull()) {
    document_.remove(key);
  } else {
    document_.set(key, std::move(value));
  }
}

tdm::Dictionary KWRScript::document() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers read it without holding the lock.
  return document_;
}

std::string KWRScript::name() const {
  tdm::Dictionary doc = document();
  const tdm::Value& stored = doc.get(kNameKey);
  // An empty stored name counts as none. The file name without its extension is used instead, or
  // an empty string when there is no file.
  if (stored.isString() && !stored.asString().empty()) return stored.asString();
  return fileBaseName(scriptFileURL());
}

void KWRScript::setName(const std::string& name) {
  setValue(kNameKey, name);
}

tdm::Url KWRScript::scriptFileURL() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns the location recorded in the file only when the script was opened with useStoredURL
  // and the file recorded one.
  return useStoredURL_ ? storedURL_ : fileURL_;
}

uid_t KWRScript::uid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The owner of the file on disk takes precedence. The stored uid is used only for scripts never
  // read or written here. A missing value, or one outside 1..UINT32_MAX, gives 0.
  if (stamp_) return stamp_->owner;
  int64_t stored = document_.get(kUidKey).asInt(0);
  return stored > 0 && stored <= static_cast<int64_t>(UINT32_MAX) ? static_cast<uid_t>(stored) : 0;
}

void KWRScript::setUid(uid_t uid) {
  setValue(kUidKey, static_cast<int64_t>(uid));
}

bool KWRScript::runAsRoot() const {
  return document().get(kRunAsRootKey).asBool();
}
void KWRScript::setRunAsRoot(bool asRoot) {
  setValue(kRunAsRootKey, asRoot);
}

bool KWRScript::doNotDeleteAnything() const {
  return document().get(kDoNotDeleteAnythingKey).asBool();
}
void KWRScript::setDoNotDeleteAnything(bool keep) {
  setValue(kDoNotDeleteAnythingKey, keep);
}

bool KWRScript::allowMassDeletionWhenUnattended() const {
  return document().get(kAllowMassDeletionWhenUnattendedKey).asBool();
}
void KWRScript::setAllowMassDeletionWhenUnattended(bool allow) {
  setValue(kAllowMassDeletionWhenUnattendedKey, allow);
}

int64_t KWRScript::massDeletionConfirmationPercentage() const {
  int64_t stored = document().get(kMassDeletionConfirmationPercentageKey).asInt(100);
  // A missing or out-of-range percentage (outside 1 to 100) reads as 100.
  return stored >= 1 && stored <= 100 ? stored : 100;
}
void KWRScript::setMassDeletionConfirmationPercentage(int64_t percentage) {
  setValue(kMassDeletionConfirmationPercentageKey, percentage);
}

bool KWRScript::unreadableItemsExpected() const {
  return document().get(kUnreadableItemsExpectedKey).asBool();
}
void KWRScript::setUnreadableItemsExpected(bool expected) {
  setValue(kUnreadableItemsExpectedKey, expected);
}

tdm::Dictionary KWRScript::rootFileSystems() const {
  return document().get(kRootFileSystemsKey).asDictionary();
}
void KWRScript::setRootFileSystems(const tdm::Dictionary& identities) {
  // An empty dictionary removes the key instead of storing an empty one.
  setValue(kRootFileSystemsKey, identities.empty() ? tdm::Value() : tdm::Value(identities));
}

tdm::Data KWRScript::iconData() const {
  return tdm::Data{document().get(kIconDataKey).asData()};
}
void KWRScript::setIconData(const tdm::Data& icon) {
  // Empty icon bytes remove the key.
  setValue(kIconDataKey, icon.bytes.empty() ? tdm::Value() : tdm::Value(icon));
}

bool KWRScript::isEqualTo(const KWRScript& other) const {
  if (this == &other) return true;
  tdm::Url mine = scriptFileURL(), theirs = other.scriptFileURL();
  // Two scripts that both have locations are compared by location alone. File paths are normalized
  // only lexically, so two spellings that reach the same file through a link differ.
  if (!mine.empty() && !theirs.empty()) {
    if (mine.isFileURL() && theirs.isFileURL()) {
      return std::filesystem::path(mine.path()).lexically_normal() ==
             std::filesystem::path(theirs.path()).lexically_normal();
    }
    return mine == theirs;
  }
  // Scripts without a location are equal only when both lack one and their documents match; a
  // script with a location never equals one without.
  return mine.empty() && theirs.empty() && document() == other.document();
}

// --- Sources and destination ---

std::vector<std::shared_ptr<KWRFileSystemObject>> KWRScript::sources() const {
  std::vector<std::shared_ptr<KWRFileSystemObject>> result;
  tdm::Dictionary doc = document();
  for (const tdm::Value& form : doc.get(kSourcesKey).asArray()) {
    // Forms that cannot be decoded are dropped, so the result may be shorter than the stored
    // array; validateParts reports them.
    if (auto source = KWRFileSystemObject::decode(form)) result.push_back(std::move(source));
  }
  return result;
}

void KWRScript::setSources(const std::vector<std::shared_ptr<KWRFileSystemObject>>& sources) {
  tdm::Array forms;
  for (const auto& source : sources) {
    // Null entries are skipped and not stored.
    if (source) forms.push_back(encodeDescriptor(source));
  }
  setValue(kSourcesKey, std::move(forms));
}

std::shared_ptr<KWRFileSystemObject> KWRScript::source() const {
  auto all = sources();
  return all.empty() ? nullptr : all.front();
}

bool KWRScript::hasSameSources(const KWRScript& other) const {
  auto mine = sources(), theirs = other.sources();
  // Order matters: the same descriptors in a different order are not the same sources.
  if (mine.size() != theirs.size()) return false;
  for (size_t i = 0; i < mine.size(); i++) {
    if (!mine[i]->isEqualTo(*theirs[i])) return false;
  }
  return true;
}

std::shared_ptr<KWRFileSystemObject> KWRScript::destination() const {
  return KWRFileSystemObject::decode(document().get(kDestinationKey));
}

void KWRScript::setDestination(const std::shared_ptr<KWRFileSystemObject>& destination) {
  setValue(kDestinationKey, encodeDescriptor(destination));
}

// --- Run history ---

tdm::Url KWRScript::lastExecutionURL() const {
  // A missing or unparseable string reads as an empty URL.
  return tdm::Url::fromString(document().get(kLastExecutionURLKey).asString()).value_or(tdm::Url());
}

void KWRScript::setLastExecutionURL(const tdm::Url& url) {
  // An empty URL removes the key.
  setValue(kLastExecutionURLKey, url.empty() ? tdm::Value() : tdm::Value(url.absoluteString()));
}

std::set<int64_t> KWRScript::ignoredErrorCodesIndexes() const {
  std::set<int64_t> numbers;
  tdm::Dictionary doc = document();
  for (const tdm::Value& number : doc.get(kIgnoredErrorCodesKey).asArray()) {
    // Entries that are not integers are ignored.
    if (number.isInteger()) numbers.insert(number.asInt());
  }
  return numbers;
}

void KWRScript::setIgnoredErrorCodesIndexes(const std::set<int64_t>& numbers) {
  // The set stores the numbers sorted and without duplicates.
  setValue(kIgnoredErrorCodesKey, tdm::Array(numbers.begin(), numbers.end()));
}

// --- Options ---

tdm::Dictionary KWRScript::groupValues(const char* key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return document_.get(key).asDictionary();
}

bool KWRScript::groupIsSet(const char* key, const tdm::ScriptOptionsGroup& group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A group counts as set only when it is stored as a dictionary and group.isDefault() is false.
  return document_.get(key).isDictionary() && !group.isDefault();
}

// Defines the getter, setter and has-query for one option group. The getter wraps a copy of the
// stored group, and the setter replaces the whole group dictionary.
#define TDM_SCRIPT_GROUP(Type, getter, setter, has, key) \
  Type KWRScript::getter() const {                       \
    return Type(groupValues(key));                       \
  }                                                      \
  void KWRScript::setter(const Type& options) {          \
    setValue(key, options.values());                     \
  }                                                      \
  bool KWRScript::has() const {                          \
    return groupIsSet(key, getter());                    \
  }

TDM_SCRIPT_GROUP(KWRBackupOptions, backupOptions, setBackupOptions, hasBackupOptions,
                 kBackupOptionsKey)
TDM_SCRIPT_GROUP(KWRSynchronisationOptions, synchronisationOptions, setSynchronisationOptions,
                 hasSynchronisationOptions, kSynchronisationOptionsKey)
TDM_SCRIPT_GROUP(KWRBootableBackupOptions, bootableBackupOptions, setBootableBackupOptions,
                 hasBootableBackupOptions, kBootableBackupOptionsKey)
TDM_SCRIPT_GROUP(KWRPrepOptions, prepOptions, setPrepOptions, hasPrepOptions, kPrepOptionsKey)
TDM_SCRIPT_GROUP(KWRPostExecutionOptions, postExecutionOptions, setPostExecutionOptions,
                 hasPostExecutionOptions, kPostExecutionOptionsKey)
TDM_SCRIPT_GROUP(KWRExceptionsOptions, exceptionsOptions, setExceptionsOptions,
                 hasExceptionsOptions, kExceptionsOptionsKey)
TDM_SCRIPT_GROUP(KWRSchedulingEntry, schedulingOptions, setSchedulingOptions, hasSchedulingOptions,
                 kSchedulingOptionsKey)

#undef TDM_SCRIPT_GROUP

void KWRScript::updateNextExecutionDateAfterRunning(tdm::Date now) {
  // The read, update and write all run under the object's lock, so a concurrent
  // setSchedulingOptions cannot be lost in between.
  std::lock_guard<std::mutex> lock(mutex_);
  KWRSchedulingEntry schedule(document_.get(kSchedulingOptionsKey).asDictionary());
  schedule.updateNextExecutionDateAfterRunning(now);
  document_.set(kSchedulingOptionsKey, schedule.values());
}

// --- Checking ---

bool KWRScript::validateParts(std::shared_ptr<KWRError>* error) const {
  tdm::Dictionary doc = document();
  auto unreadable = [&](std::string part) {
    if (error != nullptr) {
      *error = KWRError::errorWithNumber(
          KWRScriptUnreadablePartError,
          tdm::Dictionary{{"part", part},
                          {"reason", "the script's " + part + " cannot be read by this version"}});
    }
    return false;
  };
  const tdm::Array& sourceForms = doc.get(kSourcesKey).asArray();
  // A location that names no folder of its own (an empty or relative path, a server without a
  // host) would be taken relative to wherever the engine happens to run.
  auto notAbsolute = [&](const std::string& field, const tdm::Value& form) {
    // $class names the descriptor type in its encoded form; types other than the two below pass
    // the check.
    std::string kind = form["$class"].asString();
    std::optional<tdm::Url> url = tdm::Url::fromString(form["url"].asString());
    bool absolute = true;
    if (kind == "KWRLocalFileSystemObject") {
      // A local location must be a file URL whose path starts at '/'.
      absolute = url && url->isFileURL() && !url->path().empty() && url->path().front() == '/';
    } else if (kind == "KWRNetworkFileSystemObject") {
      // A network location only needs a host; a missing or unparseable URL fails either check.
      absolute = url && !url->host().empty();
    }
    // Returns true when the location fails, after filling in the error.
    if (absolute) return false;
    if (error != nullptr) {
      std::string shown = form["url"].asString();
      *error = KWRError::errorWithNumber(
          KWRScriptLocationNotAbsoluteError,
          tdm::Dictionary{
              {"field", field},
              {"url", shown},
              {"reason", "the " + field + " \"" + shown + "\" is not an absolute location"}});
    }
    return true;
  };
  // Every location is checked for being absolute before any is decoded, so a relative path is
  // reported as such even if it would also fail to decode.
  for (size_t i = 0; i < sourceForms.size(); i++) {
    // A single source is called "source"; several are numbered from 1.
    std::string field = sourceForms.size() == 1 ? "source" : "source " + std::to_string(i + 1);
    if (notAbsolute(field, sourceForms[i])) return false;
  }
  if (doc.has(kDestinationKey) && notAbsolute("destination", doc.get(kDestinationKey))) {
    return false;
  }
  for (size_t i = 0; i < sourceForms.size(); i++) {
    if (!KWRFileSystemObject::decode(sourceForms[i])) {
      return unreadable("source " + std::to_string(i + 1));
    }
  }
  if (doc.has(kDestinationKey) && !KWRFileSystemObject::decode(doc.get(kDestinationKey))) {
    return unreadable("destination");
  }
  struct Part {
    const char* group;
    const char* key;
    const char* name;
  };
  // Descriptors nested in option groups are optional: absent ones pass, and present ones must
  // decode.
  for (const Part& part :
       {Part{kPrepOptionsKey, "prepApplication", "preparation application"},
        Part{kPostExecutionOptionsKey, "postApplication", "final application"},
        Part{kSchedulingOptionsKey, "scheduledFileSystemObject", "watched volume"}}) {
    const tdm::Value& form = doc.get(part.group)[part.key];
    if (!form.isNull() && !KWRFileSystemObject::decode(form)) return unreadable(part.name);
  }
  if (exceptionsOptions().unreadableEntryCount() > 0) return unreadable("exception rules");
  return true;
}

bool KWRScript::validate(std::shared_ptr<KWRError>* error) const {
  auto fail = [error](int64_t number, tdm::Dictionary info) {
    if (error != nullptr) *error = KWRError::errorWithNumber(number, std::move(info));
    return false;
  };
  // Checks run in order: kind, readable parts, a source, a destination, the versions setting, then
  // overlap. The first failure is the one reported.
  if (kind() == KWRScriptKind::Unknown) {
    std::string stored = document().get(kKindKey).asString();
    return fail(KWRScriptUnknownKindError,
                tdm::Dictionary{{"kind", stored},
                                {"reason", "the script's kind \"" + stored + "\" is unknown"}});
  }
  if (!validateParts(error)) return false;
  auto allSources = sources();
  if (allSources.empty()) {
    return fail(KWRScriptHasNoSourceError, tdm::Dictionary{{"reason", "the script has no source"}});
  }
  auto target = destination();
  if (!target) {
    return fail(KWRScriptHasNoDestinationError,
                tdm::Dictionary{{"reason", "the script has no destination"}});
  }
  // The versions check applies only to backups, and only when incremental backup is enabled.
  if (kind() == KWRScriptKind::Backup) {
    KWRBackupOptions backup = backupOptions();
    int64_t mode = backup.incrementalBackupMode();
    // Keeping fewer than one version would delete every earlier one.
    if (!backup.disableIncrementalBackup() &&
        (mode < KWRBackupOptions::kDeleteOldestWhenFull ||
         mode > KWRBackupOptions::kKeepNumberOfVersions ||
         (mode == KWRBackupOptions::kKeepNumberOfVersions && backup.numberOfVersions() < 1))) {
      // For example, keeping a number of versions with numberOfVersions 0 fails here.
      return fail(KWRScriptInvalidVersionsError,
                  tdm::Dictionary{{"incrementalBackupMode", mode},
                                  {"numberOfVersions", backup.numberOfVersions()},
                                  {"reason", "the number of versions to keep is not valid"}});
    }
  }
  std::optional<Location> to = locationOf(*target);
  // A destination with no comparable location (neither local nor network) skips the overlap
  // checks.
  if (!to) return true;
  for (const auto& source : allSources) {
    std::optional<Location> from = locationOf(*source);
    // A source in another namespace cannot overlap the destination.
    if (!from || from->space != to->space) continue;
    tdm::Dictionary info{{"sourcePath", from->display}, {"destinationPath", to->display}};
    if (from->path == to->path) {
      info.set("reason", "the destination " + to->display + " is also a source");
      return fail(KWRScriptDestinationIsSourceError, std::move(info));
    }
    // pathIsInside(a, b) is read as "a lies inside b". For example, source /Volumes/A/Data with
    // destination /Volumes/A fails here.
    if (tdm::pathIsInside(from->path, to->path)) {
      info.set("reason",
               "the source " + from->display + " lies inside the destination " + to->display);
      return fail(KWRScriptSourceInsideDestinationError, std::move(info));
    }
    if (tdm::pathIsInside(to->path, from->path)) {
      info.set("reason",
               "the destination " + to->display + " lies inside the source " + from->display);
      return fail(KWRScriptDestinationInsideSourceError, std::move(info));
    }
  }
  return true;
}

// --- Saving ---

bool KWRScript::synchronize(std::string* error) {
  tdm::Url url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The URL is copied and the lock released before the folder lock is taken. Both save paths
    // keep the order folder lock, then object lock.
    url = fileURL_;
  }
  if (url.empty() || !url.isFileURL()) {
    if (error != nullptr) *error = "the script has no file to be saved to";
    return false;
  }
  std::string path = url.path();
  // Held for the rest of the call, including the observer notification.
  tdm::ScriptFile::FolderLock folderLock(path);
  bool wrote = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool missing = false;
    // missing tells a file that does not exist apart from one that cannot be examined.
    std::optional<tdm::FileStamp> current = tdm::ScriptFile::stamp(path, &missing);
    tdm::Dictionary target = document_;
    if (!current && !missing) {
      if (error != nullptr) *error = path + ": cannot be examined";
      return false;
    }
    // A script that was read from disk or written before is not recreated after its file was
    // deleted.
    if (missing && existedOnDisk_) {
      if (error != nullptr) *error = path + ": the script was removed; it is not saved again";
      return false;
    }
    if (current && keptBase_) {
      // Only this object's own changes go to the file; what others saved stays there and out
      // of this object.
      tdm::FileStamp readStamp;
      auto theirs = readStoredScript(path, &readStamp, error);
      if (!theirs) return false;
      // The base is the snapshot from keepContents rather than the last saved contents, so every
      // edit made through this object since then is applied over the file's current state.
      target = merge(*keptBase_, document_, *theirs, true);
      // When the merge equals the file, nothing is written and the stamp of what was just read is
      // kept.
      if (target != *theirs) {
        tdm::Dictionary stored = target;
        stored.set(kScriptFileURLKey, tdm::Url::fileURL(path).absoluteString());
        tdm::FileStamp written;
        if (!tdm::ScriptFile::write(path, stored, &written, error)) return false;
        stamp_ = written;
        wrote = true;
      } else {
        stamp_ = readStamp;
      }
      savedDocument_ = target;
      // keptBase_ is not updated, so each later save again measures this object's edits against
      // the same snapshot.
      storedURL_ = tdm::Url::fileURL(path);
    } else {
      if (current && !(stamp_ && *stamp_ == *current)) {
        // Saved by someone else since we read it (or never read by us): merge.
        tdm::FileStamp readStamp;
        auto theirs = readStoredScript(path, &readStamp, error);
        if (!theirs) return false;
        // Without a stamp this object never saw the file, so the base is empty and every key it
        // holds counts as its change. A new script saved over an existing file therefore keeps the
        // file's other keys but overrides every key it sets.
        target = merge(stamp_ ? savedDocument_ : tdm::Dictionary{}, document_, *theirs, true);
        // The file's contents become the saved baseline, so the check below writes only if the
        // merge changed something.
        savedDocument_ = *theirs;
        stamp_ = readStamp;
      }
      // Writes when the object has no stamp (the file is missing) or when the target differs from
      // the file. An unchanged document on an unchanged file is not rewritten.
      if (!stamp_ || target != savedDocument_) {
        tdm::Dictionary stored = target;
        stored.set(kScriptFileURLKey, tdm::Url::fileURL(path).absoluteString());
        tdm::FileStamp written;
        if (!tdm::ScriptFile::write(path, stored, &written, error)) return false;
        stamp_ = written;
        existedOnDisk_ = true;
        wrote = true;
      }
      // Unlike the kept-base branch, this takes the merged result into the object, pulling in
      // other writers' saves.
      document_ = target;
      savedDocument_ = target;
      storedURL_ = tdm::Url::fileURL(path);
    }
  }
  // Observers are told only about saves that wrote the file.
  if (wrote) {
    std::function<void(const KWRScript&)> observer;
    {
      std::lock_guard<std::mutex> lock(hooks().mutex);
      observer = hooks().savedObserver;
    }
    if (observer) observer(*this);
  }
  return true;
}

bool KWRScript::writeToURL(const tdm::Url& url, std::string* error) {
  // Writes without merging and even where a file was removed; the object then belongs to the new
  // path.
  if (url.empty() || !url.isFileURL()) {
    if (error != nullptr) *error = "not a file URL: \"" + url.absoluteString() + "\"";
    return false;
  }
  std::string path = url.path();
  {
    tdm::ScriptFile::FolderLock folderLock(path);
    std::lock_guard<std::mutex> lock(mutex_);
    tdm::Dictionary stored = document_;
    stored.set(kScriptFileURLKey, tdm::Url::fileURL(path).absoluteString());
    tdm::FileStamp written;
    if (!tdm::ScriptFile::write(path, stored, &written, error)) return false;
    stamp_ = written;
    existedOnDisk_ = true;
    // The baseline now matches the file apart from the location key, so a following synchronize on
    // an unchanged file writes nothing.
    savedDocument_ = document_;
    fileURL_ = tdm::Url::fileURL(path);
    storedURL_ = fileURL_;
    // The location now comes from where the file was written, not from any location recorded
    // earlier.
    useStoredURL_ = false;
  }
  // Unlike synchronize, the observer is called after the folder lock has been released.
  std::function<void(const KWRScript&)> observer;
  {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    observer = hooks().savedObserver;
  }
  if (observer) observer(*this);
  return true;
}

// --- Archiving ---

tdm::Dictionary KWRScript::encodeFields() const {
  tdm::Dictionary fields = document();
  tdm::Url url = scriptFileURL();
  // The location travels in the archive, even though documents in memory never hold it.
  if (!url.empty()) fields.set(kScriptFileURLKey, url.absoluteString());
  // The receiver has no file to ask: it is told the owner this process determined.
  fields.set(kUidKey, static_cast<int64_t>(uid()));
  return fields;
}

std::shared_ptr<KWRScript> KWRScript::decodeArchive(const tdm::Dictionary& fields,
                                                    std::optional<KWRScriptKind> kind) {
  tdm::Dictionary document = fields;
  // The archive's class marker is not part of the document.
  document.remove(tdm::kArchiveClassKey);
  tdm::Url stored =
      tdm::Url::fromString(document.get(kScriptFileURLKey).asString()).value_or(tdm::Url());
  std::shared_ptr<KWRScript> script;
  // With a kind given, the stored kind does not choose the class, and a document without any kind
  // still decodes.
  if (kind) {
    script = makeScript(*kind, std::move(document));
  } else {
    script = scriptWithDocument(std::move(document));
    if (!script) return nullptr;
  }
  // A decoded script stands for the document it was archived from; saving it merges with that
  // file like any script that was not read from it.
  script->storedURL_ = stored;
  // Only a file URL becomes fileURL_; without one, synchronize has nowhere to save.
  script->fileURL_ = stored.isFileURL() ? stored : tdm::Url();
  // Because stamp_ is empty, the first synchronize merges against an empty base. This flag makes
  // that save refuse to recreate a file that has been removed since archiving.
  script->existedOnDisk_ = !script->fileURL_.empty();
  return script;
}

std::shared_ptr<tdm::Archivable> KWRScript::decode(const tdm::Dictionary& fields) {
  // No kind is given here, so the class follows the kind stored in the fields, and fields without
  // a string kind give null.
  return decodeArchive(fields, std::nullopt);
}
