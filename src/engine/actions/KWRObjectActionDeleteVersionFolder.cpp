/*
 * Runs a version folder's recursive deletion only after checks made at run time. It refreshes the
 * folder's info first, returns silently when the folder is gone or carries another name than the
 * expected one, and throws for anything that is not a real folder, is the root, or lacks a marker
 * it did not make.
 */
#include "engine/actions/KWRObjectActionDeleteVersionFolder.h"

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "platform/VersionFolders.h"
#include "support/KWRErrorNumbers.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

// Throws a heap-allocated exception with no domain, OS code 0 and the reason under the key reason;
// callers catch it by pointer.
[[noreturn]] void refuse(KWRFSObjectInfo* folder, const char* reason) {
  throw new KWRCopyObjectException(KWRErrors::kNotDeleted, std::string(), 0,
                                   tdm::Dictionary{{"reason", reason}}, folder);
}

}  // namespace

KWRObjectActionDeleteVersionFolder::KWRObjectActionDeleteVersionFolder(
    KWRFSObjectInfo* folder, KWRFSObjectInfo* destinationRoot, std::string expectedName)
    : KWRObjectActionDeleteRightRecursive(folder),
      destinationRoot_(ObjectRef::retained(destinationRoot)),
      expectedName_(std::move(expectedName)) {}

void KWRObjectActionDeleteVersionFolder::internalRun() {
  KWRFSObjectInfo* folder = getInfoRight();
  folder->refreshInfo();
  // A version of a stopped run that was never made, or never took its new name, is not there
  // to be deleted.
  if (!folder->exists()) return;
  // An empty expectedName skips the name test; a folder with any other name is left untouched
  // without an error.
  if (!expectedName_.empty() && folder->name() != expectedName_) return;
  // A symbolic link pointing to a folder is refused as well, not treated as a folder.
  if (!folder->isDirectory() || folder->isSymbolicLink()) refuse(folder, "not a folder");
  // A folder with no parent is refused like the root; the root is compared by pointer and by
  // isEqualTo, since a second object may describe the same place.
  if (folder->parent() == nullptr ||
      (destinationRoot_ &&
       (folder == destinationRoot_.get() || folder->isEqualTo(destinationRoot_.get())))) {
    refuse(folder, "the destination itself is never deleted");
  }
  // A folder this run created needs no marker; any other must hold a marker that exists and is not
  // a folder.
  if (!(folder->flags() & kKWRFSObjectCreatedByRun)) {
    // adopt takes over the reference the copy call returns, so the marker is released when this
    // block ends.
    ObjectRef marker =
        ObjectRef::adopt(folder->copyVirtualSubItemWithName(tdm::kVersionMarkerName));
    if (marker) marker->refreshInfo();
    if (!marker || !marker->exists() || marker->isDirectory()) {
      refuse(folder, "not a version folder: it holds no version marker");
    }
  }
  KWRObjectActionDeleteRightRecursive::internalRun();
}
