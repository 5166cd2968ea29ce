// One item, named by a descriptor (pathSearchValue): the item itself (condition 0) or everything
// but it (condition 4). Unlike other rules it also reaches inside packages.
#ifndef TIDEMARK_SUPPORT_KWRSCRIPTPATHEXCEPTION_H_
#define TIDEMARK_SUPPORT_KWRSCRIPTPATHEXCEPTION_H_

#include <memory>

#include "support/KWRFileSystemObject.h"
#include "support/KWRScriptExceptionEntry.h"

class KWRScriptPathException : public KWRScriptExceptionEntry {
 public:
  KWRScriptPathException() = default;
  KWRScriptPathException(int64_t condition, std::shared_ptr<KWRFileSystemObject> pathSearchValue);

  // Null in a damaged rule.
  const std::shared_ptr<KWRFileSystemObject>& pathSearchValue() const { return pathSearchValue_; }

  std::string archiveClassName() const override { return "KWRScriptPathException"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  std::shared_ptr<KWRFileSystemObject> pathSearchValue_;
};

#endif  // TIDEMARK_SUPPORT_KWRSCRIPTPATHEXCEPTION_H_
