// Options of a synchronisation script.
#ifndef TIDEMARK_SUPPORT_KWRSYNCHRONISATIONOPTIONS_H_
#define TIDEMARK_SUPPORT_KWRSYNCHRONISATIONOPTIONS_H_

#include <cstdint>
#include <memory>

#include "support/ScriptOptionsGroup.h"

class KWRSynchronisationOptions : public tdm::ScriptOptionsGroup {
 public:
  KWRSynchronisationOptions() = default;
  explicit KWRSynchronisationOptions(tdm::Dictionary values)
      : ScriptOptionsGroup(std::move(values)) {}

  // How conflicts are resolved without asking: 1000 ask; 1003 take the source, 1004 the
  // destination, 1005 leave them unresolved, 1006 the older and 1007 the newer version (each for
  // all conflicts); 1001 and 1002 (one conflict only) are read as 1000.
  int64_t conflictsDefaults() const { return intValue("conflictsDefaults"); }
  void setConflictsDefaults(int64_t value) { set("conflictsDefaults", value); }

 protected:
  const tdm::Dictionary& defaults() const override;
};

#endif  // TIDEMARK_SUPPORT_KWRSYNCHRONISATIONOPTIONS_H_
