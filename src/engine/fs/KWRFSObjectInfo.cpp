/*
 * Gives file-system objects their shared base behaviour: a chain of parents kept alive by
 * reference counts, names, display names, URLs and relative paths, and default answers for every
 * query. Operations that move data have base versions that throw KWRCopyObjectException with
 * kNotSupported, or that pass the call to the other object's matching "From" method, so the
 * destination side carries out the copy, link or append. Hard links are tracked process-wide in
 * two multimaps under one mutex. One map holds every hard-linked object seen; the other maps an
 * object's identifier to its counterpart on the other side. Each map entry holds one reference
 * until KWRFSObjectInfoClearHardLinkCorrespondance releases them all.
 */
#include "engine/fs/KWRFSObjectInfo.h"

#include <map>
#include <mutex>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/TypeIdentifiers.h"
#include "support/KWRErrorNumbers.h"
#include "support/NameCompare.h"

namespace {

// Wraps CompareKWRHardLinkIdentifier as the multimap's strict weak order, so entries with equal
// file number and volume share one key range.
struct IdentifierLess {
  bool operator()(KWRHardLinkIdentifier a, KWRHardLinkIdentifier b) const {
    return CompareKWRHardLinkIdentifier(a, b);
  }
};
using HardLinkMap = std::multimap<KWRHardLinkIdentifier, KWRFSObjectInfo*, IdentifierLess>;

// Reference counts are atomics and need no lock of their own; a count may change while this
// lock is held, and nothing that takes this lock runs under another one.
std::mutex sKWRFSObjectInfoHardLinkCorrespondanceLock;
// Every existing hard-linked object seen, by identifier.
HardLinkMap hl_map;
// For an object's identifier, the object on the other side that corresponds to it.
HardLinkMap hl_src_to_dest_or_dest_to_src;

}  // namespace

// Orders by file number first and by volume only to break ties.
bool CompareKWRHardLinkIdentifier(KWRHardLinkIdentifier a, KWRHardLinkIdentifier b) {
  if (a.fileNumber != b.fileNumber) return a.fileNumber < b.fileNumber;
  return a.volume < b.volume;
}

KWRFSObjectInfo::KWRFSObjectInfo(std::string name, KWRFSObjectInfo* parent, uint32_t flags,
                                 int32_t ordinal)
    : flags_(flags), parent_(parent), name_(std::move(name)), ordinal_(ordinal) {
  // The parent is retained for the child's whole life and released in the destructor, so walking
  // up the chain never meets a freed parent.
  if (parent_ == nullptr) return;
  parent_->retain();
  parent_->isPackage();
  if (parent_->hasEnclosingPackage()) {
    KWRObjectRef<KWRFSObjectInfo>::adopt(parent_->copyEnclosingPackage());
  }
}

KWRFSObjectInfo::~KWRFSObjectInfo() {
  // The cached relative path is owned by this object through the atomic pointer and freed here.
  delete relativePathCache_.load(std::memory_order_acquire);
  if (parent_) parent_->release();
}

void KWRFSObjectInfo::notImplemented() {
  throw new KWRCopyObjectException(KWRErrors::kNotSupported);
}

// An item inside a package shows as the package's displayed name followed by its own in
// parentheses, e.g. package "App.app" and item "Info.plist" give "App.app (Info.plist)".
std::string KWRFSObjectInfo::copyDisplayedName() {
  if (hasEnclosingPackage() && !isPackage()) {
    auto package = KWRObjectRef<KWRFSObjectInfo>::adopt(copyEnclosingPackage());
    if (package) return package->copyDisplayedName() + " (" + name_ + ")";
  }
  return name_;
}

std::string KWRFSObjectInfo::copyEscapedName() const {
  return KWRFSObjectInfoCopyEscapeName(name_);
}

std::string KWRFSObjectInfo::copyUnescapedName() const {
  return name_;
}

tdm::Url KWRFSObjectInfo::copyURLEvenIfNotValid() const {
  tdm::Url url = copyURL();
  if (!url.empty()) return url;
  if (parent_ != nullptr) {
    tdm::Url parentURL = parent_->copyURLEvenIfNotValid();
    if (parentURL.empty()) return {};
    return parentURL.appending(name_);
  }
  return tdm::Url::fromString("fileNotFound://" + tdm::percentEscapePath(name_))
      .value_or(tdm::Url());
}

// Roots contribute nothing, and each level adds its escaped name plus "/" when it is a directory.
// For example, root → "Docs" → "a:b.txt" gives "Docs/a:b.txt". Only directory paths are cached;
// file paths are rebuilt on each call.
std::string KWRFSObjectInfo::copyRelativePathFromRoot() {
  if (const std::string* cached = relativePathCache_.load(std::memory_order_acquire)) {
    return *cached;
  }
  // Checked after the cache, so a root never stores a cached path.
  if (parent_ == nullptr) return {};
  std::string path = parent_->copyRelativePathFromRoot();
  path += copyEscapedName();
  if (!isDirectory()) return path;
  path.push_back('/');
  // Two threads may compute the same path; the first one published is kept.
  auto* fresh = new std::string(path);
  std::string* expected = nullptr;
  if (!relativePathCache_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
  }
  return path;
}

// Base answers: an empty identifier, no hard link, copyable, no label, no dates and a size of 0.
KWRHardLinkIdentifier KWRFSObjectInfo::hardLinkIdentifier() {
  return {};
}
KWRHardLinkFlag KWRFSObjectInfo::getHardLinkFlag() {
  return hardLinkFlag_;
}
void KWRFSObjectInfo::setHardLinkFlag(KWRHardLinkFlag flag) {
  hardLinkFlag_ = flag;
}
bool KWRFSObjectInfo::isHardLink() {
  return false;
}
bool KWRFSObjectInfo::canBeCopied() {
  return true;
}
bool KWRFSObjectInfo::supportsHardlinks() {
  return true;
}
int KWRFSObjectInfo::getLabelNumber() {
  return 0;
}
std::optional<tdm::Date> KWRFSObjectInfo::copyCreationDate() {
  return std::nullopt;
}
std::optional<tdm::Date> KWRFSObjectInfo::copyModificationDate() {
  return std::nullopt;
}
uint64_t KWRFSObjectInfo::size() {
  return 0;
}
uint64_t KWRFSObjectInfo::rsrcForkSize() {
  return 0;
}
// The data fork and allocated sizes fall back to size(), so an object that only answers size()
// reports the same value for all three.
uint64_t KWRFSObjectInfo::dataForkSize() {
  return size();
}
uint64_t KWRFSObjectInfo::allocatedSize() {
  return size();
}
uint64_t KWRFSObjectInfo::getFreeSpace() {
  return 0;
}
void KWRFSObjectInfo::setMediaNuber(int) {
  notImplemented();
}
bool KWRFSObjectInfo::isSymbolicLink() {
  return false;
}
bool KWRFSObjectInfo::acceptMultipleMediasSplitting() {
  return false;
}
bool KWRFSObjectInfo::hasEnclosingPackage() {
  return false;
}
bool KWRFSObjectInfo::isPackage() {
  return false;
}
KWRFSObjectInfo* KWRFSObjectInfo::copyEnclosingPackage() {
  return nullptr;
}

// The caller gets one extra reference and must release it, as overwriteTo does by adopting it; a
// root returns null.
KWRFSObjectInfo* KWRFSObjectInfo::copyParent() {
  if (parent_) parent_->retain();
  return parent_;
}

// In the base class only a leading "." makes an item invisible; setInvisible changes nothing here.
bool KWRFSObjectInfo::isInvisible() {
  return !name_.empty() && name_[0] == '.';
}
void KWRFSObjectInfo::setInvisible(bool) {}

// The type comes from the name's extension alone; a name without one conforms to no type.
bool KWRFSObjectInfo::comformsToUTI(std::string_view type) {
  std::string_view extension = tdm::nameExtension(name_);
  if (extension.empty()) return false;
  return tdm::typeConformsTo(tdm::typeIdentifierForExtension(extension), type);
}

std::string KWRFSObjectInfo::copyUTI() {
  return {};
}
void KWRFSObjectInfo::finishDestination() {}
void KWRFSObjectInfo::checkWithSNL() {
  notImplemented();
}
void KWRFSObjectInfo::resolveAlisases() {
  notImplemented();
}
void KWRFSObjectInfo::copyAttributesFrom(KWRFSObjectInfo*, KWRObjectAction*) {
  notImplemented();
}

// The destination copies the attributes, so the work is done by the class of the receiving side.
void KWRFSObjectInfo::copyAttributesTo(KWRFSObjectInfo* destination, KWRObjectAction* action) {
  destination->copyAttributesFrom(this, action);
}

void KWRFSObjectInfo::getDirectoryContent(std::vector<KWRFSObjectInfo*>&, bool, bool*) {
  notImplemented();
}

// When the other object has its own comparison, that comparison is run with the sides swapped, so
// the ordering results ±1 and ±2 are negated and every other code is passed through. Otherwise a
// folder never equals a non-folder.
int KWRFSObjectInfo::compareWith(KWRFSObjectInfo* other) {
  if (other->canUseSpecialCompareWith(this)) {
    int mirrored = other->compareWith(this);
    if (mirrored == 1 || mirrored == -1 || mirrored == 2 || mirrored == -2) return -mirrored;
    return mirrored;
  }
  if (isDirectory() != other->isDirectory()) return kKWRCompareConflict;
  // A missing date counts as the reference date.
  double leftCreation = copyCreationDate().value_or(tdm::Date{}).seconds;
  double rightCreation = other->copyCreationDate().value_or(tdm::Date{}).seconds;
  double difference = leftCreation - rightCreation;
  // Creation dates decide only when they differ by more than 2 seconds. Within that, modification
  // dates decide with the same tolerance; e.g. modification times 10 s and 13 s give -3 and so -1,
  // while 10 s and 12 s give equal.
  if (difference > 2.0 || difference < -2.0) return difference < 0 ? -1 : 1;
  double leftModification = copyModificationDate().value_or(tdm::Date{}).seconds;
  double rightModification = other->copyModificationDate().value_or(tdm::Date{}).seconds;
  difference = leftModification - rightModification;
  if (difference <= 2.0 && difference >= -2.0) return kKWRCompareEqual;
  return difference < 0 ? -1 : 1;
}

bool KWRFSObjectInfo::canUseSpecialCompareWith(KWRFSObjectInfo*) {
  return false;
}
int KWRFSObjectInfo::compareWithDatabase(KWRFSObjectInfo*, const KWRDBInfo*) {
  notImplemented();
}
void KWRFSObjectInfo::addFileFrom(KWRFSObjectInfo*, const std::string&, KWRFSObjectInfo**,
                                  KWRObjectAction*) {
  notImplemented();
}

void KWRFSObjectInfo::copyTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                             KWRFSObjectInfo** newObject, KWRObjectAction* action) {
  destinationFolder->addFileFrom(this, name, newObject, action);
}

// The parent reference is held across the whole call. The destination is removed first so that the
// new copy can take its unescaped name in the same folder; no new object is handed back.
void KWRFSObjectInfo::overwriteTo(KWRFSObjectInfo* destination, KWRObjectAction* action) {
  auto parent = KWRObjectRef<KWRFSObjectInfo>::adopt(destination->copyParent());
  destination->remove(action);
  std::string name = destination->copyUnescapedName();
  copyTo(parent.get(), name, nullptr, action);
}

void KWRFSObjectInfo::remove(KWRObjectAction*) {
  notImplemented();
}
void KWRFSObjectInfo::moveTo(KWRFSObjectInfo*, const std::string&, KWRFSObjectInfo**,
                             KWRObjectAction*) {
  notImplemented();
}

void KWRFSObjectInfo::hardLinkTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                                 KWRObjectAction* action) {
  destinationFolder->hardLinkFrom(this, name, action);
}

void KWRFSObjectInfo::hardLinkFrom(KWRFSObjectInfo*, const std::string&, KWRObjectAction*) {
  notImplemented();
}

// Same order as overwriteTo, but a hard link to this object replaces the destination instead of a
// copy.
void KWRFSObjectInfo::overwritehardLinkTo(KWRFSObjectInfo* destination, KWRObjectAction* action) {
  auto parent = KWRObjectRef<KWRFSObjectInfo>::adopt(destination->copyParent());
  destination->remove(action);
  std::string name = destination->copyUnescapedName();
  hardLinkTo(parent.get(), name, action);
}

void KWRFSObjectInfo::createSubFolder(const std::string&, KWRFSObjectInfo**, KWRObjectAction*) {
  notImplemented();
}
void KWRFSObjectInfo::resetDates(KWRObjectAction*) {
  notImplemented();
}
// Reports a difference only when both dates are known and unequal; a missing date on either side
// gives false.
bool KWRFSObjectInfo::modificationDateDiffersFrom(KWRFSObjectInfo* copy) {
  std::optional<tdm::Date> mine = copyModificationDate();
  std::optional<tdm::Date> theirs = copy->copyModificationDate();
  return mine && theirs && *mine != *theirs;
}
void KWRFSObjectInfo::takeDatesOf(KWRFSObjectInfo*) {}
void KWRFSObjectInfo::writeSyncDB(KWRFSObjectInfo*, KWRObjectAction*) {
  notImplemented();
}

void KWRFSObjectInfo::appendPartToItemFromFolder(KWRFSObjectInfo* destinationFolder,
                                                 const std::string& name, uint64_t offset,
                                                 uint64_t length, uint64_t rsrcForkSize,
                                                 uint64_t dataForkSize, KWRObjectAction* action) {
  destinationFolder->appendPartFromItem(this, name, offset, length, rsrcForkSize, dataForkSize,
                                        action);
}

void KWRFSObjectInfo::appendPartFromItem(KWRFSObjectInfo*, const std::string&, uint64_t, uint64_t,
                                         uint64_t, uint64_t, KWRObjectAction*) {
  notImplemented();
}

void KWRFSObjectInfo::optimizeCopySettings(bool) {
  notImplemented();
}
tdm::Value KWRFSObjectInfo::copySyncDB() {
  notImplemented();
}

// Removes depth-first: subfolders are emptied recursively, files are removed, and the folder
// itself goes last.
void KWRFSObjectInfo::removeDir(KWRObjectAction* action, bool) {
  std::vector<KWRFSObjectInfo*> raw;
  bool gotItems = false;
  getDirectoryContent(raw, false, &gotItems);
  // Every child is released, also when a removal throws.
  std::vector<KWRObjectRef<KWRFSObjectInfo>> children;
  children.reserve(raw.size());
  for (KWRFSObjectInfo* child : raw)
    children.push_back(KWRObjectRef<KWRFSObjectInfo>::adopt(child));
  for (auto& child : children) {
    if (child->isDirectory()) {
      child->removeDir(action, false);
    } else {
      child->remove(action);
    }
    // Each child's reference is dropped as soon as it is removed, rather than when the whole
    // vector goes away.
    child = KWRObjectRef<KWRFSObjectInfo>();
  }
  remove(action);
}

KWRFSObjectInfo* KWRFSObjectInfo::copyVirtualSubItemWithName(const std::string&) {
  return nullptr;
}
// Base identity is by pointer only; two objects for the same item are equal only when a subclass
// says so.
bool KWRFSObjectInfo::isEqualTo(KWRFSObjectInfo* other) {
  return other == this;
}
KWRFSObjectInfo* KWRFSObjectInfo::previousBackupDatabase() {
  return nullptr;
}
bool KWRFSObjectInfo::isReadOnly() {
  return false;
}
bool KWRFSObjectInfo::isWriteOnce() {
  return false;
}
void KWRFSObjectInfo::makeAliasIn(KWRFSObjectInfo*, const std::string&, KWRObjectAction*) {
  notImplemented();
}
bool KWRFSObjectInfo::isValidForDestinationWithSource(KWRFSObjectInfo*) {
  return true;
}
bool KWRFSObjectInfo::isValidForSourceWithDestination(KWRFSObjectInfo*) {
  return true;
}
bool KWRFSObjectInfo::supportsMove() {
  return true;
}

// Orders objects by name using tdm::nameLess.
bool CompareKWRFSObjectInfo(const KWRFSObjectInfo* a, const KWRFSObjectInfo* b) {
  return tdm::nameLess(a->name(), b->name());
}

// Replaces each "/" with ":" so that a name can be joined into "/"-separated paths, e.g. "a/b"
// becomes "a:b".
std::string KWRFSObjectInfoCopyEscapeName(std::string_view name) {
  std::string escaped(name);
  for (char& c : escaped) {
    if (c == '/') c = ':';
  }
  return escaped;
}

// Hard-link registry.

void KWRFSObjectInfo::_addHardLinkInfo() {
  // Only existing hard links are registered. The reference taken before locking belongs to the new
  // hl_map entry.
  if (!exists() || !isHardLink()) return;
  KWRHardLinkIdentifier identifier = hardLinkIdentifier();
  retain();
  std::lock_guard<std::mutex> lock(sKWRFSObjectInfoHardLinkCorrespondanceLock);
  hl_map.emplace(identifier, this);
}

// At least one side must be a hard link. Each side that exists maps its identifier to the other
// object and retains it, so one existing side gives one entry and two give two.
void KWRFSObjectInfoRegisterHardLinkCorrespondance(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  if (a == nullptr || b == nullptr) return;
  if (!a->isHardLink() && !b->isHardLink()) return;
  bool aExists = a->exists(), bExists = b->exists();
  if (!aExists && !bExists) return;
  // One reference on each object per entry that names it.
  KWRHardLinkIdentifier aIdentifier, bIdentifier;
  if (aExists) {
    aIdentifier = a->hardLinkIdentifier();
    b->retain();
  }
  if (bExists) {
    bIdentifier = b->hardLinkIdentifier();
    a->retain();
  }
  std::lock_guard<std::mutex> lock(sKWRFSObjectInfoHardLinkCorrespondanceLock);
  if (aExists) hl_src_to_dest_or_dest_to_src.emplace(aIdentifier, b);
  if (bExists) hl_src_to_dest_or_dest_to_src.emplace(bIdentifier, a);
}

// For each seen object with the source's identifier, scans that object's counterparts for one
// whose flag is planned or none. The break ends only the inner scan, so a match found for a later
// seen object replaces an earlier one. The returned object carries no extra reference.
bool KWRFSObjectInfoShouldCreateHardLink(KWRFSObjectInfo* source, KWRFSObjectInfo*,
                                         KWRFSObjectInfo** existing) {
  if (source == nullptr || !source->exists() || !source->isHardLink()) return false;
  KWRHardLinkIdentifier identifier = source->hardLinkIdentifier();
  std::lock_guard<std::mutex> lock(sKWRFSObjectInfoHardLinkCorrespondanceLock);
  KWRFSObjectInfo* candidate = nullptr;
  auto seen = hl_map.equal_range(identifier);
  for (auto it = seen.first; it != seen.second; ++it) {
    auto others = hl_src_to_dest_or_dest_to_src.equal_range(it->second->hardLinkIdentifier());
    for (auto other = others.first; other != others.second; ++other) {
      KWRHardLinkFlag flag = other->second->getHardLinkFlag();
      if (flag == kKWRHardLinkPlanned || flag == kKWRHardLinkNone) {
        candidate = other->second;
        break;
      }
    }
  }
  if (candidate == nullptr) return false;
  if (existing) *existing = candidate;
  return true;
}

void KWRFSObjectInfoClearHardLinkCorrespondance() {
  // Both maps are swapped out under the lock, leaving them empty for the next run.
  HardLinkMap seen, correspondences;
  {
    std::lock_guard<std::mutex> lock(sKWRFSObjectInfoHardLinkCorrespondanceLock);
    seen.swap(hl_map);
    correspondences.swap(hl_src_to_dest_or_dest_to_src);
  }
  // Released outside the lock: an object destroyed here may release others.
  for (auto& entry : seen)
    entry.second->release();
  for (auto& entry : correspondences)
    entry.second->release();
}
