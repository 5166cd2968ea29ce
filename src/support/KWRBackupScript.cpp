/*
 * Reports a backup script's own options, empty when it sets none.
 */
#include "support/KWRBackupScript.h"

tdm::Dictionary KWRBackupScript::scriptTypeSpecificOptions() const {
  return hasBackupOptions() ? backupOptions().values() : tdm::Dictionary{};
}
