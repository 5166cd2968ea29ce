// The version folders of a versioned backup: which version came before, the folder this run
// writes, the rotation of old versions and the deletion of old versions when the destination
// is full.
#include <ctime>
#include <map>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectActionCopyRightSilent.h"
#include "engine/actions/KWRObjectActionCreateDirRightAndRename.h"
#include "engine/actions/KWRObjectActionDeleteVersionFolder.h"
#include "engine/actions/KWRObjectActionMoveRight.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRBackupScriptController.h"
#include "platform/VersionFolders.h"
#include "support/FileUtil.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"
#include "support/Log.h"
#include "support/Paths.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

struct Version {
  ObjectRef folder;
  tdm::VersionFolder info;
};

bool hasChild(KWRFSObjectInfo* folder, const std::string& name, bool wantFolder) {
  ObjectRef child = ObjectRef::adopt(folder->copyVirtualSubItemWithName(name));
  if (!child) return false;
  child->refreshInfo();
  return child->exists() && child->isDirectory() == wantFolder && !child->isSymbolicLink();
}

// The marked folders of the destination, oldest first.
std::vector<Version> listVersions(KWRFSObjectInfo* destination) {
  std::vector<KWRFSObjectInfo*> children;
  bool found = false;
  destination->getDirectoryContent(children, true, &found);
  std::map<std::string, ObjectRef> byName;
  std::vector<tdm::VersionFolder> infos;
  for (KWRFSObjectInfo* raw : children) {
    ObjectRef child = ObjectRef::adopt(raw);
    if (!child->isDirectory() || child->isSymbolicLink()) continue;
    if (!hasChild(child.get(), tdm::kVersionMarkerName, false)) continue;
    tdm::VersionFolder info;
    info.name = child->name();
    std::optional<std::time_t> date = tdm::versionFolderDate(info.name);
    info.namedByDate = date.has_value();
    if (date) {
      info.date = *date;
    } else if (std::optional<tdm::Date> modified = child->copyModificationDate()) {
      info.date = static_cast<std::time_t>(modified->toUnix());
    }
    infos.push_back(info);
    byName.emplace(info.name, std::move(child));
  }
  tdm::sortVersionsOldestFirst(&infos);
  std::vector<Version> versions;
  for (tdm::VersionFolder& info : infos) {
    ObjectRef folder = byName[info.name];
    versions.push_back(Version{std::move(folder), std::move(info)});
  }
  return versions;
}

}  // namespace

bool KWRBackupScriptController::isVersioned() const {
  return script_ && !script_->backupOptions().disableIncrementalBackup();
}

void KWRBackupScriptController::pushVersionAction(KWRObjectAction* action) {
  adoptAction(action);
  actionQueue_.push(action);
  if (KWRUtilMessenging* channel = this->channel()) channel->sendPreflightAction(action);
}

void KWRBackupScriptController::layOutVersions(KWRFSObjectInfo* destination) {
  KWRBackupOptions options = script_->backupOptions();
  versionsFolder_ = ObjectRef::retained(destination);
  destination->refreshInfo();
  std::vector<Version> versions;
  if (destination->exists()) versions = listVersions(destination);

  // Without links every version is a full copy: there is nothing to compare it with.
  bool links = !getIgnoreError(KWRErrors::kLinkedCopyFallback) &&
               !options.dontUseHardlinksForIncrementalBackups() && destination->supportsHardlinks();
  if (links && !versions.empty()) previousVersion_ = versions.back().folder;

  // Two runs within a second still get folders of their own.
  std::time_t now = std::time(nullptr);
  std::string name = tdm::versionFolderName(now);
  while (destination->exists() &&
         (hasChild(destination, name, true) || hasChild(destination, name, false))) {
    name = tdm::versionFolderName(++now);
  }

  if (options.incrementalBackupMode() == KWRBackupOptions::kKeepNumberOfVersions &&
      !runIsStopped()) {
    tdm::VersionRotation plan =
        tdm::planVersionRotation(versions.size(), options.numberOfVersions());
    for (size_t i = 0; i < plan.deleted; i++) {
      pushVersionAction(
          new KWRObjectActionDeleteVersionFolder(versions[i].folder.get(), destination));
    }
    if (plan.reused) {
      KWRFSObjectInfo* oldest = versions[*plan.reused].folder.get();
      // Several sources compared with the version's root itself would each clean away the
      // others' items from a reused version: they get a new folder.
      bool sharedRoot = !createSourceSubfolders_ && script_->sources().size() > 1;
      if (destination->supportsMove() && !sharedRoot) {
        ObjectRef target = ObjectRef::adopt(destination->copyVirtualSubItemWithName(name));
        pushVersionAction(new KWRObjectActionMoveRight(oldest, target.get()));
        newVersion_ = ObjectRef::retained(oldest);
        versionUpdatedInPlace_ = options.numberOfVersions() <= 1;
      } else {
        pushVersionAction(new KWRObjectActionDeleteVersionFolder(oldest, destination));
      }
    }
  }
  if (!newVersion_) {
    newVersion_ = ObjectRef::adopt(destination->copyVirtualSubItemWithName(name));
    pushVersionAction(
        new KWRObjectActionCreateDirRightAndRename(nullptr, destination, newVersion_.get(), name));
  }

  // The marker goes in first, so that a version cut short (the engine killed) is still known
  // for what it is: the next run takes it as its previous version, and rotation removes it.
  if (!isDryRun()) {
    std::string marker = tdm::paths::engineTempFolder() + "/" + tdm::kVersionMarkerName;
    std::string error;
    if (!tdm::writeFileAtomically(marker, "", 0644, &error)) {
      tdm::log::log("Cannot write the version marker {}: {}", marker, error);
    }
    ObjectRef temporary = ObjectRef::adopt(KWRLocalFSObjectInfo::getTMPFSObjectInfo());
    ObjectRef source =
        ObjectRef::adopt(temporary->copyVirtualSubItemWithName(tdm::kVersionMarkerName));
    source->refreshInfo();
    pushVersionAction(new KWRObjectActionCopyRightSilent(source.get(), newVersion_.get()));
  }

  // A stopped run leaves no half-made version behind, unless that version is the only copy
  // (the first one, or a single kept version updated in place).
  if (previousVersion_ && previousVersion_.get() != newVersion_.get()) {
    auto* deletion = new KWRObjectActionDeleteVersionFolder(newVersion_.get(), destination, name);
    adoptAction(deletion);
    finishingActions_.push_back(deletion);
  }
}

void KWRBackupScriptController::preflightEnded() {
  if (isVersioned() && !versionUpdatedInPlace_) return;
  KWRScriptController::preflightEnded();
}

void KWRBackupScriptController::checkAvailableSize() {
  for (;;) {
    try {
      KWRScriptController::checkAvailableSize();
      return;
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr error(raw);
      bool deletesWhenFull = isVersioned() && script_->backupOptions().incrementalBackupMode() ==
                                                  KWRBackupOptions::kDeleteOldestWhenFull;
      if (error->getKWRErrorCode() != KWRErrors::kNotEnoughSpace || !deletesWhenFull ||
          isDryRun() || !deleteOldestVersion()) {
        throw error.release();
      }
    }
  }
}

bool KWRBackupScriptController::deleteOldestVersion() {
  if (!versionsFolder_ || runIsStopped()) return false;
  std::vector<Version> versions = listVersions(versionsFolder_.get());
  // The newest version stays: the new one shares its unchanged files with it.
  if (versions.size() < 2) return false;
  auto* deletion =
      new KWRObjectActionDeleteVersionFolder(versions.front().folder.get(), versionsFolder_.get());
  adoptAction(deletion);
  KWRUtilMessenging* channel = this->channel();
  if (channel != nullptr) channel->setCurrentAction(deletion);
  deletion->run();
  if (channel != nullptr) channel->sendCopyAction(deletion);
  tdm::log::log("Deleted the oldest version {} to make room", versions.front().info.name);
  return deletion->getError() == nullptr;
}
