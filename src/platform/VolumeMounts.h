// The mount points of the volumes and images the engine mounts for its runs: folders in one
// root-owned folder (paths::volumeMountsFolder), each with a claim that names the process that
// mounted it. A mount whose process is gone without unmounting it (an engine that crashed) is
// found by its claim and unmounted by cleanUpAbandoned, which the daemon calls; a mount the
// script asked to keep has its claim dropped and stays.
//
// Everything is mounted nosuid and nodev: what lies on a backup volume never gains rights by
// being mounted. Mounting needs root.
#ifndef TIDEMARK_PLATFORM_VOLUMEMOUNTS_H_
#define TIDEMARK_PLATFORM_VOLUMEMOUNTS_H_

#include <string>
#include <vector>

namespace tdm {

class VolumeMounts {
 public:
  // The folder defaults to paths::volumeMountsFolder().
  explicit VolumeMounts(std::string folder = {});

  const std::string& folder() const { return folder_; }

  // Mounts device (a block device) of type fsType on a new folder named after `name` (made
  // unique with " 2", " 3", ...), claimed for this process. The mount point, or "" and a
  // reason.
  std::string mount(const std::string& device, const std::string& name, const std::string& fsType,
                    bool readOnly, const std::string& data, std::string* error);
  // Unmounts the mount point (lazily when it is busy, so that it goes once its last user
  // does); a mount point of the folder is removed with its claim. True when it is unmounted.
  bool unmount(const std::string& mountPoint, std::string* error);
  // Keeps the mount after this process: drops its claim.
  void keep(const std::string& mountPoint);
  // True for a mount point made by mount() (claimed or kept).
  bool isOurs(const std::string& mountPoint) const;

  // Unmounts every claimed mount whose process has ended, and removes its folder. The mount
  // points it unmounted.
  std::vector<std::string> cleanUpAbandoned();

 private:
  bool prepareFolder(std::string* error) const;
  std::string claimPath(const std::string& mountPoint) const;

  std::string folder_;
};

// Mounts with nosuid and nodev (and read-only when asked). True, or false and a reason.
bool mountFileSystem(const std::string& device, const std::string& mountPoint,
                     const std::string& fsType, bool readOnly, const std::string& data,
                     std::string* error);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_VOLUMEMOUNTS_H_
