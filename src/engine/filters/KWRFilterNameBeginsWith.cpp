/*
 * Both texts are decomposed and compared byte for byte, so precomposed and decomposed spellings
 * match alike; a prefix that ends inside a character is then rejected.
 */
#include "engine/filters/KWRFilterNameBeginsWith.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "support/NameCompare.h"

// The prefix is decomposed once here, while each item's name is decomposed on every call.
KWRFilterNameBeginsWith::KWRFilterNameBeginsWith(std::string prefix)
    : decomposedPrefix_(tdm::decomposedName(prefix)) {}

bool KWRFilterNameBeginsWith::exceptionMatchedBy(KWRFSObjectInfo* item) {
  if (decomposedPrefix_.empty()) return false;
  std::string name = tdm::decomposedName(item->name());
  return name.starts_with(decomposedPrefix_) &&
         tdm::isCharacterBoundary(name, decomposedPrefix_.size());
}
