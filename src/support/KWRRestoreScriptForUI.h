// A restore job as clients see it: the settings of the backup script restored from, one
// backed-up item as the source and the folder to restore into as the destination. It is not a
// document of its own: its scriptFileURL() is "tdmSpecialScript://restore/", the script it
// came from is restoredScriptURL(), and synchronize() refuses to save it.
#ifndef TIDEMARK_SUPPORT_KWRRESTORESCRIPTFORUI_H_
#define TIDEMARK_SUPPORT_KWRRESTORESCRIPTFORUI_H_

#include <memory>
#include <string>

#include "support/KWRScript.h"

class KWRRestoreScriptForUI : public KWRScript {
 public:
  static constexpr const char* kRestoreScriptURL = "tdmSpecialScript://restore/";

  KWRRestoreScriptForUI() : KWRRestoreScriptForUI(tdm::Dictionary{}) {}
  explicit KWRRestoreScriptForUI(tdm::Dictionary document)
      : KWRScript(std::move(document), KWRScriptKind::Restore) {}
  // The job of restoring `item` from the backups of `restored` into `folder`.
  static std::shared_ptr<KWRRestoreScriptForUI> withRestoredScript(
      const KWRScript& restored, const std::shared_ptr<KWRFileSystemObject>& item,
      const std::shared_ptr<KWRFileSystemObject>& folder);

  KWRScriptKind kind() const override { return KWRScriptKind::Restore; }
  tdm::Url scriptFileURL() const override;
  tdm::Url restoredScriptURL() const;
  tdm::Dictionary scriptTypeSpecificOptions() const override;
  bool synchronize(std::string* error = nullptr) override;

  std::string archiveClassName() const override { return "KWRRestoreScriptForUI"; }
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields) {
    return decodeArchive(fields, KWRScriptKind::Restore);
  }
};

#endif  // TIDEMARK_SUPPORT_KWRRESTORESCRIPTFORUI_H_
