// The two-tree walk shared by the backup, clone, restore and synchronisation comparisons: both
// sides of a folder are listed, the children are paired by name, and every pair (or lone item)
// is classified by compareWith into one of twenty cases that the strategies implement.
//
// Pairing: names are matched by canonical equivalence (a precomposed and a decomposed spelling
// of a name are one item); case matters. When a folder holds several spellings of one name on
// a side, each spelling is an item of its own and only identical spellings are paired.
//
// Arguments of a case: for a matched pair, the source item and the destination item; for an
// item only in the source, the item and the destination folder that would hold it; for an item
// only in the destination, the source folder that would hold it and the item.
//
// Every item passes through the run's filter controller first; an excluded item, an item that
// cannot be compared and any item-level error of a case become an unknown action for that item,
// and its siblings are still compared. Remains of interrupted copies (temporary siblings) take
// no part: those found in a destination folder are deleted, those in a source folder ignored.
// A folder that cannot be listed becomes one unknown action for the pair and its content is
// left alone. A symbolic link below a root is never walked, even when it points to a folder.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRNONINCREMENTALPREFLIGHT_H_
#define TIDEMARK_ENGINE_COMPARE_KWRNONINCREMENTALPREFLIGHT_H_

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "engine/compare/KWRPreflight.h"

// The twenty situations of an item (or a pair of items) of the walk, in their slot order.
enum class KWRCompareCase : int {
  FileDeletedFromSource,
  FileDeletedFromDestination,
  FileUnchanged,
  FileCreatedInSource,
  FileCreatedInDestination,
  FileChangedInSource,
  FileChangedInDestination,
  FolderDeletedFromSource,
  FolderDeletedFromDestination,
  FolderUnchanged,
  FolderCreatedInSource,
  FolderCreatedInDestination,
  FolderChangedInSource,
  FolderChangedInDestination,
  FileAttributesChangedInDestination,
  FileAttributesChangedInSource,
  FileAttributesChangedOnBothSides,
  FolderAttributesChangedInDestination,
  FolderAttributesChangedInSource,
  FolderAttributesChangedOnBothSides,
};
inline constexpr size_t kKWRCompareCaseCount = 20;

// What a strategy does in a case; a is the first and b the second argument of the case (see
// the building blocks below).
enum class KWRCaseResponse : int {
  Nothing,
  Copy,
  Overwrite,
  OverwriteDeletingFolder,
  Attributes,
  Walk,
  AttributesAndWalk,
  CreateFolderAndWalk,
  Delete,
  DeleteFolderAndWalk,
};

struct KWRCaseRule {
  KWRCompareCase situation;
  KWRCaseResponse response;
};

// A strategy's response to each case.
using KWRCaseTable = std::array<KWRCaseResponse, kKWRCompareCaseCount>;

// A table from one rule per case. A case left out or given twice does not build (the tables
// are made at compile time).
consteval KWRCaseTable KWRMakeCaseTable(std::initializer_list<KWRCaseRule> rules) {
  KWRCaseTable table{};
  std::array<bool, kKWRCompareCaseCount> given{};
  for (const KWRCaseRule& rule : rules) {
    auto index = static_cast<size_t>(rule.situation);
    if (given[index]) throw std::logic_error("a case is given twice");
    given[index] = true;
    table[index] = rule.response;
  }
  for (bool g : given) {
    if (!g) throw std::logic_error("a case is left out");
  }
  return table;
}

class KWRNonIncrementalPreflight : public KWRPreflight {
 public:
  // A strategy gives its response to each case; the table must outlive the preflight (the
  // strategies' tables are constants). The context and the roots are KWRPreflight's.
  KWRNonIncrementalPreflight(const KWRRunContext& context, const KWRCaseTable& responses,
                             KWRFSObjectInfo* sourceRoot, KWRFSObjectInfo* destinationRoot);
  // Ends the threads. A strategy that overrides a case ends them in its own destructor as well:
  // the threads call the case while the strategy is being destroyed otherwise.
  ~KWRNonIncrementalPreflight() override;

  // Compares the roots, then walks the trees when the source is a folder.
  int run() override;
  void browse(BrowseFolderThreadQData* record) override;
  void compare(CompareFolderThreadQData* record) override;

  virtual void preflightForTwoExisitingFiles(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);
  virtual void preflightForFileOnlyExistingInSource(KWRFSObjectInfo* source,
                                                    KWRFSObjectInfo* destinationFolder);
  virtual void preflightForFileOnlyExistingInDest(KWRFSObjectInfo* sourceFolder,
                                                  KWRFSObjectInfo* destination);

  // The cases, in their slot order. Each does what the strategy's table says for it; a strategy
  // may override single cases.
  virtual void fileHasBeenDeletedFromSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void fileHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void fileHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void fileHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void fileHasBeenCreatedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void fileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void fileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void directoryHasBeenDeletedFromSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void directoryHasBeenDeletedFromDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void directoryHasntBeenChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void directoryHasBeenCreatedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void directoryHasBeenCreatedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void directoryHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void directoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void attributesOfFileHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void attributesOfFileHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void attributesOfFileHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void attributesOfDirectoryHasChangedInDest(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void attributesOfDirectoryHasChangedInSource(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  virtual void attributesOfDirectoryHasChanged(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  // Items that dates cannot reconcile (kinds, link targets or sizes differ): treated as
  // changed in the source when the source exists, else as changed in the destination.
  virtual void handleConflict(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);
  // Compares against the synchronisation records; only the synchronisation does (10000 here).
  virtual void compareItemsUsingDB(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);
  // Names that are one file in the source are one file in the copy: a destination item whose
  // data needs no copy is made a link to the copy of another name of its source's file when it
  // is not one already. True when that was planned, in place of the strategy's case.
  bool linkAsInSource(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);
  // Names that are separate files in the source are separate in the copy: a destination file
  // that still shares its data with another name would pass any change of its attributes on to
  // that name (which the next run would set back), so it is copied anew. Copies are written
  // beside the name and renamed over it, which leaves the other names as they were.
  bool separateAsInSource(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);

 protected:
  // Does what the table says for the case.
  void respond(KWRCompareCase situation, KWRFSObjectInfo* a, KWRFSObjectInfo* b);

  // The building blocks of the strategies; a is the first and b the second argument of a case.
  // A copy of a into folder b (or a hard link to an earlier copy of the same file).
  void pushCopy(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  // b replaced with a (or with a hard link to an earlier copy of the same file).
  void pushOverwrite(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  // b given a's attributes.
  void pushAttributes(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  // The folder pair walked.
  void walk(KWRFSObjectInfo* a, KWRFSObjectInfo* b) { pushContentOfDirectory(a, b); }
  void pushAttributesAndWalk(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  // A folder like a created in folder b, then walked against a.
  void pushCreateFolderAndWalk(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  // b deleted.
  void pushDelete(KWRFSObjectInfo* b);
  // Folder b deleted after its content, which is walked against an empty side and deleted item
  // by item.
  void pushDeleteFolderAndWalk(KWRFSObjectInfo* a, KWRFSObjectInfo* b);
  // b replaced with a, for the strategies that delete: a folder b that a file or link replaces
  // is deleted with its content first and a copied in its place (a file cannot be renamed over
  // a folder that holds anything).
  void pushOverwriteDeletingFolder(KWRFSObjectInfo* a, KWRFSObjectInfo* b);

 private:
  const KWRCaseTable& responses_;

  // Runs one step of the merge, turning an item-level error into an unknown action for the
  // given objects.
  template <typename Step>
  void guarded(KWRFSObjectInfo* source, KWRFSObjectInfo* destination, Step step);
  void matched(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);
  void sourceOnly(KWRFSObjectInfo* source, KWRFSObjectInfo* destinationFolder);
  // Takes the temporary siblings out of both lists; those of the destination are deleted.
  void setTemporarySiblingsAside(CompareFolderThreadQData* record);
  void mergeChildren(CompareFolderThreadQData* record);
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRNONINCREMENTALPREFLIGHT_H_
