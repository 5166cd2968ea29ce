// The version folders of a versioned backup destination: each run of a versioned backup writes
// a complete copy of its sources into a folder of its own, named after the date and time of the
// run, and marks it with an empty file. Only a marked folder is a version: the engine never
// takes, rotates or deletes a folder without the mark, whatever its name.
//
// Names are "YYYY-MM-DD HH-MM-SS" in local time: they sort as their dates do, read the same in
// every language, and hold no character that other systems refuse in a name.
#ifndef TIDEMARK_PLATFORM_VERSIONFOLDERS_H_
#define TIDEMARK_PLATFORM_VERSIONFOLDERS_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdm {

inline constexpr const char* kVersionMarkerName = ".TDMIsPreviousIncrementalBackup";

// The name of a version made at `when`.
std::string versionFolderName(std::time_t when);
// The date a version's name stands for; nothing when the name is not of that form.
std::optional<std::time_t> versionFolderDate(std::string_view name);

struct VersionFolder {
  std::string name;
  // The date of its name, or, for a marked folder named otherwise, its modification time.
  std::time_t date = 0;
  bool namedByDate = false;
};

// Oldest first: by date, then by name. Folders named otherwise go before dated ones of the same
// second, so that a dated version is always the newest of its second.
void sortVersionsOldestFirst(std::vector<VersionFolder>* versions);

// What keeping `keep` versions (the new one included) does to `count` versions sorted oldest
// first: the first `deleted` go, and the one after them is reused as the new version (its
// unchanged files are already in place). Nothing happens while fewer than `keep` exist.
struct VersionRotation {
  size_t deleted = 0;
  std::optional<size_t> reused;
};
VersionRotation planVersionRotation(size_t count, int64_t keep);

// The marked folders directly inside the folder at path, oldest first. Returns 0 or a result
// code for a folder that cannot be read.
int32_t listVersionFolders(const std::string& path, std::vector<VersionFolder>* out);

// What each version takes: its apparent size (the sizes of its files and links) and the space
// it added to the disk (the blocks of the files it does not share with the version before it,
// and of its folders).
struct VersionUsage {
  uint64_t apparentBytes = 0;
  uint64_t newBytes = 0;
  uint64_t files = 0;
};
// The usage of each listed version of the destination at path, in the same order. A version
// that cannot be read gets a result code in errors (0 otherwise) and counts what was read.
std::vector<VersionUsage> measureVersions(const std::string& path,
                                          const std::vector<VersionFolder>& versions,
                                          std::vector<int32_t>* errors);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_VERSIONFOLDERS_H_
