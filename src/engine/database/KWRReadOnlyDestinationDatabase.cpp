/*
 * Holds a backup's item tree and property list, either read from a medium's database file or
 * started empty, and writes them back as one byte stream: the serialized tree followed directly by
 * a binary property list. readFile loads the bytes and hands them to readFromBytes, which checks
 * the tree root and the property list before it changes anything, so a failed read leaves the
 * previous state in place. While media are written, setMediaNuber starts each medium by creating
 * its data folder, giving it a new medium identifier and adding a media-list entry. The add and
 * append methods copy data into the data folder and record on the file item where that data went.
 * finishDestination then writes the file into the temporary folder and copies it onto the medium.
 * size and getFreeSpace estimate the room left from the planned bytes plus the database's own
 * size.
 */
#include "engine/database/KWRReadOnlyDestinationDatabase.h"

#include <algorithm>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/database/KWRDatabaseStream.h"
#include "engine/database/KWRReadOnlyDestinationDatabaseFile.h"
#include "engine/database/KWRReadOnlyDestinationDatabaseFolder.h"
#include "platform/FileDescriptor.h"
#include "platform/SealedMemoryFile.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"
#include "support/PropertyList.h"
#include "support/Uuid.h"

namespace {

// Looked up by copyScript in the folder that holds the data folder.
constexpr const char* kUsedScriptName = ".TDMBackupScript";
// readFromBytes checks for this prefix right after the tree, so trailing bytes that are not a
// binary property list are rejected before any parse.
constexpr std::string_view kBinaryPlistMagic = "bplist00";

// The engine's temporary folder, where the file is assembled; null when it cannot be opened (a
// database that is only read needs none).
KWRObjectRef<KWRFSObjectInfo> temporaryFolder() {
  // The exception arrives as a raw pointer that this catch owns, so it is deleted here; the
  // database is then built with a null parent, and writeDatabaseToDisk raises when it finds no
  // local parent.
  try {
    return KWRObjectRef<KWRFSObjectInfo>::adopt(KWRLocalFSObjectInfo::getTMPFSObjectInfo());
  } catch (KWRCopyObjectException* raw) {
    delete raw;
    return {};
  }
}

// Puts the reason under "Error" in a catalog-not-written exception; used when the property list
// cannot be serialized or the temporary folder is missing.
[[noreturn]] void raiseNotWritten(const std::string& reason) {
  throw new KWRCopyObjectException(KWRErrors::kBackupCatalogNotWritten, std::string(), 0,
                                   tdm::Dictionary{{"Error", reason}});
}

}  // namespace

// Checks the keys that other methods read without testing types: getBackupUUID calls asString, and
// findLatestMedium and copyExecutionDates call asDate on every medium. A list read from a file
// must therefore pass here first. reason must not be null; it receives the first failure found.
bool KWRIsValidDatabasePropertyList(const tdm::Value& list, std::string* reason) {
  auto fail = [&](const char* why) {
    *reason = why;
    return false;
  };
  if (!list.isDictionary()) return fail("the property list is not a dictionary");
  const tdm::Value& backup = list[KWRReadOnlyDestinationDatabase::kBackupUUIDKey];
  // An empty backup identifier is rejected as well as a missing one.
  if (!backup.isString() || backup.asString().empty()) {
    return fail("the property list names no backup");
  }
  const tdm::Value& media = list[KWRReadOnlyDestinationDatabase::kMediasListKey];
  if (!media.isDictionary()) return fail("the property list has no list of media");
  // An empty media dictionary passes; findLatestMedium then leaves latestMedium_ empty. A medium
  // keyed by "" fails even when its dictionary is well formed.
  for (const auto& [identifier, medium] : media.asDictionary()) {
    if (identifier.empty() || !medium.isDictionary() ||
        !medium[KWRReadOnlyDestinationDatabase::kMediaNameKey].isString() ||
        !medium[KWRReadOnlyDestinationDatabase::kMediaNumberKey].isInteger() ||
        !medium[KWRReadOnlyDestinationDatabase::kMediaCreationDateKey].isDate()) {
      return fail("a medium of the list is malformed");
    }
  }
  return true;
}

// The base places this object at kFileName in the temporary folder in both cases. Without
// databaseFile, the tree is a single folder named after the real root ("" when there is none) and
// the backup gets a fresh identifier.
KWRReadOnlyDestinationDatabase::KWRReadOnlyDestinationDatabase(KWRFSObjectInfo* realRoot,
                                                               KWRFSObjectInfo* databaseFile)
    : KWRLocalFSObjectInfo(temporaryFolder().get(), kFileName),
      realRoot_(KWRObjectRef<KWRFSObjectInfo>::retained(realRoot)) {
  // readFile sets the tree and the property list itself, so the empty-database setup below must be
  // skipped.
  if (databaseFile != nullptr) {
    readFile(databaseFile);
    return;
  }
  rootItem_ =
      new KWRReadOnlyDestinationDatabaseFolder(this, realRoot ? realRoot->name() : "", nullptr);
  // The media list is not created here; addBackupMedia adds it with the first medium.
  propertyList_.set(kBackupUUIDKey, tdm::newUuidString());
}

// Goes through replaceRoot so that the tree is dismantled with dropTree before its last reference
// is released, the same way as on any replacement.
KWRReadOnlyDestinationDatabase::~KWRReadOnlyDestinationDatabase() {
  replaceRoot(nullptr);
}

// Takes over the caller's reference to root without retaining it. A null root leaves the database
// with no tree, which the methods that call rootItem_ directly do not expect.
void KWRReadOnlyDestinationDatabase::replaceRoot(KWRReadOnlyDestinationDatabaseFolder* root) {
  if (rootItem_ != nullptr) {
    rootItem_->dropTree();
    rootItem_->release();
  }
  rootItem_ = root;
}

// Only local files can be opened. The data folder is taken as the "Data" sibling of the database
// file, and the file's modification date becomes lastSaveDate_ before any byte is read.
void KWRReadOnlyDestinationDatabase::readFile(KWRFSObjectInfo* databaseFile) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(databaseFile);
  if (local == nullptr) notImplemented();
  auto parent = KWRObjectRef<KWRFSObjectInfo>::adopt(databaseFile->copyParent());
  if (parent) {
    dataFolder_ =
        KWRObjectRef<KWRFSObjectInfo>::adopt(parent->copyVirtualSubItemWithName(kDataFolderName));
    // Refreshed so that later existence checks on the data folder reflect the disk.
    dataFolder_->refreshInfo();
  }
  lastSaveDate_ = databaseFile->copyModificationDate();

  tdm::FolderHandle::Ref folder;
  std::string name;
  tdm::FileDescriptor file;
  int32_t status = local->itemLocation(&folder, &name);
  // openFile runs only when itemLocation succeeded; a nonzero status from either call raises
  // below, carrying that status and the database file.
  if (status == 0) status = folder->openFile(name, false, nullptr, &file);
  if (status != 0) {
    throw new KWRCopyObjectException(KWRErrors::kBackupCatalogNotWritten, "OSStatus", status,
                                     std::nullopt, databaseFile);
  }
  std::string bytes, reason;
  // The read is capped at kMaxFileBytes (512 << 20, i.e. 512 MiB); a larger file or a failed read
  // raises with readAll's reason.
  if (!tdm::SealedMemoryFile::readAll(file.get(), kMaxFileBytes, &bytes, &reason)) {
    KWRRaiseUnreadableDatabase(reason);
  }
  readFromBytes(bytes);
}

// Parses the tree first, leaving the stream positioned at its end; what remains must be the
// property list. Every check runs before replaceRoot and the assignment of propertyList_, so a
// raise leaves the database unchanged.
void KWRReadOnlyDestinationDatabase::readFromBytes(std::string_view bytes) {
  KWRDatabaseInput in(bytes);
  // Adopted so that the parsed tree is released if a later check raises.
  auto root = KWRObjectRef<KWRReadOnlyDestinationDatabaseItem>::adopt(
      KWRReadDestinationDatabaseItemFromStream(this, in, nullptr));
  // Needed because the root is cast to a folder further down without a runtime check.
  if (!root->isDirectory()) KWRRaiseUnreadableDatabase("the root of the item tree is a file");
  std::string_view rest = in.rest();
  if (rest.substr(0, kBinaryPlistMagic.size()) != kBinaryPlistMagic) {
    KWRRaiseUnreadableDatabase("no binary property list follows the item tree");
  }
  std::string error;
  // kUntrustedLimits bounds the parse of file contents.
  std::optional<tdm::Value> list = tdm::plist::parse(rest, tdm::plist::kUntrustedLimits, &error);
  if (!list) KWRRaiseUnreadableDatabase(error);
  if (!KWRIsValidDatabasePropertyList(*list, &error)) KWRRaiseUnreadableDatabase(error);
  // leak hands the single reference over to replaceRoot.
  replaceRoot(static_cast<KWRReadOnlyDestinationDatabaseFolder*>(root.leak()));
  propertyList_ = list->asDictionary();
  // Must follow the assignment above, because it reads the media list from propertyList_.
  findLatestMedium();
}

// Keeps the identifier with the greatest creation date. The comparison is strict, so a tie keeps
// the first medium met in iteration order: with dates A=10, B=20, C=20, iterated in that order, B
// wins. With no media the result is "".
void KWRReadOnlyDestinationDatabase::findLatestMedium() {
  latestMedium_.clear();
  std::optional<tdm::Date> latest;
  for (const auto& [identifier, medium] : propertyList_.get(kMediasListKey).asDictionary()) {
    tdm::Date created = medium[kMediaCreationDateKey].asDate();
    if (!latest || created > *latest) {
      latest = created;
      latestMedium_ = identifier;
    }
  }
}

// Produces the same layout that readFromBytes expects: the tree, then the binary property list.
// Errors from the tree's serialization, such as an overlong data name, propagate from the items.
std::string KWRReadOnlyDestinationDatabase::serialize() {
  KWRDatabaseOutput out;
  rootItem_->serializeToStream(out);
  std::string error;
  std::optional<std::string> list =
      tdm::plist::serialize(tdm::Value(propertyList_), tdm::plist::Format::Binary, &error);
  if (!list) raiseNotWritten(error);
  out.writeBytes(*list);
  return out.take();
}

// The constructor gives the copy a throwaway root and a backup identifier; both are overwritten
// below, by the property-list assignment and by replaceRoot. Items are copied with copy as their
// database, so the new tree refers to the new database, while the data folder reference is shared.
KWRReadOnlyDestinationDatabase* KWRReadOnlyDestinationDatabase::copy() {
  auto* copy = new KWRReadOnlyDestinationDatabase(realRoot_.get(), nullptr);
  copy->dataFolder_ = dataFolder_;
  copy->currentMedium_ = currentMedium_;
  copy->latestMedium_ = latestMedium_;
  copy->lastSaveDate_ = lastSaveDate_;
  copy->plannedBytes_ = plannedBytes_;
  copy->mediumFreeSpace_ = mediumFreeSpace_;
  copy->propertyList_ = propertyList_;
  copy->dataNames_ = dataNames_;
  copy->replaceRoot(static_cast<KWRReadOnlyDestinationDatabaseFolder*>(
      rootItem_->copyForDatabase(copy, nullptr)));
  return copy;
}

// The caller receives its own reference and must release it.
KWRReadOnlyDestinationDatabaseFolder* KWRReadOnlyDestinationDatabase::copyDatabaseRootItem() {
  if (rootItem_ != nullptr) rootItem_->retain();
  return rootItem_;
}

// The copied ref takes a reference that leak hands to the caller; the result is null when there is
// no real root.
KWRFSObjectInfo* KWRReadOnlyDestinationDatabase::copyRealRoot() {
  return KWRObjectRef<KWRFSObjectInfo>(realRoot_).leak();
}

KWRFSObjectInfo* KWRReadOnlyDestinationDatabase::copyDataFolder() {
  return KWRObjectRef<KWRFSObjectInfo>(dataFolder_).leak();
}

KWRObjectRef<KWRFSObjectInfo> KWRReadOnlyDestinationDatabase::realRootOrDestination() {
  if (!realRoot_) notImplemented();
  return realRoot_;
}

// Climbs from item through its parents, collecting names until it reaches realRoot_, then descends
// the tree with those names in reverse. For item R/a/b under real root R, names is [b, a], so the
// descent goes to a and then to b. An item equal to the real root yields the root item, and a
// climb that ends at null (item outside R) yields null.
KWRReadOnlyDestinationDatabaseItem* KWRReadOnlyDestinationDatabase::copyDatabaseItemForRealItem(
    KWRFSObjectInfo* item) {
  if (item == nullptr || !realRoot_) return nullptr;
  std::vector<std::string> names;
  auto current = KWRObjectRef<KWRFSObjectInfo>::retained(item);
  while (current && !current->isEqualTo(realRoot_.get())) {
    names.push_back(current->name());
    current = KWRObjectRef<KWRFSObjectInfo>::adopt(current->copyParent());
  }
  if (!current) return nullptr;
  KWRReadOnlyDestinationDatabaseItem* found = rootItem_;
  // The descent stops with null when a name is missing or when an intermediate item is not a
  // folder.
  for (auto name = names.rbegin(); name != names.rend() && found != nullptr; ++name) {
    auto* folder = dynamic_cast<KWRReadOnlyDestinationDatabaseFolder*>(found);
    found = folder ? folder->childNamed(*name) : nullptr;
  }
  if (found != nullptr) found->retain();
  return found;
}

// Empty segments are skipped, so "a//b/" finds the same item as "a/b", and "" or "/" return the
// root. For "a/b": start 0 gives end 1 and the segment "a"; start 2 gives end 3 (npos becomes the
// size) and the segment "b"; start 4 ends the loop.
KWRReadOnlyDestinationDatabaseItem* KWRReadOnlyDestinationDatabase::copyItemAtPath(
    const std::string& path) {
  KWRReadOnlyDestinationDatabaseItem* found = rootItem_;
  size_t start = 0;
  while (found != nullptr && start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      auto* folder = dynamic_cast<KWRReadOnlyDestinationDatabaseFolder*>(found);
      found = folder ? folder->childNamed(path.substr(start, end - start)) : nullptr;
    }
    start = end + 1;
  }
  if (found != nullptr) found->retain();
  return found;
}

std::string KWRReadOnlyDestinationDatabase::getBackupUUID() const {
  return propertyList_.get(kBackupUUIDKey).asString();
}

// A missing or non-boolean value counts as not finished.
bool KWRReadOnlyDestinationDatabase::isFinished() const {
  const tdm::Value& finished = propertyList_.get(kIsFinishedKey);
  return finished.isBool() && finished.asBool();
}

void KWRReadOnlyDestinationDatabase::setFinished(bool finished) {
  propertyList_.set(kIsFinishedKey, finished);
}

tdm::Value KWRReadOnlyDestinationDatabase::copyInfosForMedia(const std::string& identifier) const {
  return propertyList_.get(kMediasListKey)[identifier];
}

std::vector<tdm::Date> KWRReadOnlyDestinationDatabase::copyExecutionDates() const {
  std::vector<tdm::Date> dates;
  for (const auto& [identifier, medium] : propertyList_.get(kMediasListKey).asDictionary()) {
    dates.push_back(medium[kMediaCreationDateKey].asDate());
  }
  return dates;
}

// The script is looked up in the folder that contains the data folder. The result is null when
// there is no data folder, no parent, or the file is missing or has no URL.
std::shared_ptr<KWRScript> KWRReadOnlyDestinationDatabase::copyScript() {
  if (!dataFolder_) return nullptr;
  auto medium = KWRObjectRef<KWRFSObjectInfo>::adopt(dataFolder_->copyParent());
  if (!medium) return nullptr;
  auto file =
      KWRObjectRef<KWRFSObjectInfo>::adopt(medium->copyVirtualSubItemWithName(kUsedScriptName));
  file->refreshInfo();
  tdm::Url url = file->copyURL();
  if (!file->exists() || url.empty()) return nullptr;
  return KWRScript::scriptWithURL(url);
}

// Rewrites the whole media list with the entry added; an existing identifier is replaced. The
// creation date is the time of the call.
void KWRReadOnlyDestinationDatabase::addBackupMedia(const std::string& identifier,
                                                    const std::string& name, int number) {
  tdm::Value media = propertyList_.get(kMediasListKey);
  media.mutableDictionary().set(identifier, tdm::Dictionary{
                                                {kMediaNameKey, name},
                                                {kMediaNumberKey, number},
                                                {kMediaCreationDateKey, tdm::Date::now()},
                                            });
  propertyList_.set(kMediasListKey, std::move(media));
}

// dataNames_ is cleared by setMediaNuber, so names are unique only within one medium. If "x" and
// "x (2)" are taken, the result is "x (3)". The returned name is reserved even if the caller never
// writes it.
std::string KWRReadOnlyDestinationDatabase::copyProposedDataFolderItemForName(
    const std::string& name) {
  std::string proposed = name;
  for (int i = 2; dataNames_.count(proposed) != 0; i++) {
    proposed = name + " (" + std::to_string(i) + ")";
  }
  dataNames_.insert(proposed);
  return proposed;
}

// Needs a data folder. The all-zero offsets and sizes passed to setBurnDestination mark the item
// as one whole data item on the current medium.
void KWRReadOnlyDestinationDatabase::addFileFromWithDatabaseFile(
    KWRFSObjectInfo* source, const std::string& name, KWRObjectAction* action,
    KWRReadOnlyDestinationDatabaseFile* item, KWRFSObjectInfo** copy) {
  if (!dataFolder_) notImplemented();
  std::string dataName = copyProposedDataFolderItemForName(name);
  source->copyTo(dataFolder_.get(), dataName, copy, action);
  item->setBurnDestination(currentMedium_, dataName, 0, 0, 0, 0);
}

// Same as above for one part of a file; the nonzero figures make setBurnDestination append a part
// entry and mark the item split.
void KWRReadOnlyDestinationDatabase::appendPartFromItemWithDatabaseFile(
    KWRFSObjectInfo* source, const std::string& name, uint64_t offset, uint64_t length,
    uint64_t rsrcForkSize, uint64_t dataForkSize, KWRObjectAction* action,
    KWRReadOnlyDestinationDatabaseFile* item) {
  if (!dataFolder_) notImplemented();
  std::string dataName = copyProposedDataFolderItemForName(name);
  source->appendPartToItemFromFolder(dataFolder_.get(), dataName, offset, length, rsrcForkSize,
                                     dataForkSize, action);
  item->setBurnDestination(currentMedium_, dataName, offset, length, rsrcForkSize, dataForkSize);
}

// The parent is the temporary folder given to the constructor. The file is written with mode 0600,
// and refreshInfo follows so that exists() turns true, which copyURL relies on.
void KWRReadOnlyDestinationDatabase::writeDatabaseToDisk() {
  auto* folder = dynamic_cast<KWRLocalFSObjectInfo*>(parent());
  if (folder == nullptr) raiseNotWritten("the temporary folder cannot be opened");
  std::string bytes = serialize();
  int32_t status = folder->writeOwnFile(kFileName, bytes, 0600);
  if (status != 0) {
    throw new KWRCopyObjectException(KWRErrors::kBackupCatalogNotWritten, "OSStatus", status,
                                     std::nullopt, this);
  }
  refreshInfo();
}

void KWRReadOnlyDestinationDatabase::finishDestination() {
  // Resolved first so that a missing real root raises before anything is written.
  KWRObjectRef<KWRFSObjectInfo> root = realRootOrDestination();
  writeDatabaseToDisk();
  // Copies the freshly written local file onto the medium's root under the same name, and only
  // then completes the medium.
  KWRLocalFSObjectInfo::copyTo(root.get(), kFileName, nullptr, nullptr);
  root->finishDestination();
}

// Errors from the medium's own numbering are dropped unless fatal. Every call creates a new data
// folder, reads the medium's free space, resets the planned bytes and data names, and picks a new
// medium identifier.
void KWRReadOnlyDestinationDatabase::setMediaNuber(int number) {
  KWRObjectRef<KWRFSObjectInfo> root = realRootOrDestination();
  try {
    root->setMediaNuber(number);
  } catch (KWRCopyObjectException* raw) {
    // Rethrows the same pointer; ownership passes on to the caller.
    if (raw->isFatal()) throw;
    delete raw;
  }
  KWRFSObjectInfo* data = nullptr;
  root->createSubFolder(kDataFolderName, &data, nullptr);
  dataFolder_ = KWRObjectRef<KWRFSObjectInfo>::adopt(data);
  mediumFreeSpace_ = root->getFreeSpace();
  plannedBytes_ = 0;
  dataNames_.clear();
  currentMedium_ = tdm::newUuidString();
  // Only the first medium starts an empty tree, keeping the root's name; later media keep adding
  // to the tree built so far.
  if (number == 1) {
    std::string rootName = rootItem_->name();
    replaceRoot(new KWRReadOnlyDestinationDatabaseFolder(this, rootName, nullptr));
  }
  addBackupMedia(currentMedium_, root->name(), number);
}

// Avoids serializing on every call. After an exact computation of total, the next total/10 calls
// return an estimate that starts at total plus a quarter and grows by 2000 per call. For example,
// total 100000 gives an estimate of 125000 and a countdown of 10000, so the next call returns
// 127000. A serialization failure returns 0.
uint64_t KWRReadOnlyDestinationDatabase::size() {
  if (estimateCountdown_ > 0) {
    estimateCountdown_--;
    sizeEstimate_ += 2000;
    return sizeEstimate_;
  }
  std::string error;
  std::optional<std::string> list =
      tdm::plist::serialize(tdm::Value(propertyList_), tdm::plist::Format::Binary, &error);
  if (!list) return 0;
  uint64_t total = list->size() + rootItem_->serializedSize();
  sizeEstimate_ = total + total / 4;
  // The countdown is capped so that it fits in int32_t.
  estimateCountdown_ = static_cast<int32_t>(std::min<uint64_t>(total / 10, INT32_MAX));
  return total;
}

// Clamps to 0 instead of wrapping around. With 1000 bytes free and 700 planned, a database needing
// 400 gives 0, and one needing 200 gives 100.
uint64_t KWRReadOnlyDestinationDatabase::getFreeSpace() {
  uint64_t needed = size();
  if (plannedBytes_ + needed > mediumFreeSpace_) return 0;
  return mediumFreeSpace_ - plannedBytes_ - needed;
}

uint64_t KWRReadOnlyDestinationDatabase::getExactFreeSpace() {
  // Zeroing the countdown makes size compute the exact figure instead of returning the estimate.
  estimateCountdown_ = 0;
  return getFreeSpace();
}

void KWRReadOnlyDestinationDatabase::optimizeCopySettings(bool isDestination) {
  if (dataFolder_) dataFolder_->optimizeCopySettings(isDestination);
}

// Before the file has been written, this returns the URL it will have in the temporary folder, or
// an empty URL when there is no parent.
tdm::Url KWRReadOnlyDestinationDatabase::copyURL() const {
  if (exists()) return KWRLocalFSObjectInfo::copyURL();
  return parent() != nullptr ? parent()->copyURL().appending(kFileName) : tdm::Url();
}
