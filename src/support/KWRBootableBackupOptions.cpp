/*
 * Both bootable backup repairs are off in the defaults table, which is built once and shared.
 */
#include "support/KWRBootableBackupOptions.h"

const tdm::Dictionary& KWRBootableBackupOptions::defaults() const {
  static const tdm::Dictionary fallbacks{
      {"repairDestination", false},
      {"repairPermissionsOnDestinaton", false},
  };
  return fallbacks;
}
