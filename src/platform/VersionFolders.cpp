/*
 * Names, dates, lists and measures version folders. A version is a direct subfolder of a root that
 * holds a regular marker file. Its date comes from a "YYYY-MM-DD HH-MM-SS" local-time name, or
 * else from the folder's modification time, and listVersionFolders returns the versions oldest
 * first. measureVersions walks each version in the given order. It counts as new only the space of
 * files whose device and inode did not appear in the version just before, so unchanged hard-linked
 * files are charged to the earliest version that holds them.
 */
#include "platform/VersionFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include "platform/FileDescriptor.h"
#include "platform/ResultCodes.h"

namespace tdm {

namespace {

constexpr size_t kNameLength = 19;  // "YYYY-MM-DD HH-MM-SS"

// No bounds check is made here, so callers must check the length first; versionFolderDate requires
// exactly 19 characters before calling.
bool digits(std::string_view text, size_t at, size_t count, int* value) {
  int result = 0;
  for (size_t i = at; i < at + count; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

struct FileKey {
  uint64_t device;
  uint64_t inode;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  size_t operator()(const FileKey& key) const { return key.inode * 31 + key.device; }
};
using FileKeys = std::unordered_set<FileKey, FileKeyHash>;

// Walks the folder open at fd without following links; adds every item below it to usage and
// the keys of its non-folders to seen.
int32_t measureFolder(int fd, const FileKeys& before, FileKeys* seen, VersionUsage* usage) {
  // The walk reads from a duplicate because closedir closes the descriptor it was given, and fd is
  // still needed for fstatat and openat.
  int listing = dup(fd);
  if (listing < 0) return resultCodeFromErrno(errno);
  DIR* folder = fdopendir(listing);
  if (folder == nullptr) {
    int error = errno;
    close(listing);
    return resultCodeFromErrno(error);
  }
  int32_t status = kResultNoErr;
  while (struct dirent* entry = readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    // st_blocks counts 512-byte units, so this is the space allocated, not the apparent size.
    uint64_t blocks = static_cast<uint64_t>(st.st_blocks) * 512;
    if (S_ISDIR(st.st_mode)) {
      // A folder is always charged to the version it is in, and its key is not recorded.
      usage->newBytes += blocks;
      FileDescriptor child;
      *child.out() = openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int32_t inner = child.get() >= 0 ? measureFolder(child.get(), before, seen, usage)
                                       : resultCodeFromErrno(errno);
      // Only the first error is kept, but the walk goes on through the remaining entries.
      if (status == kResultNoErr) status = inner;
      continue;
    }
    usage->files++;
    usage->apparentBytes += static_cast<uint64_t>(st.st_size);
    FileKey key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    // A file met twice within the version (a source with hard links) takes its space once.
    if (!seen->insert(key).second) continue;
    if (!before.contains(key)) usage->newBytes += blocks;
  }
  closedir(folder);
  return status;
}

}  // namespace

std::string versionFolderName(std::time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::optional<std::time_t> versionFolderDate(std::string_view name) {
  if (name.size() != kNameLength || name[4] != '-' || name[7] != '-' || name[10] != ' ' ||
      name[13] != '-' || name[16] != '-') {
    return std::nullopt;
  }
  int year, month, day, hour, minute, second;
  if (!digits(name, 0, 4, &year) || !digits(name, 5, 2, &month) || !digits(name, 8, 2, &day) ||
      !digits(name, 11, 2, &hour) || !digits(name, 14, 2, &minute) ||
      !digits(name, 17, 2, &second)) {
    return std::nullopt;
  }
  // A second of 60 allows for a leap second. A day past the month's end is not refused here;
  // mktime carries it into the next month.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A value of -1 lets mktime decide whether summer time applies to that local time.
  local.tm_isdst = -1;
  std::time_t when = mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return when;
}

void sortVersionsOldestFirst(std::vector<VersionFolder>* versions) {
  std::sort(versions->begin(), versions->end(), [](const VersionFolder& a, const VersionFolder& b) {
    if (a.date != b.date) return a.date < b.date;
    // For equal dates, a folder without a date in its name sorts before one named by date; ties
    // after that are broken by name.
    if (a.namedByDate != b.namedByDate) return !a.namedByDate;
    return a.name < b.name;
  });
}

VersionRotation planVersionRotation(size_t count, int64_t keep) {
  VersionRotation plan;
  // There is no rotation when keep is below 1 or there are fewer versions than keep. Otherwise, 12
  // versions with keep 10 delete 2 and reuse 2, and a count equal to keep gives 0 for both.
  if (keep < 1 || count < static_cast<size_t>(keep)) return plan;
  plan.deleted = count - static_cast<size_t>(keep);
  plan.reused = plan.deleted;
  return plan;
}

int32_t listVersionFolders(const std::string& path, std::vector<VersionFolder>* out) {
  out->clear();
  FileDescriptor root;
  *root.out() = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root.get() < 0) return resultCodeFromErrno(errno);
  int listing = dup(root.get());
  if (listing < 0) return resultCodeFromErrno(errno);
  DIR* folder = fdopendir(listing);
  if (folder == nullptr) {
    int error = errno;
    close(listing);
    return resultCodeFromErrno(error);
  }
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(root.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    std::string marker = name + "/" + kVersionMarkerName;
    struct stat mark;
    if (fstatat(root.get(), marker.c_str(), &mark, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(mark.st_mode)) {
      continue;
    }
    VersionFolder version;
    version.name = name;
    std::optional<std::time_t> date = versionFolderDate(name);
    version.namedByDate = date.has_value();
    version.date = date ? *date : st.st_mtim.tv_sec;
    out->push_back(std::move(version));
  }
  closedir(folder);
  sortVersionsOldestFirst(out);
  return kResultNoErr;
}

std::vector<VersionUsage> measureVersions(const std::string& path,
                                          const std::vector<VersionFolder>& versions,
                                          std::vector<int32_t>* errors) {
  std::vector<VersionUsage> usages(versions.size());
  errors->assign(versions.size(), kResultNoErr);
  FileDescriptor root;
  *root.out() = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // errno is saved at once, so later calls cannot change the error each version reports when the
  // root did not open.
  int rootError = errno;
  FileKeys before;
  for (size_t i = 0; i < versions.size(); i++) {
    FileKeys seen;
    if (root.get() < 0) {
      (*errors)[i] = resultCodeFromErrno(rootError);
      continue;
    }
    FileDescriptor folder;
    *folder.out() = openat(root.get(), versions[i].name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.get() < 0) {
      (*errors)[i] = resultCodeFromErrno(errno);
    } else {
      (*errors)[i] = measureFolder(folder.get(), before, &seen, &usages[i]);
    }
    // Each version is compared only with the one just before it. After a failed open, seen is
    // empty, so the following version counts all its files as new.
    before.swap(seen);
  }
  return usages;
}

}  // namespace tdm
