#include "engine/filters/KWRFilterNameContains.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "support/NameCompare.h"

KWRFilterNameContains::KWRFilterNameContains(std::string text)
    : decomposedText_(tdm::decomposedName(text)) {}

bool KWRFilterNameContains::exceptionMatchedBy(KWRFSObjectInfo* item) {
  if (decomposedText_.empty()) return false;
  std::string name = tdm::decomposedName(item->name());
  // An occurrence that cuts a character does not count, but a later one may.
  for (size_t at = name.find(decomposedText_); at != std::string::npos;
       at = name.find(decomposedText_, at + 1)) {
    if (tdm::isCharacterBoundary(name, at) &&
        tdm::isCharacterBoundary(name, at + decomposedText_.size())) {
      return true;
    }
  }
  return false;
}
