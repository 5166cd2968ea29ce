// A file or folder on a local volume, named by its file URL. A folder on a removable disk is
// reachable only while the disk is mounted at the same place.
#ifndef TIDEMARK_SUPPORT_KWRLOCALFILESYSTEMOBJECT_H_
#define TIDEMARK_SUPPORT_KWRLOCALFILESYSTEMOBJECT_H_

#include <memory>
#include <string>
#include <vector>

#include "support/KWRFileSystemObject.h"

class KWRLocalFileSystemObject : public KWRFileSystemObject {
 public:
  KWRLocalFileSystemObject() = default;
  explicit KWRLocalFileSystemObject(tdm::Url url);
  // A path, made absolute against the current folder; "." and ".." components and repeated "/"
  // are removed (symbolic links are kept as they are).
  static std::shared_ptr<KWRLocalFileSystemObject> withPath(const std::string& path);

  tdm::Url url() const override { return url_; }
  // The URL when the item exists (a folder's URL ends with "/"), else empty.
  tdm::Url currentURL() const override;
  // The path of url(), without a trailing "/".
  std::string path() const { return url_.path(); }

  std::string identityKey() const override;
  std::shared_ptr<KWRFileSystemObject> clone() const override;

  // The mounted volumes that hold people's files, one descriptor per mount point, in mount
  // order. Empty when the mount table cannot be read.
  static std::vector<std::shared_ptr<KWRLocalFileSystemObject>> availableVolumes();

  std::string archiveClassName() const override { return "KWRLocalFileSystemObject"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  tdm::Url url_;
};

#endif  // TIDEMARK_SUPPORT_KWRLOCALFILESYSTEMOBJECT_H_
