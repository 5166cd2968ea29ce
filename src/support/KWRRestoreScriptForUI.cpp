/*
 * Builds restore jobs from a backup script's document: the copied settings gain the source
 * script's URL, one item becomes the source and a folder becomes the destination.
 */
#include "support/KWRRestoreScriptForUI.h"

namespace {

constexpr const char* kRestoredScriptURLKey = "restoredScriptURL";

}  // namespace

std::shared_ptr<KWRRestoreScriptForUI> KWRRestoreScriptForUI::withRestoredScript(
    const KWRScript& restored, const std::shared_ptr<KWRFileSystemObject>& item,
    const std::shared_ptr<KWRFileSystemObject>& folder) {
  tdm::Dictionary document = restored.document();
  // Stored inside the copied document, so restoredScriptURL() reads it back from there.
  document.set(kRestoredScriptURLKey, restored.scriptFileURL().absoluteString());
  auto job = std::make_shared<KWRRestoreScriptForUI>(std::move(document));
  // A null item gives a job with no sources.
  job->setSources(item ? std::vector<std::shared_ptr<KWRFileSystemObject>>{item}
                       : std::vector<std::shared_ptr<KWRFileSystemObject>>{});
  job->setDestination(folder);
  return job;
}

tdm::Url KWRRestoreScriptForUI::scriptFileURL() const {
  // Every restore job answers the same fixed URL, never the restored script's URL.
  return tdm::Url::fromString(kRestoreScriptURL).value_or(tdm::Url());
}

tdm::Url KWRRestoreScriptForUI::restoredScriptURL() const {
  return tdm::Url::fromString(document().get(kRestoredScriptURLKey).asString())
      .value_or(tdm::Url());
}

tdm::Dictionary KWRRestoreScriptForUI::scriptTypeSpecificOptions() const {
  // Without backup options the job has no type-specific options.
  return hasBackupOptions() ? backupOptions().values() : tdm::Dictionary{};
}

bool KWRRestoreScriptForUI::synchronize(std::string* error) {
  if (error != nullptr) *error = "a restore job is not a document and cannot be saved";
  return false;
}
