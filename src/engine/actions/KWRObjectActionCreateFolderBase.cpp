#include "engine/actions/KWRObjectActionCreateFolderBase.h"

#include "engine/fs/KWRFSObjectInfo.h"

KWRObjectActionCreateFolderBase::KWRObjectActionCreateFolderBase(KWRFSObjectInfo* left,
                                                                 KWRFSObjectInfo* right,
                                                                 KWRFSObjectInfo* folder,
                                                                 bool toRight)
    : KWRObjectAction(left, right), folder_(KWRObjectRef<KWRFSObjectInfo>::retained(folder)) {
  // A folder that does not exist yet cannot be asked whether it is a package.
  KWRFSObjectInfo* source = toRight ? left : right;
  if (folder != nullptr && source != nullptr && source->isPackage()) {
    folder->setFlags(kKWRFSObjectIsPackage);
  }
}

KWRFSObjectInfo* KWRObjectActionCreateFolderBase::copyFolderToBeCreated() {
  if (folder_) folder_->retain();
  return folder_.get();
}

bool KWRObjectActionCreateFolderBase::shouldCountInStats() {
  return true;
}

uint64_t KWRObjectActionCreateFolderBase::sizeDeleted() {
  return folder_ && folder_->exists() ? folder_->size() : 0;
}

bool KWRObjectActionCreateFolderBase::isThisActionDoneOnDirectories() {
  return true;
}

void KWRObjectActionCreateFolderBase::createSubFolder(KWRFSObjectInfo* parent,
                                                      const std::string& name) {
  KWRFSObjectInfo* created = folder_.get();
  bool existed = folder_ && folder_->exists();
  parent->createSubFolder(name, &created, this);
  // Either the object handed in now designates the folder, or a new one was made for it.
  if (created != folder_.get()) folder_ = KWRObjectRef<KWRFSObjectInfo>::adopt(created);
  // What a failed copy may take away again: only what this run made, never an earlier backup.
  if (!existed && folder_) folder_->setFlags(kKWRFSObjectCreatedByRun);
}

void KWRObjectActionCreateFolderBase::createFolder(KWRFSObjectInfo* source,
                                                   KWRFSObjectInfo* parent) {
  createSubFolder(parent, source->name());
  source->copyAttributesTo(folder_.get(), this);
}

void KWRObjectActionCreateFolderBase::updateFolderInfo(KWRFSObjectInfo* source,
                                                       KWRFSObjectInfo* destination) {
  if (destination->isDirectory()) {
    source->copyAttributesTo(destination, this);
    return;
  }
  auto parent = KWRObjectRef<KWRFSObjectInfo>::adopt(destination->copyParent());
  destination->remove(this);
  if (parent) createFolder(source, parent.get());
}
