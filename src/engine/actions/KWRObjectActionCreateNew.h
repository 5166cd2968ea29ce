// The functions the comparison uses to plan copies and overwrites so that hard links survive:
// the first link met of a multiply-linked source file is copied, every later link of the same
// file becomes a hard link to that copy (through the hard-link registry of KWRFSObjectInfo).
// Each returns a new action owned by the caller; the constructors' errors (the anti-virus
// refusal, 10100) reach the caller.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATENEW_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATENEW_H_

class KWRFSObjectInfo;
class KWRObjectAction;

// A copy of source into the right folder, or a hard link to an earlier planned copy of the
// same file.
KWRObjectAction* KWRObjectActionCopyRightCreateNew(KWRFSObjectInfo* source,
                                                   KWRFSObjectInfo* destinationFolder);
// The same towards the left folder (synchronisations).
KWRObjectAction* KWRObjectActionCopyLeftCreateNew(KWRFSObjectInfo* destinationFolder,
                                                  KWRFSObjectInfo* source);
// Replaces right with left's content, or with a hard link to an earlier planned copy of the
// same file.
KWRObjectAction* KWRObjectActionOverwriteRightCreateNew(KWRFSObjectInfo* left,
                                                        KWRFSObjectInfo* right);
// Replaces left with right's content, or with a hard link.
KWRObjectAction* KWRObjectActionOverwriteLeftCreateNew(KWRFSObjectInfo* left,
                                                       KWRFSObjectInfo* right);

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONCREATENEW_H_
