/*
 * Reports a synchronize script's type-specific options, empty when it sets no synchronisation
 * options.
 */
#include "support/KWRSynchronizeScript.h"

tdm::Dictionary KWRSynchronizeScript::scriptTypeSpecificOptions() const {
  return hasSynchronisationOptions() ? synchronisationOptions().values() : tdm::Dictionary{};
}
