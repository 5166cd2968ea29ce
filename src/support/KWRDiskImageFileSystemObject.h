// A disk image used as a destination: an image file named diskImageName in parentFolder (a local
// or server folder). A read-write image is "<name>.sparseimage"; a compressed (read-only) image
// is "<name>.dmg", and mounting one read-write keeps its changes in "<name>.shadow" beside it.
//
// currentURL() is the mount point of a loop device backed by one of these files. Creating,
// mounting, growing and compressing go through KWRHDIUtilities' default manager; a failure
// gives a KWRError whose "logs" hold the tools' output.
#ifndef TIDEMARK_SUPPORT_KWRDISKIMAGEFILESYSTEMOBJECT_H_
#define TIDEMARK_SUPPORT_KWRDISKIMAGEFILESYSTEMOBJECT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/KWRFileSystemObject.h"
#include "support/KWRHDIUtilities.h"

class KWRDiskImageFileSystemObject : public KWRFileSystemObject {
 public:
  static constexpr const char* kReadWriteExtension = "sparseimage";
  static constexpr const char* kCompressedExtension = "dmg";
  static constexpr const char* kShadowExtension = "shadow";

  KWRDiskImageFileSystemObject() = default;
  KWRDiskImageFileSystemObject(std::shared_ptr<KWRFileSystemObject> parentFolder,
                               std::string diskImageName, bool compressed = false);

  const std::shared_ptr<KWRFileSystemObject>& parentFolder() const { return parentFolder_; }
  const std::string& diskImageName() const { return diskImageName_; }
  bool compressed() const { return compressed_; }
  bool caseSensitive() const { return caseSensitive_; }
  void setCaseSensitive(bool caseSensitive) { caseSensitive_ = caseSensitive; }

  // The image file: "<name>.dmg" when compressed, else "<name>.sparseimage", in the parent.
  tdm::Url url() const override;
  tdm::Url currentURL() const override;
  std::string name() const override { return diskImageName_; }
  bool mount(std::shared_ptr<KWRError>* error = nullptr) override;
  bool unmount(std::shared_ptr<KWRError>* error = nullptr) override;

  // Every file the image may use (the image in both forms and the shadow file), as paths in
  // the parent folder; empty when the parent is not reachable.
  std::vector<std::string> pathsPossiblyUsedByDiskImage() const;
  // Mounts the image read-write, creating it when missing; the mounted volume's URL or empty.
  tdm::Url currentURLByMountingOrCreatingReadWrite(std::shared_ptr<KWRError>* error = nullptr);
  // Grows the image to the given size in bytes. True on success.
  bool resizeDiskImage(uint64_t size, std::shared_ptr<KWRError>* error = nullptr);
  // Turns the image into its compressed form. True on success.
  bool compress(std::shared_ptr<KWRError>* error = nullptr);

  std::string identityKey() const override;
  std::shared_ptr<KWRFileSystemObject> clone() const override;

  std::string archiveClassName() const override { return "KWRDiskImageFileSystemObject"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  // The parent folder's path where it can be used now, or empty.
  std::string parentPath() const;
  // What the disk-image tools need to find the image; none (and the error) without tools or
  // without the folder.
  std::optional<KWRHDIUtilities::Image> toolImage(const char* operation,
                                                  std::shared_ptr<KWRError>* error) const;

  std::shared_ptr<KWRFileSystemObject> parentFolder_;
  std::string diskImageName_;
  bool compressed_ = false;
  bool caseSensitive_ = false;
};

#endif  // TIDEMARK_SUPPORT_KWRDISKIMAGEFILESYSTEMOBJECT_H_
