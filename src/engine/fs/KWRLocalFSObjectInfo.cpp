#include "engine/fs/KWRLocalFSObjectInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/compare/KWRDBInfo.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRFolderHandleCache.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/DirectoryReader.h"
#include "platform/ExtendedAttributes.h"
#include "platform/ProcessIdentity.h"
#include "platform/ResultCodes.h"
#include "platform/TypeIdentifiers.h"
#include "platform/VolumeInfo.h"
#include "support/KWRErrorNumbers.h"
#include "support/Log.h"
#include "support/Paths.h"

namespace {

std::atomic<bool> sPathCaching{true};

// Finder flags used here.
constexpr uint16_t kFinderFlagInvisible = 0x4000;
constexpr uint16_t kFinderFlagIgnoredInComparison = 0x0040;

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

std::string lastComponent(const std::string& path) {
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Difference a - b in nanoseconds, clamped to a few seconds (enough for every tolerance used).
int64_t clampedDifference(const tdm::FileTime& a, const tdm::FileTime& b) {
  int64_t seconds = a.seconds - b.seconds;
  if (seconds > 10) return int64_t{10} * 1000000000;
  if (seconds < -10) return int64_t{-10} * 1000000000;
  return seconds * 1000000000 + (int64_t{a.nanoseconds} - int64_t{b.nanoseconds});
}

[[noreturn]] void raise(int32_t number, int32_t code, const KWRFSObjectInfo* object) {
  throw new KWRCopyObjectException(number, tdm::resultCodeDomain(code), code, std::nullopt, object);
}

KWRLocalFSObjectInfo* asLocal(KWRFSObjectInfo* object) {
  return object ? dynamic_cast<KWRLocalFSObjectInfo*>(object) : nullptr;
}

// The processes's groups for the readability test of a run that is not root's.
bool readableByScriptUser(const tdm::CatalogInfo& info, uint32_t scriptUid) {
  uint32_t mode = info.mode;
  if (mode & 0004) return true;
  if (info.userID == scriptUid && (mode & 0400)) return true;
  const auto& groups = tdm::processGroups();
  return (mode & 0040) && std::find(groups.begin(), groups.end(), info.groupID) != groups.end();
}

std::mutex sAliasesLock;
std::vector<KWRFSObjectInfo*>& alreadyResolvedAliases() {
  static std::vector<KWRFSObjectInfo*> aliases;
  return aliases;
}

}  // namespace

// Construction and identity.

KWRLocalFSObjectInfo::KWRLocalFSObjectInfo() : KWRFSObjectInfo(std::string(), nullptr, 0, -1) {}

KWRLocalFSObjectInfo::KWRLocalFSObjectInfo(const std::string& path)
    : KWRFSObjectInfo(std::string(), nullptr, 0, -1) {
  setFSRef(path);
}

KWRLocalFSObjectInfo::KWRLocalFSObjectInfo(KWRFSObjectInfo* parent, int32_t ordinal,
                                           const tdm::CatalogInfo& info, std::string_view name)
    : KWRFSObjectInfo(std::string(name), parent, kKWRFSObjectExists, ordinal), info_(info) {
  _addHardLinkInfo();
}

KWRLocalFSObjectInfo::KWRLocalFSObjectInfo(KWRFSObjectInfo* parent, std::string name)
    : KWRFSObjectInfo(std::move(name), parent, 0, -1) {
  info_.nodeFlags = tdm::nodeflags::kIsDirectory;
}

KWRLocalFSObjectInfo::~KWRLocalFSObjectInfo() {
  forgetFolderHandle();
  delete cachedPath_.load(std::memory_order_acquire);
  if (enclosingPackage_) enclosingPackage_->release();
  if (placedIn_) placedIn_->release();
}

uint32_t KWRLocalFSObjectInfo::readBitmap() {
  return KWRCopySettings::current() ? KWRCopySettings::current()->params.whichInfoToRead
                                    : tdm::catinfo::kDefaultRead;
}

void KWRLocalFSObjectInfo::setFSRef(const std::string& path) {
  std::string normalized = withoutTrailingSlashes(path);
  int32_t status;
  if (normalized == "/") {
    tdm::FolderHandle::Ref root;
    tdm::CatalogInfo info;
    status = tdm::FolderHandle::openRoot(normalized, &root);
    if (status == tdm::kResultNoErr) {
      status = tdm::readCatalogInfoFd(root->fd(), readBitmap(), &info, tdm::effectiveUserID());
    }
    if (status == tdm::kResultNoErr) {
      forgetFolderHandle();
      container_.reset();
      diskName_.clear();
      rootHandle_ = std::move(root);
      info_ = info;
      refPath_ = normalized;
    }
  } else {
    tdm::FolderHandle::Ref folder;
    std::string name;
    status = tdm::FolderHandle::openContainer(normalized, &folder, &name);
    if (status == tdm::kResultNoErr) status = designateIn(std::move(folder), name, normalized);
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kInformationNotRead, status, this);
  dropCachedPath();
  setName(lastComponent(refPath_));
  setFlags(kKWRFSObjectExists);
  _addHardLinkInfo();
}

void KWRLocalFSObjectInfo::releaseHandles() {
  forgetFolderHandle();
  rootHandle_.reset();
  container_.reset();
}

int32_t KWRLocalFSObjectInfo::designateIn(tdm::FolderHandle::Ref folder, const std::string& name,
                                          std::string path) {
  tdm::CatalogInfo info;
  int32_t status =
      tdm::readCatalogInfoAt(*folder, name.c_str(), readBitmap(), &info, tdm::effectiveUserID());
  if (status != tdm::kResultNoErr) return status;
  // A root folder is opened once, now, and must be the folder just looked at.
  tdm::FolderHandle::Ref own;
  if (info.isDirectory()) {
    tdm::ItemIdentity identity = info.identity();
    status = folder->openFolder(name, &identity, &own);
    if (status != tdm::kResultNoErr) return status;
  }
  forgetFolderHandle();
  if (placedIn_) placedIn_->release();
  placedIn_ = nullptr;
  container_ = std::move(folder);
  diskName_ = name;
  rootHandle_ = std::move(own);
  info_ = info;
  refPath_ = std::move(path);
  setFlags(kKWRFSObjectExists);
  return tdm::kResultNoErr;
}

KWRFSObjectInfo* KWRLocalFSObjectInfo::copyParent() {
  // Operations that place a new item beside this one (an overwrite writes a copy there and
  // renames it over the item) must find the folder the item is in now, not the one it was
  // listed in.
  if (placedIn_ != nullptr) {
    placedIn_->retain();
    return placedIn_;
  }
  return KWRFSObjectInfo::copyParent();
}

int32_t KWRLocalFSObjectInfo::itemLocation(tdm::FolderHandle::Ref* folder, std::string* name) {
  if (container_) {
    *folder = container_;
    *name = diskName_;
    return tdm::kResultNoErr;
  }
  KWRLocalFSObjectInfo* holder = placedIn_ ? placedIn_ : asLocal(parent());
  if (holder == nullptr || rootHandle_) return tdm::kResultParamErr;  // "/" is in no folder
  int32_t status = holder->openFolderHandle(folder);
  if (status == tdm::kResultNoErr) *name = placedIn_ ? diskName_ : copyUnescapedName();
  return status;
}

int32_t KWRLocalFSObjectInfo::openFolderHandle(tdm::FolderHandle::Ref* out) {
  if (rootHandle_) {
    *out = rootHandle_;
    return tdm::kResultNoErr;
  }
  // An object made for an item that did not exist yet learns what is there now.
  if (!exists()) refreshInfo();
  if (exists() && !isDirectory()) return tdm::kResultNotAFolder;
  KWRFolderHandleCache& cache = KWRFolderHandleCache::shared();
  if (handleCached_.load(std::memory_order_acquire)) {
    if (tdm::FolderHandle::Ref cached = cache.find(this)) {
      *out = std::move(cached);
      return tdm::kResultNoErr;
    }
  }
  tdm::FolderHandle::Ref folder;
  std::string name;
  int32_t status = itemLocation(&folder, &name);
  if (status != tdm::kResultNoErr) return status;
  tdm::ItemIdentity identity = info_.identity();
  status = folder->openFolder(name, exists() ? &identity : nullptr, out);
  if (status != tdm::kResultNoErr) return status;
  handleCached_.store(true, std::memory_order_release);
  cache.insert(this, *out);
  return tdm::kResultNoErr;
}

void KWRLocalFSObjectInfo::forgetFolderHandle() {
  if (handleCached_.exchange(false, std::memory_order_acq_rel)) {
    KWRFolderHandleCache::shared().forget(this);
  }
}

bool KWRLocalFSObjectInfo::readCurrentRecord(tdm::CatalogInfo* out) {
  // A root folder is read through the folder itself; everything else by name in its folder.
  if (rootHandle_) {
    return tdm::readCatalogInfoFd(rootHandle_->fd(), readBitmap(), out, tdm::effectiveUserID()) ==
           tdm::kResultNoErr;
  }
  tdm::FolderHandle::Ref folder;
  std::string name;
  if (itemLocation(&folder, &name) != tdm::kResultNoErr) return false;
  return tdm::readCatalogInfoAt(*folder, name.c_str(), readBitmap(), out, tdm::effectiveUserID()) ==
         tdm::kResultNoErr;
}

void KWRLocalFSObjectInfo::refreshInfo() {
  // A failed look-up leaves the record and the exists flag as they were.
  KWRFSObjectInfo* up = parent();
  if (up != nullptr && !up->exists() && !container_ && !placedIn_) return;
  tdm::CatalogInfo fresh;
  if (!readCurrentRecord(&fresh)) return;
  if (exists() && fresh.identity() != info_.identity()) return;
  info_ = fresh;
  setFlags(kKWRFSObjectExists);
}

void KWRLocalFSObjectInfo::adoptCurrentItem() {
  tdm::CatalogInfo fresh;
  if (!readCurrentRecord(&fresh)) return;
  if (!exists() || fresh.identity() != info_.identity()) forgetFolderHandle();
  info_ = fresh;
  setFlags(kKWRFSObjectExists);
}

int32_t KWRLocalFSObjectInfo::openSelf(tdm::FileDescriptor* out,
                                       tdm::FolderHandle::Ref* folderHandle) {
  if (!exists()) refreshInfo();
  if (isDirectory() && !isSymbolicLink()) return openFolderHandle(folderHandle);
  tdm::FolderHandle::Ref folder;
  std::string name;
  int32_t status = itemLocation(&folder, &name);
  if (status != tdm::kResultNoErr) return status;
  tdm::ItemIdentity identity = info_.identity();
  return folder->openItem(name, exists() ? &identity : nullptr, out);
}

bool KWRLocalFSObjectInfo::pathCachingEnabled() {
  return sPathCaching.load(std::memory_order_relaxed);
}

void KWRLocalFSObjectInfo::setPathCachingEnabled(bool enabled) {
  sPathCaching.store(enabled, std::memory_order_relaxed);
}

void KWRLocalFSObjectInfo::dropCachedPath() {
  delete cachedPath_.exchange(nullptr, std::memory_order_acq_rel);
}

bool KWRLocalFSObjectInfo::appendPath(std::string* out) {
  if (pathCachingEnabled()) {
    if (const std::string* cached = cachedPath_.load(std::memory_order_acquire)) {
      *out += *cached;
      return true;
    }
  }
  if (!refPath_.empty()) {
    *out += refPath_;
    return true;
  }
  KWRLocalFSObjectInfo* holder = placedIn_ ? placedIn_ : asLocal(parent());
  if (holder == nullptr || name().empty()) return false;
  if (!holder->appendPath(out)) return false;
  if (out->empty() || out->back() != '/') out->push_back('/');
  *out += placedIn_ ? diskName_ : name();
  return true;
}

bool KWRLocalFSObjectInfo::getFileSystemRepresentation(std::string* path) {
  if (!exists()) refreshInfo();
  if (!exists()) return false;
  path->clear();
  if (!appendPath(path)) return false;
  if (pathCachingEnabled() && cachedPath_.load(std::memory_order_acquire) == nullptr) {
    auto* fresh = new std::string(*path);
    std::string* expected = nullptr;
    if (!cachedPath_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      delete fresh;
    }
  }
  return true;
}

tdm::Url KWRLocalFSObjectInfo::copyURL() const {
  // Looking the item up again changes only this object's own record.
  auto* self = const_cast<KWRLocalFSObjectInfo*>(this);
  std::string path;
  if (!self->getFileSystemRepresentation(&path)) return {};
  return tdm::Url::fileURL(path, isDirectory());
}

bool KWRLocalFSObjectInfo::isEqualTo(KWRFSObjectInfo* other) {
  if (other == this) return true;
  if (other == nullptr || other->getTypeID() != getTypeID()) return false;
  KWRLocalFSObjectInfo* local = asLocal(other);
  if (local == nullptr || !exists() || !local->exists()) return false;
  return info_.device == local->info_.device && info_.nodeID == local->info_.nodeID;
}

KWRFSObjectInfo* KWRLocalFSObjectInfo::copyVirtualSubItemWithName(const std::string& name) {
  return new KWRLocalFSObjectInfo(this, name);
}

KWRLocalFSObjectInfo* KWRLocalFSObjectInfo::getTMPFSObjectInfo() {
  return new KWRLocalFSObjectInfo(tdm::paths::engineTempFolder());
}

// Record-derived facts.

KWRHardLinkIdentifier KWRLocalFSObjectInfo::hardLinkIdentifier() {
  return KWRHardLinkIdentifier{info_.nodeID, info_.volume};
}

bool KWRLocalFSObjectInfo::isHardLink() {
  return info_.isHardLink();
}
bool KWRLocalFSObjectInfo::isSymbolicLink() {
  return info_.isSymbolicLink();
}

int32_t KWRLocalFSObjectInfo::readLinkTarget(std::string* target) {
  if (!exists()) refreshInfo();
  if (!exists()) return tdm::kResultFileNotFound;
  if (!isSymbolicLink()) return tdm::kResultParamErr;
  tdm::FolderHandle::Ref folder;
  std::string name;
  if (itemLocation(&folder, &name) != tdm::kResultNoErr) return tdm::kResultFileNotFound;
  return folder->readLink(name, nullptr, target);
}
int KWRLocalFSObjectInfo::getLabelNumber() {
  return (info_.finderFlags() >> 1) & 7;
}

std::optional<tdm::Date> KWRLocalFSObjectInfo::copyCreationDate() {
  auto date = tdm::CatalogDate::fromFileTime(info_.createDate);
  if (!date) return std::nullopt;
  return tdm::Date::fromUnix(static_cast<double>(info_.createDate.seconds) +
                             info_.createDate.nanoseconds / 1e9);
}

std::optional<tdm::Date> KWRLocalFSObjectInfo::copyModificationDate() {
  auto date = tdm::CatalogDate::fromFileTime(info_.contentModDate);
  if (!date) return std::nullopt;
  return tdm::Date::fromUnix(static_cast<double>(info_.contentModDate.seconds) +
                             info_.contentModDate.nanoseconds / 1e9);
}

uint64_t KWRLocalFSObjectInfo::size() {
  return isDirectory() ? 0 : info_.dataLogicalSize + info_.rsrcLogicalSize;
}
uint64_t KWRLocalFSObjectInfo::rsrcForkSize() {
  return info_.rsrcLogicalSize;
}
uint64_t KWRLocalFSObjectInfo::dataForkSize() {
  return info_.dataLogicalSize;
}
uint64_t KWRLocalFSObjectInfo::allocatedSize() {
  if (isDirectory()) return 0;
  // Blocks beyond the length (preallocated, or the last block's slack) are not copied. No
  // blocks at all is more often a file system that does not count them than a file of holes
  // only: such a file counts whole.
  uint64_t data = info_.dataPhysicalSize == 0
                      ? info_.dataLogicalSize
                      : std::min(info_.dataLogicalSize, info_.dataPhysicalSize);
  return data + info_.rsrcLogicalSize;
}

bool KWRLocalFSObjectInfo::readVolume(tdm::VolumeParameters* out) {
  if (!exists()) refreshInfo();
  if (!exists()) return false;
  tdm::FolderHandle::Ref folder;
  std::string name;
  int32_t status = isDirectory() ? openFolderHandle(&folder) : itemLocation(&folder, &name);
  return status == tdm::kResultNoErr &&
         tdm::readVolumeParameters(folder->fd(), out) == tdm::kResultNoErr;
}

uint64_t KWRLocalFSObjectInfo::getFreeSpace() {
  tdm::VolumeParameters volume;
  return readVolume(&volume) ? volume.freeBytes : 0;
}

bool KWRLocalFSObjectInfo::supportsHardlinks() {
  tdm::VolumeParameters volume;
  if (!readVolume(&volume)) return false;
  return volume.family == tdm::VolumeFamily::Native || volume.fsType.rfind("nfs", 0) == 0;
}

uint64_t KWRLocalFSObjectInfo::getTotalSize() {
  tdm::VolumeParameters volume;
  return readVolume(&volume) ? volume.totalBytes : 0;
}

uint64_t KWRLocalFSObjectInfo::getTotalNumberOfFiles() {
  tdm::VolumeParameters volume;
  return readVolume(&volume) ? volume.totalFiles : 0;
}

int32_t KWRLocalFSObjectInfo::getIconRef(std::string*) {
  return tdm::kResultUnimplemented;
}

bool KWRLocalFSObjectInfo::isVolumeRoot() {
  if (!exists()) return false;
  if (info_.mountRootKnown) return info_.mountRoot;
  KWRLocalFSObjectInfo* localParent = asLocal(parent());
  return localParent == nullptr ? refPath_ == "/" : localParent->info_.device != info_.device;
}

int32_t KWRLocalFSObjectInfo::getAliasHandle(std::string* alias) {
  return getFileSystemRepresentation(alias) ? tdm::kResultNoErr : tdm::kResultFileNotFound;
}

// Packages, visibility and types.

void KWRLocalFSObjectInfo::resolveEnclosingPackage() {
  if (enclosingPackageResolved_) return;
  enclosingPackageResolved_ = true;
  auto up = ObjectRef::adopt(copyParent());
  if (!up) return;
  if (up->isPackage()) {
    enclosingPackage_ = up.leak();
  } else {
    enclosingPackage_ = up->copyEnclosingPackage();
  }
}

KWRFSObjectInfo* KWRLocalFSObjectInfo::copyEnclosingPackage() {
  resolveEnclosingPackage();
  if (enclosingPackage_) enclosingPackage_->retain();
  return enclosingPackage_;
}

bool KWRLocalFSObjectInfo::hasEnclosingPackage() {
  resolveEnclosingPackage();
  return enclosingPackage_ != nullptr;
}

void KWRLocalFSObjectInfo::setEnclosingPackage(KWRFSObjectInfo* package) {
  if (package) package->retain();
  if (enclosingPackage_) enclosingPackage_->release();
  enclosingPackage_ = package;
  enclosingPackageResolved_ = true;
}

bool KWRLocalFSObjectInfo::isPackage() {
  uint32_t bits = flags();
  if (bits & kKWRFSObjectIsPackage) return true;
  if (!exists() || !isDirectory() || (bits & kKWRFSObjectIsNotPackage)) return false;
  if (hasEnclosingPackage()) return false;
  bool package = tdm::isPackageExtension(tdm::nameExtension(name()));
  setFlags(package ? kKWRFSObjectIsPackage : kKWRFSObjectIsNotPackage);
  return package;
}

bool KWRLocalFSObjectInfo::isInvisible() {
  if (!exists()) return false;
  return (!name().empty() && name()[0] == '.') || (info_.finderFlags() & kFinderFlagInvisible);
}

void KWRLocalFSObjectInfo::setInvisible(bool invisible) {
  uint16_t finderFlags = info_.finderFlags();
  info_.setFinderFlags(invisible ? (finderFlags | kFinderFlagInvisible)
                                 : (finderFlags & ~kFinderFlagInvisible));
}

std::string KWRLocalFSObjectInfo::copyUTI() {
  if (!exists()) return {};
  if (isSymbolicLink()) return tdm::kTypeSymlink;
  if (isDirectory()) return isPackage() ? tdm::kTypePackage : tdm::kTypeFolder;
  std::string_view extension = tdm::nameExtension(name());
  return extension.empty() ? std::string(tdm::kTypeData)
                           : tdm::typeIdentifierForExtension(extension);
}

bool KWRLocalFSObjectInfo::comformsToUTI(std::string_view type) {
  if (!exists()) return KWRFSObjectInfo::comformsToUTI(type);
  std::string uti = copyUTI();
  if (tdm::typeConformsTo(uti, type)) return true;
  // A package is also of the type its extension names: an application bundle is an
  // application, which kind rules must see.
  if (uti != tdm::kTypePackage) return false;
  std::string_view extension = tdm::nameExtension(name());
  if (extension.empty()) return false;
  std::string packageType = tdm::typeIdentifierForExtension(extension);
  return packageType != tdm::kTypeData && tdm::typeConformsTo(packageType, type);
}

// Access checks.

bool KWRLocalFSObjectInfo::readableByRun() {
  if (!exists()) return true;
  // The mode first: asking for the process's user is a system call, and almost every item is
  // readable.
  return readableByScriptUser(info_, KWRCopySettings::currentParams().script_uid) ||
         tdm::runningAsRoot();
}

bool KWRLocalFSObjectInfo::canBeCopied() {
  if (!exists()) return true;
  if (!readableByRun()) return false;
  KWRLocalFSObjectInfo* localParent = asLocal(parent());
  if (localParent == nullptr || !localParent->exists()) return true;
  // A mount below the root belongs to another volume and is not copied. A btrfs subvolume has a
  // device of its own without being a mount, and is copied.
  if (info_.mountRootKnown) return !info_.mountRoot;
  return info_.volume == localParent->info_.volume;
}

void KWRLocalFSObjectInfo::checkWithSNL() {
  if (!exists()) return;
  tdm::FolderHandle::Ref folder;
  std::string name;
  if (itemLocation(&folder, &name) != tdm::kResultNoErr) return;
  // A scanner that watches opens (fanotify) refuses a file it found infected with EPERM; plain
  // lack of permission is EACCES. With no scanner of our own there is no exception to declare.
  if (folder->openForReadingErrno(name) != EPERM) return;
  tdm::Url url = copyURL();
  tdm::Dictionary info{
      {KWRErrorInfectedFileURLKey, url.empty() ? std::string("Unknown") : url.absoluteString()}};
  throw new KWRCopyObjectException(KWRErrors::kBlockedByScanner, std::string(), 0, std::move(info));
}

void KWRLocalFSObjectInfo::clearResolvedAliases() {
  std::vector<KWRFSObjectInfo*> resolved;
  {
    std::lock_guard<std::mutex> lock(sAliasesLock);
    resolved.swap(alreadyResolvedAliases());
  }
  for (KWRFSObjectInfo* object : resolved)
    object->release();
}

bool KWRLocalFSObjectInfo::inDestinationTree() {
  KWRLocalFSObjectInfo* item = this;
  while (item != nullptr) {
    if (item->destinationRoot_) return true;
    KWRFSObjectInfo* up = item->placedIn_ ? item->placedIn_ : item->parent();
    item = asLocal(up);
  }
  return false;
}

void KWRLocalFSObjectInfo::resolveAlisases() {
  if (!exists()) return;
  // Only a source's links are followed: following one in a destination would make every
  // change meant for the link (a mirror's deletions first) happen to whatever it points to.
  if (!isSymbolicLink() || inDestinationTree()) return;
  auto resolve = [&](std::string* target) -> int32_t {
    if (!isSymbolicLink()) return 1;  // not an alias
    tdm::FolderHandle::Ref folder;
    std::string name;
    int32_t status = itemLocation(&folder, &name);
    if (status != tdm::kResultNoErr) return status;
    return folder->resolveLinks(name, target);
  };
  std::string target;
  int32_t status = resolve(&target);
  if (status == 1) return;
  if (status == tdm::kResultFileNotFound) {
    refreshInfo();
    status = resolve(&target);
    if (status == 1 || status == tdm::kResultFileNotFound) return;
    if (status == tdm::kResultNoErr) {
      resolveAlisases();
      return;
    }
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kLinkNotFollowed, status, this);
  std::string ownName = name();
  setFSRef(target);
  setName(ownName);
  std::lock_guard<std::mutex> lock(sAliasesLock);
  for (KWRFSObjectInfo* resolved : alreadyResolvedAliases()) {
    if (resolved->isEqualTo(this)) {
      throw new KWRCopyObjectException(KWRErrors::kLinksLeadToSameItem, std::string(), 0,
                                       std::nullopt, this);
    }
  }
  retain();
  alreadyResolvedAliases().push_back(this);
}

// Folder listing.

void KWRLocalFSObjectInfo::getDirectoryContent(std::vector<KWRFSObjectInfo*>& out,
                                               bool throwOnError, bool* gotItems) {
  auto fail = [&](int32_t code) {
    if (!throwOnError) return;
    raise(code == tdm::kResultAccessDenied ? KWRErrors::kAccessDenied : KWRErrors::kListingFailed,
          code, this);
  };
  tdm::FolderHandle::Ref folder;
  int32_t status = openFolderHandle(&folder);
  // A folder that was there when its parent was listed and is gone now (renamed, unmounted,
  // replaced) is not an empty folder: a caller that wants errors gets one, so that nothing
  // below it is taken for deleted.
  if (!throwOnError && (status == tdm::kResultFileNotFound || status == tdm::kResultNotAFolder)) {
    return;
  }
  tdm::DirectoryReader reader;
  if (status == tdm::kResultNoErr) status = reader.open(std::move(folder), readBitmap());
  if (status != tdm::kResultNoErr) {
    fail(status);
    return;
  }
  size_t count = 0;
  do {
    status = reader.readBatch(&count);
    if (status != tdm::kResultNoErr && status != tdm::kResultNoMoreItems) fail(status);
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; i++) {
      if (gotItems) *gotItems = true;
      out.push_back(
          new KWRLocalFSObjectInfo(this, static_cast<int32_t>(i), reader.info(i), reader.name(i)));
    }
  } while (status == tdm::kResultNoErr);
  std::sort(out.begin(), out.end(), CompareKWRFSObjectInfo);
}

// Comparison.

bool KWRLocalFSObjectInfo::attributesAreEqualsWith(KWRLocalFSObjectInfo* other) {
  const KWRFilterParams& params = KWRCopySettings::currentParams();
  const tdm::CatalogInfo& a = info_;
  const tdm::CatalogInfo& b = other->info_;
  if (!params.disablePermissionsDetection && (a.userID != b.userID || a.groupID != b.groupID ||
                                              a.mode != b.mode || a.userAccess != b.userAccess)) {
    return false;
  }
  // A user's run gives no copy to anyone else, but gives it the source's mode (readable and
  // writable by the user in any case): a change of mode alone is a change to copy.
  KWRCopySettings* settings = KWRCopySettings::current();
  if (params.disablePermissionsDetection && !tdm::runningAsRoot() && settings != nullptr &&
      settings->destinationKeepsModes && ((a.mode | 0600) & 07777) != (b.mode & 07777)) {
    return false;
  }
  if (!params.disableFinderInfoDetection) {
    tdm::CatalogInfo left = a, right = b;
    left.setFinderFlags(left.finderFlags() & ~kFinderFlagIgnoredInComparison);
    right.setFinderFlags(right.finderFlags() & ~kFinderFlagIgnoredInComparison);
    if (memcmp(left.finderInfo, right.finderInfo, 16) != 0 ||
        memcmp(a.extFinderInfo, b.extFinderInfo, 16) != 0) {
      return false;
    }
  }
  return true;
}

int KWRLocalFSObjectInfo::compareWith(KWRFSObjectInfo* other) {
  if (other->getTypeID() != getTypeID()) return KWRFSObjectInfo::compareWith(other);
  KWRLocalFSObjectInfo* right = asLocal(other);
  if (right == nullptr) return KWRFSObjectInfo::compareWith(other);
  if (isDirectory() != right->isDirectory()) return kKWRCompareConflict;
  if (isSymbolicLink() || right->isSymbolicLink()) {
    std::string leftTarget, rightTarget;
    int32_t leftStatus = readLinkTarget(&leftTarget);
    int32_t rightStatus = right->readLinkTarget(&rightTarget);
    if (leftStatus != tdm::kResultFileNotFound && rightStatus != tdm::kResultFileNotFound) {
      bool same = leftStatus == tdm::kResultNoErr && rightStatus == tdm::kResultNoErr &&
                  leftTarget == rightTarget;
      return same ? kKWRCompareEqual : kKWRCompareConflict;
    }
  }
  // A pipe is no file, and a device node that stands for another device is another item: only
  // a new item of the source's kind makes the copy equal.
  const tdm::CatalogInfo& r = right->info_;
  if ((info_.mode & 0170000) != (r.mode & 0170000) ||
      (info_.isDeviceNode() && info_.specialDevice != r.specialDevice)) {
    return kKWRCompareConflict;
  }
  if (!tdm::CatalogDate::fromFileTime(info_.contentModDate)) {
    tdm::log::log("{}: its modification date cannot be read", copyURLEvenIfNotValid().path());
    return kKWRCompareDateError;
  }
  if (!tdm::CatalogDate::fromFileTime(right->info_.contentModDate)) {
    tdm::log::log("{}: its modification date cannot be read",
                  right->copyURLEvenIfNotValid().path());
    return kKWRCompareDateError;
  }
  int64_t difference = clampedDifference(info_.contentModDate, right->info_.contentModDate);
  constexpr int64_t kTwoSeconds = 2000000000;
  if (difference >= kTwoSeconds || difference <= -kTwoSeconds) {
    return difference < 0 ? kKWRCompareRightNewer : kKWRCompareLeftNewer;
  }
  if (!attributesAreEqualsWith(right)) return kKWRCompareAttributesDiffer;
  if (!isDirectory()) {
    if (info_.dataLogicalSize != right->info_.dataLogicalSize) return kKWRCompareConflict;
    if (info_.rsrcLogicalSize != right->info_.rsrcLogicalSize &&
        !KWRCopySettings::currentParams().disablePermissionsDetection) {
      return kKWRCompareConflict;
    }
  }
  // Attributes and access lists change neither the data nor its date: an item changed since
  // its copy was written has them compared.
  if (!isSymbolicLink() && changedSinceCopied(right) && !extendedAttributesEqualWith(right)) {
    return kKWRCompareAttributesDiffer;
  }
  return kKWRCompareEqual;
}

int KWRLocalFSObjectInfo::compareWithDatabase(KWRFSObjectInfo* other, const KWRDBInfo* record) {
  KWRLocalFSObjectInfo* right = nullptr;
  if (other != nullptr) {
    right = asLocal(other);
    if (other->getTypeID() != getTypeID() || right == nullptr) {
      return KWRFSObjectInfo::compareWithDatabase(other, record);
    }
    if (isDirectory() != right->isDirectory()) return kKWRCompareConflict;
  }
  const KWRFilterParams& params = KWRCopySettings::currentParams();
  if (right != nullptr && info_.fileType() == tdm::kSymlinkFileType &&
      info_.fileCreator() == tdm::kSymlinkCreator) {
    std::string leftTarget, rightTarget;
    if (readLinkTarget(&leftTarget) == tdm::kResultNoErr &&
        right->readLinkTarget(&rightTarget) == tdm::kResultNoErr && leftTarget == rightTarget) {
      return kKWRCompareEqual;
    }
  }
  if (!tdm::CatalogDate::fromFileTime(info_.contentModDate)) {
    tdm::log::log("{}: its modification date cannot be read", copyURLEvenIfNotValid().path());
    return kKWRCompareDateError;
  }
  if (right != nullptr && !tdm::CatalogDate::fromFileTime(right->info_.contentModDate)) {
    tdm::log::log("{}: its modification date cannot be read",
                  right->copyURLEvenIfNotValid().path());
    return kKWRCompareDateError;
  }
  if (record == nullptr) {
    if (right == nullptr) return kKWRCompareConflict;
    return compareWith(right) == kKWRCompareEqual ? kKWRCompareEqual : kKWRCompareConflict;
  }
  tdm::FileTime leftDate = info_.contentModDate;
  // A missing right item is dated at the reference date (2001-01-01).
  tdm::FileTime rightDate =
      right ? right->info_.contentModDate
            : tdm::FileTime{static_cast<int64_t>(tdm::Date::kUnixEpochOffset), 0};
  tdm::FileTime recordDate = record->contentModDate().toFileTime();
  constexpr int64_t kOneSecond = 1000000000, kTwoSeconds = 2000000000;
  auto within = [&](const tdm::FileTime& a, const tdm::FileTime& b, int64_t tolerance) {
    int64_t d = clampedDifference(a, b);
    return d <= tolerance && d >= -tolerance;
  };
  if (right == nullptr && within(leftDate, recordDate, kOneSecond)) {
    return kKWRCompareRightGoneLeftUnchanged;
  }
  int64_t difference = clampedDifference(leftDate, rightDate);
  if (difference >= kTwoSeconds || difference <= -kTwoSeconds) {
    if (difference > 0) {
      return within(rightDate, recordDate, kOneSecond) ? kKWRCompareLeftNewer : kKWRCompareConflict;
    }
    return within(leftDate, recordDate, kOneSecond) ? kKWRCompareRightNewer : kKWRCompareConflict;
  }
  if (right == nullptr) return kKWRCompareConflict;
  if (!isDirectory()) {
    if (info_.dataLogicalSize != right->info_.dataLogicalSize) return kKWRCompareConflict;
    if (info_.rsrcLogicalSize != right->info_.rsrcLogicalSize &&
        !params.disablePermissionsDetection) {
      return kKWRCompareConflict;
    }
  }
  const tdm::CatalogInfo& l = info_;
  const tdm::CatalogInfo& r = right->info_;
  if (!params.disablePermissionsDetection && tdm::runningAsRoot() &&
      (l.userID != r.userID || l.groupID != r.groupID || l.mode != r.mode ||
       l.userAccess != r.userAccess)) {
    if (!record->hasPermissions()) return kKWRCompareAttributesDiffer;
    auto matches = [&](const tdm::CatalogInfo& c) {
      return c.userID == record->userID() && c.groupID == record->groupID() &&
             c.mode == record->mode() && c.userAccess == record->userAccess();
    };
    bool leftMatches = matches(l), rightMatches = matches(r);
    if (leftMatches && !rightMatches) return kKWRCompareAttributesChangedOtherSide;
    if (rightMatches && !leftMatches) return kKWRCompareAttributesChanged;
    return kKWRCompareAttributesDiffer;
  }
  int verdict = kKWRCompareEqual;
  if (!params.disableFinderInfoDetection) {
    for (size_t i = 0; i < 16; i++) {
      uint8_t lb = l.finderInfo[i], rb = r.finderInfo[i], db = record->finderInfo()[i];
      if (lb == rb) continue;
      int byteVerdict;
      if (lb == db) {
        byteVerdict = kKWRCompareAttributesChangedOtherSide;  // the right changed
      } else if (rb == db) {
        byteVerdict = kKWRCompareAttributesChanged;  // the left changed
      } else {
        return kKWRCompareAttributesDiffer;
      }
      if (verdict != kKWRCompareEqual && verdict != byteVerdict) return kKWRCompareAttributesDiffer;
      verdict = byteVerdict;
    }
  }
  return verdict;
}

// Volume probe.

namespace {

constexpr const char* kProbeName = ".TDMTestFile";
constexpr const char* kProbeAttribute = "user.tidemark.probe";

struct ProbeResult {
  bool keepsOwners = false;
  bool keepsAttributes = false;
  // The smallest difference of times the volume keeps (nanoseconds); 0 when not measured.
  int64_t timeResolution = 0;
  // The result code of the first step that failed.
  int32_t code = tdm::kResultNoErr;
};

// How finely the volume keeps times, from what it keeps of a time given to the probe folder:
// the smallest step of 1 ns, 1 µs, 1 ms, 10 ms, 1 s and 2 s that covers what it lost. A time
// on an odd second with every digit of its nanoseconds set shows each of those steps.
int64_t measureTimeResolution(int fd) {
  const uint32_t euid = tdm::effectiveUserID();
  tdm::CatalogInfo current;
  if (tdm::readCatalogInfoFd(fd, 0, &current, euid) != tdm::kResultNoErr) return 0;
  tdm::CatalogInfo timed = current;
  timed.contentModDate = tdm::FileTime{1600000001, 123456789};
  tdm::CatalogInfo kept;
  if (tdm::writeCatalogInfoFd(fd, tdm::catinfo::kContentMod, timed, current, std::string()) !=
          tdm::kResultNoErr ||
      tdm::readCatalogInfoFd(fd, 0, &kept, euid) != tdm::kResultNoErr) {
    return 0;
  }
  int64_t lost = clampedDifference(timed.contentModDate, kept.contentModDate);
  if (lost < 0) lost = -lost;
  for (int64_t step :
       {int64_t{1}, int64_t{1000}, int64_t{1000000}, int64_t{10000000}, int64_t{1000000000}}) {
    if (lost < step) return step;
  }
  return 2000000000;
}

// Whether the volume keeps what is given to its items: a probe folder is made in the folder,
// given an owner and group other than its maker's (as root) and a mode, and an attribute, and
// they are read back. The answer comes from the volume itself, whatever its type is called. A
// probe left behind by an interrupted run is removed and made again.
int32_t probeVolume(const tdm::FolderHandle& folder, bool root, ProbeResult* result) {
  int32_t status = folder.makeFolder(kProbeName, 0700);
  if (status == tdm::kResultDuplicateName) {
    folder.removeTree(kProbeName);
    status = folder.makeFolder(kProbeName, 0700);
  }
  if (status != tdm::kResultNoErr) return status;
  tdm::FolderHandle::Ref probe;
  status = folder.openFolder(kProbeName, nullptr, &probe);
  const uint32_t euid = tdm::effectiveUserID();
  tdm::CatalogInfo current;
  if (status == tdm::kResultNoErr) status = tdm::readCatalogInfoFd(probe->fd(), 0, &current, euid);
  if (status == tdm::kResultNoErr) {
    tdm::CatalogInfo wanted = current;
    wanted.userID = root ? 65534 : euid;
    wanted.groupID = root ? 65534 : tdm::effectiveGroupID();
    wanted.mode = static_cast<uint16_t>((current.mode & 0170000) | 0750);
    status = tdm::writeCatalogInfoFd(probe->fd(),
                                     tdm::catinfo::kPermissions | tdm::catinfo::kSetOwnership,
                                     wanted, current, std::string());
    tdm::CatalogInfo readBack;
    if (status == tdm::kResultNoErr)
      status = tdm::readCatalogInfoFd(probe->fd(), 0, &readBack, euid);
    result->keepsOwners = status == tdm::kResultNoErr && readBack.userID == wanted.userID &&
                          readBack.groupID == wanted.groupID &&
                          (readBack.mode & 07777) == (wanted.mode & 07777);
    result->code = status;
    result->timeResolution = measureTimeResolution(probe->fd());
    char value = 0;
    result->keepsAttributes = tdm::xattr::setFd(probe->fd(), kProbeAttribute, "1", 1) == 0 &&
                              tdm::xattr::getFd(probe->fd(), kProbeAttribute, &value, 1) == 1 &&
                              value == '1';
  } else {
    result->code = status;
  }
  probe.reset();
  folder.removeTree(kProbeName);
  return tdm::kResultNoErr;
}

}  // namespace

void KWRLocalFSObjectInfo::optimizeCopySettings(bool isDestination) {
  KWRCopySettings fallback;
  KWRCopySettings* settings = KWRCopySettings::current();
  if (settings == nullptr) {
    fallback.params = KWRCopySettings::currentParams();
    settings = &fallback;
  }
  KWRFilterParams& params = settings->params;
  bool root = tdm::runningAsRoot();
  if (isDestination) destinationRoot_ = true;
  tdm::VolumeParameters volume;
  if (readVolume(&volume)) {
    // The type of a volume says what it can do with names and sizes; what it keeps of owners
    // and attributes the probe below asks the destination itself. The source's type changes
    // nothing of how copies are owned.
    const tdm::VolumeCapabilities& caps = volume.capabilities;
    params.supportsLongsFileName |= caps.longFileNames;
    params.supports2TBFiles |= caps.files2TB;
    params.parentModDateChange |= caps.parentModDateChange;
    params.ancestorModDateChange |= caps.ancestorModDateChange;
    params.supportsSymlinks |= caps.symlinks;
    params.caseSensitive |= caps.caseSensitive;
    params.casePreserving |= caps.casePreserving;
    uint64_t bufferSize = tdm::copyBufferSizeFor(volume);
    if (bufferSize == 0) bufferSize = 0x19000;
    if (settings->copyBufferSize != 0) bufferSize = std::min(settings->copyBufferSize, bufferSize);
    settings->copyBufferSize = bufferSize;
    settings->copyBuffer = std::make_unique<char[]>(bufferSize);
    if (isDestination) {
      settings->destinationIsLocalVolume = volume.family != tdm::VolumeFamily::Server;
      settings->destinationKeepsHoles = caps.holes;
      // Until the probe below asks the volume itself.
      settings->destinationKeepsModes = volume.family == tdm::VolumeFamily::Native;
      // Until the probe below measures it: native volumes keep nanoseconds, others may keep
      // no more than even seconds.
      settings->destinationTimeResolution =
          volume.family == tdm::VolumeFamily::Native ? 1 : 2000000000;
    }
  }
  tdm::FolderHandle::Ref here;
  // A dry run only looks at the destination: no probe is made there.
  if (isDestination && !settings->writesNothing && exists() && isDirectory() &&
      openFolderHandle(&here) == tdm::kResultNoErr) {
    ProbeResult probe;
    int32_t status = probeVolume(*here, root, &probe);
    if (status == tdm::kResultAccessDenied) raise(KWRErrors::kAccessDenied, status, this);
    if (status != tdm::kResultNoErr) probe.code = status;
    if (!probe.keepsOwners) params.disablePermissionsDetection = true;
    settings->destinationKeepsModes = probe.keepsOwners;
    if (!probe.keepsAttributes) params.disableFinderInfoDetection = true;
    if (probe.timeResolution != 0) settings->destinationTimeResolution = probe.timeResolution;
    // Said once, here: every copy of the run is then kept for whoever the volume makes its
    // owner, with modes for that owner only.
    if (!probe.keepsOwners && root && settings->sendWarning) {
      KWRCopyObjectException warning(KWRErrors::kOwnershipNotKept, KWRNSOSStatusErrorDomain,
                                     probe.code, std::nullopt, this);
      settings->sendWarning(this, warning);
    }
  }
  if (params.disablePermissionsDetection) {
    // Root's copies on a volume that keeps no owners are for their owner only: lists that
    // open them to others are not copied. A user's own copies keep the lists the user gave
    // their files.
    if (root) params.enableACLSupport = false;
    params.whichInfoToWrite = KWRWhichInfoWithoutPermissions;
  } else {
    params.whichInfoToWrite = KWRWhichInfoDefault;
  }
  params.whichInfoToRead = KWRWhichInfoDefault;
  refreshInfo();
}
