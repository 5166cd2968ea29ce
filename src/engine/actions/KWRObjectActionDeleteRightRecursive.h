// Deletes the right folder with everything in it.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETERIGHTRECURSIVE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETERIGHTRECURSIVE_H_

#include "engine/actions/KWRObjectActionDeleteDirRight.h"

// Keeps the folder deletion's flag marking, cancel and weight, and replaces only the run.
class KWRObjectActionDeleteRightRecursive : public KWRObjectActionDeleteDirRight {
 public:
  using KWRObjectActionDeleteDirRight::KWRObjectActionDeleteDirRight;

  // Calls removeDir with true on the right object; the version-folder subclass calls it after its
  // own checks.
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONDELETERIGHTRECURSIVE_H_
