/*
 * Keeps the process-wide disk-image manager in an atomic pointer, so installing and reading it
 * need no lock.
 */
#include "support/KWRHDIUtilities.h"

#include <atomic>

namespace {

std::atomic<KWRHDIUtilities*> gDefaultManager{nullptr};

}  // namespace

KWRHDIUtilities* KWRHDIUtilities::defaultManager() {
  return gDefaultManager.load();
}

void KWRHDIUtilities::setDefaultManager(KWRHDIUtilities* manager) {
  gDefaultManager.store(manager);
}

std::string KWRHDIUtilities::logs() {
  KWRHDIUtilities* manager = defaultManager();
  return manager != nullptr ? manager->lastLogs() : std::string();
}
