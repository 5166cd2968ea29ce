// The folder-information step of a synchronisation: writes the right folder's synchronisation
// record of the pair, then the dates of both folders.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUPDATEDIRECTORYDATABASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUPDATEDIRECTORYDATABASE_H_

#include <string>

#include "engine/actions/KWRObjectActionSetDirInfo.h"

class KWRObjectActionUpdateDirectoryDatabase : public KWRObjectActionSetDirInfo {
 public:
  using KWRObjectActionSetDirInfo::KWRObjectActionSetDirInfo;

  std::string getActionAttributedStringFileName() override;
  void internalRun() override;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUPDATEDIRECTORYDATABASE_H_
