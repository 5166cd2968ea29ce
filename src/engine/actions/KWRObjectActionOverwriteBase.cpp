/*
 * Maps left and right onto source and destination by the toRight flag, and sizes the action from
 * them: bytes and space to copy from the source, bytes deleted and space freed from the
 * destination. The constructor flags the destination pending for hard links and scans the source;
 * doCopyFile writes through overwriteTo.
 */
#include "engine/actions/KWRObjectActionOverwriteBase.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"

KWRObjectActionOverwriteBase::KWRObjectActionOverwriteBase(KWRFSObjectInfo* left,
                                                           KWRFSObjectInfo* right, bool toRight)
    : KWRObjectActionCopyBase(left, right), toRight_(toRight) {
  if (KWRFSObjectInfo* item = destination()) item->setHardLinkFlag(kKWRHardLinkPending);
  checkSourceWithScanner(source());
}

KWRFSObjectInfo* KWRObjectActionOverwriteBase::source() {
  return toRight_ ? getInfoLeft() : getInfoRight();
}

KWRFSObjectInfo* KWRObjectActionOverwriteBase::destination() {
  return toRight_ ? getInfoRight() : getInfoLeft();
}

uint64_t KWRObjectActionOverwriteBase::sizeToCopy() {
  // A missing side counts as 0 bytes, here and in the three size methods below.
  return source() ? source()->size() : 0;
}

uint64_t KWRObjectActionOverwriteBase::sizeDeleted() {
  return destination() ? destination()->size() : 0;
}

uint64_t KWRObjectActionOverwriteBase::spaceToCopy() {
  // Only the right side's volume is known; a copy to the left counts whole.
  return toRight_ ? spaceOfCopyOf(source()) : sizeToCopy();
}

uint64_t KWRObjectActionOverwriteBase::spaceFreed() {
  return destination() ? destination()->allocatedSize() : 0;
}

void KWRObjectActionOverwriteBase::doCopyFile(KWRFSObjectInfo* source,
                                              KWRFSObjectInfo* destination) {
  // Both ends are needed; the thrown error names whichever object is present, or null when both
  // are missing.
  if (source == nullptr || destination == nullptr) {
    throw new KWRCopyObjectException(KWRErrors::kFileNotCreated, KWRNSOSStatusErrorDomain, -43,
                                     std::nullopt, source ? source : destination);
  }
  source->overwriteTo(destination, this);
}
