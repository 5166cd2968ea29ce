/*
 * Runs the block copy of one volume onto another. It maps both volume URLs to the devices mounted
 * there, unmounts the destination while holding its device open, and has copyUsedBlocks copy the
 * used blocks. It then mounts the destination again at its old path. The copier's progress goes
 * into progress_, which sizeCopied and the property list read. Stop and skip are polled from the
 * current run control and become the action's error, while other failures are thrown.
 */
#include "engine/actions/KWRASRBlockCopyCopyAction.h"

#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRRunControl.h"
#include "platform/BlockCopier.h"
#include "platform/VolumeMounts.h"
#include "support/KWRErrorNumbers.h"
#include "support/MountTable.h"

namespace {

constexpr int32_t kBlockCopyFailed = 14010;
constexpr int32_t kSkippedByUser = 4001;
constexpr int32_t kStoppedByUser = 4002;

// A null, empty or non-file URL gives an empty path. Trailing slashes are dropped but "/" stays,
// so "/mnt/b/" becomes "/mnt/b", the form that is matched against mount points.
std::string volumePath(KWRFSObjectInfo* volume) {
  tdm::Url url = volume != nullptr ? volume->copyURL() : tdm::Url();
  if (url.empty() || !url.isFileURL()) return {};
  std::string path = url.path();
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

}  // namespace

KWRASRBlockCopyCopyAction::KWRASRBlockCopyCopyAction(KWRFSObjectInfo* sourceVolume,
                                                     KWRFSObjectInfo* destinationVolume)
    : KWRObjectAction(sourceVolume, destinationVolume) {
  if (auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(sourceVolume)) {
    uint64_t total = local->getTotalSize();
    uint64_t free = local->getFreeSpace();
    // Used space is the size to copy, clamped at zero: a total of 500 with 200 free gives 300.
    sizeToCopy_ = total > free ? total - free : 0;
    numberOfFiles_ = static_cast<uint32_t>(local->getTotalNumberOfFiles());
  }
}

std::string KWRASRBlockCopyCopyAction::copyDisplayedMessage() {
  return messageTemplate("Block Copy of \u201c%1$@\u201d");
}

uint64_t KWRASRBlockCopyCopyAction::sizeCopied() {
  // Scaled by the reported fraction: with 300 to copy at progress 0.5, this gives 150.
  return static_cast<uint64_t>(static_cast<float>(sizeToCopy_) * progress_.load());
}

void KWRASRBlockCopyCopyAction::itemToUpdateForActionCountByKind(KWActionCountByKind* counters,
                                                                 std::atomic<uint32_t>** counter) {
  // All of the source's files are counted as created on the right at once, and *counter is set to
  // null.
  counters->counters[KWCountCreatedRight].fetch_add(numberOfFiles_, std::memory_order_relaxed);
  *counter = nullptr;
}

tdm::Dictionary KWRASRBlockCopyCopyAction::copyPropertyListValue() {
  tdm::Dictionary plist = KWRObjectAction::copyPropertyListValue();
  plist.set("NeedsTranslation", true);
  plist.set("Progression", static_cast<double>(progress_.load()));
  plist.set("useProgression", true);
  return plist;
}

void KWRASRBlockCopyCopyAction::internalRun() {
  std::string sourcePath = volumePath(getInfoLeft());
  std::string destinationPath = volumePath(getInfoRight());
  std::string sourceDevice = tdm::deviceMountedAt(sourcePath);
  std::string destinationDevice = tdm::deviceMountedAt(destinationPath);
  // If either volume has no device, the action ends before anything is unmounted.
  if (sourceDevice.empty() || destinationDevice.empty()) {
    throw new KWRCopyObjectException(KWRErrors::kNotSupported);
  }
  auto failed = [&](const std::string& reason, const std::string& output) {
    throw new KWRCopyObjectException(kBlockCopyFailed, std::string(), 0,
                                     tdm::Dictionary{{"reason", reason}, {"logs", output}},
                                     getInfoRight());
  };
  std::string fsType;
  // The destination's file system type is read while it is still mounted. The last matching entry
  // wins, and an unreadable table leaves the type empty.
  if (auto table = tdm::MountTable::read()) {
    for (const auto& entry : table->entries()) {
      if (entry.mountPoint == destinationPath) fsType = entry.fsType;
    }
  }
  // Unmounted for good, not lazily: a volume still in use would write its cached changes over
  // the copy.
  // Held open through the copy: a loop device set to detach itself when unused would
  // otherwise go with the unmount.
  tdm::DeviceHold hold(destinationDevice);
  auto* right = dynamic_cast<KWRLocalFSObjectInfo*>(getInfoRight());
  if (right != nullptr) right->releaseHandles();
  std::string error;
  if (!tdm::unmountFileSystem(destinationPath, &error)) {
    // The destination is still mounted, so the object is pointed back at its path before the
    // failure is thrown.
    if (right != nullptr) right->setFSRef(destinationPath);
    failed(destinationPath + " cannot be unmounted for the copy (is it in use?)", error);
  }
  KWRRunControl* run = KWRCopySettings::currentRunControl();
  auto stopped = [run] { return run != nullptr && run->isStopped(); };
  auto skipped = [run] { return run != nullptr && run->isSkipped(); };
  tdm::BlockCopyRequest request;
  request.source = sourceDevice;
  request.destination = destinationDevice;
  // The copier is asked to end for a stop or a skip alike; which of the two it was is sorted out
  // after the remount.
  request.shouldStop = [&] { return stopped() || skipped(); };
  request.progress = [this](double fraction) {
    progress_.store(static_cast<float>(fraction));
    if (KWRUtilMessenging* channel = KWRUtilMessenging::sSharedInstance)
      channel->askActionRefresh();
  };
  tdm::BlockCopyResult result = tdm::copyUsedBlocks(request);
  // The destination comes back where it was, holding the copy (or what it held when the copy
  // was refused before writing).
  std::string type = result.copied ? result.fsType : fsType;
  if (!tdm::mountFileSystem(destinationDevice, destinationPath, type, false, "", &error)) {
    // A remount failure joins the tools' output, which is what failed reports at the end.
    result.output += "\n" + error;
  } else if (right != nullptr) {
    try {
      right->setFSRef(destinationPath);
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr ignored(raw);
    }
  }
  if (result.copied) return;
  // Skip is tested before stop, so a run that is both records 4001.
  if (skipped()) {
    setError(new KWRCopyObjectException(kSkippedByUser));
    return;
  }
  if (stopped()) {
    setError(new KWRCopyObjectException(kStoppedByUser));
    return;
  }
  failed(result.reason, result.output);
}
