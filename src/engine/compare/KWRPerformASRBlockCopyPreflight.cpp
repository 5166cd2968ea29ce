/*
 * Starts the idle comparison threads, then queues one action that copies the whole volume.
 */
#include "engine/compare/KWRPerformASRBlockCopyPreflight.h"

#include "engine/actions/KWRASRBlockCopyCopyAction.h"

int KWRPerformASRBlockCopyPreflight::run() {
  int result = KWRPreflight::run();
  // Queued after the threads start; the base run's result, zero, is returned.
  pushAction(new KWRASRBlockCopyCopyAction(sourceRoot(), destinationRoot()));
  return result;
}
