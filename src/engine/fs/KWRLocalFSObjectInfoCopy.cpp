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
#include "platform/FolderHandle.h"
#include "platform/InodeFlags.h"
#include "platform/ProcessIdentity.h"
#include "support/KWRErrorNumbers.h"

using namespace tdm::localcopy;

namespace {}  // namespace

bool KWRLocalFSObjectInfo::isTemporaryItemName(std::string_view name) {
  return tdm::isTemporarySiblingName(name);
}

void KWRLocalFSObjectInfo::adoptRecord(const tdm::CatalogInfo& record) {
  tdm::CatalogInfo merged = record;
  merged.volume = info_.volume;
  merged.parentDirID = info_.parentDirID;
  merged.nodeID = info_.nodeID;
  merged.device = info_.device;
  merged.specialDevice = info_.specialDevice;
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

void KWRLocalFSObjectInfo::designateChild(KWRLocalFSObjectInfo* folder, const std::string& name) {
  if (folder != placedIn_) {
    folder->retain();
    if (placedIn_) placedIn_->release();
    placedIn_ = folder;
  }
  container_.reset();
  rootHandle_.reset();
  diskName_ = name;
  refPath_.clear();
  dropCachedPath();
  setName(name);
  adoptCurrentItem();
}

// Lock.

void KWRLocalFSObjectInfo::setLocked(bool locked) {
  if (locked) {
    info_.nodeFlags |= tdm::nodeflags::kLocked;
  } else {
    info_.nodeFlags &= ~tdm::nodeflags::kLocked;
  }
  if (isSymbolicLink()) return;
  tdm::FileDescriptor item;
  tdm::FolderHandle::Ref folder;
  int32_t status = openSelf(&item, &folder);
  if (status == tdm::kResultNoErr) {
    status = tdm::setImmutableFlagFd(folder ? folder->fd() : item.get(), locked);
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kLockNotChanged, status, this);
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
  if (info_.isSpecial()) {
    copySpecialTo(folder, name, newObject, action);
    return;
  }
  copyFileOrLinkTo(folder, name, newObject, action);
}

void KWRLocalFSObjectInfo::copySpecialTo(KWRLocalFSObjectInfo* folder, const std::string& name,
                                         KWRFSObjectInfo** newObject, KWRObjectAction* action) {
  // Only root may make device nodes: a user's run reports the node as skipped, which is no
  // failure of the run (a user's tree may well hold a copy of one).
  if (info_.isDeviceNode() && !tdm::runningAsRoot()) {
    throw new KWRCopyObjectException(KWRErrors::kDeviceSkipped, std::string(), 0, std::nullopt,
                                     this);
  }
  tdm::FolderHandle::Ref here;
  int32_t status = folder->openFolderHandle(&here);
  if (isRefreshCode(status)) {
    folder->refreshInfo();
    status = folder->openFolderHandle(&here);
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCreated, status, folder);

  // The source, checked to be the item compared: its record goes to no copy of another item.
  // It is opened as a path only: no device is opened, no pipe waited for.
  tdm::FileDescriptor in;
  const tdm::ItemIdentity compared = info_.identity();
  auto openSource = [&]() -> int32_t {
    tdm::FolderHandle::Ref sourceFolder;
    std::string sourceName;
    int32_t found = itemLocation(&sourceFolder, &sourceName);
    if (found != tdm::kResultNoErr) return found;
    return sourceFolder->openItem(sourceName, &compared, &in);
  };
  status = openSource();
  if (isRefreshCode(status)) {
    refreshInfo();
    if (exists()) status = openSource();
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCopied, status, this);

  // Made without permissions, so that nobody opens the node before it has the source's mode,
  // as a temporary sibling that replaces what has the name once it is complete.
  const uint32_t type = info_.mode & 0170000u;
  std::string temporaryName;
  FolderUnlock unlockedFolder;
  auto create = [&] {
    return makeTemporary(&temporaryName, [&](const std::string& candidate) {
      return here->makeNode(candidate, type, info_.specialDevice);
    });
  };
  status = create();
  if (status == tdm::kResultAccessDenied) {
    folder->refreshInfo();
    if (folder->catalogInfo().isLocked()) {
      unlockedFolder.unlock(folder);
      status = create();
    }
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCreated, status, folder);

  tdm::FileDescriptor out;
  auto created = KWRObjectRef<KWRLocalFSObjectInfo>::adopt(new KWRLocalFSObjectInfo(folder, name));
  status = here->openItem(temporaryName, nullptr, &out);
  if (status == tdm::kResultNoErr) {
    status = tdm::readCatalogInfoFd(out.get(), 0, &created->info_, tdm::effectiveUserID());
  }
  if (status != tdm::kResultNoErr) {
    here->remove(temporaryName, false);
    raise(KWRErrors::kFileNotCreated, status, folder);
  }
  created->setFlags(kKWRFSObjectExists);
  KWRCopyObjectExceptionPtr attributeError;
  try {
    copyAttributesToLocal(
        created.get(), action,
        AttributeHandles{in.get(), out.get(), here.get(), &temporaryName, nullptr}, nullptr);
  } catch (KWRCopyObjectException* raw) {
    attributeError.reset(raw);
  }
  in.reset();
  out.reset();
  // A node whose mode could not be given stays without permissions.
  status = putInPlace(folder, *here, temporaryName, name, action);
  if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCreated, status, folder);
  created->dropCachedPath();
  unlockedFolder.relock();
  if (newObject) *newObject = created.leak();
  if (attributeError) throw attributeError.release();
}

void KWRLocalFSObjectInfo::copyFileOrLinkTo(KWRLocalFSObjectInfo* folder, const std::string& name,
                                            KWRFSObjectInfo** newObject, KWRObjectAction* action) {
  const bool link = isSymbolicLink();
  tdm::FolderHandle::Ref here;
  int32_t status = folder->openFolderHandle(&here);
  if (isRefreshCode(status)) {
    folder->refreshInfo();
    status = folder->openFolderHandle(&here);
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCreated, status, folder);

  // The source: a link's target, or the open file, checked to be the item that was compared.
  // Neither its data nor its record is copied for another item found under its name since.
  tdm::FileDescriptor in;
  tdm::OpenFileShape sourceShape;
  std::string linkTarget;
  const tdm::ItemIdentity compared = info_.identity();
  auto openSource = [&]() -> int32_t {
    tdm::FolderHandle::Ref sourceFolder;
    std::string sourceName;
    int32_t found = itemLocation(&sourceFolder, &sourceName);
    if (found != tdm::kResultNoErr) return found;
    if (link) return sourceFolder->readLink(sourceName, &compared, &linkTarget);
    return sourceFolder->openFile(sourceName, false, &compared, &in, &sourceShape);
  };
  status = openSource();
  if (isRefreshCode(status)) {
    refreshInfo();
    if (exists()) status = openSource();
  }
  if (status != tdm::kResultNoErr)
    raise(link ? KWRErrors::kSymbolicLinkNotCopied : KWRErrors::kFileNotCopied, status, this);

  // The new item: a file without a name where the volume can make one (nothing of it is ever
  // seen under any name before it is complete, and nothing is left if the process dies), else
  // a temporary sibling.
  tdm::FileDescriptor out;
  std::string temporaryName;
  bool unnamed = false;
  auto create = [&]() -> int32_t {
    if (!link) {
      // Readable by nobody else until its own mode is given to it.
      int32_t made = here->createUnnamedFile(0600, &out);
      unnamed = made == tdm::kResultNoErr;
      if (made != tdm::kResultUnimplemented) return made;
    }
    return makeTemporary(&temporaryName, [&](const std::string& candidate) {
      if (link) return here->makeSymbolicLink(linkTarget, candidate);
      return here->createFile(candidate, 0600, &out);
    });
  };
  FolderUnlock unlockedFolder;
  status = create();
  if (isRefreshCode(status)) {
    refreshInfo();
    folder->refreshInfo();
    if (exists()) status = create();
  } else if (status == tdm::kResultAccessDenied) {
    // A locked folder stays unlocked until the copy has its name.
    folder->refreshInfo();
    if (folder->catalogInfo().isLocked()) {
      unlockedFolder.unlock(folder);
      status = create();
    }
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCreated, status, folder);

  auto discard = [&](int32_t code) {
    out.reset();
    if (!unnamed) here->remove(temporaryName, false);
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
    raise(link ? KWRErrors::kSymbolicLinkNotCopied : KWRErrors::kFileNotCopied, code, this);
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
      link ? tdm::readCatalogInfoAt(*here, temporaryName.c_str(), readBitmap(), &created->info_,
                                    tdm::effectiveUserID())
           : tdm::readCatalogInfoFd(out.get(), 0, &created->info_, tdm::effectiveUserID());
  if (recordStatus == tdm::kResultNoErr) created->setFlags(kKWRFSObjectExists);
  KWRCopyObjectExceptionPtr attributeError;
  LateAttributes late;
  try {
    copyAttributesToLocal(created.get(), action,
                          AttributeHandles{in.get(), out.get(), here.get(), &temporaryName,
                                           sourceNamesKnown ? &sourceNames : nullptr},
                          &late);
  } catch (KWRCopyObjectException* raw) {
    // The data is complete: the copy takes its place and the failure is reported after.
    attributeError.reset(raw);
  }
  in.reset();

  if (unnamed) {
    status = here->linkOpenItem(out.get(), name);
    if (status == tdm::kResultDuplicateName) {
      // Something has the name: the copy gets a temporary one and replaces it in one step.
      status = makeTemporary(&temporaryName, [&](const std::string& candidate) {
        return here->linkOpenItem(out.get(), candidate);
      });
      if (status == tdm::kResultNoErr) {
        status = putInPlace(folder, *here, temporaryName, name, action);
      }
    }
  } else {
    status = putInPlace(folder, *here, temporaryName, name, action);
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCreated, status, folder);
  created->dropCachedPath();
  unlockedFolder.relock();

  DeferredError deferred;
  if (attributeError) deferred.set(attributeError.release());
  if (late.pending && !link && (late.flags != 0 || late.lock)) {
    uint32_t flags = late.flags | (late.lock ? tdm::inodeflags::immutableFlag() : 0);
    int err = tdm::inodeflags::addFd(out.get(), flags);
    if (err != 0 && (late.lock || (err != EPERM && err != EOPNOTSUPP && err != ENOTTY))) {
      deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, err, created.get()));
    }
  }
  out.reset();
  if (newObject) *newObject = created.leak();
  deferred.raiseIfAny();
}

int32_t KWRLocalFSObjectInfo::putInPlace(KWRLocalFSObjectInfo* folder,
                                         const tdm::FolderHandle& handle,
                                         const std::string& temporaryName, const std::string& name,
                                         KWRObjectAction* action) {
  int32_t status = handle.rename(temporaryName, handle, name, false);
  if (status == tdm::kResultAccessDenied) {
    // A locked item is replaced all the same: the copy brings its own lock flag.
    tdm::FileDescriptor existing;
    tdm::CatalogInfo info;
    if (handle.openItem(name, nullptr, &existing) == tdm::kResultNoErr &&
        tdm::readCatalogInfoFd(existing.get(), 0, &info, tdm::effectiveUserID()) ==
            tdm::kResultNoErr &&
        info.isLocked() && !info.isSymbolicLink()) {
      status = tdm::setImmutableFlagFd(existing.get(), false);
      if (status == tdm::kResultNoErr) {
        status = handle.rename(temporaryName, handle, name, false);
        if (status != tdm::kResultNoErr) tdm::setImmutableFlagFd(existing.get(), true);
      }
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
        handle.remove(temporaryName, false);
        throw;
      }
      status = handle.rename(temporaryName, handle, name, false);
    }
  }
  // What could not take its place is not left behind.
  if (status != tdm::kResultNoErr) handle.remove(temporaryName, false);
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
  if (!parent) raise(KWRErrors::kFileNotCreated, tdm::kResultFileNotFound, destination);
  KWRFSObjectInfo* made = nullptr;
  copyTo(parent.get(), destination->copyUnescapedName(), &made, action);
  // The destination object designates the copy from now on (later names of a hard-linked file
  // are linked to it).
  auto copy = ObjectRef::adopt(made);
  KWRLocalFSObjectInfo* local = asLocal(copy.get());
  if (local != nullptr && local->exists()) {
    item->info_ = local->info_;
    item->setFlags(kKWRFSObjectExists);
  }
}

// The engine's own files.

int32_t KWRLocalFSObjectInfo::writeOwnFile(const std::string& name, std::string_view bytes,
                                           uint32_t mode) {
  tdm::FolderHandle::Ref here;
  int32_t status = openFolderHandle(&here);
  if (status != tdm::kResultNoErr) return status;
  tdm::FileDescriptor file;
  std::string temporaryName;
  status = makeTemporary(&temporaryName, [&](const std::string& candidate) {
    return here->createFile(candidate, 0600, &file);
  });
  if (status != tdm::kResultNoErr) return status;
  status = tdm::writeOpenFile(file.get(), bytes);
  tdm::CatalogInfo current;
  if (status == tdm::kResultNoErr) {
    status = tdm::readCatalogInfoFd(file.get(), 0, &current, tdm::effectiveUserID());
  }
  if (status == tdm::kResultNoErr) {
    tdm::CatalogInfo wanted = current;
    wanted.mode = static_cast<uint16_t>((current.mode & 0170000) | (mode & 07777));
    status = tdm::writeCatalogInfoFd(file.get(), tdm::catinfo::kPermissions, wanted, current,
                                     std::string());
  }
  file.reset();
  if (status == tdm::kResultNoErr) status = here->rename(temporaryName, *here, name, false);
  if (status != tdm::kResultNoErr) here->remove(temporaryName, false);
  return status;
}

// Aliases.

void KWRLocalFSObjectInfo::makeAliasIn(KWRFSObjectInfo* destinationFolder, const std::string& name,
                                       KWRObjectAction* action) {
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::makeAliasIn(destinationFolder, name, action);
    return;
  }
  std::string target;
  if (!pathOf(this, &target))
    raise(KWRErrors::kSymbolicLinkNotCopied, tdm::kResultFileNotFound, this);
  tdm::FolderHandle::Ref here;
  int32_t status = folder->openFolderHandle(&here);
  if (status != tdm::kResultNoErr) raise(KWRErrors::kSymbolicLinkNotCopied, status, folder);
  std::string temporaryName;
  status = makeTemporary(&temporaryName, [&](const std::string& candidate) {
    return here->makeSymbolicLink(target, candidate);
  });
  if (status == tdm::kResultNoErr) status = putInPlace(folder, *here, temporaryName, name, action);
  if (status != tdm::kResultNoErr) raise(KWRErrors::kSymbolicLinkNotCopied, status, folder);
}
