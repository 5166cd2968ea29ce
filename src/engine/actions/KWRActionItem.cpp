#include "engine/actions/KWRActionItem.h"

#include "engine/actions/KWRObjectAction.h"
#include "engine/actions/KWRObjectActionCopyRightAndRename.h"
#include "engine/actions/KWRObjectActionCreateDirRightAndRename.h"
#include "engine/actions/KWRObjectActionCreateFolderBase.h"
#include "engine/actions/KWRObjectActionCreateHardLinkBase.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRDaemonMessages.h"

namespace {

bool present(KWRFSObjectInfo* object) {
  return object != nullptr && object->exists();
}

// The name the item gets inside the receiving folder.
std::string nameInFolder(KWRObjectAction* action, KWRFSObjectInfo* source) {
  if (auto* link = dynamic_cast<KWRObjectActionCreateHardLinkBase*>(action)) {
    if (!link->newName().empty()) return link->newName();
  } else if (auto* copy = dynamic_cast<KWRObjectActionCopyRightAndRename*>(action)) {
    return copy->newName();
  } else if (auto* folder = dynamic_cast<KWRObjectActionCreateDirRightAndRename*>(action)) {
    return folder->newName();
  }
  return source != nullptr ? source->name() : std::string();
}

}  // namespace

KWRActionItem KWRActionItem::describe(KWRObjectAction* action) {
  KWRActionItem item;
  item.onSource = !action->isToRight();
  KWRFSObjectInfo* target = item.onSource ? action->getInfoLeft() : action->getInfoRight();
  KWRFSObjectInfo* source = item.onSource ? action->getInfoRight() : action->getInfoLeft();
  // What the item is: the source's kind for what is written from it, the target's for the rest
  // (a deletion has no source).
  KWRFSObjectInfo* kindOf = present(source) ? source : target;
  // A hard link names a file, which may be a copy this run has yet to make.
  if (dynamic_cast<KWRObjectActionCreateHardLinkBase*>(action) != nullptr) kindOf = nullptr;
  if (kindOf != nullptr) {
    if (kindOf->isSymbolicLink()) {
      item.type = "link";
    } else if (kindOf->isDirectory()) {
      item.type = "folder";
    }
  }

  int kind = action->getTypeId();
  // Copies, folder creations and links name the receiving folder, not the item.
  bool intoFolder = kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 62 || kind == 63;
  if (auto* creation = dynamic_cast<KWRObjectActionCreateFolderBase*>(action)) {
    auto folder = KWRObjectRef<KWRFSObjectInfo>::adopt(creation->copyFolderToBeCreated());
    if (folder) {
      item.url = folder->copyURLEvenIfNotValid();
      intoFolder = false;
      target = nullptr;
    }
  }
  if (intoFolder && target != nullptr) {
    std::string name = nameInFolder(action, source);
    item.url = name.empty()
                   ? target->copyURLEvenIfNotValid()
                   : target->copyURLEvenIfNotValid().appending(name, item.type == "folder");
  } else if (target != nullptr) {
    item.url = target->copyURLEvenIfNotValid();
  } else if (item.url.empty() && source != nullptr) {
    item.url = source->copyURLEvenIfNotValid();
  }
  item.size = action->isDelete() ? action->sizeDeleted() : action->displayedSizeToCopy();
  return item;
}

void KWRActionItem::addTo(tdm::Dictionary* entry) const {
  if (!url.empty()) entry->set(KWRLogEntryItemURLKey, url.absoluteString());
  entry->set(KWRLogEntryItemTypeKey, type);
  if (onSource) entry->set(KWRLogEntryOnSourceKey, true);
  entry->set(KWRLogEntrySizeKey, static_cast<int64_t>(size));
}
