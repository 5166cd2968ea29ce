/*
 * Publishes the running script's settings through one atomic pointer. Release on set and acquire
 * on read make the settings filled in before setCurrent visible to every thread that calls
 * current().
 */
#include "engine/fs/KWRCopySettings.h"

#include <atomic>

#include "platform/ProcessIdentity.h"

namespace {
std::atomic<KWRCopySettings*> sCurrent{nullptr};
}

KWRCopySettings* KWRCopySettings::current() {
  return sCurrent.load(std::memory_order_acquire);
}

void KWRCopySettings::setCurrent(KWRCopySettings* settings) {
  sCurrent.store(settings, std::memory_order_release);
}

KWRRunControl* KWRCopySettings::currentRunControl() {
  KWRCopySettings* settings = current();
  return settings != nullptr ? settings->runControl : nullptr;
}

const KWRFilterParams& KWRCopySettings::currentParams() {
  if (KWRCopySettings* settings = current()) return settings->params;
  // Built once, on the first call made while no run is current, from this process's identity.
  static const KWRFilterParams fallback =
      KWRFilterParams::initial(tdm::runningAsRoot(), tdm::effectiveUserID(), false, false);
  return fallback;
}
