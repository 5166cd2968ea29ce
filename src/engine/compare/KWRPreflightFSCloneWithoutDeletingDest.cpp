#include "engine/compare/KWRPreflightFSCloneWithoutDeletingDest.h"

KWRPreflightFSCloneWithoutDeletingDest::~KWRPreflightFSCloneWithoutDeletingDest() {
  stopThreads();
}

void KWRPreflightFSCloneWithoutDeletingDest::fileHasBeenDeletedFromSource(KWRFSObjectInfo*,
                                                                          KWRFSObjectInfo*) {}

void KWRPreflightFSCloneWithoutDeletingDest::fileHasBeenDeletedFromDest(KWRFSObjectInfo* a,
                                                                        KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::fileHasntBeenChanged(KWRFSObjectInfo*,
                                                                  KWRFSObjectInfo*) {}

void KWRPreflightFSCloneWithoutDeletingDest::fileHasBeenCreatedInSource(KWRFSObjectInfo* a,
                                                                        KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::fileHasBeenCreatedInDest(KWRFSObjectInfo*,
                                                                      KWRFSObjectInfo*) {}

void KWRPreflightFSCloneWithoutDeletingDest::fileHasChangedInSource(KWRFSObjectInfo* a,
                                                                    KWRFSObjectInfo* b) {
  pushOverwrite(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::fileHasChangedInDest(KWRFSObjectInfo* a,
                                                                  KWRFSObjectInfo* b) {
  pushOverwrite(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::directoryHasBeenDeletedFromSource(KWRFSObjectInfo*,
                                                                               KWRFSObjectInfo*) {}

void KWRPreflightFSCloneWithoutDeletingDest::directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a,
                                                                             KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::directoryHasntBeenChanged(KWRFSObjectInfo* a,
                                                                       KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::directoryHasBeenCreatedInSource(KWRFSObjectInfo* a,
                                                                             KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::directoryHasBeenCreatedInDest(KWRFSObjectInfo*,
                                                                           KWRFSObjectInfo*) {}

void KWRPreflightFSCloneWithoutDeletingDest::directoryHasChangedInSource(KWRFSObjectInfo* a,
                                                                         KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::directoryHasChangedInDest(KWRFSObjectInfo* a,
                                                                       KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::attributesOfFileHasChangedInDest(KWRFSObjectInfo* a,
                                                                              KWRFSObjectInfo* b) {
  pushAttributes(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::attributesOfFileHasChangedInSource(
    KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAttributes(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::attributesOfFileHasChanged(KWRFSObjectInfo* a,
                                                                        KWRFSObjectInfo* b) {
  attributesOfFileHasChangedInSource(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::attributesOfDirectoryHasChangedInDest(
    KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::attributesOfDirectoryHasChangedInSource(
    KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSCloneWithoutDeletingDest::attributesOfDirectoryHasChanged(KWRFSObjectInfo* a,
                                                                             KWRFSObjectInfo* b) {
  attributesOfDirectoryHasChangedInSource(a, b);
}
