/*
 * Creates, claims and removes mount points inside one folder that must belong to the current user
 * and be closed to others. mount makes a unique folder, writes a hidden claim holding this process
 * id, then mounts. unmount takes the mount away, then the claim and the folder; keep removes only
 * the claim. cleanUpAbandoned reads every claim and undoes the mounts whose process is gone. A
 * mount point and its claim pair up by name: "X" in the folder goes with ".X.claim".
 */
#include "platform/VolumeMounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/MountTable.h"
#include "support/Paths.h"

namespace tdm {

namespace {

constexpr const char* kClaimSuffix = ".claim";
constexpr int kMaxSameName = 100;

std::string describe(const char* what, const std::string& path, int err) {
  return std::string(what) + "(" + path + "): " + strerror(err);
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool isMounted(const std::string& mountPoint) {
  auto table = MountTable::read();
  if (!table) return false;
  for (const MountEntry& entry : table->entries()) {
    if (entry.mountPoint == mountPoint) return true;
  }
  return false;
}

// Signal 0 only tests for the process, and EPERM means it exists under another user. A pid of 0 or
// less counts as dead, which covers a claim whose number could not be read and keeps kill from
// addressing a process group.
bool processIsAlive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

bool mountFileSystem(const std::string& device, const std::string& mountPoint,
                     const std::string& fsType, bool readOnly, const std::string& data,
                     std::string* error) {
  unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (::mount(device.c_str(), mountPoint.c_str(), fsType.c_str(), flags,
              data.empty() ? nullptr : data.c_str()) == 0) {
    return true;
  }
  if (error != nullptr) *error = describe("mount", device + " on " + mountPoint, errno);
  return false;
}

VolumeMounts::VolumeMounts(std::string folder)
    : folder_(folder.empty() ? paths::volumeMountsFolder() : std::move(folder)) {}

bool VolumeMounts::prepareFolder(std::string* error) const {
  std::string parent = parentOf(folder_);
  // Creates only the folder and its parent, one level each; an existing one is accepted, and the
  // check below decides whether it can be used.
  if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
    if (error != nullptr) *error = describe("mkdir", parent, errno);
    return false;
  }
  if (mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
    if (error != nullptr) *error = describe("mkdir", folder_, errno);
    return false;
  }
  // Mount points are only made in a folder that nobody but the mounting user can change, so
  // that none of them can be swapped for a link into the system.
  struct stat st;
  // lstat makes a link in place of the folder fail the directory test; mask 022 rejects any group
  // or other write permission.
  if (lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 022) != 0) {
    if (error != nullptr) *error = folder_ + " is not a private folder of this user";
    return false;
  }
  return true;
}

std::string VolumeMounts::claimPath(const std::string& mountPoint) const {
  return folder_ + "/." + baseName(mountPoint) + kClaimSuffix;
}

std::string VolumeMounts::mount(const std::string& device, const std::string& name,
                                const std::string& fsType, bool readOnly, const std::string& data,
                                std::string* error) {
  if (!prepareFolder(error)) return {};
  std::string base = name;
  // A name that is empty or starts with a dot gets a prefix (".x" becomes "volume.x"), so no mount
  // point starts with a dot, none can clash with a claim file, and isOurs accepts it.
  if (base.empty() || base[0] == '.') base = "volume" + base;
  std::string mountPoint;
  // mkdir either creates the folder or fails with EEXIST, so it tries "Backup", "Backup 2" and so
  // on up to "Backup 100", and the first one created belongs to this call alone; any other error
  // ends the search.
  for (int n = 1; n <= kMaxSameName; n++) {
    std::string candidate = folder_ + "/" + base + (n == 1 ? "" : " " + std::to_string(n));
    if (mkdir(candidate.c_str(), 0755) == 0) {
      mountPoint = candidate;
      break;
    }
    if (errno != EEXIST) {
      if (error != nullptr) *error = describe("mkdir", candidate, errno);
      return {};
    }
  }
  if (mountPoint.empty()) {
    if (error != nullptr) *error = "no free mount point for " + name;
    return {};
  }
  // The claim comes first: a crash right after mounting still leaves a mount that is found.
  {
    std::ofstream claim(claimPath(mountPoint), std::ios::trunc);
    claim << getpid() << "\n";
  }
  // On failure the claim and the empty folder go again, so cleanUpAbandoned finds nothing.
  if (!mountFileSystem(device, mountPoint, fsType, readOnly, data, error)) {
    unlink(claimPath(mountPoint).c_str());
    rmdir(mountPoint.c_str());
    return {};
  }
  return mountPoint;
}

bool VolumeMounts::unmount(const std::string& mountPoint, std::string* error) {
  if (umount2(mountPoint.c_str(), UMOUNT_NOFOLLOW) != 0) {
    int err = errno;
    if (err == EBUSY) {
      // Someone still has a file open there: take the volume out of sight now; the kernel
      // releases it (and its loop device) once the last file is closed.
      if (umount2(mountPoint.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0)
        err = errno;
      else
        err = 0;
    }
    if (err != 0 && err != EINVAL) {
      if (error != nullptr) *error = describe("umount", mountPoint, err);
      return false;
    }
    // EINVAL means the path is not a mount point; that counts as unmounted unless the mount table
    // still lists it.
    if (err == EINVAL && isMounted(mountPoint)) {
      if (error != nullptr) *error = describe("umount", mountPoint, err);
      return false;
    }
  }
  if (isOurs(mountPoint)) {
    unlink(claimPath(mountPoint).c_str());
    rmdir(mountPoint.c_str());
  }
  return true;
}

void VolumeMounts::keep(const std::string& mountPoint) {
  if (isOurs(mountPoint)) unlink(claimPath(mountPoint).c_str());
}

bool VolumeMounts::isOurs(const std::string& mountPoint) const {
  // With folder "/m", "/m/Backup 2" is ours, while "/m/.Backup 2.claim" and "/m/sub/x" are not.
  return parentOf(mountPoint) == folder_ && baseName(mountPoint).rfind('.', 0) != 0;
}

std::vector<std::string> VolumeMounts::cleanUpAbandoned() {
  std::vector<std::string> cleaned;
  DIR* dir = opendir(folder_.c_str());
  if (dir == nullptr) return cleaned;
  std::vector<std::string> claims;
  // Names are collected and the folder closed before anything in it is removed, so the listing is
  // never read while it changes.
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    size_t suffix = strlen(kClaimSuffix);
    // A claim name needs a leading dot, the suffix, and at least one character between them.
    if (name.size() > suffix + 1 && name[0] == '.' &&
        name.compare(name.size() - suffix, suffix, kClaimSuffix) == 0) {
      claims.push_back(name);
    }
  }
  closedir(dir);
  for (const std::string& claim : claims) {
    std::string claimFile = folder_ + "/" + claim;
    pid_t pid = 0;
    {
      std::ifstream in(claimFile);
      in >> pid;
    }
    if (processIsAlive(pid)) continue;
    // Strips the dot and the suffix: ".Backup 2.claim" gives "Backup 2".
    std::string mountPoint =
        folder_ + "/" + claim.substr(1, claim.size() - 1 - strlen(kClaimSuffix));
    // Each detach removes the topmost mount; the loop stops at the first failure, when nothing is
    // left mounted there.
    while (umount2(mountPoint.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
      // Mounted more than once on the same point: take them all away.
    }
    unlink(claimFile.c_str());
    rmdir(mountPoint.c_str());
    cleaned.push_back(mountPoint);
  }
  return cleaned;
}

}  // namespace tdm
