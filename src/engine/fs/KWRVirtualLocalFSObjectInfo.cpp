/*
 * Designates an item by a path below a local root, reaching it through the root's open folder and
 * then the folder below it. A missing item leaves an object that carries only the name. copyParent
 * builds the parent lazily, under one lock, as another object of the same kind, down to the root.
 */
#include "engine/fs/KWRVirtualLocalFSObjectInfo.h"

#include <cstdio>
#include <mutex>

#include "platform/ResultCodes.h"
#include "support/Log.h"

namespace {
// One lock for all instances guards the lazy parent fields.
std::mutex s_getParentLock;
}

KWRVirtualLocalFSObjectInfo::KWRVirtualLocalFSObjectInfo(KWRFSObjectInfo* root,
                                                         const std::string& relativePath) {
  std::string_view relative = relativePath;
  if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  size_t slash = relative.rfind('/');
  // For "/a/b/c/", relative becomes "a/b/c", leaf is "c", and parentRelative_ is "a/b".
  std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  setName(leaf);
  root_ = dynamic_cast<KWRLocalFSObjectInfo*>(root);
  // With a root that is not local or an empty leaf, nothing is retained and parentPending_ stays
  // false, so copyParent returns null.
  if (root_ == nullptr || leaf.empty()) {
    root_ = nullptr;
    return;
  }
  root_->retain();
  if (slash != std::string_view::npos) parentRelative_ = std::string(relative.substr(0, slash));
  parentPending_ = true;

  tdm::FolderHandle::Ref rootFolder, parentFolder;
  // From here on, any failure leaves a named object that designates nothing. The parent can still
  // be asked for.
  if (root_->openFolderHandle(&rootFolder) != tdm::kResultNoErr) return;
  parentFolder = rootFolder;
  if (!parentRelative_.empty() &&
      rootFolder->openFolderBelow(parentRelative_, &parentFolder) != tdm::kResultNoErr) {
    return;
  }
  std::string path;
  root_->getFileSystemRepresentation(&path);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(relative);
  int32_t status = designateIn(std::move(parentFolder), leaf, std::move(path));
  // A missing item is expected and stays quiet; any other status is logged.
  if (status == tdm::kResultFileNotFound) return;
  if (status != tdm::kResultNoErr) {
    std::string rootPath;
    root_->getFileSystemRepresentation(&rootPath);
    tdm::log::log("{} in {}: its information cannot be read (status {})", relative, rootPath,
                  status);
    return;
  }
  _addHardLinkInfo();
}

KWRVirtualLocalFSObjectInfo::~KWRVirtualLocalFSObjectInfo() {
  if (resolvedParent_) resolvedParent_->release();
  if (root_) root_->release();
}

KWRFSObjectInfo* KWRVirtualLocalFSObjectInfo::copyParent() {
  std::lock_guard<std::mutex> lock(s_getParentLock);
  // parentPending_ is cleared on the first call, so a parent found missing is not looked for
  // again.
  if (resolvedParent_ == nullptr && parentPending_) {
    parentPending_ = false;
    if (parentRelative_.empty()) {
      root_->retain();
      resolvedParent_ = root_;
    } else {
      // The parent's constructor splits parentRelative_ once more, so "a/b" yields leaf "b" below
      // "a".
      auto* parent = new KWRVirtualLocalFSObjectInfo(root_, parentRelative_);
      if (parent->exists()) {
        resolvedParent_ = parent;
      } else {
        parent->release();  // the folder does not exist: no parent
      }
    }
  }
  // The cached parent is kept, and the caller gets its own reference to release.
  if (resolvedParent_) resolvedParent_->retain();
  return resolvedParent_;
}
