/*
 * Optical descriptors are stored by drive name alone, and the device or backing file is derived
 * from it. Each currentURL() call searches the mount table for an entry whose source resolves to
 * the same path; for a "stdio:" drive, the loop device's backing file is compared instead.
 */
#include "support/KWROpticalDiskFileSystemObject.h"

#include <filesystem>

#include "support/MountTable.h"

namespace {

std::string canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  // An unresolvable path is compared as written.
  return ec ? path : p.string();
}

}  // namespace

KWROpticalDiskFileSystemObject::KWROpticalDiskFileSystemObject(std::string opticalDriveName,
                                                               bool disableVerify)
    : opticalDriveName_(std::move(opticalDriveName)), disableVerify_(disableVerify) {}

std::string KWROpticalDiskFileSystemObject::devicePath() const {
  std::string_view prefix(kFileDrivePrefix);
  // "stdio:/srv/disc.iso" gives "/srv/disc.iso"; any other name is used as the device path
  // unchanged.
  if (opticalDriveName_.compare(0, prefix.size(), prefix) == 0) {
    return opticalDriveName_.substr(prefix.size());
  }
  return opticalDriveName_;
}

tdm::Url KWROpticalDiskFileSystemObject::url() const {
  std::string path = devicePath();
  // A name that is not an absolute path has no URL.
  if (path.empty() || path[0] != '/') return {};
  return tdm::Url::fileURL(path);
}

tdm::Url KWROpticalDiskFileSystemObject::currentURL() const {
  std::string device = devicePath();
  if (device.empty()) return {};
  auto table = tdm::MountTable::read();
  if (!table) return {};
  // Drives are often named through links ("/dev/cdrom"); the table names the device itself.
  std::string target = canonical(device);
  bool fileBacked = opticalDriveName_.compare(0, 6, kFileDrivePrefix) == 0;
  const tdm::MountEntry* found = nullptr;
  for (const tdm::MountEntry& entry : table->entries()) {
    std::string source = fileBacked ? tdm::MountTable::loopBackingFile(entry.source) : entry.source;
    // The loop keeps going, so the last matching entry is the one used.
    if (!source.empty() && canonical(source) == target) found = &entry;
  }
  return found == nullptr ? tdm::Url() : tdm::Url::fileURL(found->mountPoint, true);
}

bool KWROpticalDiskFileSystemObject::mount(std::shared_ptr<KWRError>* error) {
  // Succeeds only when a disc from this drive is already mounted; nothing is mounted here.
  if (!currentURL().empty()) return true;
  if (error != nullptr) {
    *error = unsupportedOperationError("mount", "no disc is mounted from this drive");
  }
  return false;
}

std::shared_ptr<KWRFileSystemObject> KWROpticalDiskFileSystemObject::clone() const {
  return std::make_shared<KWROpticalDiskFileSystemObject>(*this);
}

tdm::Dictionary KWROpticalDiskFileSystemObject::encodeFields() const {
  return tdm::Dictionary{{"opticalDriveName", opticalDriveName_},
                         {"disableVerify", disableVerify_}};
}

std::shared_ptr<tdm::Archivable> KWROpticalDiskFileSystemObject::decode(
    const tdm::Dictionary& fields) {
  const std::string& drive = fields.get("opticalDriveName").asString();
  // A descriptor without a drive name decodes to null.
  if (drive.empty()) return nullptr;
  return std::make_shared<KWROpticalDiskFileSystemObject>(drive,
                                                          fields.get("disableVerify").asBool());
}
