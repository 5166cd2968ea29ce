// A metadata search built from separate conditions (fixedPredicates, all of which must hold)
// in the scope folders allScopePaths.
#ifndef TIDEMARK_SUPPORT_KWRSPOTLIGHTSMARTFOLDERMUTABLEFILESYSTEMOBJECT_H_
#define TIDEMARK_SUPPORT_KWRSPOTLIGHTSMARTFOLDERMUTABLEFILESYSTEMOBJECT_H_

#include <memory>
#include <string>
#include <vector>

#include "support/KWRSpotlightSmartFolderFileSystemObject.h"

class KWRSpotlightSmartFolderMutableFileSystemObject
    : public KWRSpotlightSmartFolderFileSystemObject {
 public:
  KWRSpotlightSmartFolderMutableFileSystemObject() = default;
  KWRSpotlightSmartFolderMutableFileSystemObject(std::vector<std::string> fixedPredicates,
                                                 std::vector<std::string> allScopePaths);

  const std::vector<std::string>& fixedPredicates() const { return fixedPredicates_; }
  const std::vector<std::string>& allScopePaths() const { return sources_; }
  // The conditions joined with "&&", each in parentheses; empty without conditions.
  std::string fixedPredicateString() const override;

  std::shared_ptr<KWRFileSystemObject> clone() const override;

  std::string archiveClassName() const override {
    return "KWRSpotlightSmartFolderMutableFileSystemObject";
  }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  std::vector<std::string> fixedPredicates_;
};

#endif  // TIDEMARK_SUPPORT_KWRSPOTLIGHTSMARTFOLDERMUTABLEFILESYSTEMOBJECT_H_
