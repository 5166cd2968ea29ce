/*
 * Plans a one-way comparison of a source tree with a destination tree and turns each difference
 * into actions chosen from a per-case response table. run handles the roots. browse lists a source
 * and destination folder at once on the two loader threads and hands the pair to compare. compare
 * sets temporary items aside, pairs the children by name in one ordered pass, and classifies each
 * pair by its compareWith verdict into a KWRCompareCase. respond looks that case up in responses_
 * and either pushes actions or queues more folder pairs through walk. Each item's work runs inside
 * guarded, so a thrown KWRCopyObjectException becomes that item's error and its siblings are still
 * compared.
 */
#include "engine/compare/KWRNonIncrementalPreflight.h"

#include <algorithm>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectActionCopyAttributesRight.h"
#include "engine/actions/KWRObjectActionCreateDirRight.h"
#include "engine/actions/KWRObjectActionCreateNew.h"
#include "engine/actions/KWRObjectActionDeleteDirRight.h"
#include "engine/actions/KWRObjectActionDeleteRight.h"
#include "engine/actions/KWRObjectActionDeleteRightRecursive.h"
#include "engine/actions/KWRObjectActionOverwriteHardLinkRight.h"
#include "engine/actions/KWRObjectActionUnknown.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/KWRErrorNumbers.h"
#include "support/NameCompare.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

// A null context.filters means nothing is filtered. Whatever the controller throws reaches the
// caller's guarded, so the pair gets an error instead of an action.
void filter(const KWRRunContext& context, KWRFSObjectInfo* item) {
  if (KWRUtilFilterController* controller = context.filters) controller->filter(item);
}

// Null statistics turns counting off. Each scanned item adds one to exactly one of the two
// counters, chosen by isDirectory.
void countScanned(const KWRRunContext& context, KWRFSObjectInfo* item) {
  KWRUtilStatistics* statistics = context.statistics;
  if (statistics == nullptr) return;
  if (item->isDirectory()) {
    statistics->scannedDirectories.fetch_add(1, std::memory_order_relaxed);
  } else {
    statistics->scannedFiles.fetch_add(1, std::memory_order_relaxed);
  }
}

// What each side holds, for weighing its deletions (links and other non-folders count as
// files, as their deletions do).
void countSides(const KWRRunContext& context, const CompareFolderThreadQData& record) {
  // This runs after setTemporarySiblingsAside, so temporary items are not counted. For example,
  // source children [a.txt, dir, link] add 2 to scannedFilesLeft.
  KWRUtilStatistics* statistics = context.statistics;
  if (statistics == nullptr) return;
  auto files = [](const std::vector<KWRFSObjectInfo*>& children) {
    return static_cast<uint32_t>(std::count_if(
        children.begin(), children.end(), [](KWRFSObjectInfo* c) { return !c->isDirectory(); }));
  };
  statistics->scannedFilesLeft.fetch_add(files(record.sourceChildren), std::memory_order_relaxed);
  statistics->scannedFilesRight.fetch_add(files(record.destinationChildren),
                                          std::memory_order_relaxed);
}

// The end of the run of canonically equivalent names that starts at `start`. An ASCII name can
// have company too: "K" and the Kelvin sign U+212A are one name.
size_t equivalentRunEnd(const std::vector<KWRFSObjectInfo*>& children, size_t start) {
  // This relies on the list being sorted so that equivalent names sit next to each other, and the
  // result is always at least start + 1. For example, for ["K", Kelvin sign, "L"] and start 0, the
  // loop stops at "L" and returns 2.
  size_t end = start + 1;
  while (end < children.size() &&
         tdm::compareNames(children[start]->name(), children[end]->name()) == 0) {
    end++;
  }
  return end;
}

// A pair of folders whose modification times differ: set even when nothing inside them
// changes, since a run that ended before it set them (killed, stopped) left them wrong.
bool folderTimesDiffer(KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  // A symbolic link to a folder does not count, so a link's own times are never compared as a
  // folder's.
  auto realFolder = [](KWRFSObjectInfo* item) {
    return item->exists() && item->isDirectory() && !item->isSymbolicLink();
  };
  return realFolder(source) && realFolder(destination) &&
         source->modificationDateDiffersFrom(destination);
}

// A verdict under which the item's data is not copied: only its attributes, if anything.
bool leavesDataAlone(int verdict) {
  // LeftNewer, RightNewer, the date error and conflict verdicts are not in this set. The hard-link
  // shape checks in preflightForTwoExisitingFiles therefore only apply when the data would not be
  // copied anyway.
  return verdict == kKWRCompareEqual || verdict == kKWRCompareAttributesChanged ||
         verdict == kKWRCompareAttributesChangedOtherSide || verdict == kKWRCompareAttributesDiffer;
}

}  // namespace

KWRNonIncrementalPreflight::KWRNonIncrementalPreflight(const KWRRunContext& context,
                                                       const KWRCaseTable& responses,
                                                       KWRFSObjectInfo* sourceRoot,
                                                       KWRFSObjectInfo* destinationRoot)
    : KWRPreflight(context, sourceRoot, destinationRoot), responses_(responses) {}

KWRNonIncrementalPreflight::~KWRNonIncrementalPreflight() {
  // stopThreads is called here, not only in the base destructor. While it runs, the threads still
  // dispatch to this class's browse and compare overrides, whose members are still alive.
  stopThreads();
}

void KWRNonIncrementalPreflight::respond(KWRCompareCase situation, KWRFSObjectInfo* a,
                                         KWRFSObjectInfo* b) {
  // The table is indexed by the case's underlying value. a is the source-side item and b is the
  // destination item or destination folder. A response that is not listed here pushes nothing.
  switch (responses_[static_cast<size_t>(situation)]) {
    case KWRCaseResponse::Nothing:
      return;
    case KWRCaseResponse::Copy:
      return pushCopy(a, b);
    case KWRCaseResponse::Overwrite:
      return pushOverwrite(a, b);
    case KWRCaseResponse::OverwriteDeletingFolder:
      return pushOverwriteDeletingFolder(a, b);
    case KWRCaseResponse::Attributes:
      return pushAttributes(a, b);
    case KWRCaseResponse::Walk:
      return walk(a, b);
    case KWRCaseResponse::AttributesAndWalk:
      return pushAttributesAndWalk(a, b);
    case KWRCaseResponse::CreateFolderAndWalk:
      return pushCreateFolderAndWalk(a, b);
    case KWRCaseResponse::Delete:
      // Delete acts on the destination item only; a is ignored.
      return pushDelete(b);
    case KWRCaseResponse::DeleteFolderAndWalk:
      return pushDeleteFolderAndWalk(a, b);
  }
}

// Each of these named hooks only maps its situation to a KWRCompareCase; what actually happens is
// decided by the response table.
void KWRNonIncrementalPreflight::fileHasBeenDeletedFromSource(KWRFSObjectInfo* a,
                                                              KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileDeletedFromSource, a, b);
}

void KWRNonIncrementalPreflight::fileHasBeenDeletedFromDest(KWRFSObjectInfo* a,
                                                            KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileDeletedFromDestination, a, b);
}

void KWRNonIncrementalPreflight::fileHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileUnchanged, a, b);
}

void KWRNonIncrementalPreflight::fileHasBeenCreatedInSource(KWRFSObjectInfo* a,
                                                            KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileCreatedInSource, a, b);
}

void KWRNonIncrementalPreflight::fileHasBeenCreatedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileCreatedInDestination, a, b);
}

void KWRNonIncrementalPreflight::fileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileChangedInSource, a, b);
}

void KWRNonIncrementalPreflight::fileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileChangedInDestination, a, b);
}

void KWRNonIncrementalPreflight::directoryHasBeenDeletedFromSource(KWRFSObjectInfo* a,
                                                                   KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderDeletedFromSource, a, b);
}

void KWRNonIncrementalPreflight::directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a,
                                                                 KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderDeletedFromDestination, a, b);
}

void KWRNonIncrementalPreflight::directoryHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderUnchanged, a, b);
}

void KWRNonIncrementalPreflight::directoryHasBeenCreatedInSource(KWRFSObjectInfo* a,
                                                                 KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderCreatedInSource, a, b);
}

void KWRNonIncrementalPreflight::directoryHasBeenCreatedInDest(KWRFSObjectInfo* a,
                                                               KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderCreatedInDestination, a, b);
}

void KWRNonIncrementalPreflight::directoryHasChangedInSource(KWRFSObjectInfo* a,
                                                             KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderChangedInSource, a, b);
}

void KWRNonIncrementalPreflight::directoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderChangedInDestination, a, b);
}

void KWRNonIncrementalPreflight::attributesOfFileHasChangedInDest(KWRFSObjectInfo* a,
                                                                  KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileAttributesChangedInDestination, a, b);
}

void KWRNonIncrementalPreflight::attributesOfFileHasChangedInSource(KWRFSObjectInfo* a,
                                                                    KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileAttributesChangedInSource, a, b);
}

void KWRNonIncrementalPreflight::attributesOfFileHasChanged(KWRFSObjectInfo* a,
                                                            KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FileAttributesChangedOnBothSides, a, b);
}

void KWRNonIncrementalPreflight::attributesOfDirectoryHasChangedInDest(KWRFSObjectInfo* a,
                                                                       KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderAttributesChangedInDestination, a, b);
}

void KWRNonIncrementalPreflight::attributesOfDirectoryHasChangedInSource(KWRFSObjectInfo* a,
                                                                         KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderAttributesChangedInSource, a, b);
}

void KWRNonIncrementalPreflight::attributesOfDirectoryHasChanged(KWRFSObjectInfo* a,
                                                                 KWRFSObjectInfo* b) {
  respond(KWRCompareCase::FolderAttributesChangedOnBothSides, a, b);
}

template <typename Step>
void KWRNonIncrementalPreflight::guarded(KWRFSObjectInfo* source, KWRFSObjectInfo* destination,
                                         Step step) {
  // Only KWRCopyObjectException pointers are caught. appendPreflightActionError receives the
  // thrown pointer, and any other exception type propagates out of the walk.
  try {
    step();
  } catch (KWRCopyObjectException* raw) {
    appendPreflightActionError(raw, source, destination);
  }
}

// The root of the walk.

int KWRNonIncrementalPreflight::run() {
  KWRPreflight::run();
  KWRFSObjectInfo* source = sourceRoot();
  KWRFSObjectInfo* destination = destinationRoot();
  // The item named like the source inside the destination folder.
  auto namesake = [&] {
    ObjectRef item = ObjectRef::adopt(destination->copyVirtualSubItemWithName(source->name()));
    item->refreshInfo();
    return item;
  };
  // An error on a root is the root's item error, as it would be for any other item.
  if (source->isDirectory()) {
    // The source folder is compared with its namesake inside the destination, not with the
    // destination itself.
    if (context().sourceIntoSubfolder) {
      ObjectRef item = namesake();
      if (item->exists()) {
        guarded(source, item.get(), [&] { preflightForTwoExisitingFiles(source, item.get()); });
      } else {
        // Here destination is the parent that will receive the new folder.
        guarded(source, nullptr, [&] { directoryHasBeenCreatedInSource(source, destination); });
      }
    } else if (destination->exists()) {
      guarded(source, destination, [&] { preflightForTwoExisitingFiles(source, destination); });
    } else {
      guarded(source, nullptr, [&] { preflightForFileOnlyExistingInSource(source, destination); });
    }
    // A folder source queues its pairs through walk, and this runs that queue and returns its
    // result.
    return preflightFolderQ();
  }
  // A file source is compared with its namesake inside a destination folder, or directly with a
  // destination file.
  if (destination->isDirectory()) {
    ObjectRef item = namesake();
    if (item->exists()) {
      guarded(source, item.get(), [&] { preflightForTwoExisitingFiles(source, item.get()); });
    } else {
      guarded(source, nullptr, [&] { preflightForFileOnlyExistingInSource(source, destination); });
    }
  } else {
    guarded(source, destination, [&] { preflightForTwoExisitingFiles(source, destination); });
  }
  // A file source returns 0 without running the folder queue.
  return 0;
}

// Browse step: both sides listed at once on the loader threads.

void KWRNonIncrementalPreflight::browse(BrowseFolderThreadQData* record) {
  auto listed =
      std::make_unique<CompareFolderThreadQData>(record->source.get(), record->destination.get());
  // Slot 0 is the destination and slot 1 the source. A null slot means that side was not listed,
  // so its children list stays empty.
  LoadDirectoryContentParams* started[2] = {nullptr, nullptr};
  auto start = [&](LoadDirectoryContentParams& loader, KWRFSObjectInfo* folder,
                   std::vector<KWRFSObjectInfo*>* out, int slot) {
    // A loader that was told to end lists nothing more; the pair is dropped below. A link
    // below a root is never listed, even when it points to a folder: its content lies outside
    // the tree.
    if (!folder->exists() || loader.terminated) return;
    if (folder->parent() != nullptr && folder->isSymbolicLink()) return;
    loader.folder = folder;
    loader.out = out;
    loader.completed = false;
    // Both loaders are started before either is waited on, so the two sides are listed at the same
    // time.
    loader.signalInputData();
    started[slot] = &loader;
  };
  start(destinationLoader(), listed->destination.get(), &listed->destinationChildren, 0);
  start(sourceLoader(), listed->source.get(), &listed->sourceChildren, 1);
  bool found = false;
  // If either loader has been terminated, the pair is incomplete, even when the other side was
  // never started. An incomplete pair is dropped below without any action.
  bool complete = !destinationLoader().terminated && !sourceLoader().terminated;
  for (LoadDirectoryContentParams* loader : started) {
    if (loader == nullptr) continue;
    loader->waitOutputData();
    found = found || loader->found;
    complete = complete && loader->completed;
  }
  if (!complete) return;

  KWRCopyObjectExceptionPtr& destinationError = destinationLoader().error;
  KWRCopyObjectExceptionPtr& sourceError = sourceLoader().error;
  // The destination error is checked first. It gives the pair one unknown action and ends it
  // before the source's error is looked at.
  if (started[0] != nullptr && destinationError) {
    pushAction(new KWRObjectActionUnknown(listed->source.get(), listed->destination.get(),
                                          destinationError.release()));
    return;
  }
  if (started[1] != nullptr && sourceError) {
    // Moving the error out empties the loader's slot for the next folder it lists.
    KWRCopyObjectExceptionPtr error = std::move(sourceError);
    // A source folder that cannot be read is one item that failed, whatever the reason; the
    // walk goes on with its siblings and its destination counterpart is left alone.
    if (error->isFatal()) {
      // info points into the old exception. It is copied into the optional while the new exception
      // is built, which happens before reset frees the old one.
      const tdm::Dictionary* info = error->getInfoDict();
      error.reset(new KWRCopyObjectException(
          KWRErrors::kListingFailed, error->getDomain(), error->getOSErrorCode(),
          info ? std::optional<tdm::Dictionary>(*info) : std::nullopt, listed->source.get()));
    }
    pushAction(new KWRObjectActionUnknown(listed->source.get(), listed->destination.get(),
                                          error.release()));
    return;
  }
  // An empty or absent pair has nothing to compare, only its times to set.
  if (!found) {
    // Even without children, a pair whose folder times differ still goes to hasFinishedDirectory.
    if (folderTimesDiffer(listed->source.get(), listed->destination.get())) {
      hasFinishedDirectory(listed->source.get(), listed->destination.get());
    }
    return;
  }
  // The compare stage takes ownership of the record.
  compareStage().push(listed.release());
}

// Compare step.

void KWRNonIncrementalPreflight::compare(CompareFolderThreadQData* record) {
  // This is reset for each folder and read at the end to decide whether hasFinishedDirectory is
  // called.
  actionsPushed_ = false;
  // Temporaries are removed before counting and pairing, so they are never matched or counted.
  setTemporarySiblingsAside(record);
  countSides(context(), *record);
  KWRFSObjectInfo* sourceFolder = record->source.get();
  KWRFSObjectInfo* destinationFolder = record->destination.get();
  // Every child of a source folder scheduled for deletion goes through the
  // deleted-from-destination cases against destinationFolder. Unlike mergeChildren, the first
  // error here ends the whole folder.
  if (sourceFolder->flags() & kKWRFSObjectScheduledForDeletion) {
    for (KWRFSObjectInfo* child : record->sourceChildren) {
      if (isStopped()) return;
      try {
        if (child->isDirectory()) {
          directoryHasBeenDeletedFromDest(child, destinationFolder);
        } else {
          fileHasBeenDeletedFromDest(child, destinationFolder);
        }
      } catch (KWRCopyObjectException* raw) {
        appendPreflightActionError(raw, child, nullptr);
        return;
      }
    }
    return;
  }
  mergeChildren(record);
  if (isStopped()) return;
  if (actionsPushed_ || folderTimesDiffer(sourceFolder, destinationFolder)) {
    hasFinishedDirectory(sourceFolder, destinationFolder);
  }
}

// Ownership of each temporary child's listing reference passes to an ObjectRef, which releases it
// at the end of that loop step. Source temporaries are dropped without an action; destination
// temporaries get a deletion.
void KWRNonIncrementalPreflight::setTemporarySiblingsAside(CompareFolderThreadQData* record) {
  auto setAside = [&](std::vector<KWRFSObjectInfo*>& children, bool destination) {
    auto temporary = [](KWRFSObjectInfo* child) {
      return KWRLocalFSObjectInfo::isTemporaryItemName(child->name());
    };
    // When the list has no temporaries, it is left as it is and nothing is copied.
    if (std::none_of(children.begin(), children.end(), temporary)) return;
    std::vector<KWRFSObjectInfo*> kept;
    kept.reserve(children.size());
    for (KWRFSObjectInfo* child : children) {
      if (!temporary(child)) {
        kept.push_back(child);
        continue;
      }
      ObjectRef item = ObjectRef::adopt(child);
      // The remains of a copy that did not finish: never taken for a current item, and
      // removed, whatever the strategy deletes, since the engine wrote them itself.
      if (destination) {
        guarded(nullptr, item.get(), [&] {
          if (item->isDirectory() && !item->isSymbolicLink()) {
            pushAction(new KWRObjectActionDeleteRightRecursive(item.get()));
          } else {
            pushAction(new KWRObjectActionDeleteRight(item.get()));
          }
        });
      }
    }
    // After the swap, the record holds only the non-temporary children.
    children.swap(kept);
  };
  setAside(record->sourceChildren, false);
  setAside(record->destinationChildren, true);
}

void KWRNonIncrementalPreflight::matched(KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  // The flag is set before the guarded work, so a pair that fails is not treated again as
  // destination-only in mergeChildren's second loop.
  destination->setFlags(kKWRFSObjectMatched);
  // Only a source's links are resolved: a destination's stay links, whatever they point to.
  guarded(source, destination, [&] {
    performPreparationActionOn(source);
    preflightForTwoExisitingFiles(source, destination);
  });
}

void KWRNonIncrementalPreflight::sourceOnly(KWRFSObjectInfo* source,
                                            KWRFSObjectInfo* destinationFolder) {
  guarded(source, nullptr, [&] {
    performPreparationActionOn(source);
    preflightForFileOnlyExistingInSource(source, destinationFolder);
  });
}

// For example, sources [a, c] and destinations [b, c, d] play out as follows. a sorts before b, so
// a is source-only. For c, d moves past b and c matches c. The unmatched b and d are then handled
// as destination-only.
void KWRNonIncrementalPreflight::mergeChildren(CompareFolderThreadQData* record) {
  KWRFSObjectInfo* sourceFolder = record->source.get();
  KWRFSObjectInfo* destinationFolder = record->destination.get();
  const std::vector<KWRFSObjectInfo*>& sources = record->sourceChildren;
  const std::vector<KWRFSObjectInfo*>& destinations = record->destinationChildren;

  // Both lists are sorted in matching order, so one ordered pass pairs them.
  size_t d = 0;
  for (size_t s = 0; s < sources.size();) {
    if (isStopped()) return;
    KWRFSObjectInfo* source = sources[s];
    // If d is already at the end, the while loop never runs and the d >= size test decides. d is
    // never moved back, so each destination is passed over at most once.
    int order = 1;
    while (d < destinations.size() &&
           (order = tdm::compareNames(source->name(), destinations[d]->name())) > 0) {
      d++;
    }
    if (d >= destinations.size() || order < 0) {
      countScanned(context(), source);
      sourceOnly(source, destinationFolder);
      s++;
      continue;
    }
    size_t sourceEnd = equivalentRunEnd(sources, s);
    size_t destinationEnd = equivalentRunEnd(destinations, d);
    // With one spelling on each side, the two are paired even if their bytes differ, for example
    // "K" in the source and the Kelvin sign in the destination.
    if (sourceEnd - s == 1 && destinationEnd - d == 1) {
      countScanned(context(), source);
      matched(source, destinations[d]);
    } else {
      // Several spellings of one name: each is its own item, paired only with the same bytes.
      for (size_t i = s; i < sourceEnd; i++) {
        countScanned(context(), sources[i]);
        auto same =
            std::find_if(destinations.begin() + d, destinations.begin() + destinationEnd,
                         [&](KWRFSObjectInfo* item) { return item->name() == sources[i]->name(); });
        if (same != destinations.begin() + destinationEnd) {
          matched(sources[i], *same);
        } else {
          sourceOnly(sources[i], destinationFolder);
        }
      }
    }
    // Both equivalence runs are used up together, so no spelling in them is looked at twice.
    s = sourceEnd;
    d = destinationEnd;
  }

  for (KWRFSObjectInfo* destination : destinations) {
    if (destination->flags() & kKWRFSObjectMatched) continue;
    if (isStopped()) return;
    countScanned(context(), destination);
    guarded(nullptr, destination,
            [&] { preflightForFileOnlyExistingInDest(sourceFolder, destination); });
  }
}

// Classification.

void KWRNonIncrementalPreflight::preflightForTwoExisitingFiles(KWRFSObjectInfo* source,
                                                               KWRFSObjectInfo* destination) {
  // The pair is registered before filtering or comparing, so later names of a multiply-linked
  // source file can find this destination through KWRFSObjectInfoShouldCreateHardLink.
  KWRFSObjectInfoRegisterHardLinkCorrespondance(source, destination);
  // If either filter call throws, the pair ends with an error and no action.
  filter(context(), source);
  filter(context(), destination);
  bool folder = source->isDirectory();
  int verdict = source->compareWith(destination);
  // If either helper has pushed an action, the verdict switch is skipped for this file.
  if (!folder && leavesDataAlone(verdict) &&
      (linkAsInSource(source, destination) || separateAsInSource(source, destination))) {
    return;
  }
  switch (verdict) {
    case kKWRCompareEqual:
      folder ? directoryHasntBeenChanged(source, destination)
             : fileHasntBeenChanged(source, destination);
      break;
    case kKWRCompareLeftNewer:
      folder ? directoryHasChangedInSource(source, destination)
             : fileHasChangedInSource(source, destination);
      break;
    case kKWRCompareRightNewer:
      folder ? directoryHasChangedInDest(source, destination)
             : fileHasChangedInDest(source, destination);
      break;
    case kKWRCompareAttributesChanged:
      folder ? attributesOfDirectoryHasChangedInDest(source, destination)
             : attributesOfFileHasChangedInDest(source, destination);
      break;
    case kKWRCompareAttributesChangedOtherSide:
      folder ? attributesOfDirectoryHasChangedInSource(source, destination)
             : attributesOfFileHasChangedInSource(source, destination);
      break;
    case kKWRCompareAttributesDiffer:
      folder ? attributesOfDirectoryHasChanged(source, destination)
             : attributesOfFileHasChanged(source, destination);
      break;
    // A date error is recorded as the pair's error and nothing is thrown, so the walk goes on
    // normally.
    case kKWRCompareDateError:
      appendPreflightActionError(new KWRCopyObjectException(KWRErrors::kCannotCompare), source,
                                 destination);
      break;
    // Every other verdict is treated as a conflict.
    default:
      handleConflict(source, destination);
      break;
  }
}

bool KWRNonIncrementalPreflight::linkAsInSource(KWRFSObjectInfo* source,
                                                KWRFSObjectInfo* destination) {
  if (!source->isHardLink() || source->isSymbolicLink() || destination->isDirectory()) {
    return false;
  }
  // The copy of another name of the source's file, copied or met earlier in the walk; the
  // destination itself is kept out of the candidates while they are looked at.
  KWRHardLinkFlag flag = destination->getHardLinkFlag();
  // The earlier flag is put back whether or not a candidate is found.
  destination->setHardLinkFlag(kKWRHardLinkPending);
  KWRFSObjectInfo* existing = nullptr;
  bool found = KWRFSObjectInfoShouldCreateHardLink(source, destination, &existing);
  destination->setHardLinkFlag(flag);
  if (!found || existing == destination) return false;
  // If the destination already shares the found copy's link identifier, it is linked as in the
  // source and nothing needs to be pushed.
  if (existing->exists() && destination->isHardLink() &&
      existing->hardLinkIdentifier() == destination->hardLinkIdentifier()) {
    return false;
  }
  pushAction(new KWRObjectActionOverwriteHardLinkRight(existing, destination));
  return true;
}

bool KWRNonIncrementalPreflight::separateAsInSource(KWRFSObjectInfo* source,
                                                    KWRFSObjectInfo* destination) {
  // A single-name source whose destination is a hard link gets an overwrite. The destination then
  // holds data of its own instead of sharing it with other names.
  if (source->isHardLink() || source->isSymbolicLink() || !destination->isHardLink() ||
      destination->isSymbolicLink() || destination->isDirectory()) {
    return false;
  }
  pushOverwrite(source, destination);
  return true;
}

void KWRNonIncrementalPreflight::preflightForFileOnlyExistingInSource(
    KWRFSObjectInfo* source, KWRFSObjectInfo* destinationFolder) {
  filter(context(), source);
  if (source->isDirectory()) {
    directoryHasBeenCreatedInSource(source, destinationFolder);
  } else {
    fileHasBeenCreatedInSource(source, destinationFolder);
  }
}

void KWRNonIncrementalPreflight::preflightForFileOnlyExistingInDest(KWRFSObjectInfo* sourceFolder,
                                                                    KWRFSObjectInfo* destination) {
  filter(context(), destination);
  if (destination->isDirectory()) {
    directoryHasBeenCreatedInDest(sourceFolder, destination);
  } else {
    fileHasBeenCreatedInDest(sourceFolder, destination);
  }
}

void KWRNonIncrementalPreflight::handleConflict(KWRFSObjectInfo* source,
                                                KWRFSObjectInfo* destination) {
  // The source side wins. If neither side exists, nothing is pushed.
  if (source != nullptr && source->exists()) {
    if (source->isDirectory()) {
      directoryHasChangedInSource(source, destination);
    } else {
      fileHasChangedInSource(source, destination);
    }
  } else if (destination != nullptr && destination->exists()) {
    if (destination->isDirectory()) {
      directoryHasChangedInDest(source, destination);
    } else {
      fileHasChangedInDest(source, destination);
    }
  }
}

void KWRNonIncrementalPreflight::compareItemsUsingDB(KWRFSObjectInfo*, KWRFSObjectInfo*) {
  // Under guarded, any call to this becomes a kNotSupported error for the item.
  throw new KWRCopyObjectException(KWRErrors::kNotSupported);
}

// Building blocks of the strategies.

void KWRNonIncrementalPreflight::pushCopy(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAction(KWRObjectActionCopyRightCreateNew(a, b));
}

void KWRNonIncrementalPreflight::pushOverwrite(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAction(KWRObjectActionOverwriteRightCreateNew(a, b));
}

void KWRNonIncrementalPreflight::pushAttributes(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAction(new KWRObjectActionCopyAttributesRight(a, b));
}

void KWRNonIncrementalPreflight::pushAttributesAndWalk(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  pushAttributes(a, b);
  walk(a, b);
}

void KWRNonIncrementalPreflight::pushCreateFolderAndWalk(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // This object names a folder that the create action will make, and the walk lists into it.
  ObjectRef folder = ObjectRef::adopt(b->copyVirtualSubItemWithName(a->name()));
  pushAction(new KWRObjectActionCreateDirRight(a, b, folder.get()));
  walk(a, folder.get());
}

void KWRNonIncrementalPreflight::pushDelete(KWRFSObjectInfo* b) {
  pushAction(new KWRObjectActionDeleteRight(b));
}

void KWRNonIncrementalPreflight::pushDeleteFolderAndWalk(KWRFSObjectInfo* a, KWRFSObjectInfo* b) {
  // The walk pairs b's content with the source folder's item of b's name, which the source does
  // not hold, so b's children meet the deleted-from-source cases.
  ObjectRef absent = ObjectRef::adopt(a->copyVirtualSubItemWithName(b->name()));
  pushAction(new KWRObjectActionDeleteDirRight(b));
  walk(absent.get(), b);
}

void KWRNonIncrementalPreflight::pushOverwriteDeletingFolder(KWRFSObjectInfo* a,
                                                             KWRFSObjectInfo* b) {
  KWRFSObjectInfo* folder = b->parent();
  // A file destination, a link, a folder source or a destination with no parent gets a plain
  // overwrite.
  if (!b->isDirectory() || b->isSymbolicLink() || a->isDirectory() || folder == nullptr) {
    pushOverwrite(a, b);
    return;
  }
  // Folder deletions run before copies, so the copy finds the name free.
  pushAction(new KWRObjectActionDeleteDirRight(b));
  walk(nullptr, b);
  // The copy goes into b's parent, under the name that the folder deletion has freed.
  pushCopy(a, folder);
}
