/*
 * Lists a saved search as a folder whose children are the files and packages that match it.
 * listMatches parses the query, then walks the scope folders one open folder at a time, building a
 * metadata record only for the fields the query needs and keeping each match with its folder
 * handle and name. When the walk ends, matches are ordered by modification date and path. Each
 * match is turned into a KWRMDResult, and its name is checked against the names already taken, so
 * a name clash either renames the result or drops it. Finally the new results are sorted with
 * CompareKWRFSObjectInfo.
 */
#include "engine/fs/KWRMDObjectInfo.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>
#include <unordered_set>

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/fs/KWRVirtualEmptyFolderFSObject.h"
#include "engine/run/KWRRunControl.h"
#include "engine/run/KWRScriptController.h"
#include "platform/ExtendedAttributes.h"
#include "platform/MetadataQuery.h"
#include "platform/ResultCodes.h"
#include "platform/TypeIdentifiers.h"
#include "support/KWRErrorNumbers.h"
#include "support/NameCompare.h"

namespace {

constexpr int32_t kQueryFailed = KWRErrors::kQueryFailed;

// A found file: designated by the folder it was found in and its name there, as a root is, and
// listed under the name the search gives it (which differs after a clash).
class KWRMDResult : public KWRLocalFSObjectInfo {
 public:
  // Null when the item is no longer there.
  static KWRMDResult* create(tdm::FolderHandle::Ref folder, const std::string& name,
                             std::string path) {
    // Designation goes through the folder handle and name kept from the walk. An item removed
    // since then fails here and is released at once.
    auto* result = new KWRMDResult();
    if (result->designateIn(std::move(folder), name, std::move(path)) != tdm::kResultNoErr) {
      result->release();
      return nullptr;
    }
    // Set after designation so the result is listed under the found name. rename() later changes
    // only that listed name, never which item is designated.
    result->setName(name);
    result->_addHardLinkInfo();
    return result;
  }
  void rename(std::string name) { setName(std::move(name)); }

 private:
  ~KWRMDResult() override = default;
};

// One match waiting to become a result. modified is the sort key in nanoseconds, and the folder
// handle stays open so the item can still be designated by name after the walk.
struct Found {
  int64_t modified;
  std::string path;
  tdm::FolderHandle::Ref folder;
  std::string name;
};

// A folder still to be read. The ref owns the folder object, and path is the slash path it was
// reached by.
struct PendingFolder {
  KWRObjectRef<KWRFSObjectInfo> folder;
  std::string path;
};

std::string joinPath(const std::string& folder, const std::string& name) {
  // Keeps the root from doubling its slash: "/" and "a" give "/a", "/Users" and "a" give
  // "/Users/a".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

[[noreturn]] void raiseQueryFailed(const std::string& reason) {
  // The exception is thrown by pointer, so whoever catches it owns and must free it, as the scope
  // loop below does with KWRCopyObjectExceptionPtr.
  throw new KWRCopyObjectException(kQueryFailed, std::string(), 0,
                                   tdm::Dictionary{{"reason", reason}});
}

// The identity of the run's destination, whose content a search never lists.
std::optional<tdm::ItemIdentity> destinationIdentity() {
  // With no controller, a destination that is not local, or one that does not exist, nothing is
  // excluded from the search.
  KWRScriptController* controller = KWRScriptController::sSharedInstance;
  if (controller == nullptr) return std::nullopt;
  KWRObjectRef<KWRFSObjectInfo> destination =
      KWRObjectRef<KWRFSObjectInfo>::adopt(controller->copyDestination());
  auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(destination.get());
  if (local == nullptr || !local->exists()) return std::nullopt;
  return local->catalogInfo().identity();
}

}  // namespace

KWRMDObjectInfo::KWRMDObjectInfo(std::string query, std::vector<std::string> scopes,
                                 KWRMDObjectInfoConflictOptions conflictOption)
    : KWRFSObjectInfo("Spotlight", nullptr, kKWRFSObjectExists, -1),
      query_(std::move(query)),
      scopes_(std::move(scopes)),
      conflictOption_(conflictOption) {}

void KWRMDObjectInfo::setSearchName(const std::string& name) {
  // The two-character string holds a NUL as well as "/". A plain literal would stop at the NUL and
  // test only "/".
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return;
  }
  setName(name);
}

std::optional<tdm::Date> KWRMDObjectInfo::copyCreationDate() {
  // Both dates are always the current time, so the source never looks older than anything.
  return tdm::Date::now();
}

std::optional<tdm::Date> KWRMDObjectInfo::copyModificationDate() {
  return tdm::Date::now();
}

KWRFSObjectInfo* KWRMDObjectInfo::copyVirtualSubItemWithName(const std::string& name) {
  return new KWRVirtualEmptyFolderFSObject(name, this);
}

bool KWRMDObjectInfo::isEqualTo(KWRFSObjectInfo* other) {
  // Any two saved searches count as equal, whatever their queries or scopes.
  return other != nullptr && other->getTypeID() == getTypeID();
}

tdm::Url KWRMDObjectInfo::copyURL() const {
  return tdm::Url::fromString("spotlight://localhost/").value_or(tdm::Url());
}

void KWRMDObjectInfo::getDirectoryContent(std::vector<KWRFSObjectInfo*>& out, bool,
                                          bool* gotItems) {
  // The query-string kind meets newest files first, so the newest of same-named files keeps the
  // name.
  listMatches(query_, true, out, gotItems);
}

std::string KWRMDObjectInfo::nameForClash(const std::string& name) const {
  if (conflictOption_ != kKWRMDKeepAllRenamed) return std::string();
  // The extension starts at the first dot: "a.tar.gz" keeps base "a" and extension ".tar.gz".
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  long number = 2;
  size_t open = base.rfind(" (");
  if (!base.empty() && base.back() == ')' && open != std::string::npos) {
    // For "Report (2).txt", base is "Report (2)" and open is 6, so digits is "2". The base becomes
    // "Report" and the result is "Report (3).txt".
    std::string digits = base.substr(open + 2, base.size() - open - 3);
    // Only a plain count is taken for a previous renaming; anything else stays part of the name.
    bool plain =
        !digits.empty() && digits.size() < 9 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Fewer than nine digits always fit in a long for stol. A count of 0, as in "Report (0)", is
    // not a previous renaming, so the result is "Report (0) (2).txt".
    long previous = plain ? std::stol(digits) : 0;
    if (previous >= 1) {
      base.resize(open);
      number = previous + 1;
    }
  }
  return base + " (" + std::to_string(number) + ")" + extension;
}

void KWRMDObjectInfo::listMatches(const std::string& queryText, bool newestFirst,
                                  std::vector<KWRFSObjectInfo*>& out, bool* gotItems) {
  std::string error;
  std::unique_ptr<tdm::MetadataQuery> query =
      tdm::MetadataQuery::parse(queryText, time(nullptr), &error);
  if (!query) raiseQueryFailed("The search \"" + queryText + "\" is not valid: " + error);
  // A bitmask of the record fields the query reads. Path, type and tags are filled only when their
  // bit is set, which avoids a tag attribute read for every file.
  const uint32_t needs = query->needs();
  std::optional<tdm::ItemIdentity> destination = destinationIdentity();

  std::vector<PendingFolder> pending;
  std::vector<std::string> scopes = scopes_;
  // The member stays as given; only this local copy gets "/" when no scope is set.
  if (scopes.empty()) scopes.push_back("/");
  for (const std::string& scope : scopes) {
    KWRLocalFSObjectInfo* root = nullptr;
    try {
      // The constructor can throw. Its exception is freed, and the failure is raised again as a
      // 2003 naming the scope.
      root = new KWRLocalFSObjectInfo(scope);
    } catch (KWRCopyObjectException* raw) {
      KWRCopyObjectExceptionPtr e(raw);
      raiseQueryFailed("The folder \"" + scope + "\" to search cannot be read.");
    }
    KWRObjectRef<KWRFSObjectInfo> ref = KWRObjectRef<KWRFSObjectInfo>::adopt(root);
    if (!root->isDirectory()) raiseQueryFailed("\"" + scope + "\" to search is not a folder.");
    pending.push_back({std::move(ref), scope});
  }

  KWRRunControl* run = KWRCopySettings::currentRunControl();
  std::vector<Found> found;
  std::vector<KWRFSObjectInfo*> children;
  while (!pending.empty() && !(run != nullptr && run->isStopped())) {
    // Folders are taken as a stack, so the walk order is arbitrary, and the later sort makes the
    // answer independent of it.
    PendingFolder current = std::move(pending.back());
    pending.pop_back();
    auto* folder = static_cast<KWRLocalFSObjectInfo*>(current.folder.get());
    tdm::FolderHandle::Ref handle;
    // Only a scope that cannot be made fails the listing. A folder below it that cannot be opened
    // is skipped without a word.
    if (folder->openFolderHandle(&handle) != tdm::kResultNoErr) continue;
    children.clear();
    folder->getDirectoryContent(children, false, nullptr);
    for (KWRFSObjectInfo* raw : children) {
      auto child = KWRObjectRef<KWRFSObjectInfo>::adopt(raw);
      auto* item = static_cast<KWRLocalFSObjectInfo*>(raw);
      const tdm::CatalogInfo& info = item->catalogInfo();
      const std::string& name = item->name();
      if (KWRLocalFSObjectInfo::isTemporaryItemName(name)) continue;
      bool package = info.isDirectory() && item->isPackage();
      if (info.isDirectory() && !package) {
        // The run's destination folder is never entered, so earlier backups in it are not found
        // again.
        if (item->canBeCopied() && (!destination || !(info.identity() == *destination)))
          pending.push_back({std::move(child), joinPath(current.path, name)});
        continue;
      }
      // Only files and packages are found; links are not followed, devices and pipes are no
      // documents.
      if (!package && !info.isRegularFile()) continue;
      if (package && destination && info.identity() == *destination) continue;

      std::string path;
      if (needs & tdm::MetadataQuery::kNeedsPath) path = joinPath(current.path, name);
      std::string type;
      if (needs & tdm::MetadataQuery::kNeedsType) {
        // A package whose extension maps only to the generic data type is typed as a package.
        type =
            package && tdm::typeIdentifierForExtension(tdm::nameExtension(name)) == tdm::kTypeData
                ? tdm::kTypePackage
                : tdm::typeIdentifierForExtension(tdm::nameExtension(name));
      }
      std::string tags;
      if (needs & tdm::MetadataQuery::kNeedsTags)
        tdm::xattr::readValueAt(*handle, name.c_str(), tdm::kTagsXattr, &tags);
      tdm::MetadataRecord record;
      record.name = name;
      record.path = path;
      record.typeIdentifier = type;
      record.tags = tags;
      // Size counts both forks' logical sizes.
      record.size = info.dataLogicalSize + info.rsrcLogicalSize;
      record.modified = info.contentModDate;
      record.created = info.createDate;
      record.accessed = info.accessDate;
      record.owner = info.userID;
      record.group = info.groupID;
      if (!query->matches(record)) continue;
      // The path is built even when the query did not need it, because the sort uses it to break
      // ties.
      found.push_back({info.contentModDate.totalNanoseconds(),
                       path.empty() ? joinPath(current.path, name) : std::move(path), handle,
                       name});
    }
  }
  // A stopped run adds nothing to out, even if matches were found.
  if (run != nullptr && run->isStopped()) return;

  // Which of several same-named files is met first decides which one keeps the name; the path
  // breaks ties so that the answer does not depend on the order folders were read in.
  std::sort(found.begin(), found.end(), [newestFirst](const Found& a, const Found& b) {
    if (a.modified != b.modified)
      return newestFirst ? a.modified > b.modified : a.modified < b.modified;
    return a.path < b.path;
  });
  // Keys in canonically decomposed form: two spellings of one name would be one item in the
  // destination.
  std::unordered_set<std::string> names;
  // Only the entries appended by this call are sorted at the end; anything already in out keeps
  // its place.
  const size_t first = out.size();
  for (Found& match : found) {
    if (gotItems) *gotItems = true;
    KWRMDResult* result = KWRMDResult::create(match.folder, match.name, match.path);
    if (result == nullptr) continue;  // gone since it was found
    std::string listed = match.name;
    // With kKWRMDKeepAllRenamed, each turn raises the count, so the loop ends. With
    // kKWRMDKeepFirstOnly, nameForClash returns an empty string, which drops the match.
    while (names.count(tdm::decomposedName(listed)) != 0) {
      listed = nameForClash(listed);
      if (listed.empty()) break;
    }
    if (listed.empty()) {
      result->release();
      continue;
    }
    if (listed != match.name) result->rename(listed);
    names.insert(tdm::decomposedName(listed));
    out.push_back(result);
  }
  // Results are sorted once all names are decided, so the listing order does not follow the match
  // order.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), CompareKWRFSObjectInfo);
}
