#include "engine/run/KWRBackupScriptController.h"

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/actions/KWRObjectActionDeleteDirLeft.h"
#include "engine/actions/KWRObjectActionDeleteLeft.h"
#include "engine/compare/KWRHardLinksIncrementalBackupPreflight.h"
#include "engine/compare/KWRPreflightFSBackup.h"
#include "engine/compare/KWRPreflightFSBackupDeletingInDest.h"
#include "engine/compare/KWRPreflightFSClone.h"
#include "engine/compare/KWRPreflightFSCloneWithoutDeletingDest.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilAlert.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRRunControl.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWROpticalDiskFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/Log.h"
#include "support/MountTable.h"

namespace {

constexpr double kForeignBackupWait = 60;
constexpr KWRAlertResult kForeignBackupContinue = 1;
// The file that names the script owning a backup destination (written by the copy).
constexpr const char* kOwnerScriptName = ".TDMBackupScript";

// Where a local item is now; empty for other items or one that cannot be found.
std::string currentPath(KWRFSObjectInfo* object) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(object);
  std::string path;
  if (local == nullptr || !local->getFileSystemRepresentation(&path)) return {};
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

bool sameSources(const std::vector<std::shared_ptr<KWRFileSystemObject>>& a,
                 const std::vector<std::shared_ptr<KWRFileSystemObject>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (!a[i] || !b[i] || !a[i]->isEqualTo(*b[i])) return false;
  }
  return true;
}

}  // namespace

KWRBackupScriptController::KWRBackupScriptController(std::shared_ptr<KWRScript> script,
                                                     bool preview,
                                                     KWRReasonForLaunchingScript reason,
                                                     KWRRunServices services)
    : KWRScriptController(std::move(script), preview, reason, std::move(services)) {
  if (!script_) return;
  KWRBackupOptions options = script_->backupOptions();
  resolveAliases_ = options.resolveAliases();
  createSourceSubfolders_ = !options.backupToDestinationRoot();
  deleteCopiedItems_ = options.deleteSucessfullyCopiedItems();
}

KWRBackupScriptController::~KWRBackupScriptController() = default;

bool KWRBackupScriptController::isOptical() const {
  return script_ &&
         dynamic_cast<KWROpticalDiskFileSystemObject*>(script_->destination().get()) != nullptr;
}

void KWRBackupScriptController::prepare(std::deque<KWRPreflight*>* preflights) {
  if (script_) {
    // Said before any disk is waited for: waiting would change nothing.
    if (isOptical()) raiseNotAvailable("CDs and DVDs", script_->destination());
  }
  KWRScriptController::prepare(preflights);
}

KWRPreflight* KWRBackupScriptController::preflightWithSourceAndDestination(
    KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  if (!foreignBackupChecked_) {
    foreignBackupChecked_ = true;
    checkForeignBackup(destination);
  }
  if (isVersioned()) {
    if (!newVersion_) layOutVersions(destination);
    return new KWRHardLinksIncrementalBackupPreflight(
        runContext(), source, previousVersion_ ? previousVersion_.get() : newVersion_.get(),
        newVersion_.get());
  }
  bool overwrite = script_ && script_->backupOptions().overwriteDestination();
  if (doNotDeleteAnything_) {
    if (overwrite)
      return new KWRPreflightFSCloneWithoutDeletingDest(runContext(), source, destination);
    return new KWRPreflightFSBackup(runContext(), source, destination);
  }
  if (overwrite) return new KWRPreflightFSClone(runContext(), source, destination);
  return new KWRPreflightFSBackupDeletingInDest(runContext(), source, destination);
}

void KWRBackupScriptController::checkForeignBackup(KWRFSObjectInfo* destination) {
  // Only a backup compared with the destination's root can change another script's backup
  // there; sources copied into folders of their own names leave the rest of the destination
  // alone, so scripts may share a disk that way without being asked each time.
  if (!script_ || destination == nullptr || createSourceSubfolders_) return;
  auto marker = KWRObjectRef<KWRFSObjectInfo>::adopt(
      destination->copyVirtualSubItemWithName(kOwnerScriptName));
  if (marker) marker->refreshInfo();
  if (!marker || !marker->exists() || marker->isDirectory() || marker->isSymbolicLink()) return;
  std::string path = currentPath(marker.get());
  if (path.empty()) return;
  // The copy stands for the script document it was made from: its name is that document's.
  // A file that is no script names no owner; the copy replaces it with this script's.
  std::shared_ptr<KWRScript> owner =
      KWRScript::scriptWithURL(tdm::Url::fileURL(path), nullptr, true);
  if (!owner || owner->name() == script_->name() ||
      sameSources(owner->sources(), script_->sources())) {
    return;
  }
  if (isDryRun()) {
    // Asked before anything is changed in a real run; the plan below is what it does once
    // someone lets it take the other backup over.
    addDryRunWarning(KWRErrors::kForeignBackupQuestion, tdm::Dictionary{{"path", path}});
    return;
  }
  KWRAlertResult answer = makeAlert(KWRErrors::kForeignBackupQuestion, alertContext())
                              ->waitForAlertResult(kForeignBackupWait);
  // Taking over changes or deletes the other backup: it needs a yes. No answer (nobody at the
  // computer), a dismissal or a stop keeps the other backup as it is.
  if (answer != kForeignBackupContinue && answer != KWRAlertResultIgnored) {
    throw new KWRCopyObjectException(KWRErrors::kForeignBackupQuestion);
  }
  try {
    marker->remove(nullptr);
  } catch (KWRCopyObjectException* raw) {
    // The copy writes this script's file over it in any case.
    KWRCopyObjectExceptionPtr e(raw);
    tdm::log::log("Cannot delete {}: error {}", path, e->getKWRErrorCode());
  }
}

void KWRBackupScriptController::setSource(KWRFSObjectInfo* source) {
  tdm::MutexLock lock(&sourceDeletionsMutex_);
  sourceRoots_.push_back(KWRObjectRef<KWRFSObjectInfo>::retained(source));
}

bool KWRBackupScriptController::isInsideASource(KWRFSObjectInfo* item) {
  std::string path = currentPath(item);
  if (path.empty()) return false;
  for (const auto& root : sourceRoots_) {
    std::string rootPath = currentPath(root.get());
    if (!rootPath.empty() && path != rootPath && tdm::pathIsInside(path, rootPath)) return true;
  }
  return false;
}

void KWRBackupScriptController::actionFinished(KWRObjectAction* action) {
  if (!deleteCopiedItems_ || action == nullptr || action->getError() != nullptr ||
      !action->rightObjectShouldBeDeletedDurngMove()) {
    return;
  }
  KWRFSObjectInfo* item = action->getInfoLeft();
  if (item == nullptr) return;
  KWRObjectAction* deletion;
  {
    tdm::MutexLock lock(&sourceDeletionsMutex_);
    // Only what lies inside a source is moved: never a source itself (the script could not
    // run again), nor the target of a followed link, which may be anywhere.
    if (!isInsideASource(item)) return;
    if (item->isDirectory()) {
      deletion = new KWRObjectActionDeleteDirLeft(item);
    } else {
      deletion = new KWRObjectActionDeleteLeft(item);
    }
    adoptAction(deletion);
    sourceDeletions_.push_back(deletion);
  }
  if (KWRUtilMessenging* channel = this->channel()) channel->sendPreflightAction(deletion);
}

void KWRBackupScriptController::runFinished() {
  if (deleteCopiedItems_) {
    KWRUtilMessenging* channel = this->channel();
    // The channel may still hold finished copies whose deletions it has not asked for.
    if (channel != nullptr) channel->waitForAllActionsToBeProcessed();
    std::vector<KWRObjectAction*> deletions;
    {
      tdm::MutexLock lock(&sourceDeletionsMutex_);
      deletions.swap(sourceDeletions_);
    }
    // Newest first: the content of a folder goes before the folder.
    while (!deletions.empty() && !runIsStopped()) {
      KWRObjectAction* deletion = deletions.back();
      deletions.pop_back();
      if (channel != nullptr) channel->setCurrentAction(deletion);
      deletion->run();
      if (channel != nullptr) channel->sendCopyAction(deletion);
      if (KWRRunControl* control = services().control) control->pauseIfNeeded();
    }
  }
  removeEmptyFodersForFileTypeFilter();
  KWRScriptController::runFinished();
}

void KWRBackupScriptController::removeEmptyFodersForFileTypeFilter() {}
