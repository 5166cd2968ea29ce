/*
 * Local descriptors keep only a file URL; whether the item exists is asked of the file system with
 * stat each time currentURL() runs, and volumes come from the mount table.
 */
#include "support/KWRLocalFileSystemObject.h"

#include <sys/stat.h>

#include <filesystem>

#include "support/MountTable.h"

KWRLocalFileSystemObject::KWRLocalFileSystemObject(tdm::Url url) : url_(std::move(url)) {}

std::shared_ptr<KWRLocalFileSystemObject> KWRLocalFileSystemObject::withPath(
    const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // When the current folder cannot be read, the path is normalized as given. From "/home/u",
  // "docs/../a//b/" becomes "/home/u/a/b/", and the loop below makes it "/home/u/a/b"; "/" alone
  // is kept.
  std::string normal = (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/')
    normal.pop_back();
  struct stat st;
  // A missing item is not a directory, so its URL gets no trailing slash.
  bool isDirectory = stat(normal.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return std::make_shared<KWRLocalFileSystemObject>(tdm::Url::fileURL(normal, isDirectory));
}

tdm::Url KWRLocalFileSystemObject::currentURL() const {
  if (url_.empty() || !url_.isFileURL()) return {};
  std::string p = url_.path();
  struct stat st;
  if (p.empty() || stat(p.c_str(), &st) != 0) return {};
  // Rebuilt from stat so that a folder's URL ends with "/" even when it was stored without one.
  return tdm::Url::fileURL(p, S_ISDIR(st.st_mode));
}

std::string KWRLocalFileSystemObject::identityKey() const {
  // The same item whether or not its URL was written with the folder's trailing "/".
  return "file:" + std::filesystem::path(url_.path()).lexically_normal().string();
}

std::shared_ptr<KWRFileSystemObject> KWRLocalFileSystemObject::clone() const {
  return std::make_shared<KWRLocalFileSystemObject>(*this);
}

std::vector<std::shared_ptr<KWRLocalFileSystemObject>>
KWRLocalFileSystemObject::availableVolumes() {
  std::vector<std::shared_ptr<KWRLocalFileSystemObject>> volumes;
  auto table = tdm::MountTable::read();
  if (!table) return volumes;
  for (const tdm::MountEntry& entry : table->volumes()) {
    volumes.push_back(
        std::make_shared<KWRLocalFileSystemObject>(tdm::Url::fileURL(entry.mountPoint, true)));
  }
  return volumes;
}

tdm::Dictionary KWRLocalFileSystemObject::encodeFields() const {
  return tdm::Dictionary{{"url", url_.absoluteString()}};
}

std::shared_ptr<tdm::Archivable> KWRLocalFileSystemObject::decode(const tdm::Dictionary& fields) {
  auto url = tdm::Url::fromString(fields.get("url").asString());
  // Only file URLs decode; anything else yields null.
  if (!url || !url->isFileURL()) return nullptr;
  return std::make_shared<KWRLocalFileSystemObject>(*url);
}
