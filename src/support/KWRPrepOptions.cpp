/*
 * Fallback values: the anti-virus product counts as absent, and nothing is scanned or run.
 */
#include "support/KWRPrepOptions.h"

const tdm::Dictionary& KWRPrepOptions::defaults() const {
  static const tdm::Dictionary fallbacks{
      {"isSNLInstalled", false},
      {"scanFilesWithSNL", false},
      {"executePrepApplication", false},
  };
  return fallbacks;
}
