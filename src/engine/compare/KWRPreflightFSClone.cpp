/*
 * Maps each comparison case of a clone onto the push helpers of KWRNonIncrementalPreflight, a
 * being the source side and b the destination side of the pair. Items only in the destination are
 * deleted, items only in the source are copied or created, and a changed file is overwritten
 * whichever side is newer. Folders that stay are walked so their children are compared in turn.
 */
#include "engine/compare/KWRPreflightFSClone.h"

// Joins the threads while this object is still whole, so no worker reaches a case method of an
// object partly destroyed.
KWRPreflightFSClone::~KWRPreflightFSClone() {
  stopThreads();
}

void KWRPreflightFSClone::fileHasBeenDeletedFromSource(KWRFSObjectInfo*, KWRFSObjectInfo* b) {
  pushDelete(b);
}

void KWRPreflightFSClone::fileHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSClone::fileHasntBeenChanged(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSClone::fileHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSClone::fileHasBeenCreatedInDest(KWRFSObjectInfo*, KWRFSObjectInfo* b) {
  pushDelete(b);
}

// Unlike fileHasChangedInDest, this uses the overwrite variant that may also remove a folder
// standing at the destination item's place.
void KWRPreflightFSClone::fileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushOverwriteDeletingFolder(a, b);
}

// A destination file newer than its source is still replaced: the destination must end up as the
// source.
void KWRPreflightFSClone::fileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushOverwrite(a, b);
}

void KWRPreflightFSClone::directoryHasBeenDeletedFromSource(KWRFSObjectInfo* a,
                                                            KWRFSObjectInfo* b) {
  pushDeleteFolderAndWalk(a, b);
}

void KWRPreflightFSClone::directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSClone::directoryHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSClone::directoryHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSClone::directoryHasBeenCreatedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushDeleteFolderAndWalk(a, b);
}

void KWRPreflightFSClone::directoryHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSClone::directoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // Content newer in the destination still gets the source folder's attributes before the walk.
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSClone::attributesOfFileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAttributes(a, b);
}

void KWRPreflightFSClone::attributesOfFileHasChangedInSource(KWRFSObjectInfo* a,
                                                             KWRFSObjectInfo* b) {
  pushAttributes(a, b);
}

// Attributes changed on both sides are settled like a source change, so the source's attributes
// win.
void KWRPreflightFSClone::attributesOfFileHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  attributesOfFileHasChangedInSource(a, b);
}

void KWRPreflightFSClone::attributesOfDirectoryHasChangedInDest(KWRFSObjectInfo* a,
                                                                KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSClone::attributesOfDirectoryHasChangedInSource(KWRFSObjectInfo* a,
                                                                  KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

// The same for folders, whose content is then walked as well.
void KWRPreflightFSClone::attributesOfDirectoryHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  attributesOfDirectoryHasChangedInSource(a, b);
}
