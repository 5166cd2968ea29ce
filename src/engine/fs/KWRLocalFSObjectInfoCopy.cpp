// File copies, their data, replacing what has the name, aliases and the lock.
#include <cerrno>
#include <string>

#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfoCopySupport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCopier.h"
#include "platform/FileDescriptor.h"
#include "platform/FileOps.h"
#include "platform/InodeFlags.h"
#include "platform/ProcessIdentity.h"

using namespace tdm::localcopy;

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

int32_t KWRLocalFSObjectInfo::copyForks(int sourceFd, int destinationFd, KWRObjectAction* action,
                                        const OpenSourceFacts& facts) {
  return copyForksToDisk(sourceFd, destinationFd, action, facts);
}

int32_t KWRLocalFSObjectInfo::copyForksToDisk(int sourceFd, int destinationFd,
                                              KWRObjectAction* action,
                                              const OpenSourceFacts& facts) {
  // The forks as they are now, not as the comparison saw them.
  int32_t status =
      writeFork(sourceFd, destinationFd, tdm::FileCopier::kWholeFile, action, facts.shape);
  if (status != tdm::kResultNoErr) return status;
  // Most files have no resource fork: a list that does not name one saves asking for it.
  if (facts.attributeNames != nullptr &&
      !tdm::xattr::listContains(facts.attributeNames->data(), facts.attributeNames->size(),
                                tdm::kResourceForkXattr)) {
    return tdm::kResultNoErr;
  }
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
                                        KWRObjectAction* action,
                                        const tdm::OpenFileShape* sourceShape) {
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
  return copier.copy(sourceFd, destinationFd, length, sourceShape);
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
  tdm::OpenFileShape sourceShape;
  std::string linkTarget;
  auto openSource = [&]() -> int32_t {
    if (!pathOf(this, &sourcePath)) return tdm::kResultFileNotFound;
    if (link) return tdm::readLinkTarget(sourcePath, &linkTarget);
    return tdm::openRegularFile(sourcePath, false, in.out(), &sourceShape);
  };
  int32_t status = openSource();
  if (isRefreshCode(status)) {
    refreshInfo();
    if (exists()) status = openSource();
  }
  if (status != tdm::kResultNoErr) raise(link ? 10330 : 10310, status, this);

  // The new item: a file without a name where the volume can make one (nothing of it is ever
  // seen under any name before it is complete, and nothing is left if the process dies), else
  // a temporary sibling.
  tdm::FileDescriptor out;
  std::string temporaryPath;
  bool unnamed = false;
  auto create = [&]() -> int32_t {
    if (!link) {
      // Readable by nobody else until its own mode is given to it.
      int32_t made = tdm::createUnnamedFile(folderPath, 0600, out.out());
      unnamed = made == tdm::kResultNoErr;
      if (made != tdm::kResultUnimplemented) return made;
    }
    return makeTemporary(folderPath, &temporaryPath, [&](const std::string& path) {
      if (link) return tdm::makeSymbolicLink(linkTarget, path);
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
  // Where path-based calls reach the new item before it has its name.
  std::string newItemPath = unnamed ? "/proc/self/fd/" + std::to_string(out.get()) : temporaryPath;

  auto discard = [&](int32_t code) {
    out.reset();
    if (!unnamed) tdm::removeItem(temporaryPath, false);
    // A package this run is making is whole or absent: one file that cannot be copied into it
    // takes it away. A package that was there before holds an earlier backup, which stays: only
    // what this run wrote goes.
    ObjectRef package;
    if (folder->isPackage()) {
      package = ObjectRef::retained(folder);
    } else if (folder->hasEnclosingPackage()) {
      package = ObjectRef::adopt(folder->copyEnclosingPackage());
    }
    if (package && (package->flags() & kKWRFSObjectCreatedByRun)) {
      try {
        package->removeDir(action, true);
      } catch (KWRCopyObjectException* raw) {
        delete raw;  // the copy's own failure is the one to report
      }
    }
    raise(link ? 10330 : 10310, code, this);
  };

  // The source's attribute names, listed once for the resource fork and the attributes. A list
  // that cannot be read is left to the attribute copy, which reports why.
  std::string sourceNames;
  bool sourceNamesKnown = false;
  if (!link) {
    sourceNamesKnown = tdm::xattr::readAllFd(in.get(), &sourceNames) == 0;
    OpenSourceFacts facts{&sourceShape, sourceNamesKnown ? &sourceNames : nullptr};
    status = copyForks(in.get(), out.get(), action, facts);
    if (status != tdm::kResultNoErr) discard(status);
  }

  // The attributes go to the new item; what would forbid giving it its name waits.
  auto created = KWRObjectRef<KWRLocalFSObjectInfo>::adopt(new KWRLocalFSObjectInfo(folder, name));
  int32_t recordStatus =
      link ? tdm::readCatalogInfo(newItemPath, readBitmap(), &created->info_)
           : tdm::readCatalogInfoFd(out.get(), &created->info_, tdm::effectiveUserID());
  if (recordStatus == tdm::kResultNoErr) created->setFlags(kKWRFSObjectExists);
  KWRCopyObjectExceptionPtr attributeError;
  LateAttributes late;
  try {
    copyAttributesToLocal(created.get(), action,
                          AttributeHandles{in.get(), out.get(), &newItemPath,
                                           sourceNamesKnown ? &sourceNames : nullptr},
                          &late);
  } catch (KWRCopyObjectException* raw) {
    // The data is complete: the copy takes its place and the failure is reported after.
    attributeError.reset(raw);
  }
  in.reset();

  std::string finalPath = childPath(folderPath, name);
  if (unnamed) {
    status = tdm::nameUnnamedFile(out.get(), finalPath);
    if (status == tdm::kResultDuplicateName) {
      // Something has the name: the copy gets a temporary one and replaces it in one step.
      status = makeTemporary(folderPath, &temporaryPath, [&](const std::string& path) {
        return tdm::nameUnnamedFile(out.get(), path);
      });
      if (status == tdm::kResultNoErr) {
        status = putInPlace(folder, temporaryPath, finalPath, name, action);
      }
    }
  } else {
    status = putInPlace(folder, temporaryPath, finalPath, name, action);
  }
  if (status != tdm::kResultNoErr) raise(10300, status, folder);
  created->dropCachedPath();
  unlockedFolder.relock();

  DeferredError deferred;
  if (attributeError) deferred.set(attributeError.release());
  if (late.pending && !link && (late.flags != 0 || late.lock)) {
    uint32_t flags = late.flags | (late.lock ? tdm::inodeflags::immutableFlag() : 0);
    int err = tdm::inodeflags::addFd(out.get(), flags);
    if (err != 0 && (late.lock || (err != EPERM && err != EOPNOTSUPP && err != ENOTTY))) {
      deferred.set(makePosixError(10200, err, created.get()));
    }
  }
  out.reset();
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
