#include "engine/run/KWRBackupScriptController.h"

#include "engine/actions/KWRObjectAction.h"
#include "engine/actions/KWRObjectActionDeleteDirLeft.h"
#include "engine/actions/KWRObjectActionDeleteLeft.h"
#include "engine/compare/KWRPreflightFSBackup.h"
#include "engine/compare/KWRPreflightFSBackupDeletingInDest.h"
#include "engine/compare/KWRPreflightFSClone.h"
#include "engine/compare/KWRPreflightFSCloneWithoutDeletingDest.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRMainController.h"
#include "support/KWROpticalDiskFileSystemObject.h"
#include "support/KWRScript.h"
#include "support/MountTable.h"

namespace {

bool runIsStopped() {
  KWRMainController* main = KWRMainController::sSharedInstance;
  return main != nullptr && main->isStopped();
}

// Where a local item is now; empty for other items or one that cannot be found.
std::string currentPath(KWRFSObjectInfo* object) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(object);
  std::string path;
  if (local == nullptr || !local->getFileSystemRepresentation(&path)) return {};
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

}  // namespace

KWRBackupScriptController::KWRBackupScriptController(std::shared_ptr<KWRScript> script,
                                                     bool preview,
                                                     KWRReasonForLaunchingScript reason)
    : KWRScriptController(std::move(script), preview, reason) {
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
    if (!script_->backupOptions().disableIncrementalBackup()) {
      raiseNotAvailable("versioned backups", nullptr);
    }
    if (isOptical()) raiseNotAvailable("CDs and DVDs", script_->destination());
  }
  KWRScriptController::prepare(preflights);
}

KWRPreflight* KWRBackupScriptController::preflightWithSourceAndDestination(
    KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  if (script_ && !script_->backupOptions().disableIncrementalBackup()) {
    raiseNotAvailable("versioned backups", nullptr);
  }
  bool overwrite = script_ && script_->backupOptions().overwriteDestination();
  if (doNotDeleteAnything_) {
    if (overwrite) return new KWRPreflightFSCloneWithoutDeletingDest(source, destination);
    return new KWRPreflightFSBackup(source, destination);
  }
  if (overwrite) return new KWRPreflightFSClone(source, destination);
  return new KWRPreflightFSBackupDeletingInDest(source, destination);
}

void KWRBackupScriptController::setSource(KWRFSObjectInfo* source) {
  std::lock_guard<std::mutex> lock(sourceDeletionsMutex_);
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
    std::lock_guard<std::mutex> lock(sourceDeletionsMutex_);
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
  if (KWRUtilMessenging* channel = KWRUtilMessenging::sSharedInstance) {
    channel->sendPreflightAction(deletion);
  }
}

void KWRBackupScriptController::runFinished() {
  if (deleteCopiedItems_) {
    KWRUtilMessenging* channel = KWRUtilMessenging::sSharedInstance;
    // The channel may still hold finished copies whose deletions it has not asked for.
    if (channel != nullptr) channel->waitForAllActionsToBeProcessed();
    std::vector<KWRObjectAction*> deletions;
    {
      std::lock_guard<std::mutex> lock(sourceDeletionsMutex_);
      deletions.swap(sourceDeletions_);
    }
    // Newest first: the content of a folder goes before the folder.
    while (!deletions.empty() && !runIsStopped()) {
      KWRObjectAction* deletion = deletions.back();
      deletions.pop_back();
      if (channel != nullptr) channel->setCurrentAction(deletion);
      deletion->run();
      if (channel != nullptr) channel->sendCopyAction(deletion);
      if (KWRMainController* main = KWRMainController::sSharedInstance) main->pauseIfNeeded();
    }
  }
  removeEmptyFodersForFileTypeFilter();
  KWRScriptController::runFinished();
}

void KWRBackupScriptController::removeEmptyFodersForFileTypeFilter() {}
