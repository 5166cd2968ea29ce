/*
 * Supplies fallbacks: an unset conflictsDefaults reads as 1000, so conflicts are asked about.
 */
#include "support/KWRSynchronisationOptions.h"

const tdm::Dictionary& KWRSynchronisationOptions::defaults() const {
  static const tdm::Dictionary fallbacks{
      {"conflictsDefaults", 1000},
  };
  return fallbacks;
}
