// Options of a bootable backup script.
#ifndef TIDEMARK_SUPPORT_KWRBOOTABLEBACKUPOPTIONS_H_
#define TIDEMARK_SUPPORT_KWRBOOTABLEBACKUPOPTIONS_H_

#include <cstdint>
#include <memory>

#include "support/ScriptOptionsGroup.h"

class KWRBootableBackupOptions : public tdm::ScriptOptionsGroup {
 public:
  KWRBootableBackupOptions() = default;
  explicit KWRBootableBackupOptions(tdm::Dictionary values)
      : ScriptOptionsGroup(std::move(values)) {}

  // Check and repair the destination's file system after the clone.
  bool repairDestination() const { return boolValue("repairDestination"); }
  void setRepairDestination(bool value) { set("repairDestination", value); }
  // Repair permissions on the destination after the clone.
  bool repairPermissionsOnDestinaton() const { return boolValue("repairPermissionsOnDestinaton"); }
  void setRepairPermissionsOnDestinaton(bool value) { set("repairPermissionsOnDestinaton", value); }

 protected:
  const tdm::Dictionary& defaults() const override;
};

#endif  // TIDEMARK_SUPPORT_KWRBOOTABLEBACKUPOPTIONS_H_
