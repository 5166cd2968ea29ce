#include "support/Archive.h"
#include "support/KWRError.h"

namespace tdm {

void registerSupportArchiveClasses() {
  ArchiveRegistry::add("KWRError", KWRError::decode);
  ArchiveRegistry::add("KWROSError", KWROSError::decode);
}

}  // namespace tdm
