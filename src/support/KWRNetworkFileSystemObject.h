// A folder on a server, named by its server URL ("smb://host/share/folder", "nfs://host/export",
// "sftp://user@host/path"). A password is never kept: the URL's password part is dropped when
// the descriptor is made or decoded.
//
// currentURL() finds the share in the mount table (a CIFS/SMB mount of "//host/share", an NFS or
// SSHFS mount of "host:/path") and answers the folder's file URL under its mount point.
// Mounting shares is not available yet: mount() fails with a KWRError.
#ifndef TIDEMARK_SUPPORT_KWRNETWORKFILESYSTEMOBJECT_H_
#define TIDEMARK_SUPPORT_KWRNETWORKFILESYSTEMOBJECT_H_

#include <memory>
#include <string>

#include "support/KWRFileSystemObject.h"

class KWRNetworkFileSystemObject : public KWRFileSystemObject {
 public:
  KWRNetworkFileSystemObject() = default;
  explicit KWRNetworkFileSystemObject(const tdm::Url& url);

  tdm::Url url() const override { return url_; }
  tdm::Url currentURL() const override;
  std::string name() const override;
  bool mount(std::shared_ptr<KWRError>* error = nullptr) override;

  std::string identityKey() const override;
  std::shared_ptr<KWRFileSystemObject> clone() const override;

  std::string archiveClassName() const override { return "KWRNetworkFileSystemObject"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  tdm::Url url_;
};

#endif  // TIDEMARK_SUPPORT_KWRNETWORKFILESYSTEMOBJECT_H_
