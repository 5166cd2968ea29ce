/*
 * Makes one slice of a split file an append onto the file being reassembled in the right folder.
 * Planning sizes are the slice length, while the displayed figures cover the whole file, so
 * progress carries on across parts.
 */
#include "engine/actions/KWRObjectActionCopyRightPartAndRename.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"

KWRObjectActionCopyRightPartAndRename::KWRObjectActionCopyRightPartAndRename(
    KWRFSObjectInfo* source, KWRFSObjectInfo* destinationFolder, std::string name,
    uint64_t partLength, uint64_t partOffset, uint64_t dataForkSize, uint64_t rsrcForkSize)
    : KWRObjectActionCopyRightAndRename(source, destinationFolder, std::move(name)),
      partLength_(partLength),
      partOffset_(partOffset),
      dataForkSize_(dataForkSize),
      rsrcForkSize_(rsrcForkSize) {}

bool KWRObjectActionCopyRightPartAndRename::isLastPart() const {
  // Example: a data fork of 70 and a resource fork of 30 make 100. A part at offset 60 with length
  // 40 ends at 100 and is last; one with length 30 ends at 90 and is not.
  return partOffset_ + partLength_ >= dataForkSize_ + rsrcForkSize_;
}

uint64_t KWRObjectActionCopyRightPartAndRename::sizeToCopy() {
  return partLength_;
}

uint64_t KWRObjectActionCopyRightPartAndRename::spaceToCopy() {
  return partLength_;
}

uint64_t KWRObjectActionCopyRightPartAndRename::displayedSizeToCopy() {
  return dataForkSize_ + rsrcForkSize_;
}

// sizeCopied() counts only this part, so adding partOffset_ gives the position within the whole
// file.
uint64_t KWRObjectActionCopyRightPartAndRename::displayedSizeCopied() {
  return sizeCopied() + partOffset_;
}

bool KWRObjectActionCopyRightPartAndRename::isSplitted() {
  return true;
}

void KWRObjectActionCopyRightPartAndRename::itemToUpdateForActionCountByKind(
    KWActionCountByKind* counters, std::atomic<uint32_t>** counter) {
  // The file is counted once, by the part that completes it.
  *counter = nullptr;
  if (isLastPart()) selectCounter(counters, counter, KWCountCreatedRight);
}

void KWRObjectActionCopyRightPartAndRename::internalRun() {
  getInfoLeft()->appendPartToItemFromFolder(getInfoRight(), newName(), partOffset_, partLength_,
                                            rsrcForkSize_, dataForkSize_, this);
}
