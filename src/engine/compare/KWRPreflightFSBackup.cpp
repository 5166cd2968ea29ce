#include "engine/compare/KWRPreflightFSBackup.h"

KWRPreflightFSBackup::~KWRPreflightFSBackup() {
  stopThreads();
}

void KWRPreflightFSBackup::fileHasBeenDeletedFromSource(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackup::fileHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSBackup::fileHasntBeenChanged(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackup::fileHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSBackup::fileHasBeenCreatedInDest(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackup::fileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushOverwrite(a, b);
}

void KWRPreflightFSBackup::fileHasChangedInDest(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackup::directoryHasBeenDeletedFromSource(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackup::directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSBackup::directoryHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSBackup::directoryHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSBackup::directoryHasBeenCreatedInDest(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackup::directoryHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSBackup::directoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSBackup::attributesOfFileHasChangedInDest(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSBackup::attributesOfFileHasChangedInSource(KWRFSObjectInfo* a,
                                                              KWRFSObjectInfo* b) {
  pushAttributes(a, b);
}

void KWRPreflightFSBackup::attributesOfFileHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  attributesOfFileHasChangedInSource(a, b);
}

void KWRPreflightFSBackup::attributesOfDirectoryHasChangedInDest(KWRFSObjectInfo* a,
                                                                 KWRFSObjectInfo* b) {
  walk(a, b);
}

void KWRPreflightFSBackup::attributesOfDirectoryHasChangedInSource(KWRFSObjectInfo* a,
                                                                   KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSBackup::attributesOfDirectoryHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  attributesOfDirectoryHasChangedInSource(a, b);
}
