// A bootable clone of a volume onto another.
#ifndef TIDEMARK_SUPPORT_KWRBOOTABLEBACKUPSCRIPT_H_
#define TIDEMARK_SUPPORT_KWRBOOTABLEBACKUPSCRIPT_H_

#include <memory>
#include <string>

#include "support/KWRScript.h"

class KWRBootableBackupScript : public KWRScript {
 public:
  // The default constructor delegates to the dictionary one, so both pass the BootableBackup kind
  // to KWRScript.
  KWRBootableBackupScript() : KWRBootableBackupScript(tdm::Dictionary{}) {}
  explicit KWRBootableBackupScript(tdm::Dictionary document)
      : KWRScript(std::move(document), KWRScriptKind::BootableBackup) {}

  // Fixed, whatever the document holds.
  KWRScriptKind kind() const override { return KWRScriptKind::BootableBackup; }
  // The bootableBackupOptions, when the script sets any.
  tdm::Dictionary scriptTypeSpecificOptions() const override;

  // The class name written into archives of this script.
  std::string archiveClassName() const override { return "KWRBootableBackupScript"; }
  // Rebuilds a script from archived fields as a bootable backup by handing that kind to
  // decodeArchive.
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields) {
    return decodeArchive(fields, KWRScriptKind::BootableBackup);
  }
};

#endif  // TIDEMARK_SUPPORT_KWRBOOTABLEBACKUPSCRIPT_H_
