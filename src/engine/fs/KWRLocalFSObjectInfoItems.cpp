// Folders, deletion, moves and hard links.
#include <string>

#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfoCopySupport.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderHandle.h"
#include "support/KWRErrorNumbers.h"

namespace {

// Names of the engine's own files, which remove deletes from inside a folder whose deletion
// reports busy.
constexpr const char* kSyncDBName = ".KWSyncDB";
constexpr const char* kScriptUsedName = ".TDMScriptUsed.kwzscript";

}  // namespace

using namespace tdm::localcopy;

// Folders.

void KWRLocalFSObjectInfo::createSubFolder(const std::string& name, KWRFSObjectInfo** folder,
                                           KWRObjectAction* action) {
  // Declared outside the lambda so the handle from the last attempt is still there for the
  // existence check below.
  tdm::FolderHandle::Ref here;
  auto create = [&]() -> int32_t {
    int32_t status = openFolderHandle(&here);
    return status == tdm::kResultNoErr ? here->makeFolder(name) : status;
  };
  int32_t status = create();
  // Access denied is retried only if a refresh shows this folder locked; the folder is unlocked
  // for that single attempt.
  if (status == tdm::kResultAccessDenied) {
    refreshInfo();
    if (info_.isLocked()) {
      setLocked(false);
      status = create();
      setLocked(true);
    }
  } else if (status != tdm::kResultNoErr) {
    // Any other failure gets one retry after this object's information is refreshed.
    refreshInfo();
    status = create();
  }
  if (status != tdm::kResultNoErr) {
    // Whatever holds the name is looked at itself, never followed: a link named like the folder
    // is an item in the way like any other.
    auto existing = ObjectRef::adopt(copyVirtualSubItemWithName(name));
    existing->refreshInfo();
    // Nothing holds the name, so the original status is raised.
    if (!existing->exists()) raise(KWRErrors::kFolderNotCreated, status, this);
    // A file, or a symbolic link even to a folder, is deleted and creation starts over; an
    // existing real folder is accepted as the result.
    if (!existing->isDirectory() || existing->isSymbolicLink()) {
      existing->remove(action);
      // If the name is still taken after the removal, raising here stops the recursive call from
      // starting again.
      if (here && itemExists(*here, name)) raise(KWRErrors::kFolderNotCreated, status, this);
      createSubFolder(name, folder, action);
      return;
    }
  }
  // A null out-parameter means the caller wants no object.
  if (folder == nullptr) return;
  // An empty slot receives a new, refreshed object that the caller then owns; a given object of
  // this same class is pointed at the new folder instead, and one of another class is left
  // unchanged.
  if (*folder == nullptr) {
    auto* created = new KWRLocalFSObjectInfo(this, name);
    created->refreshInfo();
    *folder = created;
  } else if ((*folder)->getTypeID() == getTypeID()) {
    if (KWRLocalFSObjectInfo* given = asLocal(*folder)) given->designateChild(this, name);
  }
}

// Deletion.

void KWRLocalFSObjectInfo::remove(KWRObjectAction*) {
  // An object recorded as absent is refreshed first, so the folder-or-file choice below uses
  // current information.
  if (!exists()) refreshInfo();
  // A symbolic link is removed as a file even when it points to a folder.
  const bool folder = isDirectory() && !isSymbolicLink();
  tdm::FolderHandle::Ref holder;
  std::string name;
  auto removeNow = [&]() -> int32_t {
    int32_t status = itemLocation(&holder, &name);
    return status == tdm::kResultNoErr ? holder->remove(name, folder) : status;
  };
  int32_t status = removeNow();
  if (status == tdm::kResultFileNotFound) {
    refreshInfo();
    status = removeNow();
    if (status == tdm::kResultFileNotFound) return;  // gone: nothing left to delete
  }
  tdm::CatalogInfo onDisk;
  // Access denied on an item whose on-disk record is locked is handled as kResultLocked, the same
  // path as a lock reported directly.
  if (status == tdm::kResultAccessDenied && holder && recordOf(*holder, name, &onDisk) &&
      onDisk.isLocked()) {
    status = tdm::kResultLocked;
  }
  if (status == tdm::kResultLocked) {
    refreshInfo();
    // When the refreshed information shows no lock, unlocking cannot help, so the error is raised
    // at once.
    if (!info_.isLocked()) raise(KWRErrors::kNotDeleted, status, this);
    setLocked(false);
    status = removeNow();
  }
  // Busy is retried once; for a folder, the engine's own files are first cleared out of it.
  if (status == tdm::kResultBusy) {
    if (folder) {
      // The engine's own files keep a folder from being deleted; nothing else of the user's.
      tdm::FolderHandle::Ref inside;
      if (openFolderHandle(&inside) == tdm::kResultNoErr) {
        for (const char* own : {kSyncDBName, kScriptUsedName}) {
          tdm::CatalogInfo info;
          // Only items of those names that are not folders are deleted, and their failures are
          // ignored; the retry below reports whatever is left.
          if (recordOf(*inside, own, &info) && !info.isDirectory()) inside->remove(own, false);
        }
      }
    }
    status = removeNow();
  }
  // Access denied at this point is retried once with a locked parent unlocked, and the parent is
  // locked again afterwards.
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
  if (status != tdm::kResultNoErr) raise(KWRErrors::kNotDeleted, status, this);
  // forgetFolderHandle runs only after a successful delete.
  forgetFolderHandle();
}

// Moves.

void KWRLocalFSObjectInfo::moveTo(KWRFSObjectInfo* destinationFolder, const std::string& name,
                                  KWRFSObjectInfo** newObject, KWRObjectAction* action) {
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  // Moves into a folder of another class go to the base implementation.
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::moveTo(destinationFolder, name, newObject, action);
    return;
  }
  auto move = [&]() -> int32_t {
    tdm::FolderHandle::Ref from, to;
    std::string fromName;
    int32_t status = itemLocation(&from, &fromName);
    if (status == tdm::kResultNoErr) status = folder->openFolderHandle(&to);
    if (status != tdm::kResultNoErr) return status;
    // The item moved must be the one this object designates.
    tdm::CatalogInfo onDisk;
    // When this object is recorded as existing, a missing record or a different identity at its
    // location gives kResultItemReplaced.
    if (exists() &&
        (!recordOf(*from, fromName, &onDisk) || onDisk.identity() != info_.identity())) {
      return tdm::kResultItemReplaced;
    }
    // One rename moves and renames: no item of the new name is ever replaced.
    return from->rename(fromName, *to, name, true);
  };
  int32_t status = move();
  // kResultItemReplaced skips every retry and is raised below.
  if (status != tdm::kResultNoErr && status != tdm::kResultItemReplaced) {
    refreshInfo();
    folder->refreshInfo();
    // If the refresh finds the item gone, the failing status is kept and raised.
    if (exists()) {
      if (status == tdm::kResultAccessDenied && folder->catalogInfo().isLocked()) {
        folder->setLocked(false);
        status = move();
        folder->setLocked(true);
      } else if (status == tdm::kResultAccessDenied && info_.isLocked()) {
        setLocked(false);
        int32_t moved = move();
        if (moved == tdm::kResultNoErr) designateChild(folder, name);
        status = moved;
        try {
          setLocked(true);
        } catch (KWRCopyObjectException* raw) {
          delete raw;  // the move is what counts; the lock is put back where it can be
        }
      } else {
        // Any other failure gets one plain retry with the refreshed information.
        status = move();
      }
    }
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kNotMoved, status, this);
  // Folder dates need no update: the rename changed both folders' content dates.
  setPathCachingEnabled(false);
  designateChild(folder, name);
  // A separate object for the new location receives this object's attributes; it goes to the
  // caller, who then owns it, only when newObject is given, and otherwise the ref releases it.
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
  // A symbolic link is copied rather than hard-linked.
  if (isSymbolicLink()) {
    copyTo(destinationFolder, name, nullptr, action);
    return;
  }
  // The new name is given to the item this object designates, opened and checked.
  auto link = [&]() -> int32_t {
    tdm::FileDescriptor item;
    tdm::FolderHandle::Ref self, here;
    // Each attempt opens both the item and the destination folder anew.
    int32_t status = openSelf(&item, &self);
    if (status == tdm::kResultNoErr) status = folder->openFolderHandle(&here);
    return status == tdm::kResultNoErr ? here->linkOpenItem(item.get(), name) : status;
  };
  int32_t status = link();
  // Access denied is retried once, with the destination folder unlocked if it is locked, or
  // otherwise with the item unlocked if it is; at most one lock is lifted.
  if (status == tdm::kResultAccessDenied) {
    folder->refreshInfo();
    refreshInfo();
    if (folder->catalogInfo().isLocked()) {
      folder->setLocked(false);
      status = link();
      folder->setLocked(true);
    } else if (info_.isLocked()) {
      setLocked(false);
      status = link();
      setLocked(true);
    }
  }
  // The error names the destination folder, not this item.
  if (status != tdm::kResultNoErr) raise(KWRErrors::kHardLinkNotCreated, status, folder);
}

void KWRLocalFSObjectInfo::overwritehardLinkTo(KWRFSObjectInfo* destination,
                                               KWRObjectAction* action) {
  KWRLocalFSObjectInfo* item = asLocal(destination);
  // Folders and destinations of another class go to the base implementation.
  if (item == nullptr || destination->getTypeID() != getTypeID() || item->isDirectory()) {
    KWRFSObjectInfo::overwritehardLinkTo(destination, action);
    return;
  }
  // A symbolic link source overwrites the destination by a copy instead.
  if (isSymbolicLink()) {
    overwriteTo(destination, action);
    return;
  }
  auto parent = ObjectRef::adopt(destination->copyParent());
  KWRLocalFSObjectInfo* folder = asLocal(parent.get());
  // Without a local parent there is no result code to report, so the exception carries none.
  if (folder == nullptr) raiseWithoutDomain(KWRErrors::kHardLinkNotCreated, destination);
  tdm::FolderHandle::Ref here;
  std::string itemName;
  int32_t status = item->itemLocation(&here, &itemName);
  // A failure to locate the item being replaced is reported as a failure to delete.
  if (status != tdm::kResultNoErr) raise(KWRErrors::kNotDeleted, status, destination);
  tdm::FileDescriptor source;
  tdm::FolderHandle::Ref self;
  status = openSelf(&source, &self);
  if (status != tdm::kResultNoErr) raise(KWRErrors::kHardLinkNotCreated, status, this);

  // The new link is made beside the item and renamed over it: the name never goes missing.
  FolderUnlock unlockedFolder;
  std::string temporaryName;
  auto link = [&]() {
    // makeTemporary draws a new sibling name while linking reports kResultDuplicateName, for at
    // most 16 tries.
    return makeTemporary(&temporaryName, [&](const std::string& candidate) {
      return here->linkOpenItem(source.get(), candidate);
    });
  };
  status = link();
  if (status == tdm::kResultAccessDenied) {
    folder->refreshInfo();
    if (folder->catalogInfo().isLocked()) {
      // The guard unlocks the folder and keeps it unlocked until relock or destruction.
      unlockedFolder.unlock(folder);
      status = link();
    }
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kHardLinkNotCreated, status, folder);
  // Unlike the move above, this rename passes false, so it may replace the item at itemName.
  status = here->rename(temporaryName, *here, itemName, false);
  tdm::FileDescriptor existing;
  tdm::CatalogInfo onDisk;
  // A locked target has its immutable flag cleared through a descriptor opened on it, then the
  // rename is tried once more.
  if (status == tdm::kResultAccessDenied && recordOf(*here, itemName, &onDisk) &&
      onDisk.isLocked() && here->openItem(itemName, nullptr, &existing) == tdm::kResultNoErr) {
    status = tdm::setImmutableFlagFd(existing.get(), false);
    if (status == tdm::kResultNoErr) status = here->rename(temporaryName, *here, itemName, false);
  }
  // Renaming onto another name of the same file changes nothing and leaves the new name.
  if (itemExists(*here, temporaryName)) here->remove(temporaryName, false);
  // The leftover temporary name was removed before any error is raised.
  if (status != tdm::kResultNoErr) raise(KWRErrors::kNotDeleted, status, destination);
  // On success the folder is locked again explicitly, so a failure to lock raises here instead of
  // being swallowed.
  unlockedFolder.relock();
  // The destination object then takes up the item now under its name.
  item->adoptCurrentItem();
}
