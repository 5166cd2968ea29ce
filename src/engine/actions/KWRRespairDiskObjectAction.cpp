/*
 * Runs a read-only file-system check on a volume reached through a file URL and turns any finding
 * into an error carrying the tool's reason and output.
 */
#include "engine/actions/KWRRespairDiskObjectAction.h"

#include "engine/fs/KWRFSObjectInfo.h"
#include "platform/FileSystemCheck.h"
#include "support/KWRErrorNumbers.h"

namespace {

// Six hours, the longest the check is allowed to run.
constexpr double kCheckTimeLimitSeconds = 6 * 3600;

}  // namespace

KWRRespairDiskObjectAction::KWRRespairDiskObjectAction(KWRFSObjectInfo* volume)
    : KWRObjectAction(volume, nullptr) {}

std::string KWRRespairDiskObjectAction::copyDisplayedMessage() {
  return messageTemplate("Repairing \u201c%1$@\u201d");
}

void KWRRespairDiskObjectAction::internalRun() {
  KWRFSObjectInfo* volume = getInfoLeft();
  tdm::Url url = volume != nullptr ? volume->copyURL() : tdm::Url();
  // A null volume, or one without a file URL, is refused as not supported.
  if (url.empty() || !url.isFileURL()) throw new KWRCopyObjectException(KWRErrors::kNotSupported);
  std::string path = url.path();
  // Trailing slashes are dropped but a lone root slash is kept: "/mnt/vol/" becomes "/mnt/vol",
  // and "/" stays "/".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  tdm::FileSystemCheckResult result = tdm::checkFileSystem(path, kCheckTimeLimitSeconds);
  if (result.clean) return;
  throw new KWRCopyObjectException(
      KWRErrors::kNotSupported, std::string(), 0,
      tdm::Dictionary{{"reason", result.reason}, {"logs", result.output}}, volume);
}
