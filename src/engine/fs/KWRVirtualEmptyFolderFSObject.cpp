/*
 * A folder object that has no children at any depth and a fixed special URL.
 */
#include "engine/fs/KWRVirtualEmptyFolderFSObject.h"

KWRVirtualEmptyFolderFSObject::KWRVirtualEmptyFolderFSObject(std::string name,
                                                             KWRFSObjectInfo* parent)
    : KWRFSObjectInfo(std::move(name), parent, 0, -1) {}

// Nothing is appended, and gotItems is left untouched.
void KWRVirtualEmptyFolderFSObject::getDirectoryContent(std::vector<KWRFSObjectInfo*>&, bool,
                                                        bool*) {}

KWRFSObjectInfo* KWRVirtualEmptyFolderFSObject::copyVirtualSubItemWithName(
    const std::string& name) {
  // A sub-item is again an empty virtual folder, so every path below it resolves to one.
  return new KWRVirtualEmptyFolderFSObject(name, this);
}

tdm::Url KWRVirtualEmptyFolderFSObject::copyURL() const {
  return tdm::Url::fromString("tdmspecial://emptyfolder").value_or(tdm::Url());
}
