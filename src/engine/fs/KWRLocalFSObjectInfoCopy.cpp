// The operations of KWRLocalFSObjectInfo that change a volume.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/run/KWRMainController.h"
#include "platform/Acl.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCopier.h"
#include "platform/FileDescriptor.h"
#include "platform/FileOps.h"
#include "platform/InodeFlags.h"
#include "platform/ProcessIdentity.h"
#include "platform/ResultCodes.h"
#include "platform/TemporarySibling.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

// Catalog bitmaps of the writes made here.
constexpr uint32_t kWriteAll = 0x101fe3;         // everything, ownership included
constexpr uint32_t kWriteWithoutOwner = 0x1fe3;  // permissions without ownership
constexpr uint32_t kWriteWithoutPerms = 0x1be3;  // neither permissions nor ownership
constexpr uint32_t kWriteWithoutFlags = 0x1be1;  // ... nor node flags
constexpr uint32_t kWriteLinkRecord = 0x1fe2;    // what a symbolic link can take
constexpr uint32_t kWriteDates = 0x3e0;          // the five dates
constexpr uint32_t kCreationDates = 0x3e1;       // text encoding and dates of a new file

constexpr const char* kSyncDBName = ".KWSyncDB";
constexpr const char* kScriptUsedName = ".TDMScriptUsed.kwzscript";
constexpr const char* kCapabilityXattr = "security.capability";

KWRLocalFSObjectInfo* asLocal(KWRFSObjectInfo* object) {
  return object ? dynamic_cast<KWRLocalFSObjectInfo*>(object) : nullptr;
}

// An exception for a result code: the POSIX domain counts errno values positively.
KWRCopyObjectException* makeError(int32_t number, int32_t code, const KWRFSObjectInfo* object) {
  std::string domain = tdm::resultCodeDomain(code);
  int32_t osCode = domain == KWRNSPOSIXErrorDomain ? -code : code;
  return new KWRCopyObjectException(number, std::move(domain), osCode, std::nullopt, object);
}

[[noreturn]] void raise(int32_t number, int32_t code, const KWRFSObjectInfo* object) {
  throw makeError(number, code, object);
}

KWRCopyObjectException* makePosixError(int32_t number, int err, const KWRFSObjectInfo* object) {
  return new KWRCopyObjectException(number, KWRNSPOSIXErrorDomain, err, std::nullopt, object);
}

[[noreturn]] void raiseWithoutDomain(int32_t number, const KWRFSObjectInfo* object) {
  throw new KWRCopyObjectException(number, std::string(), 0, std::nullopt, object);
}

// The error kept for the end of an operation; a later one replaces an earlier one.
class DeferredError {
 public:
  DeferredError() = default;
  DeferredError(const DeferredError&) = delete;
  DeferredError& operator=(const DeferredError&) = delete;
  void set(KWRCopyObjectException* error) { error_.reset(error); }
  void raiseIfAny() {
    if (error_) throw error_.release();
  }

 private:
  KWRCopyObjectExceptionPtr error_;
};

std::string childPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool pathOf(KWRLocalFSObjectInfo* object, std::string* path) {
  if (object->getFileSystemRepresentation(path)) return true;
  object->refreshInfo();
  return object->getFileSystemRepresentation(path);
}

bool isRefreshCode(int32_t code) {
  return code == tdm::kResultFileNotFound || code == tdm::kResultNoSuchVolume ||
         code == tdm::kResultNotAFolder;
}

bool isLockedOnDisk(const std::string& path) {
  tdm::CatalogInfo info;
  return tdm::readCatalogInfo(path, 0, &info) == tdm::kResultNoErr && info.isLocked();
}

bool itemExists(const std::string& path) {
  tdm::CatalogInfo info;
  return tdm::readCatalogInfo(path, 0, &info) != tdm::kResultFileNotFound;
}

// Whether the run wants the current copy to end (stop or skip). Without a main controller
// (tools, tests) nothing ends a copy.
bool copyShouldEnd() {
  KWRMainController* controller = KWRMainController::sSharedInstance;
  return controller != nullptr && (controller->isStopped() || controller->isSkipped());
}

void reportCopied(KWRObjectAction* action, uint64_t bytes) {
  if (action) action->increaseSizeCopiedBy(bytes);
  if (KWRMainController* controller = KWRMainController::sSharedInstance) {
    controller->pauseIfNeeded();
  }
}

// Keeps a folder unlocked while an operation changes its content; locks it again at the end,
// explicitly (raising as setLocked does) or, on the way out of a failure, quietly.
class FolderUnlock {
 public:
  FolderUnlock() = default;
  FolderUnlock(const FolderUnlock&) = delete;
  FolderUnlock& operator=(const FolderUnlock&) = delete;
  ~FolderUnlock() {
    if (folder_ == nullptr) return;
    std::string path;
    if (folder_->getFileSystemRepresentation(&path)) tdm::setImmutableFlag(path, true);
  }
  void unlock(KWRLocalFSObjectInfo* folder) {
    folder->setLocked(false);
    folder_ = folder;
  }
  void relock() {
    if (folder_ == nullptr) return;
    KWRLocalFSObjectInfo* folder = folder_;
    folder_ = nullptr;
    folder->setLocked(true);
  }

 private:
  KWRLocalFSObjectInfo* folder_ = nullptr;
};

// Makes a temporary sibling in folderPath with make(path) until a free name is found.
template <typename Make>
int32_t makeTemporary(const std::string& folderPath, std::string* path, Make make) {
  for (int attempt = 0; attempt < 16; attempt++) {
    *path = childPath(folderPath, tdm::makeTemporarySiblingName());
    int32_t status = make(*path);
    if (status != tdm::kResultDuplicateName) return status;
  }
  return tdm::kResultDuplicateName;
}

// The names of a NUL-separated attribute list.
template <typename Visit>
void forEachName(const std::string& list, Visit visit) {
  for (size_t i = 0; i < list.size();) {
    size_t length = strnlen(list.data() + i, list.size() - i);
    if (length > 0) visit(std::string(list.data() + i, length));
    i += length + 1;
  }
}

bool hasName(const std::string& list, const char* name) {
  return tdm::xattr::listContains(list.data(), list.size(), name);
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// The attributes copied as attributes: the Finder information goes with the catalog record,
// the resource fork with the data, the ACLs (system.) through libacl; trusted. and security.
// names only root may write.
bool copiedAsAttribute(const std::string& name, bool root) {
  if (name == tdm::kFinderInfoXattr || name == tdm::kResourceForkXattr) return false;
  if (startsWith(name, "system.")) return false;
  if (startsWith(name, "trusted.") || startsWith(name, "security.")) return root;
  return true;
}

}  // namespace

bool KWRLocalFSObjectInfo::isTemporaryItemName(std::string_view name) {
  return tdm::isTemporarySiblingName(name);
}

void KWRLocalFSObjectInfo::adoptRecord(const tdm::CatalogInfo& record) {
  tdm::CatalogInfo merged = record;
  merged.volume = info_.volume;
  merged.parentDirID = info_.parentDirID;
  merged.nodeID = info_.nodeID;
  merged.device = info_.device;
  merged.linkCount = info_.linkCount;
  merged.mountID = info_.mountID;
  merged.mountRootKnown = info_.mountRootKnown;
  merged.mountRoot = info_.mountRoot;
  merged.dataPhysicalSize = info_.dataPhysicalSize;
  merged.createDate = info_.createDate;  // the birth time cannot be set
  merged.nodeFlags = (record.nodeFlags & ~tdm::nodeflags::kHardLink) |
                     (info_.nodeFlags & tdm::nodeflags::kHardLink);
  info_ = merged;
}

void KWRLocalFSObjectInfo::designate(const std::string& path) {
  tdm::CatalogInfo info;
  if (tdm::readCatalogInfo(path, readBitmap(), &info) == tdm::kResultNoErr) info_ = info;
  refPath_ = path;
  dropCachedPath();
  size_t slash = path.rfind('/');
  setName(slash == std::string::npos ? path : path.substr(slash + 1));
  setFlags(kKWRFSObjectExists);
}

// Lock.

void KWRLocalFSObjectInfo::setLocked(bool locked) {
  if (locked) {
    info_.nodeFlags |= tdm::nodeflags::kLocked;
  } else {
    info_.nodeFlags &= ~tdm::nodeflags::kLocked;
  }
  if (isSymbolicLink()) return;
  std::string path;
  if (!pathOf(this, &path)) raise(10390, tdm::kResultFileNotFound, this);
  int32_t status = tdm::setImmutableFlag(path, locked);
  if (status != tdm::kResultNoErr) raise(10390, status, this);
}

// Data.

int32_t KWRLocalFSObjectInfo::copyForks(int sourceFd, int destinationFd, KWRObjectAction* action) {
  return copyForksToDisk(sourceFd, destinationFd, action);
}

int32_t KWRLocalFSObjectInfo::copyForksToDisk(int sourceFd, int destinationFd,
                                              KWRObjectAction* action) {
  // The sizes of the forks now, not those the comparison saw.
  uint64_t size = 0;
  int32_t status = tdm::openFileSize(sourceFd, &size);
  if (status != tdm::kResultNoErr) return status;
  status = writeFork(sourceFd, destinationFd, size, action);
  if (status != tdm::kResultNoErr) return status;
  // The resource fork is one attribute value: read, written and reported in one piece.
  std::string fork;
  int err = tdm::xattr::readValueFd(sourceFd, tdm::kResourceForkXattr, &fork);
  if (err == ENODATA || err == EOPNOTSUPP) return tdm::kResultNoErr;
  if (err != 0) return tdm::resultCodeFromErrno(err);
  if (copyShouldEnd()) return tdm::kResultInterrupted;
  ssize_t r = tdm::xattr::setFd(destinationFd, tdm::kResourceForkXattr, fork.data(), fork.size());
  if (r < 0) return tdm::resultCodeFromErrno(static_cast<int>(-r));
  reportCopied(action, fork.size());
  return tdm::kResultNoErr;
}

int32_t KWRLocalFSObjectInfo::writeFork(int sourceFd, int destinationFd, uint64_t length,
                                        KWRObjectAction* action) {
  KWRCopySettings* settings = KWRCopySettings::current();
  struct CopyingMark {
    explicit CopyingMark(KWRCopySettings* s) : settings(s) {
      if (settings && settings->copyingFileData) settings->copyingFileData(true);
    }
    ~CopyingMark() {
      if (settings && settings->copyingFileData) settings->copyingFileData(false);
    }
    KWRCopySettings* settings;
  } mark(settings);
  char* buffer = settings ? settings->copyBuffer.get() : nullptr;
  size_t bufferSize = settings && buffer ? static_cast<size_t>(settings->copyBufferSize) : 0;
  tdm::FileCopier copier(buffer, bufferSize);
  copier.setUncached(true);
  copier.setHooks([] { return !copyShouldEnd(); },
                  [action](uint64_t bytes) { reportCopied(action, bytes); });
  return copier.copy(sourceFd, destinationFd, length);
}

// File copy.

void KWRLocalFSObjectInfo::addFileFrom(KWRFSObjectInfo* source, const std::string& name,
                                       KWRFSObjectInfo** newObject, KWRObjectAction* action) {
  if (source->getTypeID() != getTypeID() || asLocal(source) == nullptr) {
    KWRFSObjectInfo::addFileFrom(source, name, newObject, action);
    return;
  }
  source->copyTo(this, name, newObject, action);
}

void KWRLocalFSObjectInfo::copyTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                                  KWRFSObjectInfo** newObject, KWRObjectAction* action) {
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::copyTo(destinationFolder, name, newObject, action);
    return;
  }
  if (!exists()) refreshInfo();
  if (isDirectory()) {
    KWRFSObjectInfo* created = nullptr;
    folder->createSubFolder(name, &created, action);
    ObjectRef hold = ObjectRef::adopt(created);
    copyAttributesTo(created, action);
    if (newObject) *newObject = hold.leak();
    return;
  }
  if (!isSymbolicLink() && !info_.isRegularFile()) {
    // Pipes, sockets and devices are not files to copy.
    raise(10310, -EOPNOTSUPP, this);
  }
  copyFileOrLinkTo(folder, name, newObject, action);
}

void KWRLocalFSObjectInfo::copyFileOrLinkTo(KWRLocalFSObjectInfo* folder, const std::string& name,
                                            KWRFSObjectInfo** newObject, KWRObjectAction* action) {
  const bool link = isSymbolicLink();
  std::string folderPath, sourcePath;
  if (!pathOf(folder, &folderPath)) raise(10300, tdm::kResultFileNotFound, folder);

  // The source: a link's target, or the open file.
  tdm::FileDescriptor in;
  std::string linkTarget;
  auto openSource = [&]() -> int32_t {
    if (!pathOf(this, &sourcePath)) return tdm::kResultFileNotFound;
    if (link) return tdm::readLinkTarget(sourcePath, &linkTarget);
    return tdm::openRegularFile(sourcePath, false, in.out());
  };
  int32_t status = openSource();
  if (isRefreshCode(status)) {
    refreshInfo();
    if (exists()) status = openSource();
  }
  if (status != tdm::kResultNoErr) raise(link ? 10330 : 10310, status, this);

  // The temporary sibling.
  tdm::FileDescriptor out;
  std::string temporaryPath;
  auto create = [&]() {
    return makeTemporary(folderPath, &temporaryPath, [&](const std::string& path) {
      if (link) return tdm::makeSymbolicLink(linkTarget, path);
      // Readable by nobody else until its own mode is given to it.
      return tdm::createExclusiveFile(path, 0600, out.out());
    });
  };
  FolderUnlock unlockedFolder;
  status = create();
  if (isRefreshCode(status)) {
    refreshInfo();
    folder->refreshInfo();
    if (exists() && pathOf(folder, &folderPath)) status = create();
  } else if (status == tdm::kResultAccessDenied) {
    // A locked folder stays unlocked until the copy has its name.
    folder->refreshInfo();
    if (folder->catalogInfo().isLocked()) {
      unlockedFolder.unlock(folder);
      status = create();
    }
  }
  if (status != tdm::kResultNoErr) raise(10300, status, folder);

  auto discard = [&](int32_t code) {
    out.reset();
    tdm::removeItem(temporaryPath, false);
    // A package is whole or absent: one file that cannot be copied into it takes it away.
    ObjectRef package;
    if (folder->isPackage()) {
      package = ObjectRef::retained(folder);
    } else if (folder->hasEnclosingPackage()) {
      package = ObjectRef::adopt(folder->copyEnclosingPackage());
    }
    if (package) {
      try {
        package->removeDir(action, true);
      } catch (KWRCopyObjectException* raw) {
        delete raw;  // the copy's own failure is the one to report
      }
    }
    raise(link ? 10330 : 10310, code, this);
  };

  if (!link) {
    status = copyForks(in.get(), out.get(), action);
    if (status != tdm::kResultNoErr) discard(status);
  }

  // The attributes go to the temporary item; what would forbid the rename waits for it.
  std::string temporaryName = temporaryPath.substr(temporaryPath.rfind('/') + 1);
  auto created =
      KWRObjectRef<KWRLocalFSObjectInfo>::adopt(new KWRLocalFSObjectInfo(folder, temporaryName));
  created->refreshInfo();
  KWRCopyObjectExceptionPtr attributeError;
  LateAttributes late;
  try {
    copyAttributesToLocal(created.get(), action, AttributeHandles{in.get(), out.get()}, &late);
  } catch (KWRCopyObjectException* raw) {
    // The data is complete: the copy takes its place and the failure is reported after.
    attributeError.reset(raw);
  }
  in.reset();
  out.reset();

  std::string finalPath = childPath(folderPath, name);
  status = putInPlace(folder, temporaryPath, finalPath, name, action);
  if (status != tdm::kResultNoErr) raise(10300, status, folder);
  created->setName(name);
  created->dropCachedPath();
  unlockedFolder.relock();

  DeferredError deferred;
  if (attributeError) deferred.set(attributeError.release());
  if (late.pending) {
    int err = late.flags ? tdm::inodeflags::setCopyable(finalPath, late.flags) : 0;
    if (err != 0 && err != EPERM && err != EOPNOTSUPP && err != ENOTTY) {
      deferred.set(makePosixError(10200, err, created.get()));
    }
    if (late.lock) {
      int32_t lockStatus = tdm::setImmutableFlag(finalPath, true);
      if (lockStatus != tdm::kResultNoErr)
        deferred.set(makeError(10200, lockStatus, created.get()));
    }
  }
  if (newObject) *newObject = created.leak();
  deferred.raiseIfAny();
}

int32_t KWRLocalFSObjectInfo::putInPlace(KWRLocalFSObjectInfo* folder,
                                         const std::string& temporaryPath,
                                         const std::string& finalPath, const std::string& name,
                                         KWRObjectAction* action) {
  int32_t status = tdm::renameItem(temporaryPath, finalPath, false);
  if (status == tdm::kResultAccessDenied && isLockedOnDisk(finalPath)) {
    // A locked item is replaced all the same: the copy brings its own lock flag.
    status = tdm::setImmutableFlag(finalPath, false);
    if (status == tdm::kResultNoErr) {
      status = tdm::renameItem(temporaryPath, finalPath, false);
      if (status != tdm::kResultNoErr) tdm::setImmutableFlag(finalPath, true);
    }
  }
  if (status == -EISDIR || status == tdm::kResultBusy || status == tdm::kResultDuplicateName ||
      status == tdm::kResultNotAFolder) {
    // A folder holds the name: it goes (when it is empty), then the copy moves in.
    auto existing = ObjectRef::adopt(folder->copyVirtualSubItemWithName(name));
    existing->refreshInfo();
    if (existing->exists()) {
      try {
        existing->remove(action);
      } catch (KWRCopyObjectException*) {
        tdm::removeItem(temporaryPath, false);
        throw;
      }
      status = tdm::renameItem(temporaryPath, finalPath, false);
    }
  }
  // What could not take its place is not left behind.
  if (status != tdm::kResultNoErr) tdm::removeItem(temporaryPath, false);
  return status;
}

void KWRLocalFSObjectInfo::overwriteTo(KWRFSObjectInfo* destination, KWRObjectAction* action) {
  KWRLocalFSObjectInfo* item = asLocal(destination);
  if (item == nullptr || destination->getTypeID() != getTypeID() || isDirectory()) {
    KWRFSObjectInfo::overwriteTo(destination, action);
    return;
  }
  // The rename of the finished copy replaces the item: it is never removed first.
  auto parent = ObjectRef::adopt(destination->copyParent());
  if (!parent) raise(10300, tdm::kResultFileNotFound, destination);
  copyTo(parent.get(), destination->copyUnescapedName(), nullptr, action);
}

// Attributes.

void KWRLocalFSObjectInfo::copyAttributesTo(KWRFSObjectInfo* destination, KWRObjectAction* action) {
  KWRLocalFSObjectInfo* local = asLocal(destination);
  if (local == nullptr || destination->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::copyAttributesTo(destination, action);
    return;
  }
  copyAttributesToLocal(local, action, AttributeHandles{}, nullptr);
}

void KWRLocalFSObjectInfo::copyAttributesToLocal(KWRLocalFSObjectInfo* destination,
                                                 KWRObjectAction*, AttributeHandles handles,
                                                 LateAttributes* late) {
  const KWRFilterParams& params = KWRCopySettings::currentParams();
  const bool root = tdm::runningAsRoot();
  const bool link = isSymbolicLink();
  const bool folder = isDirectory();
  DeferredError deferred;

  std::string destinationPath;
  if (!pathOf(destination, &destinationPath)) raiseWithoutDomain(10200, destination);
  std::string sourcePath;
  bool haveSource = pathOf(this, &sourcePath);
  // An item locked now cannot take attributes; the record decides its lock at the end.
  if (handles.destination < 0 && isLockedOnDisk(destinationPath)) {
    tdm::setImmutableFlag(destinationPath, false);
  }

  std::string capability;
  uint32_t sourceFlags = 0;
  bool flagsKnown = false;
  if (!haveSource) {
    deferred.set(new KWRCopyObjectException(10200, std::string(), 0, std::nullopt, this));
  } else {
    // Extended attributes.
    std::string names, destinationNames;
    int err = handles.source >= 0 ? tdm::xattr::readAllFd(handles.source, &names)
                                  : tdm::xattr::readAll(sourcePath, &names);
    if (err == ENOMEM) {
      puts("No more memory... :-s");
      names.clear();
    } else if (err != 0 && err != EOPNOTSUPP) {
      deferred.set(makePosixError(10200, err, this));
      names.clear();
    }
    forEachName(names, [&](const std::string& name) {
      if (!copiedAsAttribute(name, root)) return;
      std::string value;
      int readErr = handles.source >= 0
                        ? tdm::xattr::readValueFd(handles.source, name.c_str(), &value)
                        : tdm::xattr::readValue(sourcePath, name.c_str(), &value);
      if (readErr == ENODATA) return;  // gone since it was listed
      if (readErr == ENOMEM) {
        puts("No more memory... :-s");
        return;
      }
      if (readErr != 0) {
        deferred.set(makePosixError(10200, readErr, this));
        return;
      }
      // Changing the owner clears file capabilities: they are set after the owner.
      if (name == kCapabilityXattr) {
        capability = std::move(value);
        return;
      }
      ssize_t r =
          handles.destination >= 0
              ? tdm::xattr::setFd(handles.destination, name.c_str(), value.data(), value.size())
              : tdm::xattr::set(destinationPath, name.c_str(), value.data(), value.size());
      if (r < 0) deferred.set(makePosixError(10200, static_cast<int>(-r), this));
    });

    // Inode flags; those that forbid changes wait until the item has its other attributes.
    if (!link) {
      err = handles.source >= 0 ? tdm::inodeflags::getFd(handles.source, &sourceFlags)
                                : tdm::inodeflags::get(sourcePath, &sourceFlags);
      if (err == 0) {
        sourceFlags &= tdm::inodeflags::copyableMask();
        flagsKnown = true;
      } else if (err != ENAMETOOLONG && err != ENOTTY && err != EOPNOTSUPP) {
        raise(10200, tdm::resultCodeFromErrno(err), this);
      }
      uint32_t early = sourceFlags & ~tdm::inodeflags::restrictingMask();
      if (flagsKnown && early != 0) {
        err = handles.destination >= 0 ? tdm::inodeflags::setCopyableFd(handles.destination, early)
                                       : tdm::inodeflags::setCopyable(destinationPath, early);
        if (err != 0 && err != EPERM && err != ENAMETOOLONG && err != EOPNOTSUPP && err != ENOTTY &&
            err != EINVAL) {
          deferred.set(makePosixError(10200, err, this));
        }
      }
    }

    // Access-control lists.
    if (params.enableACLSupport && !link) {
      bool sourceAccess = hasName(names, tdm::kAccessAclXattr);
      bool sourceDefault = hasName(names, tdm::kDefaultAclXattr);
      err = handles.destination >= 0 ? tdm::xattr::readAllFd(handles.destination, &destinationNames)
                                     : tdm::xattr::readAll(destinationPath, &destinationNames);
      bool destinationHasAcl = err == 0 && (hasName(destinationNames, tdm::kAccessAclXattr) ||
                                            hasName(destinationNames, tdm::kDefaultAclXattr));
      if (sourceAccess || sourceDefault || destinationHasAcl) {
        tdm::Acl acl;
        err = acl.read(sourcePath, folder, sourceAccess, sourceDefault);
        if (err == 0) {
          err = acl.write(destinationPath, folder);
          if (err != 0) deferred.set(makePosixError(10200, err, destination));
        } else if (err != ENAMETOOLONG && err != ENOENT) {
          deferred.set(makePosixError(10200, err, this));
        }
      }
    }
  }

  // The catalog record.
  tdm::CatalogInfo record = info_;
  if (late) {
    late->lock = record.isLocked();
    record.nodeFlags &= ~tdm::nodeflags::kLocked;
  }
  if (!link) {
    int32_t status = setCatalogInfoOn(destination, destinationPath, &record);
    if (status == tdm::kResultAccessDenied) {
      if (info_.isLocked()) {
        tdm::setImmutableFlag(destinationPath, false);
        status = setCatalogInfoOn(destination, destinationPath, &record);
      }
      if (status == tdm::kResultAccessDenied) {
        auto parent = ObjectRef::adopt(destination->copyParent());
        KWRLocalFSObjectInfo* localParent = asLocal(parent.get());
        if (localParent != nullptr) {
          localParent->refreshInfo();
          if (localParent->catalogInfo().isLocked()) {
            localParent->setLocked(false);
            status = setCatalogInfoOn(destination, destinationPath, &record);
            localParent->setLocked(true);
          }
        }
      }
    }
    // The record can reset flags (the lock): they are set again, the restricting ones last.
    if (status == tdm::kResultNoErr && flagsKnown && sourceFlags != 0) {
      if (late && (sourceFlags & tdm::inodeflags::restrictingMask())) {
        late->flags = sourceFlags;
      } else {
        int err = tdm::inodeflags::setCopyable(destinationPath, sourceFlags);
        if (err != 0 && err != EPERM && err != EOPNOTSUPP && err != ENOTTY && err != EINVAL) {
          deferred.set(makePosixError(10200, err, this));
        }
      }
    }
    if (status != tdm::kResultNoErr) raise(10200, status, destination);
  } else {
    int32_t status = tdm::writeCatalogInfo(destinationPath, kWriteLinkRecord, record);
    if (status != tdm::kResultNoErr &&
        !(params.disablePermissionsDetection && params.disableFinderInfoDetection)) {
      raise(10200, status, destination);
    }
    if (!params.disablePermissionsDetection) {
      status = tdm::writeCatalogInfo(
          destinationPath, tdm::catinfo::kPermissions | tdm::catinfo::kSetOwnership, record);
      if (status != tdm::kResultNoErr) raise(10200, status, destination);
    }
  }
  if (late) late->pending = true;

  if (!capability.empty()) {
    ssize_t r =
        tdm::xattr::set(destinationPath, kCapabilityXattr, capability.data(), capability.size());
    if (r < 0) deferred.set(makePosixError(10200, static_cast<int>(-r), this));
  }
  destination->adoptRecord(record);
  if (late && late->lock) destination->info_.nodeFlags |= tdm::nodeflags::kLocked;
  deferred.raiseIfAny();
}

int32_t KWRLocalFSObjectInfo::KWRLocalFSObjectFSSetCatalogInfo(KWRLocalFSObjectInfo* destination) {
  std::string path;
  if (!pathOf(destination, &path)) return tdm::kResultFileNotFound;
  tdm::CatalogInfo record = info_;
  int32_t status = setCatalogInfoOn(destination, path, &record);
  if (status == tdm::kResultNoErr) destination->adoptRecord(record);
  return status;
}

int32_t KWRLocalFSObjectInfo::setCatalogInfoOn(KWRLocalFSObjectInfo*, const std::string& path,
                                               tdm::CatalogInfo* record) {
  const KWRFilterParams& params = KWRCopySettings::currentParams();
  if (!params.disablePermissionsDetection) return tdm::writeCatalogInfo(path, kWriteAll, *record);
  // Kept for the script's user, who must be able to read and change what the run made; the
  // record of this object is left as it is.
  record->userID = params.script_uid;
  record->mode |= 0600;
  int32_t status = tdm::writeCatalogInfo(path, kWriteAll, *record);
  if (status == tdm::kResultNoErr) return status;
  // The group may be one the user is no member of: the mode without the ownership.
  status = tdm::writeCatalogInfo(path, kWriteWithoutOwner, *record);
  if (status == tdm::kResultNoErr) return status;
  status = tdm::writeCatalogInfo(path, kWriteWithoutPerms, *record);
  if (status == tdm::kResultAccessDenied && record->isLocked()) {
    tdm::setImmutableFlag(path, false);
    status = tdm::writeCatalogInfo(path, kWriteWithoutFlags, *record);
    if (status == tdm::kResultNoErr) status = tdm::setImmutableFlag(path, true);
  }
  return status;
}

// Folders.

void KWRLocalFSObjectInfo::createSubFolder(const std::string& name, KWRFSObjectInfo** folder,
                                           KWRObjectAction* action) {
  std::string path;
  auto create = [&]() -> int32_t {
    std::string folderPath;
    if (!pathOf(this, &folderPath)) return tdm::kResultFileNotFound;
    path = childPath(folderPath, name);
    return tdm::makeFolder(path);
  };
  int32_t status = create();
  if (status == tdm::kResultAccessDenied) {
    refreshInfo();
    if (info_.isLocked()) {
      setLocked(false);
      status = create();
      setLocked(true);
    }
  } else if (status != tdm::kResultNoErr) {
    refreshInfo();
    status = create();
  }
  if (status != tdm::kResultNoErr) {
    auto existing = ObjectRef::adopt(copyVirtualSubItemWithName(name));
    existing->refreshInfo();
    if (!existing->exists()) raise(10360, status, this);
    if (!existing->isDirectory()) {
      existing->remove(action);
      if (itemExists(path)) raise(10360, status, this);
      createSubFolder(name, folder, action);
      return;
    }
  }
  if (folder == nullptr) return;
  if (*folder == nullptr) {
    auto* created = new KWRLocalFSObjectInfo(this, name);
    created->refreshInfo();
    *folder = created;
  } else if ((*folder)->getTypeID() == getTypeID()) {
    if (KWRLocalFSObjectInfo* given = asLocal(*folder)) {
      if (given->parent() == this && given->name() == name) {
        given->refreshInfo();
      } else {
        given->setFSRef(path);
      }
    }
  }
}

// Deletion.

void KWRLocalFSObjectInfo::remove(KWRObjectAction*) {
  const bool folder = isDirectory();
  std::string path;
  auto removeNow = [&]() -> int32_t {
    if (!pathOf(this, &path)) return tdm::kResultFileNotFound;
    return tdm::removeItem(path, folder);
  };
  int32_t status = removeNow();
  if (status == tdm::kResultFileNotFound) {
    refreshInfo();
    status = removeNow();
    if (status == tdm::kResultFileNotFound) return;  // gone: nothing left to delete
  }
  if (status == tdm::kResultAccessDenied && isLockedOnDisk(path)) status = tdm::kResultLocked;
  if (status == tdm::kResultLocked) {
    refreshInfo();
    if (!info_.isLocked()) raise(10340, status, this);
    setLocked(false);
    status = removeNow();
  }
  if (status == tdm::kResultBusy) {
    if (folder) {
      // The engine's own files keep a folder from being deleted; nothing else of the user's.
      for (const char* own : {kSyncDBName, kScriptUsedName}) {
        std::string ownPath = childPath(path, own);
        if (itemExists(ownPath)) tdm::removeItem(ownPath, false);
      }
    }
    status = removeNow();
  }
  if (status == tdm::kResultAccessDenied) {
    auto parent = ObjectRef::adopt(copyParent());
    KWRLocalFSObjectInfo* localParent = asLocal(parent.get());
    if (localParent != nullptr) {
      localParent->refreshInfo();
      if (localParent->catalogInfo().isLocked()) {
        localParent->setLocked(false);
        status = removeNow();
        localParent->setLocked(true);
      }
    }
  }
  if (status != tdm::kResultNoErr) raise(10340, status, this);
}

// Moves.

void KWRLocalFSObjectInfo::moveTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                                  KWRFSObjectInfo** newObject, KWRObjectAction* action) {
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::moveTo(destinationFolder, name, newObject, action);
    return;
  }
  std::string from, to;
  auto move = [&]() -> int32_t {
    std::string folderPath;
    if (!pathOf(this, &from) || !pathOf(folder, &folderPath)) return tdm::kResultFileNotFound;
    to = childPath(folderPath, name);
    // One rename moves and renames: no item of the new name is ever replaced.
    return tdm::renameItem(from, to, true);
  };
  int32_t status = move();
  if (status != tdm::kResultNoErr) {
    refreshInfo();
    folder->refreshInfo();
    if (exists()) {
      if (status == tdm::kResultAccessDenied && folder->catalogInfo().isLocked()) {
        folder->setLocked(false);
        status = move();
        folder->setLocked(true);
      } else if (status == tdm::kResultAccessDenied && info_.isLocked()) {
        setLocked(false);
        status = move();
        std::string moved = status == tdm::kResultNoErr ? to : from;
        tdm::setImmutableFlag(moved, true);
        info_.nodeFlags |= tdm::nodeflags::kLocked;
      } else {
        status = move();
      }
    }
  }
  if (status != tdm::kResultNoErr) raise(10380, status, this);
  // Folder dates need no update: the rename changed both folders' content dates.
  dropCachedPath();
  setPathCachingEnabled(false);
  designate(to);
  auto moved = ObjectRef::adopt(new KWRLocalFSObjectInfo(folder, name));
  moved->refreshInfo();
  copyAttributesTo(moved.get(), action);
  if (newObject) *newObject = moved.leak();
}

// Hard links.

void KWRLocalFSObjectInfo::hardLinkTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                                      KWRObjectAction* action) {
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::hardLinkTo(destinationFolder, name, action);
    return;
  }
  if (isSymbolicLink()) {
    copyTo(destinationFolder, name, nullptr, action);
    return;
  }
  std::string sourcePath, folderPath;
  if (!pathOf(this, &sourcePath)) raiseWithoutDomain(10320, this);
  if (!pathOf(folder, &folderPath)) raiseWithoutDomain(10320, folder);
  std::string newPath = childPath(folderPath, name);
  int32_t status = tdm::makeHardLink(sourcePath, newPath);
  if (status == tdm::kResultAccessDenied) {
    folder->refreshInfo();
    refreshInfo();
    if (folder->catalogInfo().isLocked()) {
      folder->setLocked(false);
      status = tdm::makeHardLink(sourcePath, newPath);
      folder->setLocked(true);
    } else if (info_.isLocked()) {
      setLocked(false);
      status = tdm::makeHardLink(sourcePath, newPath);
      setLocked(true);
    }
  }
  if (status != tdm::kResultNoErr) raise(10320, status, folder);
}

void KWRLocalFSObjectInfo::overwritehardLinkTo(KWRFSObjectInfo* destination,
                                               KWRObjectAction* action) {
  KWRLocalFSObjectInfo* item = asLocal(destination);
  if (item == nullptr || destination->getTypeID() != getTypeID() || item->isDirectory()) {
    KWRFSObjectInfo::overwritehardLinkTo(destination, action);
    return;
  }
  if (isSymbolicLink()) {
    overwriteTo(destination, action);
    return;
  }
  auto parent = ObjectRef::adopt(destination->copyParent());
  KWRLocalFSObjectInfo* folder = asLocal(parent.get());
  std::string sourcePath, folderPath, itemPath;
  if (!pathOf(this, &sourcePath)) raiseWithoutDomain(10320, this);
  if (folder == nullptr || !pathOf(folder, &folderPath)) raiseWithoutDomain(10320, destination);
  if (!pathOf(item, &itemPath)) raise(10340, tdm::kResultFileNotFound, destination);

  // The new link is made beside the item and renamed over it: the name never goes missing.
  FolderUnlock unlockedFolder;
  std::string temporaryPath;
  auto link = [&]() {
    return makeTemporary(folderPath, &temporaryPath, [&](const std::string& path) {
      return tdm::makeHardLink(sourcePath, path);
    });
  };
  int32_t status = link();
  if (status == tdm::kResultAccessDenied) {
    folder->refreshInfo();
    if (folder->catalogInfo().isLocked()) {
      unlockedFolder.unlock(folder);
      status = link();
    }
  }
  if (status != tdm::kResultNoErr) raise(10320, status, folder);
  status = tdm::renameItem(temporaryPath, itemPath, false);
  if (status == tdm::kResultAccessDenied && isLockedOnDisk(itemPath)) {
    status = tdm::setImmutableFlag(itemPath, false);
    if (status == tdm::kResultNoErr) status = tdm::renameItem(temporaryPath, itemPath, false);
  }
  // Renaming onto another name of the same file changes nothing and leaves the new name.
  if (itemExists(temporaryPath)) tdm::removeItem(temporaryPath, false);
  if (status != tdm::kResultNoErr) raise(10340, status, destination);
  unlockedFolder.relock();
  item->refreshInfo();
}

// Dates.

void KWRLocalFSObjectInfo::resetDates(KWRObjectAction*) {
  std::string path;
  if (!pathOf(this, &path)) raise(10201, tdm::kResultFileNotFound, this);
  int32_t status = tdm::writeCatalogInfo(path, kWriteDates, info_);
  if (status == tdm::kResultAccessDenied && info_.isLocked()) {
    setLocked(false);
    status = tdm::writeCatalogInfo(path, kWriteDates, info_);
    setLocked(true);
  }
  if (status != tdm::kResultNoErr) raise(10201, status, this);
}

// Parts of split files.

void KWRLocalFSObjectInfo::appendPartToItemFromFolder(KWRFSObjectInfo* destinationFolder,
                                                      const std::string& name, uint64_t offset,
                                                      uint64_t length, uint64_t rsrcForkSize,
                                                      uint64_t dataForkSize,
                                                      KWRObjectAction* action) {
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::appendPartToItemFromFolder(destinationFolder, name, offset, length,
                                                rsrcForkSize, dataForkSize, action);
    return;
  }
  std::string folderPath, partPath;
  if (!pathOf(folder, &folderPath)) raise(10300, tdm::kResultFileNotFound, folder);
  if (!pathOf(this, &partPath)) raise(10370, tdm::kResultFileNotFound, this);
  std::string finalPath = childPath(folderPath, name);
  std::string collectingPath = childPath(folderPath, tdm::partsSiblingName(name));

  // The file grows under the sibling's name. The first part starts it afresh; a later part for
  // which there is no sibling goes into the file of the final name, as it was left.
  std::string target = collectingPath;
  bool create = offset == 0 || !itemExists(collectingPath);
  if (offset != 0 && create && itemExists(finalPath)) {
    target = finalPath;
    create = false;
  }
  if (create) {
    tdm::removeItem(collectingPath, false);
    tdm::FileDescriptor file;
    int32_t status = tdm::createExclusiveFile(collectingPath, 0600, file.out());
    if (status != tdm::kResultNoErr) raise(10300, status, folder);
    status = tdm::writeCatalogInfo(collectingPath, kCreationDates, info_);
    if (status == tdm::kResultNoErr && rsrcForkSize != 0) {
      std::string zeros(rsrcForkSize, '\0');
      ssize_t r =
          tdm::xattr::setFd(file.get(), tdm::kResourceForkXattr, zeros.data(), zeros.size());
      if (r < 0) status = tdm::resultCodeFromErrno(static_cast<int>(-r));
    }
    if (status == tdm::kResultNoErr && dataForkSize != 0) {
      status = tdm::setOpenFileSize(file.get(), dataForkSize);
    }
    file.reset();
    if (status != tdm::kResultNoErr) {
      tdm::removeItem(collectingPath, false);
      raise(10370, status, this);
    }
  }

  int32_t status =
      AppendForks(partPath, target, offset, length, rsrcForkSize, dataForkSize, action);
  if (status == tdm::kResultAccessDenied && isLockedOnDisk(target)) {
    tdm::setImmutableFlag(target, false);
    status = AppendForks(partPath, target, offset, length, rsrcForkSize, dataForkSize, action);
    tdm::setImmutableFlag(target, true);
  }
  if (status != tdm::kResultNoErr) raise(10370, status, this);

  if (target == collectingPath && offset + length >= dataForkSize + rsrcForkSize) {
    // The last part: the file has its content and takes the part's dates and its name.
    status = tdm::writeCatalogInfo(collectingPath, kWriteDates, info_);
    if (status == tdm::kResultNoErr) {
      status = putInPlace(folder, collectingPath, finalPath, name, action);
    }
    if (status != tdm::kResultNoErr) raise(10370, status, this);
  }
}

int32_t KWRLocalFSObjectInfo::AppendForks(const std::string& partPath, const std::string& filePath,
                                          uint64_t offset, uint64_t length, uint64_t rsrcForkSize,
                                          uint64_t dataForkSize, KWRObjectAction* action) {
  if (offset < dataForkSize) {
    tdm::FileDescriptor part, file;
    int32_t status = tdm::openRegularFile(partPath, false, part.out());
    if (status == tdm::kResultNoErr) status = tdm::openRegularFile(filePath, true, file.out());
    if (status != tdm::kResultNoErr) return status;
    status = tdm::seekOpenFile(file.get(), offset);
    if (status != tdm::kResultNoErr) return status;
    status = AppendFork(part.get(), file.get(), std::min(dataForkSize - offset, length), action);
    if (status != tdm::kResultNoErr) return status;
  }
  if (offset + length > dataForkSize) {
    // The resource fork is one attribute: the part's bytes replace the start of the file's.
    std::string partFork, fileFork;
    int err = tdm::xattr::readValue(partPath, tdm::kResourceForkXattr, &partFork);
    if (err == ENODATA)
      partFork.clear();
    else if (err != 0)
      return tdm::resultCodeFromErrno(err);
    err = tdm::xattr::readValue(filePath, tdm::kResourceForkXattr, &fileFork);
    if (err != 0 && err != ENODATA) return tdm::resultCodeFromErrno(err);
    uint64_t count = std::min<uint64_t>({rsrcForkSize, length, partFork.size()});
    if (fileFork.size() < rsrcForkSize) fileFork.resize(rsrcForkSize, '\0');
    fileFork.replace(0, count, partFork, 0, count);
    ssize_t r =
        tdm::xattr::set(filePath, tdm::kResourceForkXattr, fileFork.data(), fileFork.size());
    if (r < 0) return tdm::resultCodeFromErrno(static_cast<int>(-r));
    reportCopied(action, count);
  }
  return tdm::kResultNoErr;
}

int32_t KWRLocalFSObjectInfo::AppendFork(int sourceFd, int destinationFd, uint64_t length,
                                         KWRObjectAction* action) {
  // A buffer of its own: parts are small and come from slow media.
  char buffer[4000];
  tdm::FileCopier copier(buffer, sizeof(buffer));
  copier.setUncached(true);
  copier.setHooks(nullptr, [action](uint64_t bytes) { reportCopied(action, bytes); });
  return copier.copySequential(sourceFd, destinationFd, length);
}

// Aliases.

void KWRLocalFSObjectInfo::makeAliasIn(KWRFSObjectInfo* destinationFolder, const std::string& name,
                                       KWRObjectAction* action) {
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::makeAliasIn(destinationFolder, name, action);
    return;
  }
  std::string target, folderPath;
  if (!pathOf(this, &target)) raise(10330, tdm::kResultFileNotFound, this);
  if (!pathOf(folder, &folderPath)) raise(10330, tdm::kResultFileNotFound, folder);
  std::string temporaryPath;
  int32_t status = makeTemporary(folderPath, &temporaryPath, [&](const std::string& path) {
    return tdm::makeSymbolicLink(target, path);
  });
  if (status == tdm::kResultNoErr) {
    status = putInPlace(folder, temporaryPath, childPath(folderPath, name), name, action);
  }
  if (status != tdm::kResultNoErr) raise(10330, status, folder);
}
