/*
 * Maps each comparison case of a restore onto the push helpers of KWRNonIncrementalPreflight, a
 * being the backup side and b the destination. No case pushes a deletion: items found only in the
 * destination get no action at all. Every file of the backup is copied or overwritten, unchanged
 * ones included, and backup folders are created where missing and walked so their content is
 * restored too.
 */
#include "engine/compare/KWRPreflightFSOverideDest.h"

// Joins the threads while this object is still whole, so no worker reaches a case method of an
// object partly destroyed.
KWRPreflightFSOverideDest::~KWRPreflightFSOverideDest() {
  stopThreads();
}

// A file the backup lacks stays in the destination untouched.
void KWRPreflightFSOverideDest::fileHasBeenDeletedFromSource(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSOverideDest::fileHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

// An unchanged file is overwritten all the same, so every backed-up file is put back.
void KWRPreflightFSOverideDest::fileHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushOverwrite(a, b);
}

void KWRPreflightFSOverideDest::fileHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushCopy(a, b);
}

void KWRPreflightFSOverideDest::fileHasBeenCreatedInDest(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSOverideDest::fileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushOverwrite(a, b);
}

void KWRPreflightFSOverideDest::fileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // A destination file newer than the backup is replaced too.
  pushOverwrite(a, b);
}

// A destination-only folder is kept and not walked, so nothing inside it is compared.
void KWRPreflightFSOverideDest::directoryHasBeenDeletedFromSource(KWRFSObjectInfo*,
                                                                  KWRFSObjectInfo*) {}

void KWRPreflightFSOverideDest::directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a,
                                                                KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSOverideDest::directoryHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // Both sides have the folder and it is unchanged: only its content is compared.
  walk(a, b);
}

void KWRPreflightFSOverideDest::directoryHasBeenCreatedInSource(KWRFSObjectInfo* a,
                                                                KWRFSObjectInfo* b) {
  pushCreateFolderAndWalk(a, b);
}

void KWRPreflightFSOverideDest::directoryHasBeenCreatedInDest(KWRFSObjectInfo*, KWRFSObjectInfo*) {}

void KWRPreflightFSOverideDest::directoryHasChangedInSource(KWRFSObjectInfo* a,
                                                            KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSOverideDest::directoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // Content newer in the destination still gets the backup folder's attributes before the walk.
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSOverideDest::attributesOfFileHasChangedInDest(KWRFSObjectInfo* a,
                                                                 KWRFSObjectInfo* b) {
  pushAttributes(a, b);
}

void KWRPreflightFSOverideDest::attributesOfFileHasChangedInSource(KWRFSObjectInfo* a,
                                                                   KWRFSObjectInfo* b) {
  pushAttributes(a, b);
}

void KWRPreflightFSOverideDest::attributesOfFileHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // A change on both sides is taken as one in the backup, so the backup's attributes win.
  attributesOfFileHasChangedInSource(a, b);
}

void KWRPreflightFSOverideDest::attributesOfDirectoryHasChangedInDest(KWRFSObjectInfo* a,
                                                                      KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSOverideDest::attributesOfDirectoryHasChangedInSource(KWRFSObjectInfo* a,
                                                                        KWRFSObjectInfo* b) {
  pushAttributesAndWalk(a, b);
}

void KWRPreflightFSOverideDest::attributesOfDirectoryHasChanged(KWRFSObjectInfo* a,
                                                                KWRFSObjectInfo* b) {
  // The same for folders, whose content is then walked.
  attributesOfDirectoryHasChangedInSource(a, b);
}
