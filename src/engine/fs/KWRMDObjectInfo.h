// A saved search used as a backup source. Listing it runs the search over its scope folders and
// answers every file (or package) found as a direct child, so that a backup copies the found
// files flat into its destination folder. Files of the same name found in different folders
// are all kept, the later ones renamed "Report (2).txt", "Report (3).txt", ... in the order
// they are met, or, with kKWRMDKeepFirstOnly, only the first one met is kept.
//
// The search is evaluated here, by walking the scopes with the engine's own listing (no link is
// followed, mount points below a scope are not entered, the destination folder is never
// searched), so that it gives the same answer on every machine whether or not the desktop
// indexes files. A query that cannot be parsed, or a scope that cannot be opened, fails the
// listing (error 2003): an empty answer would let a backup believe the files were gone.
#ifndef TIDEMARK_ENGINE_FS_KWRMDOBJECTINFO_H_
#define TIDEMARK_ENGINE_FS_KWRMDOBJECTINFO_H_

#include <string>
#include <vector>

#include "engine/fs/KWRFSObjectInfo.h"

enum KWRMDObjectInfoConflictOptions : int32_t {
  kKWRMDKeepFirstOnly = 0,
  kKWRMDKeepAllRenamed = 1,
};

class KWRMDObjectInfo : public KWRFSObjectInfo {
 public:
  // scopes: folder paths; empty means the whole root volume.
  KWRMDObjectInfo(std::string query, std::vector<std::string> scopes,
                  KWRMDObjectInfoConflictOptions conflictOption);

  const std::string& query() const { return query_; }
  const std::vector<std::string>& scopes() const { return scopes_; }
  // The name the found files are gathered under in the destination ("Spotlight" unless the
  // saved search has a name of its own).
  // A name that could not be a folder's (empty, ".", "..", holding "/") is not taken.
  void setSearchName(const std::string& name);

  std::optional<tdm::Date> copyCreationDate() override;
  std::optional<tdm::Date> copyModificationDate() override;
  void resolveAlisases() override {}
  void copyAttributesTo(KWRFSObjectInfo*, KWRObjectAction*) override {}
  void optimizeCopySettings(bool) override {}
  void refreshInfo() override {}
  // Runs the search; the results are sorted by name. Raises 2003 as above.
  void getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool throwOnError,
                           bool* gotItems) override;
  // Always newer, so that a run always looks at what the search finds now.
  int compareWith(KWRFSObjectInfo*) override { return kKWRCompareLeftNewer; }
  KWRFSObjectInfo* copyVirtualSubItemWithName(const std::string& name) override;
  bool isEqualTo(KWRFSObjectInfo* other) override;
  bool isReadOnly() override { return true; }
  tdm::Url copyURL() const override;
  bool isDirectory() const override { return true; }
  int getTypeID() const override { return kKWRTypeQuerySource; }

  // The name a result takes when `existing` already holds its name: "Report (2).txt" for
  // "Report.txt", "Report (3).txt" for "Report (2).txt". Null with kKWRMDKeepFirstOnly.
  std::string nameForClash(const std::string& name) const;

 protected:
  ~KWRMDObjectInfo() override = default;

  // Lists the files matching query, met from the most recently modified to the oldest when
  // newestFirst, else the other way round (which decides which of same-named files comes
  // first).
  void listMatches(const std::string& query, bool newestFirst, std::vector<KWRFSObjectInfo*>& out,
                   bool* gotItems);

 private:
  std::string query_;
  std::vector<std::string> scopes_;
  KWRMDObjectInfoConflictOptions conflictOption_;
};

#endif  // TIDEMARK_ENGINE_FS_KWRMDOBJECTINFO_H_
