// The folder-information step of a synchronisation: writes the right folder's synchronisation
// record of the pair, then the dates of both folders.
#ifndef TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUPDATEDIRECTORYDATABASE_H_
#define TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUPDATEDIRECTORYDATABASE_H_

#include <string>
#include <vector>

#include "engine/actions/KWRObjectActionSetDirInfo.h"

class KWRObjectActionUpdateDirectoryDatabase : public KWRObjectActionSetDirInfo {
 public:
  using KWRObjectActionSetDirInfo::KWRObjectActionSetDirInfo;

  std::string getActionAttributedStringFileName() override;
  void internalRun() override;

  // Names (as listed on the left) of pairs the run left in conflict although their sizes and
  // dates agree: their records are written so that the next run asks again.
  void setUnsettledNames(std::vector<std::string> names) { unsettledNames_ = std::move(names); }
  const std::vector<std::string>& unsettledNames() const { return unsettledNames_; }

 private:
  std::vector<std::string> unsettledNames_;
};

#endif  // TIDEMARK_ENGINE_ACTIONS_KWROBJECTACTIONUPDATEDIRECTORYDATABASE_H_
