// The wait of a test that answers the engine's questions in the user's place.
#ifndef TIDEMARK_TESTS_COMMON_ENGINE_WAITFORALERT_H_
#define TIDEMARK_TESTS_COMMON_ENGINE_WAITFORALERT_H_

#include <memory>

#include "engine/reporting/KWRUtilAlert.h"

namespace engine_test {

// The alert with the number once it is current (up to `seconds`, a hang guard); null when none
// came.
inline std::shared_ptr<KWRUtilAlert> waitForAlert(int number, double seconds = 20) {
  return KWRUtilAlert::waitForCurrentAlert(number, seconds);
}

}  // namespace engine_test

#endif  // TIDEMARK_TESTS_COMMON_ENGINE_WAITFORALERT_H_
