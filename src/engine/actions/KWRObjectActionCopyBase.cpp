/*
 * Shared machinery of the copy kinds: a byte counter that copy operations feed through
 * increaseSizeCopiedBy and that sizeCopied reads, helpers for the scanner check and the space
 * estimate, and the two operations the kinds call from internalRun, doCopyFile for data and
 * doCopyPermissions for attributes. Each kind passes source and destination in the order its
 * direction needs.
 */
#include "engine/actions/KWRObjectActionCopyBase.h"

#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"

namespace {

// The OSStatus code attached to the 10300 errors raised when one side of a copy is missing.
constexpr int32_t kFileNotFound = -43;

}  // namespace

KWRObjectActionCopyBase::KWRObjectActionCopyBase(KWRFSObjectInfo* left, KWRFSObjectInfo* right)
    : KWRObjectAction(left, right) {}

void KWRObjectActionCopyBase::increaseSizeCopiedBy(uint64_t count) {
  // Relaxed order is enough: the counter only feeds the progress display and orders no other data.
  bytesCopied_.fetch_add(count, std::memory_order_relaxed);
}

uint64_t KWRObjectActionCopyBase::spaceOfCopyOf(KWRFSObjectInfo* source) {
  if (source == nullptr) return 0;
  KWRCopySettings* settings = KWRCopySettings::current();
  // A sparse file of size 1,000,000 with 4,096 bytes allocated counts 4,096 when the destination
  // keeps holes, else 1,000,000; with no current settings it counts the size.
  return settings && settings->destinationKeepsHoles ? source->allocatedSize() : source->size();
}

uint64_t KWRObjectActionCopyBase::sizeCopied() {
  return bytesCopied_.load(std::memory_order_relaxed);
}

bool KWRObjectActionCopyBase::shouldCountInStats() {
  return true;
}

bool KWRObjectActionCopyBase::canHandleStop() const {
  return true;
}

void KWRObjectActionCopyBase::checkSourceWithScanner(KWRFSObjectInfo* source) {
  // Nothing is scanned for a null source or when the run does not enable scanning.
  if (source != nullptr && KWRCopySettings::currentParams().enableSNL) source->checkWithSNL();
}

void KWRObjectActionCopyBase::doCopyFile(KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  if (source == nullptr) {
    // Each error names the object that does exist: the destination when the source is missing, and
    // the source when the destination is missing.
    throw new KWRCopyObjectException(KWRErrors::kFileNotCreated, KWRNSOSStatusErrorDomain,
                                     kFileNotFound, std::nullopt, destination);
  }
  if (destination == nullptr) {
    throw new KWRCopyObjectException(KWRErrors::kFileNotCreated, KWRNSOSStatusErrorDomain,
                                     kFileNotFound, std::nullopt, source);
  }
  // The action itself goes along so the copy operations can report their bytes to it.
  source->copyTo(destination, source->name(), nullptr, this);
}

void KWRObjectActionCopyBase::doCopyPermissions(KWRFSObjectInfo* source,
                                                KWRFSObjectInfo* destination) {
  // Both objects must be non-null. Matching kinds skip straight to copying attributes; a mismatch
  // is refused for folder to file and replaced for file to folder.
  if (source->isDirectory() != destination->isDirectory()) {
    // Attributes alone cannot turn a folder into a file: refuse before anything is removed,
    // rather than delete the folder and then fail on the missing item.
    if (!source->isDirectory()) {
      throw new KWRCopyObjectException(KWRErrors::kAttributesNotCopied, std::string(), 0,
                                       std::nullopt, destination);
    }
    // The parent is taken before the removal, while the destination still designates an existing
    // item.
    auto parent = KWRObjectRef<KWRFSObjectInfo>::adopt(destination->copyParent());
    if (!parent) {
      throw new KWRCopyObjectException(KWRErrors::kFolderNotCreated, std::string(), 0, std::nullopt,
                                       destination);
    }
    // Removed first so that the folder can be created under the same name.
    destination->remove(this);
    // Handing the destination object in makes it designate the new folder.
    KWRFSObjectInfo* folder = destination;
    parent->createSubFolder(destination->name(), &folder, this);
    // When creation hands back a separate object, its reference is released, and the attributes
    // still go to destination.
    if (folder != destination && folder != nullptr) folder->release();
  }
  source->copyAttributesTo(destination, this);
}
