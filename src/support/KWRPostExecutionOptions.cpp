/*
 * Fallback values: run nothing afterwards, and unmount everything the run mounted.
 */
#include "support/KWRPostExecutionOptions.h"

const tdm::Dictionary& KWRPostExecutionOptions::defaults() const {
  static const tdm::Dictionary fallbacks{
      {"executeApplication", false},
      {"postAction", 0},
      {"unmountDestinationVolumeAction", 0},
  };
  return fallbacks;
}
