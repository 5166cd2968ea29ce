/*
 * Converts a file system identity to and from its dictionary form, and compares and describes
 * identities.
 */
#include "support/FileSystemIdentity.h"

namespace tdm {

Dictionary FileSystemIdentity::toDictionary() const {
  Dictionary d{{"type", fsType}, {"mountPoint", mountPoint}};
  // The uuid key is written only when a uuid is known.
  if (!uuid.empty()) d.set("uuid", uuid);
  return d;
}

std::optional<FileSystemIdentity> FileSystemIdentity::fromDictionary(const Value& value) {
  if (!value.isDictionary()) return std::nullopt;
  const Dictionary& d = value.asDictionary();
  FileSystemIdentity identity;
  identity.uuid = d.get("uuid").asString();
  identity.fsType = d.get("type").asString();
  identity.mountPoint = d.get("mountPoint").asString();
  // The uuid may be empty, but type and mount point are both required, because sameFileSystemAs
  // falls back on them.
  if (identity.fsType.empty() || identity.mountPoint.empty()) return std::nullopt;
  return identity;
}

bool FileSystemIdentity::sameFileSystemAs(const FileSystemIdentity& other) const {
  // Example: uuid A at /media/a and uuid A at /media/b are the same; if either uuid is empty, ext4
  // at /media/a only matches ext4 at /media/a.
  if (!uuid.empty() && !other.uuid.empty()) return uuid == other.uuid;
  return fsType == other.fsType && mountPoint == other.mountPoint;
}

std::string FileSystemIdentity::description() const {
  std::string text = fsType + " file system";
  if (!uuid.empty()) text += " " + uuid;
  return text + " at " + mountPoint;
}

}  // namespace tdm
