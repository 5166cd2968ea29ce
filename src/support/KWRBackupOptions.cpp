/*
 * The backup options' defaults table is built once, on the first call, and the same instance is
 * shared by every KWRBackupOptions.
 */
#include "support/KWRBackupOptions.h"

const tdm::Dictionary& KWRBackupOptions::defaults() const {
  static const tdm::Dictionary fallbacks{
      {"disableIncrementalBackup", true},
      {"incrementalBackupMode", 1},
      {"numberOfVersions", 5},
      {"dontUseHardlinksForIncrementalBackups", false},
      {"overwriteDestination", false},
      {"backupToDestinationRoot", false},
      {"resolveAliases", false},
      {"deleteSucessfullyCopiedItems", false},
  };
  return fallbacks;
}
