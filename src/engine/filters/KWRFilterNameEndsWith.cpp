/*
 * Both texts are decomposed and compared byte for byte, and a suffix counts only where the name
 * splits between two characters at its start.
 */
#include "engine/filters/KWRFilterNameEndsWith.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "support/NameCompare.h"

KWRFilterNameEndsWith::KWRFilterNameEndsWith(std::string suffix)
    : decomposedSuffix_(tdm::decomposedName(suffix)) {}

bool KWRFilterNameEndsWith::exceptionMatchedBy(KWRFSObjectInfo* item) {
  if (decomposedSuffix_.empty()) return false;
  std::string name = tdm::decomposedName(item->name());
  // The subtraction cannot wrap, because ends_with has already proven that the name is at least as
  // long as the suffix.
  return name.ends_with(decomposedSuffix_) &&
         tdm::isCharacterBoundary(name, name.size() - decomposedSuffix_.size());
}
