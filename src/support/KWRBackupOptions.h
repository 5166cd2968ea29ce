// Options of a backup script.
#ifndef TIDEMARK_SUPPORT_KWRBACKUPOPTIONS_H_
#define TIDEMARK_SUPPORT_KWRBACKUPOPTIONS_H_

#include <cstdint>
#include <memory>

#include "support/ScriptOptionsGroup.h"

class KWRBackupOptions : public tdm::ScriptOptionsGroup {
 public:
  static constexpr int64_t kDeleteOldestWhenFull = 0;
  static constexpr int64_t kKeepAllVersions = 1;
  static constexpr int64_t kKeepNumberOfVersions = 2;

  KWRBackupOptions() = default;
  explicit KWRBackupOptions(tdm::Dictionary values) : ScriptOptionsGroup(std::move(values)) {}

  // Plain backup (true) or versioned backup (false) keeping earlier versions in dated
  // folders that share unchanged files through hard links.
  bool disableIncrementalBackup() const { return boolValue("disableIncrementalBackup"); }
  void setDisableIncrementalBackup(bool value) { set("disableIncrementalBackup", value); }
  // Versions kept: 0 delete the oldest when the destination is full, 1 keep all,
  // 2 keep numberOfVersions (the new one included).
  int64_t incrementalBackupMode() const { return intValue("incrementalBackupMode"); }
  void setIncrementalBackupMode(int64_t value) { set("incrementalBackupMode", value); }
  int64_t numberOfVersions() const { return intValue("numberOfVersions"); }
  void setNumberOfVersions(int64_t value) { set("numberOfVersions", value); }
  // Every version is a full copy.
  bool dontUseHardlinksForIncrementalBackups() const {
    return boolValue("dontUseHardlinksForIncrementalBackups");
  }
  void setDontUseHardlinksForIncrementalBackups(bool value) {
    set("dontUseHardlinksForIncrementalBackups", value);
  }
  // Copy an item whenever it differs from the destination's, not only when newer.
  bool overwriteDestination() const { return boolValue("overwriteDestination"); }
  void setOverwriteDestination(bool value) { set("overwriteDestination", value); }
  // Copy a source's content into the destination itself rather than into a folder named
  // after the source.
  bool backupToDestinationRoot() const { return boolValue("backupToDestinationRoot"); }
  void setBackupToDestinationRoot(bool value) { set("backupToDestinationRoot", value); }
  // Copy what symbolic links point to instead of the links.
  bool resolveAliases() const { return boolValue("resolveAliases"); }
  void setResolveAliases(bool value) { set("resolveAliases", value); }
  // Delete each source item once it has been copied (a move).
  bool deleteSucessfullyCopiedItems() const { return boolValue("deleteSucessfullyCopiedItems"); }
  void setDeleteSucessfullyCopiedItems(bool value) { set("deleteSucessfullyCopiedItems", value); }

 protected:
  const tdm::Dictionary& defaults() const override;
};

#endif  // TIDEMARK_SUPPORT_KWRBACKUPOPTIONS_H_
