// A saved metadata search used as a backup source: the query string fixedPredicateString,
// evaluated in the scope folders `sources` (everywhere when empty). Its results are copied flat
// into the destination; with copyOnlyTheLatestFileWhenConflicts only the newest of several
// results of one name is kept, otherwise all are kept under distinct names.
#ifndef TIDEMARK_SUPPORT_KWRSPOTLIGHTSMARTFOLDERFILESYSTEMOBJECT_H_
#define TIDEMARK_SUPPORT_KWRSPOTLIGHTSMARTFOLDERFILESYSTEMOBJECT_H_

#include <memory>
#include <string>
#include <vector>

#include "support/KWRFileSystemObject.h"

class KWRSpotlightSmartFolderFileSystemObject : public KWRFileSystemObject {
 public:
  KWRSpotlightSmartFolderFileSystemObject() = default;
  KWRSpotlightSmartFolderFileSystemObject(std::string fixedPredicateString,
                                          std::vector<std::string> sources);

  virtual std::string fixedPredicateString() const { return fixedPredicateString_; }
  // Scope folders (paths).
  const std::vector<std::string>& sources() const { return sources_; }
  bool copyOnlyTheLatestFileWhenConflicts() const { return copyOnlyTheLatest_; }
  void setCopyOnlyTheLatestFileWhenConflicts(bool on) { copyOnlyTheLatest_ = on; }
  void setName(std::string name) { name_ = std::move(name); }

  // A query is always there to run: url() and currentURL() are "spotlight://localhost/".
  tdm::Url url() const override;
  tdm::Url currentURL() const override { return url(); }
  std::string name() const override;

  std::string identityKey() const override;
  std::shared_ptr<KWRFileSystemObject> clone() const override;

  std::string archiveClassName() const override {
    return "KWRSpotlightSmartFolderFileSystemObject";
  }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 protected:
  // Reads the fields this class shares with its subclass.
  void decodeCommonFields(const tdm::Dictionary& fields);

  std::string fixedPredicateString_;
  std::vector<std::string> sources_;
  bool copyOnlyTheLatest_ = false;
  std::string name_;
};

#endif  // TIDEMARK_SUPPORT_KWRSPOTLIGHTSMARTFOLDERFILESYSTEMOBJECT_H_
