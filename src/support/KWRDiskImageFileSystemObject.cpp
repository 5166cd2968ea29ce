/*
 * Models a disk image file that lives in a parent folder object, and finds and drives the volume
 * it is mounted as. Paths come from the parent's current URL when that is a file URL. currentURL()
 * looks through the mount table for a loop device backed by any of the image's three possible
 * files. Mounting, unmounting, resizing and compressing each get a tool image from toolImage() and
 * hand it to KWRHDIUtilities' default manager; a failure gives a kNotSupported error with the
 * tools' logs. Archiving stores the parent's descriptor, the name and both flags, and decoding
 * refuses names that could leave the folder.
 */
#include "support/KWRDiskImageFileSystemObject.h"

#include <algorithm>
#include <filesystem>

#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"
#include "support/MountTable.h"

namespace {

// weakly_canonical also resolves paths whose last parts do not exist yet. On failure the input
// comes back unchanged, so the comparison still runs on the raw text.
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

// Empty when there is no parent, when the parent has no current URL (it is not reachable now), or
// when that URL is not a file URL.
std::string KWRDiskImageFileSystemObject::parentPath() const {
  if (!parentFolder_) return {};
  tdm::Url current = parentFolder_->currentURL();
  if (current.empty() || !current.isFileURL()) return {};
  return current.path();
}

// Uses the parent's url() rather than its current URL, so the file is named even when the folder
// is not reachable. Example: name "Backup", compressed → "Backup.dmg".
tdm::Url KWRDiskImageFileSystemObject::url() const {
  if (!parentFolder_) return {};
  std::string file =
      diskImageName_ + "." + (compressed_ ? kCompressedExtension : kReadWriteExtension);
  return parentFolder_->url().appending(file);
}

// Example: parent "/Volumes/Data", name "Backup" → "/Volumes/Data/Backup.dmg",
// "/Volumes/Data/Backup.sparseimage" and "/Volumes/Data/Backup.shadow". A slash is added only when
// the parent path lacks one.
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
  // Both the candidates and each backing file are canonicalized, so a symlinked or otherwise
  // differently written path to the same file still matches.
  for (std::string& path : candidates)
    path = canonical(path);
  auto table = tdm::MountTable::read();
  if (!table) return {};
  for (const tdm::MountEntry& entry : table->entries()) {
    std::string backing = tdm::MountTable::loopBackingFile(entry.source);
    if (backing.empty()) continue;
    // The first mount entry backed by any candidate wins; a shadow file in use counts as the image
    // being mounted.
    if (std::find(candidates.begin(), candidates.end(), canonical(backing)) != candidates.end()) {
      return tdm::Url::fileURL(entry.mountPoint, true);
    }
  }
  return {};
}

namespace {

// The tools' error: their output says what went wrong.
std::shared_ptr<KWRError> toolError(const char* operation, const tdm::Url& url) {
  // The logs are read when this is built, so it has to be made right after the failed tool call to
  // carry that call's output.
  return KWRError::errorWithNumber(KWRErrors::kNotSupported,
                                   tdm::Dictionary{{"operation", std::string(operation)},
                                                   {"itemURL", url.absoluteString()},
                                                   {"logs", KWRHDIUtilities::logs()}});
}

}  // namespace

// The tools are checked before the folder, so without tools the error names that reason. The error
// is written only through a non-null pointer.
std::optional<KWRHDIUtilities::Image> KWRDiskImageFileSystemObject::toolImage(
    const char* operation, std::shared_ptr<KWRError>* error) const {
  std::string parent = parentPath();
  if (KWRHDIUtilities::defaultManager() == nullptr) {
    if (error != nullptr) {
      *error = unsupportedOperationError(operation, "disk images are not available here");
    }
    return std::nullopt;
  }
  if (parent.empty()) {
    if (error != nullptr) {
      *error = unsupportedOperationError(operation, "the folder of the disk image is not there");
    }
    return std::nullopt;
  }
  return KWRHDIUtilities::Image{parent, diskImageName_, compressed_};
}

bool KWRDiskImageFileSystemObject::mount(std::shared_ptr<KWRError>* error) {
  // An image that is already mounted succeeds without calling the tools; otherwise it is mounted
  // read-only, whatever its form.
  if (!currentURL().empty()) return true;
  auto image = toolImage("mount", error);
  if (!image) return false;
  if (!KWRHDIUtilities::defaultManager()->mountReadOnly(*image).empty()) return true;
  if (error != nullptr) *error = toolError("mount", url());
  return false;
}

bool KWRDiskImageFileSystemObject::unmount(std::shared_ptr<KWRError>* error) {
  // Unlike mount(), this does not check the mount table first.
  auto image = toolImage("unmount", error);
  if (!image) return false;
  if (KWRHDIUtilities::defaultManager()->unmount(*image)) return true;
  if (error != nullptr) *error = toolError("unmount", url());
  return false;
}

tdm::Url KWRDiskImageFileSystemObject::currentURLByMountingOrCreatingReadWrite(
    std::shared_ptr<KWRError>* error) {
  // Does not check for an existing mount; it returns whatever mount point the manager reports, as
  // a directory URL.
  auto image = toolImage("mount", error);
  if (!image) return {};
  std::string mountPoint = KWRHDIUtilities::defaultManager()->mountReadWrite(*image);
  if (!mountPoint.empty()) return tdm::Url::fileURL(mountPoint, true);
  if (error != nullptr) *error = toolError("mount", url());
  return {};
}

bool KWRDiskImageFileSystemObject::resizeDiskImage(uint64_t size,
                                                   std::shared_ptr<KWRError>* error) {
  auto image = toolImage("resize", error);
  if (!image) return false;
  if (KWRHDIUtilities::defaultManager()->resize(*image, size)) return true;
  if (error != nullptr) *error = toolError("resize", url());
  return false;
}

bool KWRDiskImageFileSystemObject::compress(std::shared_ptr<KWRError>* error) {
  auto image = toolImage("compress", error);
  if (!image) return false;
  if (KWRHDIUtilities::defaultManager()->compress(*image)) return true;
  if (error != nullptr) *error = toolError("compress", url());
  return false;
}

std::string KWRDiskImageFileSystemObject::identityKey() const {
  // The extension is not part of the key, so the compressed and read-write forms of one name share
  // an identity.
  return "image:" + (parentFolder_ ? parentFolder_->identityKey() : std::string()) + "/" +
         diskImageName_;
}

std::shared_ptr<KWRFileSystemObject> KWRDiskImageFileSystemObject::clone() const {
  auto copy = std::make_shared<KWRDiskImageFileSystemObject>(*this);
  // Clones the parent as well, so the copy never shares a mutable parent with the original.
  if (parentFolder_) copy->parentFolder_ = parentFolder_->clone();
  return copy;
}

tdm::Dictionary KWRDiskImageFileSystemObject::encodeFields() const {
  tdm::Dictionary fields;
  // A null parent is left out, and decode() then refuses the record.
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
  // Set after construction because the constructor takes no case-sensitivity argument.
  image->setCaseSensitive(fields.get("caseSensitive").asBool());
  return image;
}
