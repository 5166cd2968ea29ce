/*
 * Reports a bootable backup's own options, empty when it sets none.
 */
#include "support/KWRBootableBackupScript.h"

tdm::Dictionary KWRBootableBackupScript::scriptTypeSpecificOptions() const {
  return hasBootableBackupOptions() ? bootableBackupOptions().values() : tdm::Dictionary{};
}
