#include "engine/compare/KWRHardLinksIncrementalBackupPreflight.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectActionCopyAttributesRight.h"
#include "engine/actions/KWRObjectActionCreateDirRight.h"
#include "engine/actions/KWRObjectActionCreateHardLinkRight.h"
#include "engine/actions/KWRObjectActionCreateNew.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/actions/KWRObjectActionDeleteRightRecursive.h"
#include "engine/actions/KWRObjectActionOverwriteHardLinkRight.h"
#include "engine/actions/KWRObjectActionUnknown.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRVirtualEmptyFolderFSObject.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "platform/VersionFolders.h"
#include "support/KWRErrorNumbers.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

void filter(const KWRRunContext& context, KWRFSObjectInfo* item) {
  if (KWRUtilFilterController* controller = context.filters) controller->filter(item);
}

void countScanned(const KWRRunContext& context, KWRFSObjectInfo* item) {
  KWRUtilStatistics* statistics = context.statistics;
  if (statistics == nullptr) return;
  if (item->isDirectory()) {
    statistics->scannedDirectories.fetch_add(1, std::memory_order_relaxed);
  } else {
    statistics->scannedFiles.fetch_add(1, std::memory_order_relaxed);
  }
}

bool isRealFolder(KWRFSObjectInfo* item) {
  return item != nullptr && item->exists() && item->isDirectory() && !item->isSymbolicLink();
}

bool isTemporary(KWRFSObjectInfo* item) {
  return KWRLocalFSObjectInfo::isTemporaryItemName(item->name());
}

// The named child of a folder as it is on disk now; null when there is none.
ObjectRef existingChild(KWRFSObjectInfo* folder, const std::string& name) {
  if (folder == nullptr || !folder->exists()) return {};
  ObjectRef child = ObjectRef::adopt(folder->copyVirtualSubItemWithName(name));
  if (!child) return {};
  child->refreshInfo();
  return child->exists() ? child : ObjectRef();
}

// Children handed over by a listing (one reference each), released with the list.
struct Children {
  std::vector<KWRFSObjectInfo*> items;
  ~Children() {
    for (KWRFSObjectInfo* item : items)
      item->release();
  }
};

}  // namespace

KWRHardLinksIncrementalBackupPreflight::KWRHardLinksIncrementalBackupPreflight(
    const KWRRunContext& context, KWRFSObjectInfo* sourceRoot, KWRFSObjectInfo* previousRoot,
    KWRFSObjectInfo* newVersionRoot)
    : KWRPreflight(context, sourceRoot, newVersionRoot),
      previousRoot_(ObjectRef::retained(previousRoot ? previousRoot : newVersionRoot)) {}

KWRHardLinksIncrementalBackupPreflight::~KWRHardLinksIncrementalBackupPreflight() {
  stopThreads();
}

template <typename Step>
void KWRHardLinksIncrementalBackupPreflight::guarded(KWRFSObjectInfo* source,
                                                     KWRFSObjectInfo* other, Step step) {
  try {
    step();
  } catch (KWRCopyObjectException* raw) {
    appendPreflightActionError(raw, source, other);
  }
}

// The root of the walk.

int KWRHardLinksIncrementalBackupPreflight::run() {
  KWRPreflight::run();
  KWRFSObjectInfo* source = sourceRoot();
  KWRFSObjectInfo* version = newVersionRoot();
  KWRFSObjectInfo* previous = previousRoot();
  version->refreshInfo();
  if (previous != version) previous->refreshInfo();
  bool intoSubfolder = !source->isDirectory() || context().sourceIntoSubfolder;
  if (intoSubfolder) {
    ObjectRef previousItem = existingChild(previous, source->name());
    ObjectRef existing = existingChild(version, source->name());
    guarded(source, nullptr,
            [&] { compareItem(source, previousItem.get(), version, existing.get()); });
  } else {
    walk(source, previous, version);
  }
  return source->isDirectory() ? preflightFolderQ() : 0;
}

// Browse step: the source and the previous version listed at once on the loader threads.

void KWRHardLinksIncrementalBackupPreflight::browse(BrowseFolderThreadQData* record) {
  auto listed = std::make_unique<CompareFolderThreadQData>(
      record->source.get(), record->destination.get(), record->receiving.get());
  LoadDirectoryContentParams* started[2] = {nullptr, nullptr};
  auto start = [&](LoadDirectoryContentParams& loader, KWRFSObjectInfo* folder,
                   std::vector<KWRFSObjectInfo*>* out, int slot) {
    if (!folder->exists() || loader.terminated) return;
    if (folder->parent() != nullptr && folder->isSymbolicLink()) return;
    loader.folder = folder;
    loader.out = out;
    loader.completed = false;
    loader.signalInputData();
    started[slot] = &loader;
  };
  start(destinationLoader(), listed->destination.get(), &listed->destinationChildren, 0);
  start(sourceLoader(), listed->source.get(), &listed->sourceChildren, 1);
  bool found = false;
  bool complete = !destinationLoader().terminated && !sourceLoader().terminated;
  for (LoadDirectoryContentParams* loader : started) {
    if (loader == nullptr) continue;
    loader->waitOutputData();
    found = found || loader->found;
    complete = complete && loader->completed;
  }
  if (!complete) return;

  // A previous version that cannot be read only costs space: its files are copied again.
  if (started[0] != nullptr) destinationLoader().error.reset();
  KWRCopyObjectExceptionPtr& sourceError = sourceLoader().error;
  if (started[1] != nullptr && sourceError) {
    KWRCopyObjectExceptionPtr error = std::move(sourceError);
    if (error->isFatal()) {
      const tdm::Dictionary* info = error->getInfoDict();
      error.reset(new KWRCopyObjectException(
          KWRErrors::kListingFailed, error->getDomain(), error->getOSErrorCode(),
          info ? std::optional<tdm::Dictionary>(*info) : std::nullopt, listed->source.get()));
    }
    // The folder's copy in the new version is left as it is rather than emptied.
    pushAction(
        new KWRObjectActionUnknown(listed->source.get(), listed->receiving.get(), error.release()));
    return;
  }
  // An empty pair still has a reused version's content to clean.
  if (!found && !isRealFolder(listed->receiving.get())) return;
  compareStage().push(listed.release());
}

// Compare step.

void KWRHardLinksIncrementalBackupPreflight::compare(CompareFolderThreadQData* record) {
  actionsPushed_ = false;
  KWRFSObjectInfo* sourceFolder = record->source.get();
  KWRFSObjectInfo* folder = record->receiving.get();
  std::vector<KWRFSObjectInfo*>& sources = record->sourceChildren;

  std::unordered_set<std::string_view> sourceNames;
  for (KWRFSObjectInfo* child : sources) {
    if (!isTemporary(child)) sourceNames.insert(child->name());
  }

  // What a reused version holds already: kept where the source has the name, removed where
  // it does not (the engine's own marker at the version's root apart).
  Children inFolder;
  std::unordered_map<std::string_view, KWRFSObjectInfo*> existingByName;
  if (isRealFolder(folder)) {
    bool found = false;
    try {
      folder->getDirectoryContent(inFolder.items, true, &found);
    } catch (KWRCopyObjectException* raw) {
      appendPreflightActionError(raw, sourceFolder, folder);
      return;
    }
    bool versionRoot = folder == newVersionRoot();
    for (KWRFSObjectInfo* item : inFolder.items) {
      if (isStopped()) return;
      if (versionRoot && item->name() == tdm::kVersionMarkerName) continue;
      if (sourceNames.contains(item->name())) {
        existingByName.emplace(item->name(), item);
      } else {
        guarded(nullptr, item, [&] { pushRemoval(item); });
      }
    }
  }

  std::unordered_map<std::string_view, KWRFSObjectInfo*> previousByName;
  for (KWRFSObjectInfo* child : record->destinationChildren) {
    if (!isTemporary(child)) previousByName.emplace(child->name(), child);
  }

  for (KWRFSObjectInfo* source : sources) {
    if (isStopped()) return;
    if (isTemporary(source)) continue;
    countScanned(context(), source);
    auto previous = previousByName.find(source->name());
    auto existing = existingByName.find(source->name());
    KWRFSObjectInfo* previousItem = previous == previousByName.end() ? nullptr : previous->second;
    KWRFSObjectInfo* existingItem = existing == existingByName.end() ? nullptr : existing->second;
    guarded(source, previousItem, [&] {
      performPreparationActionOn(source);
      try {
        filter(context(), source);
      } catch (KWRCopyObjectException*) {
        // What is left out is not part of the version, even when a reused one holds it.
        if (existingItem != nullptr) pushRemoval(existingItem);
        throw;
      }
      compareItem(source, previousItem, folder, existingItem);
    });
  }
  if (isStopped()) return;
  bool timesDiffer = isRealFolder(folder) && sourceFolder->exists() &&
                     sourceFolder->modificationDateDiffersFrom(folder);
  if (actionsPushed_ || timesDiffer) hasFinishedDirectory(sourceFolder, folder);
}

// Classification.

void KWRHardLinksIncrementalBackupPreflight::compareItem(KWRFSObjectInfo* source,
                                                         KWRFSObjectInfo* previous,
                                                         KWRFSObjectInfo* folder,
                                                         KWRFSObjectInfo* existing) {
  if (previous == nullptr || !previous->exists()) {
    if (source->isDirectory()) {
      pushFolder(source, nullptr, folder, existing);
    } else {
      pushCopy(source, folder, existing);
    }
    return;
  }
  // Later names of a file with several links find this pair: they become links to the
  // previous version's copy while it is unchanged, to the new copy otherwise.
  KWRFSObjectInfoRegisterHardLinkCorrespondance(source, previous);
  // Not a link target until it is known to be unchanged.
  previous->setHardLinkFlag(kKWRHardLinkPending);
  int verdict = source->compareWith(previous);
  if (verdict == kKWRCompareDateError) {
    throw new KWRCopyObjectException(KWRErrors::kCannotCompare);
  }
  if (source->isDirectory()) {
    pushFolder(source, previous, folder, existing);
  } else if (verdict == kKWRCompareEqual && !previous->isDirectory()) {
    pushLink(source, previous, folder, existing);
  } else {
    pushCopy(source, folder, existing);
  }
}

KWRFSObjectInfo* KWRHardLinksIncrementalBackupPreflight::newCopyOfSameFile(
    KWRFSObjectInfo* source) {
  if (!source->isHardLink()) return nullptr;
  KWRFSObjectInfo* existing = nullptr;
  if (!KWRFSObjectInfoShouldCreateHardLink(source, source, &existing) || existing == nullptr) {
    return nullptr;
  }
  // Only a copy this run makes: another name's previous copy may hold other content.
  for (KWRFSObjectInfo* up = existing->parent(); up != nullptr; up = up->parent()) {
    if (up == newVersionRoot()) return existing;
  }
  return nullptr;
}

void KWRHardLinksIncrementalBackupPreflight::pushCopy(KWRFSObjectInfo* source,
                                                      KWRFSObjectInfo* folder,
                                                      KWRFSObjectInfo* existing) {
  if (existing == nullptr) {
    pushAction(KWRObjectActionCopyRightCreateNew(source, folder));
  } else if (isRealFolder(existing)) {
    // Folder deletions run before copies: the name is free when the copy is made.
    pushAction(new KWRObjectActionDeleteRightRecursive(existing));
    pushAction(KWRObjectActionCopyRightCreateNew(source, folder));
  } else if (source->compareWith(existing) != kKWRCompareEqual) {
    pushAction(KWRObjectActionOverwriteRightCreateNew(source, existing));
  }
}

void KWRHardLinksIncrementalBackupPreflight::pushLink(KWRFSObjectInfo* source,
                                                      KWRFSObjectInfo* previous,
                                                      KWRFSObjectInfo* folder,
                                                      KWRFSObjectInfo* existing) {
  // Another name of the file was copied into the new version already: the names stay one
  // file there, as in the source.
  if (KWRFSObjectInfo* copy = newCopyOfSameFile(source)) {
    if (existing == nullptr) {
      pushAction(new KWRObjectActionCreateHardLinkRight(copy, folder, source->name()));
    } else if (isRealFolder(existing)) {
      pushAction(new KWRObjectActionDeleteRightRecursive(existing));
      pushAction(new KWRObjectActionCreateHardLinkRight(copy, folder, source->name()));
    } else {
      pushAction(new KWRObjectActionOverwriteHardLinkRight(copy, existing));
    }
    return;
  }
  previous->setHardLinkFlag(kKWRHardLinkPlanned);
  if (existing == nullptr) {
    pushAction(new KWRObjectActionCreateHardLinkRight(previous, folder, std::string()));
  } else if (isRealFolder(existing)) {
    pushAction(new KWRObjectActionDeleteRightRecursive(existing));
    pushAction(new KWRObjectActionCreateHardLinkRight(previous, folder, std::string()));
  } else if (existing->isSymbolicLink() || previous->isSymbolicLink()) {
    // A link's copy is a link of its own: left alone when it says the same.
    if (source->compareWith(existing) != kKWRCompareEqual) {
      pushAction(KWRObjectActionOverwriteRightCreateNew(source, existing));
    }
  } else if (existing->hardLinkIdentifier() != previous->hardLinkIdentifier()) {
    // An equal copy of its own still takes space in the reused version: it is made a link
    // too, as a new version's would be.
    pushAction(new KWRObjectActionOverwriteHardLinkRight(previous, existing));
  }
}

void KWRHardLinksIncrementalBackupPreflight::pushFolder(KWRFSObjectInfo* source,
                                                        KWRFSObjectInfo* previous,
                                                        KWRFSObjectInfo* folder,
                                                        KWRFSObjectInfo* existing) {
  if (isRealFolder(existing)) {
    if (source->compareWith(existing) != kKWRCompareEqual) {
      pushAction(new KWRObjectActionCopyAttributesRight(source, existing));
    }
    walk(source, previous, existing);
    return;
  }
  if (existing != nullptr) pushAction(new KWRObjectActionDeleteRight(existing));
  ObjectRef made = ObjectRef::adopt(folder->copyVirtualSubItemWithName(source->name()));
  pushAction(new KWRObjectActionCreateDirRight(source, folder, made.get()));
  walk(source, previous, made.get());
}

void KWRHardLinksIncrementalBackupPreflight::pushRemoval(KWRFSObjectInfo* existing) {
  if (isRealFolder(existing)) {
    pushAction(new KWRObjectActionDeleteRightRecursive(existing));
  } else {
    pushAction(new KWRObjectActionDeleteRight(existing));
  }
}

void KWRHardLinksIncrementalBackupPreflight::walk(KWRFSObjectInfo* source,
                                                  KWRFSObjectInfo* previous,
                                                  KWRFSObjectInfo* folder) {
  ObjectRef previousFolder =
      previous ? ObjectRef::retained(previous)
               : ObjectRef::adopt(new KWRVirtualEmptyFolderFSObject(source->name(), nullptr));
  browseStage().push(new BrowseFolderThreadQData(source, previousFolder.get(), folder));
}
