/*
 * Network descriptors store a server URL with any password removed and locate it by scanning the
 * mount table each time currentURL() is asked, with nothing cached. Each SMB/CIFS, NFS or SSHFS
 * entry's source is split into a host and a remote path and matched against the URL's host and
 * path. The longest matching remote path picks the mount point, and the rest of the URL's path is
 * appended under it.
 */
#include "support/KWRNetworkFileSystemObject.h"

#include <algorithm>
#include <cctype>

#include "support/MountTable.h"

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return text;
}

// The URL without the password of its user part: scripts are readable documents and must not
// carry secrets.
tdm::Url withoutPassword(const tdm::Url& url) {
  const std::string& text = url.absoluteString();
  size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) return url;
  size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = text.find('/', authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = text.size();
  size_t at = text.rfind('@', authorityEnd);
  if (at == std::string::npos || at < authorityStart) return url;
  size_t colon = text.find(':', authorityStart);
  if (colon == std::string::npos || colon > at) return url;
  std::string stripped = text.substr(0, colon) + text.substr(at);
  return tdm::Url::fromString(stripped).value_or(url);
}

// "remote" is "host:/path": the host and the path, or false.
bool splitHostPath(const std::string& source, std::string* host, std::string* path) {
  size_t colon = source.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= source.size() ||
      source[colon + 1] != '/') {
    return false;
  }
  *host = source.substr(0, colon);
  size_t at = host->rfind('@');
  // A user before the host ("user@host:/export") is dropped, leaving "host".
  if (at != std::string::npos) *host = host->substr(at + 1);
  *path = source.substr(colon + 1);
  return true;
}

tdm::Url underMountPoint(const std::string& mountPoint, const std::string& rest) {
  std::string path = mountPoint;
  if (!rest.empty() && rest != "/") {
    if (path.back() != '/' && rest.front() != '/') path.push_back('/');
    // Exactly one slash joins the parts: "/mnt/s" and "/docs" give "/mnt/s/docs", and "/" with
    // "/x" gives "/x".
    if (path.back() == '/' && rest.front() == '/') path.pop_back();
    path += rest;
  }
  return tdm::Url::fileURL(path, true);
}

}  // namespace

KWRNetworkFileSystemObject::KWRNetworkFileSystemObject(const tdm::Url& url)
    : url_(withoutPassword(url)) {}

std::string KWRNetworkFileSystemObject::name() const {
  std::string last = url_.lastPathComponent();
  return last.empty() || last == "/" ? url_.host() : last;
}

tdm::Url KWRNetworkFileSystemObject::currentURL() const {
  auto table = tdm::MountTable::read();
  if (!table || url_.empty()) return {};
  std::string scheme = url_.scheme();
  std::string host = lowered(url_.host());
  std::string path = url_.path();
  const tdm::MountEntry* best = nullptr;
  std::string bestRest;
  size_t bestLength = 0;
  for (const tdm::MountEntry& entry : table->entries()) {
    std::string remoteHost, remotePath;
    if ((scheme == "smb" || scheme == "cifs") &&
        (entry.fsType == "cifs" || entry.fsType == "smb3")) {
      // "//host/share[/sub]" against "/share/sub/folder".
      if (entry.source.compare(0, 2, "//") != 0) continue;
      size_t slash = entry.source.find('/', 2);
      if (slash == std::string::npos) continue;
      remoteHost = entry.source.substr(2, slash - 2);
      remotePath = entry.source.substr(slash);
    } else if ((scheme == "nfs" && entry.fsType.compare(0, 3, "nfs") == 0) ||
               (scheme == "sftp" && entry.fsType == "fuse.sshfs")) {
      if (!splitHostPath(entry.source, &remoteHost, &remotePath)) continue;
    } else {
      continue;
    }
    if (lowered(remoteHost) != host) continue;
    // SMB paths are compared without regard to case; NFS and SSHFS paths are compared with case.
    bool sameShare = scheme == "smb" || scheme == "cifs"
                         ? tdm::pathIsInside(lowered(path), lowered(remotePath))
                         : tdm::pathIsInside(path, remotePath);
    if (!sameShare || remotePath.size() < bestLength) continue;
    best = &entry;
    bestLength = remotePath.size();
    bestRest = path.size() > remotePath.size() ? path.substr(remotePath.size()) : "";
  }
  if (best == nullptr) return {};
  return underMountPoint(best->mountPoint, bestRest);
}

bool KWRNetworkFileSystemObject::mount(std::shared_ptr<KWRError>* error) {
  if (!currentURL().empty()) return true;
  if (error != nullptr) {
    *error = unsupportedOperationError("mount", "mounting server volumes is not available yet");
  }
  return false;
}

std::string KWRNetworkFileSystemObject::identityKey() const {
  std::string path = url_.path();
  if (path.empty()) path = "/";
  return url_.scheme() + "://" + lowered(url_.host()) + path;
}

std::shared_ptr<KWRFileSystemObject> KWRNetworkFileSystemObject::clone() const {
  return std::make_shared<KWRNetworkFileSystemObject>(*this);
}

tdm::Dictionary KWRNetworkFileSystemObject::encodeFields() const {
  return tdm::Dictionary{{"url", url_.absoluteString()}};
}

std::shared_ptr<tdm::Archivable> KWRNetworkFileSystemObject::decode(const tdm::Dictionary& fields) {
  auto url = tdm::Url::fromString(fields.get("url").asString());
  if (!url) return nullptr;
  return std::make_shared<KWRNetworkFileSystemObject>(*url);
}
