// A backup, copying its sources into the destination, optionally keeping dated versions.
#ifndef TIDEMARK_SUPPORT_KWRBACKUPSCRIPT_H_
#define TIDEMARK_SUPPORT_KWRBACKUPSCRIPT_H_

#include <memory>
#include <string>

#include "support/KWRScript.h"

class KWRBackupScript : public KWRScript {
 public:
  KWRBackupScript() : KWRBackupScript(tdm::Dictionary{}) {}
  explicit KWRBackupScript(tdm::Dictionary document)
      : KWRScript(std::move(document), KWRScriptKind::Backup) {}

  KWRScriptKind kind() const override { return KWRScriptKind::Backup; }
  // The backupOptions, when the script sets any.
  tdm::Dictionary scriptTypeSpecificOptions() const override;

  std::string archiveClassName() const override { return "KWRBackupScript"; }
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields) {
    return decodeArchive(fields, KWRScriptKind::Backup);
  }
};

#endif  // TIDEMARK_SUPPORT_KWRBACKUPSCRIPT_H_
