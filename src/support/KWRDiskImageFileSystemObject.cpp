#include "support/KWRDiskImageFileSystemObject.h"

#include <algorithm>
#include <filesystem>

#include "support/KWRError.h"
#include "support/MountTable.h"

namespace {

std::string canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

KWRDiskImageFileSystemObject::KWRDiskImageFileSystemObject(
    std::shared_ptr<KWRFileSystemObject> parentFolder, std::string diskImageName, bool compressed)
    : parentFolder_(std::move(parentFolder)),
      diskImageName_(std::move(diskImageName)),
      compressed_(compressed) {}

std::string KWRDiskImageFileSystemObject::parentPath() const {
  if (!parentFolder_) return {};
  tdm::Url current = parentFolder_->currentURL();
  if (current.empty() || !current.isFileURL()) return {};
  return current.path();
}

tdm::Url KWRDiskImageFileSystemObject::url() const {
  if (!parentFolder_) return {};
  std::string file =
      diskImageName_ + "." + (compressed_ ? kCompressedExtension : kReadWriteExtension);
  return parentFolder_->url().appending(file);
}

std::vector<std::string> KWRDiskImageFileSystemObject::pathsPossiblyUsedByDiskImage() const {
  std::string parent = parentPath();
  if (parent.empty() || diskImageName_.empty()) return {};
  if (parent.back() != '/') parent.push_back('/');
  std::vector<std::string> paths;
  for (const char* extension : {kCompressedExtension, kReadWriteExtension, kShadowExtension}) {
    paths.push_back(parent + diskImageName_ + "." + extension);
  }
  return paths;
}

tdm::Url KWRDiskImageFileSystemObject::currentURL() const {
  std::vector<std::string> candidates = pathsPossiblyUsedByDiskImage();
  if (candidates.empty()) return {};
  for (std::string& path : candidates)
    path = canonical(path);
  auto table = tdm::MountTable::read();
  if (!table) return {};
  for (const tdm::MountEntry& entry : table->entries()) {
    std::string backing = tdm::MountTable::loopBackingFile(entry.source);
    if (backing.empty()) continue;
    if (std::find(candidates.begin(), candidates.end(), canonical(backing)) != candidates.end()) {
      return tdm::Url::fileURL(entry.mountPoint, true);
    }
  }
  return {};
}

bool KWRDiskImageFileSystemObject::mount(std::shared_ptr<KWRError>* error) {
  if (!currentURL().empty()) return true;
  if (error != nullptr) {
    *error = unsupportedOperationError("mount", "mounting disk images is not available yet");
  }
  return false;
}

bool KWRDiskImageFileSystemObject::unmount(std::shared_ptr<KWRError>* error) {
  if (error != nullptr) {
    *error = unsupportedOperationError("unmount", "unmounting disk images is not available yet");
  }
  return false;
}

tdm::Url KWRDiskImageFileSystemObject::currentURLByMountingOrCreatingReadWrite(
    std::shared_ptr<KWRError>* error) {
  if (error != nullptr) {
    *error = unsupportedOperationError("mount",
                                       "creating and mounting disk images is not available yet");
  }
  return {};
}

bool KWRDiskImageFileSystemObject::resizeDiskImage(uint64_t, std::shared_ptr<KWRError>* error) {
  if (error != nullptr) {
    *error = unsupportedOperationError("resize", "growing disk images is not available yet");
  }
  return false;
}

bool KWRDiskImageFileSystemObject::compress(std::shared_ptr<KWRError>* error) {
  if (error != nullptr) {
    *error = unsupportedOperationError("compress", "compressing disk images is not available yet");
  }
  return false;
}

std::string KWRDiskImageFileSystemObject::identityKey() const {
  return "image:" + (parentFolder_ ? parentFolder_->identityKey() : std::string()) + "/" +
         diskImageName_;
}

std::shared_ptr<KWRFileSystemObject> KWRDiskImageFileSystemObject::clone() const {
  auto copy = std::make_shared<KWRDiskImageFileSystemObject>(*this);
  if (parentFolder_) copy->parentFolder_ = parentFolder_->clone();
  return copy;
}

tdm::Dictionary KWRDiskImageFileSystemObject::encodeFields() const {
  tdm::Dictionary fields;
  if (parentFolder_) fields.set("parentFolder", encodeDescriptor(parentFolder_));
  fields.set("diskImageName", diskImageName_);
  fields.set("compressed", compressed_);
  fields.set("caseSensitive", caseSensitive_);
  return fields;
}

std::shared_ptr<tdm::Archivable> KWRDiskImageFileSystemObject::decode(
    const tdm::Dictionary& fields) {
  auto parent = KWRFileSystemObject::decode(fields.get("parentFolder"));
  const std::string& name = fields.get("diskImageName").asString();
  // An image must be a file name inside its folder, never a path that leaves it.
  if (!parent || name.empty() || name.find('/') != std::string::npos || name == "." ||
      name == "..") {
    return nullptr;
  }
  auto image = std::make_shared<KWRDiskImageFileSystemObject>(parent, name,
                                                              fields.get("compressed").asBool());
  image->setCaseSensitive(fields.get("caseSensitive").asBool());
  return image;
}
