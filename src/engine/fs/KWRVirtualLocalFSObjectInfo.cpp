#include "engine/fs/KWRVirtualLocalFSObjectInfo.h"

#include <cstdio>
#include <mutex>

#include "engine/actions/KWRCopyObjectException.h"
#include "platform/ResultCodes.h"

namespace {
std::mutex s_getParentLock;
}

KWRVirtualLocalFSObjectInfo::KWRVirtualLocalFSObjectInfo(KWRFSObjectInfo* root,
                                                         const std::string& relativePath) {
  std::string base;
  if (auto* local = dynamic_cast<KWRLocalFSObjectInfo*>(root)) {
    local->getFileSystemRepresentation(&base);
  } else if (root != nullptr) {
    base = root->copyURL().path();
  }
  if (base.empty() || base.back() != '/') base.push_back('/');
  std::string_view relative = relativePath;
  if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  std::string full = base + std::string(relative);
  size_t slash = full.rfind('/');
  pendingParentPath_ = slash == 0 ? "/" : full.substr(0, slash);
  setName(full.substr(slash + 1));

  tdm::CatalogInfo parentInfo, info;
  if (tdm::readCatalogInfo(pendingParentPath_, 0, &parentInfo) != tdm::kResultNoErr ||
      !parentInfo.isDirectory()) {
    return;
  }
  int32_t status = tdm::readCatalogInfo(full, tdm::catinfo::kDefaultRead, &info);
  if (status == tdm::kResultFileNotFound) return;
  if (status != tdm::kResultNoErr) {
    puts(
        "KWZObjectInfo::KWZObjectInfo(const FSRef &inFSRef, const CFStringRef name) - cant get "
        "FSGetCatalogInfo");
    return;
  }
  info_ = info;
  refPath_ = full;
  setFlags(kKWRFSObjectExists);
  _addHardLinkInfo();
}

KWRVirtualLocalFSObjectInfo::~KWRVirtualLocalFSObjectInfo() {
  if (resolvedParent_) resolvedParent_->release();
}

KWRFSObjectInfo* KWRVirtualLocalFSObjectInfo::copyParent() {
  std::lock_guard<std::mutex> lock(s_getParentLock);
  if (resolvedParent_ == nullptr && !pendingParentPath_.empty()) {
    try {
      resolvedParent_ = new KWRLocalFSObjectInfo(pendingParentPath_);
    } catch (KWRCopyObjectException* e) {
      delete e;  // the folder does not exist: no parent
    }
    pendingParentPath_.clear();
  }
  if (resolvedParent_) resolvedParent_->retain();
  return resolvedParent_;
}
