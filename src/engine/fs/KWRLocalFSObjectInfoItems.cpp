// Folders, deletion, moves and hard links.
#include <string>

#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfoCopySupport.h"
#include "platform/FileOps.h"

namespace {

constexpr const char* kSyncDBName = ".KWSyncDB";
constexpr const char* kScriptUsedName = ".TDMScriptUsed.kwzscript";

}  // namespace

using namespace tdm::localcopy;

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
