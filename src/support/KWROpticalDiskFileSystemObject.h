// A CD or DVD drive used as a backup destination. opticalDriveName names the drive: a device
// ("/dev/sr0") or, for a disc kept in a file, "stdio:<path>". currentURL() is where the inserted
// disc is mounted (for a file-backed disc: a loop mount of the file), empty when none is.
#ifndef TIDEMARK_SUPPORT_KWROPTICALDISKFILESYSTEMOBJECT_H_
#define TIDEMARK_SUPPORT_KWROPTICALDISKFILESYSTEMOBJECT_H_

#include <memory>
#include <string>

#include "support/KWRFileSystemObject.h"

class KWROpticalDiskFileSystemObject : public KWRFileSystemObject {
 public:
  static constexpr const char* kFileDrivePrefix = "stdio:";

  KWROpticalDiskFileSystemObject() = default;
  explicit KWROpticalDiskFileSystemObject(std::string opticalDriveName, bool disableVerify = false);

  const std::string& opticalDriveName() const { return opticalDriveName_; }
  // Written discs are not read back for verification.
  bool disableVerify() const { return disableVerify_; }
  void setDisableVerify(bool disable) { disableVerify_ = disable; }

  // The file URL of the drive's device (or of the file of a file-backed drive).
  tdm::Url url() const override;
  tdm::Url currentURL() const override;
  std::string name() const override { return opticalDriveName_; }
  bool mount(std::shared_ptr<KWRError>* error = nullptr) override;

  std::string identityKey() const override { return "optical:" + opticalDriveName_; }
  std::shared_ptr<KWRFileSystemObject> clone() const override;

  std::string archiveClassName() const override { return "KWROpticalDiskFileSystemObject"; }
  tdm::Dictionary encodeFields() const override;
  static std::shared_ptr<tdm::Archivable> decode(const tdm::Dictionary& fields);

 private:
  std::string devicePath() const;

  std::string opticalDriveName_;
  bool disableVerify_ = false;
};

#endif  // TIDEMARK_SUPPORT_KWROPTICALDISKFILESYSTEMOBJECT_H_
