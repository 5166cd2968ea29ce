#include "engine/run/KWRScriptController.h"

#include <algorithm>

#include "engine/actions/KWRCopyObject.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRHDIUtilObjectActionCompress.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRPreflight.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRRunControl.h"
#include "platform/FileSystemIdentityReader.h"
#include "platform/ProcessIdentity.h"
#include "platform/ThreadFileAccess.h"
#include "platform/VolumeMounts.h"
#include "support/Archive.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/Log.h"
#include "support/MountTable.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

constexpr KWRAlertResult kMassDeletionContinue = 0;

// Above this share of the scanned files (and above 1000 files on a large tree) deletions are
// asked about first. The share is shown rounded down to tens of percent.
constexpr double kMassDeletionShare = 0.1;
constexpr uint32_t kMassDeletionCount = 1000;
constexpr int kMassDeletionLongWaitPercentage = 50;
constexpr double kMassDeletionShortWait = 60;
constexpr double kMassDeletionLongWait = 300;

[[noreturn]] void raise(int32_t number, tdm::Dictionary info = {}, std::string domain = {},
                        int32_t code = 0) {
  throw new KWRCopyObjectException(number, std::move(domain), code, std::move(info));
}

tdm::Dictionary itemData(const std::shared_ptr<KWRFileSystemObject>& descriptor) {
  tdm::Dictionary info;
  if (descriptor) info.set("itemData", tdm::Data{tdm::archive(*descriptor)});
  return info;
}

// The mount point of the volume that holds a path.
std::string volumeRoot(const std::string& path) {
  auto table = tdm::MountTable::read();
  const tdm::MountEntry* entry = table ? table->entryContaining(path) : nullptr;
  return entry != nullptr ? entry->mountPoint : path;
}

}  // namespace

KWRScriptController::KWRScriptController(std::shared_ptr<KWRScript> script, bool preview,
                                         KWRReasonForLaunchingScript reason,
                                         KWRRunServices services)
    : script_(std::move(script)),
      services_(std::move(services)),
      runningAsRoot_(tdm::runningAsRoot()),
      preview_(preview),
      reason_(reason) {
  if (script_) {
    // Every text of the run (alerts, errors, the log) in the owner's language.
    tdm::Dictionary preferences;
    if (services_.ownerPreferences) preferences = services_.ownerPreferences(*script_);
    tdm::Array languages = preferences.get("localeArray").asArray();
    std::string language = tdm::preferredInstalledLanguage(languages);
    if (!language.empty()) {
      std::lock_guard<std::mutex> lock(KWRError::classLock());
      tdm::setLanguage(language);
    }
    KWRPrepOptions prep = script_->prepOptions();
    copySettings_.params = KWRFilterParams::initial(runningAsRoot_, script_->uid(),
                                                    prep.isSNLInstalled(), prep.scanFilesWithSNL());
    doNotDeleteAnything_ = script_->doNotDeleteAnything();
  } else {
    copySettings_.params =
        KWRFilterParams::initial(runningAsRoot_, tdm::effectiveUserID(), false, false);
  }
  copySettings_.runControl = services_.control;
  KWRCopySettings::setCurrent(&copySettings_);
  sSharedInstance = this;
}

KWRScriptController::~KWRScriptController() {
  if (destination_) destination_->release();
  if (KWRCopySettings::current() == &copySettings_) KWRCopySettings::setCurrent(nullptr);
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

void KWRScriptController::setDryRun(bool dryRun) {
  dryRun_ = dryRun;
  copySettings_.writesNothing = dryRun;
}

void KWRScriptController::addDryRunWarning(int32_t number, tdm::Dictionary info) {
  auto error = KWRError::errorWithNumber(number, std::move(info));
  std::lock_guard<std::mutex> lock(dryRunWarningsMutex_);
  dryRunWarnings_.push_back(tdm::encodeObject(*error));
}

tdm::Array KWRScriptController::dryRunWarnings() const {
  std::lock_guard<std::mutex> lock(dryRunWarningsMutex_);
  return dryRunWarnings_;
}

// Preparation.

void KWRScriptController::prepare(std::deque<KWRPreflight*>* preflights) {
  if (!script_) return;
  KWRUtilFilterController* filters = filters_;
  bool first = true;
  for (const auto& descriptor : script_->sources()) {
    ObjectRef source = ObjectRef::adopt(copyObjectInfoForFSObject(descriptor, false, false));
    if (!source) raise(KWRErrors::kItemNotFound, itemData(descriptor));
    checkRootFileSystem(source.get(), descriptor);
    source->optimizeCopySettings(false);
    setSource(source.get());
    if (filters != nullptr) filters->registerRootDirectory(source.get());
    if (first) {
      first = false;
      resolveDestination();
    }
    preflights->push_back(preflightWithSourceAndDestination(source.get(), destination_));
  }
  if (destination_ != nullptr) {
    destination_->optimizeCopySettings(true);
    if (filters != nullptr) filters->registerRootDirectory(destination_);
  }
  KWRPrepOptions prep = script_->prepOptions();
  // The application may change the sources (a database dump, say): not in a dry run.
  if (prep.executePrepApplication() && !dryRun_) {
    executeFSObject(prep.prepApplication(), KWRErrors::kPreparationApplicationFailed);
  }
}

void KWRScriptController::resolveDestination() {
  std::shared_ptr<KWRFileSystemObject> descriptor = script_->destination();
  KWRFSObjectInfo* destination = nullptr;
  try {
    destination = copyObjectInfoForFSObject(descriptor, false, false);
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    // Media this build cannot use keep their own error, which says so; so do an image that
    // cannot be opened (its error carries the tools' output) and a stop while mounting.
    int32_t number = e->getKWRErrorCode();
    if (number == KWRErrors::kFeatureNotAvailable || number == KWRErrors::kDiskImageNotOpened ||
        number == KWRErrors::kStopped) {
      throw e.release();
    }
    std::string domain;
    int32_t code = 0;
    if (auto underlying = e->copyError()->underlyingError()) {
      domain = underlying->domain();
      code = static_cast<int32_t>(underlying->code());
    }
    raise(KWRErrors::kItemNotFound, itemData(descriptor), domain, code);
  }
  if (destination == nullptr) raise(KWRErrors::kItemNotFound, itemData(descriptor));
  setDestination(destination);
  checkRootFileSystem(destination, descriptor);
}

void KWRScriptController::checkRootFileSystem(
    KWRFSObjectInfo* root, const std::shared_ptr<KWRFileSystemObject>& descriptor) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(root);
  std::string path;
  if (!script_ || !descriptor || local == nullptr || !local->getFileSystemRepresentation(&path)) {
    return;
  }
  std::string error;
  std::optional<tdm::FileSystemIdentity> current = tdm::readFileSystemIdentity(path, &error);
  if (!current) {
    tdm::log::log("Cannot tell which file system holds {}: {}", path, error);
    return;
  }
  std::string key = descriptor->url().absoluteString();
  std::optional<tdm::FileSystemIdentity> recorded =
      tdm::FileSystemIdentity::fromDictionary(script_->rootFileSystems().get(key));
  if (!recorded) {
    newRootFileSystems_.set(key, current->toDictionary());
    return;
  }
  if (recorded->sameFileSystemAs(*current)) return;
  // The disk the script was made for is not there: what lies at its place is a mount point or
  // a folder of another disk, which must be neither backed up (as if everything had been
  // deleted) nor filled.
  tdm::Dictionary info = itemData(descriptor);
  info.set("path", path);
  info.set("recordedFileSystem", recorded->description());
  info.set("currentFileSystem", current->description());
  raise(KWRErrors::kOtherFileSystem, std::move(info));
}

void KWRScriptController::recordRootFileSystems() {
  if (!script_ || newRootFileSystems_.empty()) return;
  tdm::Dictionary identities = script_->rootFileSystems();
  for (const auto& [key, value] : newRootFileSystems_) {
    if (!identities.has(key)) identities.set(key, value);
  }
  script_->setRootFileSystems(identities);
  std::string error;
  if (!saveScriptAsOwner(&error)) {
    tdm::log::log("Cannot record the disks of {}: {}", script_->name(), error);
  }
  newRootFileSystems_ = {};
}

bool KWRScriptController::saveScriptAsOwner(std::string* error) {
  // A run that is root's writes the owner's document with the owner's rights only: the folder
  // is the owner's to arrange, and a write as root there could be led anywhere.
  tdm::ThreadFileAccess asOwner(script_->uid());
  if (runningAsRoot_ && script_->uid() != 0 && !asOwner.active()) {
    if (error != nullptr) *error = "cannot take the rights of the script's owner";
    return false;
  }
  return script_->synchronize(error);
}

KWRPreflight* KWRScriptController::preflightWithSourceAndDestination(KWRFSObjectInfo*,
                                                                     KWRFSObjectInfo*) {
  raise(KWRErrors::kNotSupported);
}

void KWRScriptController::setSource(KWRFSObjectInfo*) {}

// After the comparisons.

void KWRScriptController::preflightEnded() {
  if (runIsStopped()) return;
  if (channel_ != nullptr) channel_->waitForAllActionsToBeProcessed();
  KWRUtilStatistics* statistics = services_.statistics;
  if (statistics == nullptr) return;
  uint32_t scanned = statistics->scannedFiles.load();
  uint32_t deletedLeft = statistics->actionsToDoOnFile.get(KWCountDeletedLeft);
  uint32_t deletedRight = statistics->actionsToDoOnFile.get(KWCountDeletedRight);
  auto threshold = static_cast<uint32_t>(scanned * kMassDeletionShare);

  int percentage = 0;
  bool manyInShare = deletedLeft > threshold || deletedRight > threshold;
  if (manyInShare) {
    uint64_t most = std::max(deletedLeft, deletedRight);
    // Items deleted without being scanned (remains of interrupted copies) can make deletions
    // outnumber an empty scan: that is all of it, not a division by zero.
    percentage = scanned == 0 ? 100 : static_cast<int>(10 * (10 * most / scanned));
  }
  uint32_t removed = 0;
  bool manyInNumber = threshold > kMassDeletionCount &&
                      (deletedLeft > kMassDeletionCount || deletedRight > kMassDeletionCount);
  if (manyInNumber) removed = deletedLeft + deletedRight;
  // Emptying a side (an unmounted disk, an emptied source) is never left to a time limit or to
  // an earlier "don't ask again": only someone who answers "continue" lets it happen.
  int64_t confirmFrom = script_ ? script_->massDeletionConfirmationPercentage() : 100;
  auto emptiesSide = [&](uint32_t deleted, uint32_t held) {
    return held > 0 && deleted > 0 && uint64_t{deleted} * 100 >= uint64_t(confirmFrom) * held;
  };
  bool mustConfirm = emptiesSide(deletedLeft, statistics->scannedFilesLeft.load()) ||
                     emptiesSide(deletedRight, statistics->scannedFilesRight.load());
  if (!manyInShare && !manyInNumber && !mustConfirm) return;

  tdm::Dictionary info{{"deletedLeft", static_cast<int64_t>(deletedLeft)},
                       {"deletedRight", static_cast<int64_t>(deletedRight)},
                       {"percentageDisplay", static_cast<int64_t>(percentage)},
                       {"filesRemoved", static_cast<int64_t>(removed)}};
  if (mustConfirm) info.set(KWRErrorCanBeIgnoredKey, false);
  if (dryRun_) {
    addDryRunWarning(KWRErrors::kMassDeletionQuestion, std::move(info));
    return;
  }
  if (script_) info.set("scriptObject", tdm::encodeObject(*script_));
  tdm::Dictionary question = info;
  auto alert = makeAlert(KWRErrors::kMassDeletionQuestion, alertContext(), std::move(question));
  double wait = percentage < kMassDeletionLongWaitPercentage && !mustConfirm
                    ? kMassDeletionShortWait
                    : kMassDeletionLongWait;
  KWRAlertResult answer = alert->waitForAlertResult(wait, mustConfirm);
  if (answer == kMassDeletionContinue || answer == KWRAlertResultIgnored) return;
  if (answer == KWRAlertResultTimedOut) {
    // Nobody was there to answer (a run at night): going on is for scripts that say so, and
    // never for emptying a side.
    if (!mustConfirm && script_ && script_->allowMassDeletionWhenUnattended()) return;
    info.remove("scriptObject");
    raise(KWRErrors::kMassDeletionNotConfirmed, std::move(info));
  }
  // "Stop", a dismissal (the stop button pressed while the question was shown) and any other
  // answer: nothing is deleted.
  if (services_.stopRun) services_.stopRun();
}

void KWRScriptController::checkAvailableSize() {
  KWRUtilStatistics* statistics = services_.statistics;
  if (destination_ == nullptr || statistics == nullptr) return;
  uint64_t available = destination_->getFreeSpace();
  uint64_t toCopy = statistics->spaceToCopyRight.load();
  uint64_t toDelete = statistics->spaceToFreeRight.load();
  uint64_t needed = toCopy > toDelete ? toCopy - toDelete : 0;
  needsSeveralMedia_ = false;
  uint64_t room = roomBesideDiskImage();
  // An image file is sparse: it may hold more than the volume under it has room for, and
  // filling it past that room fails in the middle of writing the image's file system.
  if (room != 0 && room < available) available = room;
  if (available == 0 || needed <= available) return;
  if (destination_->acceptMultipleMediasSplitting()) {
    needsSeveralMedia_ = true;
    return;
  }
  auto image = std::dynamic_pointer_cast<KWRDiskImageFileSystemObject>(
      script_ ? script_->destination() : nullptr);
  if (image) {
    auto* volume = dynamic_cast<KWRLocalFSObjectInfo*>(destination_);
    uint64_t total = volume != nullptr ? volume->getTotalSize() : 0;
    auto size = static_cast<uint64_t>(static_cast<double>(needed - available + total) * 1.1);
    std::shared_ptr<KWRError> error;
    if (!dryRun_ && image->resizeDiskImage(size, &error) && !image->currentURL().empty()) {
      available = destination_->getFreeSpace();
      if (needed < available) return;
    } else if (error) {
      tdm::log::log("Cannot grow {}: {}", image->url().absoluteString(),
                    error->userInfo().get("logs").asString());
    }
  }
  raise(KWRErrors::kNotEnoughSpace,
        tdm::Dictionary{{"availableSizeOnDest", static_cast<int64_t>(available)},
                        {"preflightResult.sizeRight", static_cast<int64_t>(toCopy)},
                        {"preflightResult.sizeToDeleteRight", static_cast<int64_t>(toDelete)}});
}

uint64_t KWRScriptController::roomBesideDiskImage() {
  auto image = std::dynamic_pointer_cast<KWRDiskImageFileSystemObject>(
      script_ ? script_->destination() : nullptr);
  if (!image || !image->parentFolder()) return 0;
  tdm::Url folder = image->parentFolder()->currentURL();
  if (folder.empty() || !folder.isFileURL()) return 0;
  try {
    auto parent = ObjectRef::adopt(new KWRLocalFSObjectInfo(folder.path()));
    // Counted as if all of the copy went into parts of the image not yet written: space freed
    // inside the image by earlier deletions may not need new room, but it cannot be told.
    return parent->getFreeSpace();
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr ignored(raw);
    return 0;
  }
}

KWRCopyObject* KWRScriptController::prepareCopyPhase() {
  return new KWRCopyObject(runContext());
}

KWRRunContext KWRScriptController::runContext() {
  KWRRunContext context;
  context.control = services_.control;
  context.actions = this;
  context.channel = channel_;
  context.filters = filters_;
  context.statistics = services_.statistics;
  context.discs = services_.discs;
  context.stopRun = services_.stopRun;
  context.script = script_;
  context.followLinks = resolveAliases_;
  context.sourceIntoSubfolder = createSourceSubfolders();
  return context;
}

bool KWRScriptController::runIsStopped() const {
  return services_.control != nullptr && services_.control->isStopped();
}

void KWRScriptController::actionFinished(KWRObjectAction*) {}

// The end of a run.

void KWRScriptController::runFinished() {
  if (!script_) return;
  auto image = std::dynamic_pointer_cast<KWRDiskImageFileSystemObject>(script_->destination());
  if (!image || !image->compressed() || image->currentURL().empty()) return;
  auto* compress = new KWRHDIUtilObjectActionCompress(image);
  adoptAction(compress);
  runToolAction(compress);
}

void KWRScriptController::finish() {
  if (!script_) return;
  recordRootFileSystems();
  KWRPostExecutionOptions post = script_->postExecutionOptions();
  if (post.executeApplication())
    executeFSObject(post.postApplication(), KWRErrors::kPostApplicationFailed);
  KWRDaemonCommunicationManager& daemon = KWRDaemonCommunicationManager::sharedInstance();
  switch (post.postAction()) {
    case KWRPostExecutionOptions::kLaunchScript:
      daemon.launchScriptWhenCurrentScriptFinishWithURL(post.scriptURL());
      break;
    case KWRPostExecutionOptions::kSleep:
      daemon.sleep();
      break;
    case KWRPostExecutionOptions::kShutDown:
      daemon.shutdown();
      break;
    default:
      break;
  }
  // Read afresh: the daemon's copy changed during the run (logs, other users' records).
  daemon.loadPreferences();
  tdm::Dictionary record = daemon.userPreferencesForScript(*script_);
  record.set("lastExecutionDate", tdm::Date::now());
  daemon.setUserPreferencesForUID(script_->uid(), std::move(record));
  if (!daemon.savePreferences()) {
    tdm::log::logMessageAs("KWZ", "Unable to send preferences to daemon: not answered");
  }
}

void KWRScriptController::unmountMountedDrives() {
  int64_t action = script_ ? script_->postExecutionOptions().unmountDestinationVolumeAction()
                           : KWRPostExecutionOptions::kUnmountAll;
  if (action == KWRPostExecutionOptions::kKeepMounted) {
    // Left mounted on purpose: the daemon's cleaning of what crashed runs leave must not take
    // these away.
    tdm::VolumeMounts mounts;
    for (const auto& descriptor : mountedDrives_) {
      tdm::Url current = descriptor->currentURL();
      if (!current.empty() && current.isFileURL()) mounts.keep(volumeRoot(current.path()));
    }
    mountedDrives_.clear();
    mountedLocalVolumes_ = {};
    return;
  }
  auto unmount = [this](const std::shared_ptr<KWRFileSystemObject>& descriptor) {
    std::string mountPoint = mountedLocalVolumes_.get(descriptor->identityKey()).asString();
    if (!mountPoint.empty()) {
      std::string reason;
      if (!tdm::VolumeMounts().unmount(mountPoint, &reason)) {
        tdm::log::log("Cannot unmount {}: {}", mountPoint, reason);
      }
      return;
    }
    std::shared_ptr<KWRError> error;
    if (!descriptor->unmount(&error)) {
      tdm::log::log("Cannot unmount {}: {}", descriptor->url().absoluteString(),
                    error ? error->localizedDescription() : std::string("refused"));
    }
  };
  if (action == KWRPostExecutionOptions::kUnmountDestinationFirst && script_->destination()) {
    std::shared_ptr<KWRFileSystemObject> destination = script_->destination();
    auto it = std::find_if(mountedDrives_.begin(), mountedDrives_.end(),
                           [&](const auto& d) { return d->isEqualTo(*destination); });
    if (it != mountedDrives_.end()) {
      unmount(*it);
      mountedDrives_.erase(it);
    }
  }
  for (const auto& descriptor : mountedDrives_)
    unmount(descriptor);
  mountedDrives_.clear();
  mountedLocalVolumes_ = {};
}

// Queries and the ignore table.

KWRFSObjectInfo* KWRScriptController::copyDestination() {
  if (destination_) destination_->retain();
  return destination_;
}

void KWRScriptController::setDestination(KWRFSObjectInfo* destination) {
  if (destination_) destination_->release();
  destination_ = destination;
}

bool KWRScriptController::isOptical() const {
  return false;
}

bool KWRScriptController::scansWithAntivirus() const {
  return copySettings_.params.enableSNL != 0;
}

void KWRScriptController::adoptAction(KWRObjectAction* action) {
  std::lock_guard<std::mutex> lock(adoptedActionsMutex_);
  action->setSinkSlot(static_cast<uint32_t>(adoptedActions_.size()));
  adoptedActions_.emplace_back(action);
}

void KWRScriptController::releaseAction(KWRObjectAction* action) {
  if (action == nullptr || deferredReporting()) return;
  auto destroy = [this, action] {
    std::unique_ptr<KWRObjectAction> released;
    {
      std::lock_guard<std::mutex> lock(adoptedActionsMutex_);
      uint32_t slot = action->sinkSlot();
      if (slot >= adoptedActions_.size() || adoptedActions_[slot].get() != action) return;
      released = std::move(adoptedActions_[slot]);
    }
  };
  if (channel_ != nullptr) {
    channel_->retireAction(action, destroy);
  } else {
    destroy();
  }
}

void KWRScriptController::setIgnoreError(int errorNumber, bool ignore) {
  if (!script_) return;
  std::lock_guard<std::mutex> lock(ignoreTableMutex_);
  std::string error;
  // Another process (the interface, the daemon) may have changed the document meanwhile:
  // saving merges, so read it back first and change only this number.
  if (!saveScriptAsOwner(&error)) tdm::log::log("Execption:{}", error);
  std::set<int64_t> numbers = script_->ignoredErrorCodesIndexes();
  if (ignore) {
    numbers.insert(errorNumber);
  } else {
    numbers.erase(errorNumber);
  }
  script_->setIgnoredErrorCodesIndexes(numbers);
  if (!saveScriptAsOwner(&error)) tdm::log::log("Execption:{}", error);
}

bool KWRScriptController::getIgnoreError(int errorNumber) const {
  if (!script_) return false;
  return script_->ignoredErrorCodesIndexes().count(errorNumber) != 0;
}
