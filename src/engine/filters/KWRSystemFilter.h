// Items that a run never takes, whatever the script says:
// - items that cannot be copied (mount points below a root) and, told apart, items the script's
//   owner cannot read (readableByRun);
// - at the root of a volume only: the names of the default name list "EqualsDefaultFilter"
//   (the volume's own trash, recovered fragments, swap files; an entry holding "*" is a
//   pattern in which "*" stands for any run of characters, such as ".Trash-*"); the same
//   names deeper in a tree are people's files and are taken;
// - the engine's own files where the engine writes them: the destination's record of its
//   script (".TDMBackupScript"), the ownership probe (".TDMTestFile") and the disc catalog
//   (".TDMCD.plist") at the top of a registered root, the marker of a version folder one level
//   below it, the synchronisation records in synchronisations; and the temporary siblings of
//   interrupted writes, recognised by their exact generated form wherever they are;
// - AppleDouble companions ("._name"), once addFakeRessourceForksException() was called;
// - for a bootable clone only: the items at the volume-relative paths of the default path list
//   "EqualsPathDefaultFilter" on every registered volume root (each path leaves out one item),
//   and a "home" or "net" entry at the top of the walk that is neither a folder nor a symbolic
//   link.
//
// The lists are property-list arrays in the shared data folder (tdm::paths::shareFolder()).
// Missing or unreadable lists are reported on standard error and leave only the fixed rules.
//
// Used by one thread at a time: a match of a default path removes that path from the list.
#ifndef TIDEMARK_ENGINE_FILTERS_KWRSYSTEMFILTER_H_
#define TIDEMARK_ENGINE_FILTERS_KWRSYSTEMFILTER_H_

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/filters/KWRFilter.h"
#include "engine/fs/KWRObjectRef.h"
#include "support/Value.h"

class KWRSystemFilter : public KWRFilter {
 public:
  // Loads both default lists. bootable: the running script is a bootable backup;
  // synchronisation: it is a synchronisation (which keeps records on both sides).
  explicit KWRSystemFilter(bool bootable, bool synchronisation = false);
  ~KWRSystemFilter() override;

  // True for an item the run leaves out, unreadable ones included.
  bool exceptionMatchedBy(KWRFSObjectInfo* item) override;
  // False for an existing local item that the script's owner may not read (always true when
  // the run is root's).
  static bool readableByRun(KWRFSObjectInfo* item);

  // Remembers a source or destination root (where the engine's own files lie). For a bootable
  // script, when root is an existing local item at the root of its volume, also resolves the
  // default paths below it and keeps those that exist.
  void registerRootDirectory(KWRFSObjectInfo* root);
  // Also leave out AppleDouble companions, the "._" files that carry another system's
  // metadata on volumes that cannot hold it.
  void addFakeRessourceForksException() { appleDoubleCompanions_ = true; }

  const std::vector<std::string>& defaultNames() const { return defaultNames_; }
  const std::vector<std::string>& defaultPaths() const { return defaultPaths_; }
  // Default paths found on registered roots and not matched yet.
  size_t resolvedPathCount() const { return resolvedPaths_.size(); }

  // True when name matches a default-list pattern: "*" stands for any run of characters
  // (none included), every other character for itself.
  static bool nameMatchesPattern(std::string_view name, std::string_view pattern);

  // Appends the elements of "<shared data folder>/<name>.plist" to array when the file holds an
  // array; problems are printed on standard error and leave array as it was.
  static void KWRAppendDefaultValuesToArrayFormFileNamedInSharedFramework(tdm::Array* array,
                                                                          const std::string& name);

 private:
  std::unordered_set<std::string> nameSet_;
  std::vector<std::string> namePatterns_;
  std::vector<std::string> defaultNames_;
  std::vector<std::string> defaultPaths_;
  // Where an engine file of this name is the engine's (the fixed rules above).
  bool isEnginesOwn(KWRFSObjectInfo* item) const;
  bool isRegisteredRoot(KWRFSObjectInfo* folder) const;

  std::vector<KWRObjectRef<KWRFSObjectInfo>> resolvedPaths_;
  std::vector<KWRObjectRef<KWRFSObjectInfo>> roots_;
  bool bootable_;
  bool synchronisation_;
  bool appleDoubleCompanions_ = false;
};

#endif  // TIDEMARK_ENGINE_FILTERS_KWRSYSTEMFILTER_H_
