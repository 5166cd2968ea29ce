/*
 * Mounts the disk image read-write, creating it when needed, with the case sensitivity fixed at
 * construction, and keeps the resulting URL for whoever created the action.
 */
#include "engine/actions/KWRHDIUtilObjectActionMount.h"

#include "support/KWRDiskImageFileSystemObject.h"

KWRHDIUtilObjectActionMount::KWRHDIUtilObjectActionMount(
    std::shared_ptr<KWRDiskImageFileSystemObject> image, bool caseSensitive)
    : KWRHDIUtilObjectActionBase(std::move(image)), caseSensitive_(caseSensitive) {}

std::string KWRHDIUtilObjectActionMount::copyDisplayedMessage() {
  return withStatus("Mounting Disk Image - %1$@");
}

void KWRHDIUtilObjectActionMount::runTool() {
  // Applied before the mount-or-create call so that it is in place should that call create the
  // image.
  image()->setCaseSensitive(caseSensitive_);
  mountedURL_ = image()->currentURLByMountingOrCreatingReadWrite();
}
