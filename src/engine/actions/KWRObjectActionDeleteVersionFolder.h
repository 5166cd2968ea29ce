// Deletes a version folder of a versioned backup with everything in it, after checking, when it
// runs, that the folder still is one: it holds the version marker (or this run made it), it is
// not the destination's root, and, for the version of a stopped run, it still carries the name
// the run gave it (a reused old version that was never renamed is an untouched version).
// Anything else is left in place and reported with error 10340.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEVERSIONFOLDER_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEVERSIONFOLDER_H_

#include <string>

#include "engine/actions/KWRObjectActionDeleteRightRecursive.h"
#include "engine/fs/KWRObjectRef.h"

class KWRObjectActionDeleteVersionFolder : public KWRObjectActionDeleteRightRecursive {
 public:
  // expectedName empty: any name. Takes a reference on both objects.
  KWRObjectActionDeleteVersionFolder(KWRFSObjectInfo* folder, KWRFSObjectInfo* destinationRoot,
                                     std::string expectedName = std::string());
  void internalRun() override;

 private:
  KWRObjectRef<KWRFSObjectInfo> destinationRoot_;
  std::string expectedName_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETEVERSIONFOLDER_H_
