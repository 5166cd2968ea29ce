/*
 * Decides which items every run leaves out, whatever the script says. The constructor loads two
 * property-list arrays from the shared folder: default names, which are split into an exact-name
 * set and "*" patterns, and volume-relative default paths. Each root is then passed to
 * registerRootDirectory, because the engine-file rules and, for bootable runs, the resolved
 * default paths depend on the registered roots. exceptionMatchedBy tests an item against the fixed
 * rules, the name lists and the resolved paths in turn, and it consumes each resolved path on its
 * first match.
 */
#include "engine/filters/KWRSystemFilter.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRVirtualLocalFSObjectInfo.h"
#include "platform/TemporarySibling.h"
#include "support/FileUtil.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/PropertyList.h"

namespace {

// Default lists are a few hundred bytes; anything far larger is not one.
constexpr uint64_t kMaxListSize = 4u << 20;

// The engine's own files.
constexpr std::string_view kUsedScriptName = ".TDMBackupScript";
constexpr std::string_view kOwnershipProbeName = ".TDMTestFile";
constexpr std::string_view kDiscCatalogName = ".TDMCD.plist";
constexpr std::string_view kVersionMarkerName = ".TDMIsPreviousIncrementalBackup";
// These two names are left out wherever they appear, but only when the filter was built for a
// synchronisation (see isEnginesOwn).
constexpr std::string_view kSyncRecordName = ".KWSyncDB";
constexpr std::string_view kSyncScriptName = ".TDMScriptUsed.kwzscript";

// Keeps only the non-empty strings, in list order; numbers, dictionaries and empty strings are
// dropped without a report.
std::vector<std::string> stringsOf(const tdm::Array& values) {
  std::vector<std::string> strings;
  for (const tdm::Value& value : values) {
    if (value.isString() && !value.asString().empty()) strings.push_back(value.asString());
  }
  return strings;
}

}  // namespace

KWRSystemFilter::KWRSystemFilter(bool bootable, bool synchronisation)
    : bootable_(bootable), synchronisation_(synchronisation) {
  tdm::Array names;
  KWRAppendDefaultValuesToArrayFormFileNamedInSharedFramework(&names, "EqualsDefaultFilter");
  defaultNames_ = stringsOf(names);
  for (const std::string& name : defaultNames_) {
    // Exact names go into the hash set and are found with one lookup; names holding "*" are tried
    // one by one with nameMatchesPattern.
    if (name.find('*') == std::string::npos) {
      nameSet_.insert(name);
    } else {
      namePatterns_.push_back(name);
    }
  }
  tdm::Array paths;
  KWRAppendDefaultValuesToArrayFormFileNamedInSharedFramework(&paths, "EqualsPathDefaultFilter");
  // Paths stay unresolved here; registerRootDirectory turns them into items below each bootable
  // volume root.
  defaultPaths_ = stringsOf(paths);
}

KWRSystemFilter::~KWRSystemFilter() = default;

void KWRSystemFilter::KWRAppendDefaultValuesToArrayFormFileNamedInSharedFramework(
    tdm::Array* array, const std::string& name) {
  std::string folder = tdm::paths::shareFolder();
  // Errors from the existence checks are ignored, so a check that fails counts as a missing folder
  // or file.
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) {
    tdm::log::log("System filter: the shared folder {} is missing", folder);
    return;
  }
  std::string path = folder + "/" + name + ".plist";
  if (!std::filesystem::exists(path, ignored)) {
    tdm::log::log("System filter: {} is missing", path);
    return;
  }
  std::string bytes;
  std::string reason;
  // errno is cleared first so the logged code comes from this read; a read that fails without
  // setting errno is logged as EIO.
  errno = 0;
  // The read is capped at kMaxListSize (4 << 20 bytes, 4 MiB).
  if (!tdm::readFile(path, &bytes, &reason, kMaxListSize)) {
    int code = errno != 0 ? errno : EIO;
    tdm::log::log("System filter: {} cannot be read ({}): {}", path, code, reason);
    return;
  }
  std::optional<tdm::Value> list = tdm::plist::parse(bytes, &reason);
  if (!list) {
    tdm::log::log("System filter: {} is not a property list: {}", path, reason);
    return;
  }
  // A file that parses but holds something other than an array is skipped without a log line.
  if (!list->isArray()) return;
  const tdm::Array& values = list->asArray();
  // Appended after whatever array already holds, so one array can gather several lists.
  array->insert(array->end(), values.begin(), values.end());
}

// Example, name ".Trash-501" and pattern ".Trash-*". The first seven characters match one by one.
// The "*" sets starAt=7 and resumeAt=7, and p moves to 8, the end. Each remaining character finds
// the pattern at its end and falls back to the star branch, which advances resumeAt and n up to
// 10. The loop ends with p==8 equal to the pattern size, so the result is true.
bool KWRSystemFilter::nameMatchesPattern(std::string_view name, std::string_view pattern) {
  // Greedy matching with one backtracking point: the last "*" seen.
  size_t n = 0;
  size_t p = 0;
  size_t starAt = std::string_view::npos;
  size_t resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      p++;
      n++;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  // Stars left at the end of the pattern match nothing, so "abc" matches "abc*".
  while (p < pattern.size() && pattern[p] == '*')
    p++;
  return p == pattern.size();
}

void KWRSystemFilter::registerRootDirectory(KWRFSObjectInfo* root) {
  if (root == nullptr) return;
  // Every non-null root is retained and remembered, whatever its kind; only the path resolution
  // below is limited.
  roots_.push_back(KWRObjectRef<KWRFSObjectInfo>::retained(root));
  // Default paths are resolved only for a bootable script and only on an existing local item.
  if (!bootable_ || !root->exists() || root->getTypeID() != kKWRTypeLocal) return;
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(root);
  if (local == nullptr || !local->isVolumeRoot()) return;
  for (const std::string& path : defaultPaths_) {
    // Each path becomes a virtual item below root, and only those that exist now are kept for
    // matching.
    auto item = KWRObjectRef<KWRFSObjectInfo>::adopt(new KWRVirtualLocalFSObjectInfo(root, path));
    if (item->exists()) resolvedPaths_.push_back(std::move(item));
  }
}

bool KWRSystemFilter::readableByRun(KWRFSObjectInfo* item) {
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(item);
  // Items that are not local are always counted as readable.
  return local == nullptr || local->readableByRun();
}

bool KWRSystemFilter::isRegisteredRoot(KWRFSObjectInfo* folder) const {
  if (folder == nullptr) return false;
  for (const auto& root : roots_) {
    // A root matches by pointer or by isEqualTo, so a different object for the same folder counts
    // too.
    if (root.get() == folder || root->isEqualTo(folder)) return true;
  }
  return false;
}

bool KWRSystemFilter::isEnginesOwn(KWRFSObjectInfo* item) const {
  const std::string& name = item->name();
  // Temporary siblings match in any folder, before the name checks below.
  if (tdm::isTemporarySiblingName(name)) return true;
  KWRFSObjectInfo* parent = item->parent();
  if (name == kUsedScriptName || name == kOwnershipProbeName || name == kDiscCatalogName) {
    return isRegisteredRoot(parent);
  }
  // A version marker counts only when its folder's parent is a registered root, one level below
  // it.
  if (name == kVersionMarkerName) return parent != nullptr && isRegisteredRoot(parent->parent());
  if (name == kSyncRecordName || name == kSyncScriptName) return synchronisation_;
  return false;
}

bool KWRSystemFilter::exceptionMatchedBy(KWRFSObjectInfo* item) {
  // Items that cannot be copied are left out before any name is looked at.
  if (!item->canBeCopied()) return true;
  const std::string& name = item->name();
  if (isEnginesOwn(item)) return true;
  bool volumeName = nameSet_.count(name) != 0;
  // The pattern loop stops at the first pattern that matches.
  for (size_t i = 0; !volumeName && i < namePatterns_.size(); i++) {
    volumeName = nameMatchesPattern(name, namePatterns_[i]);
  }
  if (volumeName) {
    // A volume's trash, swap file or recovered fragments live at its root; the same names
    // anywhere else are somebody's files.
    auto* parent = dynamic_cast<KWRLocalFSObjectInfo*>(item->parent());
    // The parent must be a local item at its volume's root; a parent of any other kind never
    // qualifies, so the name is kept there.
    if (parent != nullptr && parent->isVolumeRoot()) return true;
  }
  if (appleDoubleCompanions_ && name.starts_with("._")) return true;
  // The bootable-only rules below never match an item that does not exist.
  if (!bootable_ || !item->exists()) return false;
  for (auto it = resolvedPaths_.begin(); it != resolvedPaths_.end(); ++it) {
    if ((*it)->isEqualTo(item)) {
      // Each default path leaves out one item: the walk meets it once.
      resolvedPaths_.erase(it);
      return true;
    }
  }
  // Links named home and net at the top of a clone are kept: a system may keep its home
  // folders elsewhere and link to them (/home -> var/home), and the clone needs that link.
  if (!item->isDirectory() && !item->isSymbolicLink() && (name == "home" || name == "net")) {
    KWRFSObjectInfo* parent = item->parent();
    if (parent != nullptr && parent->parent() == nullptr) return true;
  }
  return false;
}
