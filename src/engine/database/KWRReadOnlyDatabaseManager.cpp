/*
 * Keeps one retained reference to each readable backup database, keyed by its latest medium
 * identifier, and hands out further references through the copy functions. Databases enter through
 * volumeAppeared, called once for each volume in the mount table and again for each mount the
 * watcher reports; appendDatabase owns the map's reference and releases the one it replaces. Every
 * copy function returns a reference the caller must release, or null.
 */
#include "engine/database/KWRReadOnlyDatabaseManager.h"

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/database/KWRReadOnlyDestinationDatabase.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/MountWatcher.h"
#include "support/KWRScript.h"
#include "support/Log.h"
#include "support/MountTable.h"

KWRReadOnlyDatabaseManager::KWRReadOnlyDatabaseManager() = default;

KWRReadOnlyDatabaseManager::~KWRReadOnlyDatabaseManager() {
  // The watcher, whose callback adds to databases_, is destroyed before the map's references are
  // released.
  watcher_.reset();
  tdm::MutexLock lock(&mutex_);
  for (auto& [identifier, database] : databases_)
    database->release();
}

void KWRReadOnlyDatabaseManager::startWatching(tdm::RunLoop& loop) {
  // The watcher starts before the mount table is read, so a volume may be reported twice;
  // appendDatabase then replaces the entry with the same identifier.
  watcher_ = std::make_unique<tdm::MountWatcher>(
      loop, [this](const tdm::MountEntry& entry) { volumeAppeared(entry.mountPoint); });
  if (std::optional<tdm::MountTable> table = tdm::MountTable::read()) {
    for (const tdm::MountEntry& entry : table->entries())
      volumeAppeared(entry.mountPoint);
  }
}

void KWRReadOnlyDatabaseManager::volumeAppeared(const std::string& mountPoint) {
  try {
    auto root = KWRObjectRef<KWRLocalFSObjectInfo>::adopt(new KWRLocalFSObjectInfo(mountPoint));
    auto file = KWRObjectRef<KWRFSObjectInfo>::adopt(
        root->copyVirtualSubItemWithName(KWRReadOnlyDestinationDatabase::kFileName));
    file->refreshInfo();
    // A volume without the file, or with a folder by that name, holds no database and is skipped
    // quietly.
    if (!file->exists() || file->isDirectory()) return;
    auto database = KWRObjectRef<KWRReadOnlyDestinationDatabase>::adopt(
        new KWRReadOnlyDestinationDatabase(nullptr, file.get()));
    appendDatabase(database.get());
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr error(raw);
    tdm::log::log("The backup catalog on {} cannot be read (error {})", mountPoint,
                  error->getKWRErrorCode());
  }
}

void KWRReadOnlyDatabaseManager::appendDatabase(KWRReadOnlyDestinationDatabase* database) {
  // Retaining before releasing the slot keeps the object alive when the same database is appended
  // twice.
  database->retain();
  tdm::MutexLock lock(&mutex_);
  // operator[] creates a null slot for an identifier seen for the first time.
  KWRReadOnlyDestinationDatabase*& slot = databases_[database->lastestUUID()];
  if (slot != nullptr) slot->release();
  slot = database;
}

KWRReadOnlyDestinationDatabase* KWRReadOnlyDatabaseManager::copyDatabaseForUUID(
    const std::string& identifier) {
  tdm::MutexLock lock(&mutex_);
  auto found = databases_.find(identifier);
  if (found == databases_.end()) return nullptr;
  found->second->retain();
  return found->second;
}

bool KWRReadOnlyDatabaseManager::isDatabaseMountedForUUID(const std::string& identifier) {
  tdm::MutexLock lock(&mutex_);
  return databases_.count(identifier) != 0;
}

KWRReadOnlyDestinationDatabase* KWRReadOnlyDatabaseManager::copyDatabaseForDate(tdm::Date date) {
  tdm::MutexLock lock(&mutex_);
  for (auto& [identifier, database] : databases_) {
    // An optional save date never equals a date when empty; the first match in identifier order
    // wins.
    if (database->lastSaveDate() == date) {
      database->retain();
      return database;
    }
  }
  return nullptr;
}

// Databases without a save date are left out; dates come in identifier order, not date order.
std::vector<tdm::Date> KWRReadOnlyDatabaseManager::copyAvailableDates() {
  tdm::MutexLock lock(&mutex_);
  std::vector<tdm::Date> dates;
  for (auto& [identifier, database] : databases_) {
    if (std::optional<tdm::Date> saved = database->lastSaveDate()) dates.push_back(*saved);
  }
  return dates;
}

KWRReadOnlyDestinationDatabase* KWRReadOnlyDatabaseManager::copyLatestMountedDatabase(
    bool finishedOnly) {
  tdm::MutexLock lock(&mutex_);
  KWRReadOnlyDestinationDatabase* latest = nullptr;
  for (auto& [identifier, database] : databases_) {
    // Unfinished databases are skipped only when the caller and the manager both ask for it.
    if (finishedOnly && finishedOnly_ && !database->isFinished()) continue;
    // An empty save date orders below every date, so a dateless database is kept only when no
    // other has a date.
    if (latest == nullptr || database->lastSaveDate() > latest->lastSaveDate()) latest = database;
  }
  if (latest != nullptr) latest->retain();
  return latest;
}

KWRReadOnlyDestinationDatabase* KWRReadOnlyDatabaseManager::databaseForScript(
    const KWRScript& script) {
  std::vector<KWRObjectRef<KWRReadOnlyDestinationDatabase>> candidates;
  bool finishedOnly;
  {
    tdm::MutexLock lock(&mutex_);
    finishedOnly = finishedOnly_;
    for (auto& [identifier, database] : databases_) {
      // References are taken under the lock and the scripts read after releasing it, so copyScript
      // runs without mutex_ and a database replaced meanwhile stays alive.
      candidates.push_back(KWRObjectRef<KWRReadOnlyDestinationDatabase>::retained(database));
    }
  }
  KWRObjectRef<KWRReadOnlyDestinationDatabase> best;
  for (auto& database : candidates) {
    if (finishedOnly && !database->isFinished()) continue;
    std::shared_ptr<KWRScript> made = database->copyScript();
    if (!made || made->name() != script.name()) continue;
    if (!best || database->lastSaveDate() > best->lastSaveDate()) best = database;
  }
  // leak() hands the caller the reference best held, or null when no script name matched.
  return best.leak();
}

void KWRReadOnlyDatabaseManager::setFinishedOnly(bool finishedOnly) {
  tdm::MutexLock lock(&mutex_);
  finishedOnly_ = finishedOnly;
}

bool KWRReadOnlyDatabaseManager::waitForNewDatabaseWithUID(const std::string& mediaUUID) {
  // This base version neither asks nor waits: it only answers whether that medium's database is
  // already known.
  return isDatabaseMountedForUUID(mediaUUID);
}
