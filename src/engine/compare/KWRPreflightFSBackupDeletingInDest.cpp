#include "engine/compare/KWRPreflightFSBackupDeletingInDest.h"

KWRPreflightFSBackupDeletingInDest::~KWRPreflightFSBackupDeletingInDest() {
  stopThreads();
}

void KWRPreflightFSBackupDeletingInDest::fileHasBeenDeletedFromSource(KWRFSObjectInfo*,
                                                                      KWRFSObjectInfo* b) {
  pushDelete(b);
}

void KWRPreflightFSBackupDeletingInDest::fileHasBeenDeletedFromDest(KWRFSObjectInfo* a,
                                                                    KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSBackupDeletingInDest::fileHasntBeenChanged(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackupDeletingInDest::fileHasBeenCreatedInSource(KWRFSObjectInfo* a,
                                                                    KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSBackupDeletingInDest::fileHasBeenCreatedInDest(KWRFSObjectInfo*,
                                                                  KWRFSObjectInfo* b) {
  pushDelete(b);
}

void KWRPreflightFSBackupDeletingInDest::fileHasChangedInSource(KWRFSObjectInfo* a,
                                                                KWRFSObjectInfo* b) {
  pushOverwriteDeletingFolder(a, b);
}

void KWRPreflightFSBackupDeletingInDest::fileHasChangedInDest(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackupDeletingInDest::directoryHasBeenDeletedFromSource(KWRFSObjectInfo* a,
                                                                           KWRFSObjectInfo* b) {
  pushDeleteFolderAndWalk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a,
                                                                         KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::directoryHasntBeenChanged(KWRFSObjectInfo* a,
                                                                   KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::directoryHasBeenCreatedInSource(KWRFSObjectInfo* a,
                                                                         KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::directoryHasBeenCreatedInDest(KWRFSObjectInfo* a,
                                                                       KWRFSObjectInfo* b) {
  pushDeleteFolderAndWalk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::directoryHasChangedInSource(KWRFSObjectInfo* a,
                                                                     KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::directoryHasChangedInDest(KWRFSObjectInfo* a,
                                                                   KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::attributesOfFileHasChangedInDest(KWRFSObjectInfo*,
                                                                          KWRFSObjectInfo*) {}

void KWRPreflightFSBackupDeletingInDest::attributesOfFileHasChangedInSource(KWRFSObjectInfo* a,
                                                                            KWRFSObjectInfo* b) {
  pushAttributes(a, b);
}

void KWRPreflightFSBackupDeletingInDest::attributesOfFileHasChanged(KWRFSObjectInfo* a,
                                                                    KWRFSObjectInfo* b) {
  attributesOfFileHasChangedInSource(a, b);
}

void KWRPreflightFSBackupDeletingInDest::attributesOfDirectoryHasChangedInDest(KWRFSObjectInfo* a,
                                                                               KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::attributesOfDirectoryHasChangedInSource(
    KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSBackupDeletingInDest::attributesOfDirectoryHasChanged(KWRFSObjectInfo* a,
                                                                         KWRFSObjectInfo* b) {
  attributesOfDirectoryHasChangedInSource(a, b);
}
