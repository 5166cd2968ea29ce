/*
 * Unmounts the disk image; a failure never raises and is only written to the log with the image
 * URL and the tools' output.
 */
#include "engine/actions/KWRHDIUtilObjectActionUmount.h"

#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRError.h"
#include "support/Log.h"

std::string KWRHDIUtilObjectActionUmount::copyDisplayedMessage() {
  return withStatus("Umounting Disk Image - %1$@");
}

void KWRHDIUtilObjectActionUmount::runTool() {
  std::shared_ptr<KWRError> error;
  if (!image()->unmount(&error)) {
    // The error may stay null on failure; the log line then carries an empty output part.
    tdm::log::log("Cannot unmount {}: {}", image()->url().absoluteString(),
                  error ? error->userInfo().get("logs").asString() : std::string());
  }
}
