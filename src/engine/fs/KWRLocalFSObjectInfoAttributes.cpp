// Attributes of items: extended attributes, inode flags, access-control lists, the catalog
// record, dates.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfoCopySupport.h"
#include "platform/Acl.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileDescriptor.h"
#include "platform/InodeFlags.h"
#include "platform/ProcessIdentity.h"
#include "support/KWRErrorNumbers.h"
#include "support/Log.h"

namespace {

constexpr const char* kCapabilityXattr = "security.capability";

// The names of a NUL-separated attribute list.
template <typename Visit>
void forEachName(const std::string& list, Visit visit) {
  for (size_t i = 0; i < list.size();) {
    size_t length = strnlen(list.data() + i, list.size() - i);
    if (length > 0) visit(std::string(list.data() + i, length));
    i += length + 1;
  }
}

bool hasName(const std::string& list, const char* name) {
  return tdm::xattr::listContains(list.data(), list.size(), name);
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// The attributes copied as attributes: the Finder information goes with the catalog record,
// the resource fork with the data, the ACLs (system.) through libacl; trusted. and security.
// names only root may write.
bool copiedAsAttribute(const std::string& name, bool root) {
  if (name == tdm::kFinderInfoXattr || name == tdm::kResourceForkXattr) return false;
  if (startsWith(name, "system.")) return false;
  if (startsWith(name, "trusted.") || startsWith(name, "security.")) return root;
  return true;
}

// The copied attributes a copy must not keep when its source has lost them. Security labels
// other than file capabilities are the system's, given to each new item by the destination's
// own rules: they are copied where the source has them, never taken away.
bool removedWhenAbsent(const std::string& name, bool root) {
  if (!copiedAsAttribute(name, root)) return false;
  return !startsWith(name, "security.") || name == kCapabilityXattr;
}

bool isAclName(const std::string& name) {
  return name == tdm::kAccessAclXattr || name == tdm::kDefaultAclXattr;
}

// The names of a list that a comparison looks at, sorted.
std::vector<std::string> comparedNames(const std::string& list, bool root, bool attributes,
                                       bool acls) {
  std::vector<std::string> names;
  forEachName(list, [&](const std::string& name) {
    if ((attributes && removedWhenAbsent(name, root)) || (acls && isAclName(name))) {
      names.push_back(name);
    }
  });
  std::sort(names.begin(), names.end());
  return names;
}

// a - b in nanoseconds, clamped to ten seconds either way (more than any tolerance here).
int64_t nanosecondsBetween(const tdm::FileTime& a, const tdm::FileTime& b) {
  int64_t seconds = std::clamp<int64_t>(a.seconds - b.seconds, -10, 10);
  return seconds * 1000000000 + (int64_t{a.nanoseconds} - int64_t{b.nanoseconds});
}

// How long before its copy was written a source change may have been made and still missed by
// the copy (its attributes are read before the copy gets its last change time).
constexpr int64_t kCopyWindowNanoseconds = 2000000000;

}  // namespace

using namespace tdm::localcopy;

// Comparison of attributes.

bool KWRLocalFSObjectInfo::changedSinceCopied(const KWRLocalFSObjectInfo* copy) const {
  return nanosecondsBetween(info_.attributeModDate, copy->info_.attributeModDate) >
         -kCopyWindowNanoseconds;
}

bool KWRLocalFSObjectInfo::extendedAttributesEqualWith(KWRLocalFSObjectInfo* copy) {
  const KWRFilterParams& params = KWRCopySettings::currentParams();
  // A destination that keeps no attributes (the volume probe found so) cannot match; nor can
  // one that takes no access lists.
  const bool attributes = !params.disableFinderInfoDetection;
  const bool acls = params.enableACLSupport;
  if (!attributes && !acls) return true;
  tdm::FolderHandle::Ref sourceFolder, copyFolder;
  std::string sourceName, copyName;
  if (itemLocation(&sourceFolder, &sourceName) != tdm::kResultNoErr ||
      copy->itemLocation(&copyFolder, &copyName) != tdm::kResultNoErr) {
    return true;
  }
  auto list = [](const tdm::FolderHandle& folder, const std::string& name, std::string* out) {
    int err = tdm::xattr::readAllAt(folder, name.c_str(), out);
    if (err == EOPNOTSUPP) out->clear();
    return err == 0 || err == EOPNOTSUPP;
  };
  std::string sourceList, copyList;
  if (!list(*sourceFolder, sourceName, &sourceList) || !list(*copyFolder, copyName, &copyList)) {
    return true;
  }
  const bool root = tdm::runningAsRoot();
  std::vector<std::string> names = comparedNames(sourceList, root, attributes, acls);
  if (names != comparedNames(copyList, root, attributes, acls)) return false;
  for (const std::string& name : names) {
    std::string sourceValue, copyValue;
    int sourceErr =
        tdm::xattr::readValueAt(*sourceFolder, sourceName.c_str(), name.c_str(), &sourceValue);
    int copyErr = tdm::xattr::readValueAt(*copyFolder, copyName.c_str(), name.c_str(), &copyValue);
    if (sourceErr != copyErr || sourceValue != copyValue) return false;
  }
  return true;
}

// Attributes.

void KWRLocalFSObjectInfo::copyAttributesTo(KWRFSObjectInfo* destination, KWRObjectAction* action) {
  KWRLocalFSObjectInfo* local = asLocal(destination);
  if (local == nullptr || destination->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::copyAttributesTo(destination, action);
    return;
  }
  copyAttributesToLocal(local, action, AttributeHandles{}, nullptr);
}

void KWRLocalFSObjectInfo::copyAttributesToLocal(KWRLocalFSObjectInfo* destination,
                                                 KWRObjectAction*, AttributeHandles handles,
                                                 LateAttributes* late) {
  const KWRFilterParams& params = KWRCopySettings::currentParams();
  const bool root = tdm::runningAsRoot();
  const bool link = isSymbolicLink();
  const bool folder = isDirectory();
  const uint32_t euid = tdm::effectiveUserID();
  DeferredError deferred;

  // The two items: files and folders through open descriptors, the source checked to be the
  // item compared, so that its record and attributes go to no copy of another item; links
  // through their folders and names.
  tdm::FileDescriptor ownSource, ownDestination;
  tdm::FolderHandle::Ref sourceFolder, destinationFolder;
  std::string sourceName, destinationName;
  int sourceFd = handles.source, destinationFd = handles.destination;
  bool haveSource = true;
  if (link) {
    haveSource = itemLocation(&sourceFolder, &sourceName) == tdm::kResultNoErr;
    if (handles.destinationFolder == nullptr &&
        destination->itemLocation(&destinationFolder, &destinationName) != tdm::kResultNoErr) {
      raiseWithoutDomain(KWRErrors::kAttributesNotCopied, destination);
    }
  } else {
    if (sourceFd < 0) {
      int32_t status = openSelf(&ownSource, &sourceFolder);
      if (status == tdm::kResultItemReplaced) raise(KWRErrors::kAttributesNotCopied, status, this);
      haveSource = status == tdm::kResultNoErr;
      sourceFd = sourceFolder ? sourceFolder->fd() : ownSource.get();
    }
    if (destinationFd < 0) {
      int32_t status = destination->openSelf(&ownDestination, &destinationFolder);
      if (status != tdm::kResultNoErr) raise(KWRErrors::kAttributesNotCopied, status, destination);
      destinationFd = destinationFolder ? destinationFolder->fd() : ownDestination.get();
    }
  }
  // Where a link copy is written.
  const tdm::FolderHandle* linkFolder =
      handles.destinationFolder ? handles.destinationFolder : destinationFolder.get();
  const std::string& linkName =
      handles.destinationName ? *handles.destinationName : destinationName;

  // What the destination carries now: decides which lists and attributes to remove. An item
  // locked now cannot take attributes; the record decides its lock at the end.
  tdm::CatalogInfo current;
  std::string destinationNames;
  if (!link) {
    if (handles.destination >= 0) {
      current = destination->info_;
    } else if (tdm::readCatalogInfoFd(destinationFd, 0, &current, euid) == tdm::kResultNoErr &&
               current.isLocked()) {
      tdm::setImmutableFlagFd(destinationFd, false);
      current.nodeFlags &= ~tdm::nodeflags::kLocked;
    }
    tdm::xattr::readAllFd(destinationFd, &destinationNames);
  }

  std::string capability;
  uint32_t sourceFlags = 0;
  bool flagsKnown = false;
  if (!haveSource) {
    deferred.set(new KWRCopyObjectException(KWRErrors::kAttributesNotCopied, std::string(), 0,
                                            std::nullopt, this));
  } else {
    // Extended attributes.
    std::string listed;
    int err = 0;
    if (handles.sourceNames == nullptr) {
      err = link ? tdm::xattr::readAllAt(*sourceFolder, sourceName.c_str(), &listed)
                 : tdm::xattr::readAllFd(sourceFd, &listed);
    }
    if (err == ENOMEM) {
      tdm::log::log("{}: too little memory to read its extended attributes",
                    copyURLEvenIfNotValid().path());
      listed.clear();
    } else if (err != 0 && err != EOPNOTSUPP) {
      deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, err, this));
      listed.clear();
    }
    const std::string& names = handles.sourceNames != nullptr ? *handles.sourceNames : listed;
    forEachName(names, [&](const std::string& name) {
      if (!copiedAsAttribute(name, root)) return;
      std::string value;
      int readErr =
          link ? tdm::xattr::readValueAt(*sourceFolder, sourceName.c_str(), name.c_str(), &value)
               : tdm::xattr::readValueFd(sourceFd, name.c_str(), &value);
      if (readErr == ENODATA) return;  // gone since it was listed
      if (readErr == ENOMEM) {
        tdm::log::log("{}: too little memory to read the extended attribute {}",
                      copyURLEvenIfNotValid().path(), name);
        return;
      }
      if (readErr != 0) {
        deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, readErr, this));
        return;
      }
      // Changing the owner clears file capabilities: they are set after the owner.
      if (name == kCapabilityXattr) {
        capability = std::move(value);
        return;
      }
      ssize_t r = link ? tdm::xattr::setAt(*linkFolder, linkName.c_str(), name.c_str(),
                                           value.data(), value.size())
                       : tdm::xattr::setFd(destinationFd, name.c_str(), value.data(), value.size());
      if (r < 0)
        deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, static_cast<int>(-r), this));
    });
    // What the copy has and the source no longer has goes: the copy ends with the source's
    // attributes, not with every attribute the source ever had.
    const bool sourceListed = handles.sourceNames != nullptr || err == 0 || err == EOPNOTSUPP;
    if (!link && sourceListed) {
      forEachName(destinationNames, [&](const std::string& name) {
        if (!removedWhenAbsent(name, root) || hasName(names, name.c_str())) return;
        ssize_t r = tdm::xattr::removeFd(destinationFd, name.c_str());
        if (r < 0)
          deferred.set(
              makePosixError(KWRErrors::kAttributesNotCopied, static_cast<int>(-r), destination));
      });
    }

    // Inode flags; those that forbid changes wait until the item has its other attributes.
    if (!link) {
      err = tdm::inodeflags::getFd(sourceFd, &sourceFlags);
      if (err == 0) {
        sourceFlags &= tdm::inodeflags::copyableMask();
        flagsKnown = true;
      } else if (err != ENAMETOOLONG && err != ENOTTY && err != EOPNOTSUPP) {
        raise(KWRErrors::kAttributesNotCopied, tdm::resultCodeFromErrno(err), this);
      }
      uint32_t early = sourceFlags & ~tdm::inodeflags::restrictingMask();
      if (flagsKnown && early != 0) {
        err = tdm::inodeflags::setCopyableFd(destinationFd, early);
        if (err != 0 && err != EPERM && err != ENAMETOOLONG && err != EOPNOTSUPP && err != ENOTTY &&
            err != EINVAL) {
          deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, err, this));
        }
      }
    }

    // Access-control lists.
    if (params.enableACLSupport && !link) {
      bool sourceAccess = hasName(names, tdm::kAccessAclXattr);
      bool sourceDefault = hasName(names, tdm::kDefaultAclXattr);
      bool destinationHasAcl = hasName(destinationNames, tdm::kAccessAclXattr) ||
                               hasName(destinationNames, tdm::kDefaultAclXattr);
      if (sourceAccess || sourceDefault || destinationHasAcl) {
        tdm::Acl acl;
        err = acl.readFd(sourceFd, folder, sourceAccess, sourceDefault);
        if (err == 0) {
          err = acl.writeFd(destinationFd, folder);
          // A user's run gives the lists to the copies where the destination takes them; a
          // volume without access lists is no failure of such a run.
          if (err != 0 && !(err == EOPNOTSUPP && !root)) {
            deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, err, destination));
          }
        } else if (err != ENAMETOOLONG && err != ENOENT) {
          deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, err, this));
        }
      }
    }
  }

  // The catalog record.
  tdm::CatalogInfo record = info_;
  if (late) {
    late->lock = record.isLocked();
    record.nodeFlags &= ~tdm::nodeflags::kLocked;
  }
  if (!link) {
    auto write = [&](uint32_t bitmap) {
      return tdm::writeCatalogInfoFd(destinationFd, bitmap, record, current, destinationNames);
    };
    int32_t status = setCatalogInfoOn(destinationFd, &record, write);
    if (status == tdm::kResultAccessDenied) {
      auto parent = ObjectRef::adopt(destination->copyParent());
      KWRLocalFSObjectInfo* localParent = asLocal(parent.get());
      if (localParent != nullptr) {
        localParent->refreshInfo();
        if (localParent->catalogInfo().isLocked()) {
          localParent->setLocked(false);
          status = setCatalogInfoOn(destinationFd, &record, write);
          localParent->setLocked(true);
        }
      }
    }
    // The record can reset flags (the lock): they are set again. An item still to be named
    // gets the restricting ones once it has its name.
    if (status == tdm::kResultNoErr && flagsKnown && sourceFlags != 0) {
      if (late) {
        late->flags = sourceFlags & tdm::inodeflags::restrictingMask();
      } else {
        int err = tdm::inodeflags::setCopyableFd(destinationFd, sourceFlags);
        if (err != 0 && err != EPERM && err != EOPNOTSUPP && err != ENOTTY && err != EINVAL) {
          deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, err, this));
        }
      }
    }
    if (status != tdm::kResultNoErr) raise(KWRErrors::kAttributesNotCopied, status, destination);
  } else {
    int32_t status = tdm::writeCatalogInfoAt(*linkFolder, linkName, kWriteLinkRecord, record);
    if (status != tdm::kResultNoErr &&
        !(params.disablePermissionsDetection && params.disableFinderInfoDetection)) {
      raise(KWRErrors::kAttributesNotCopied, status, destination);
    }
    if (!params.disablePermissionsDetection) {
      status = tdm::writeCatalogInfoAt(
          *linkFolder, linkName, tdm::catinfo::kPermissions | tdm::catinfo::kSetOwnership, record);
      if (status != tdm::kResultNoErr) raise(KWRErrors::kAttributesNotCopied, status, destination);
    }
  }
  if (late) late->pending = true;

  if (!capability.empty()) {
    ssize_t r = link ? tdm::xattr::setAt(*linkFolder, linkName.c_str(), kCapabilityXattr,
                                         capability.data(), capability.size())
                     : tdm::xattr::setFd(destinationFd, kCapabilityXattr, capability.data(),
                                         capability.size());
    if (r < 0)
      deferred.set(makePosixError(KWRErrors::kAttributesNotCopied, static_cast<int>(-r), this));
  }
  destination->adoptRecord(record);
  if (late && late->lock) destination->info_.nodeFlags |= tdm::nodeflags::kLocked;
  deferred.raiseIfAny();
}

int32_t KWRLocalFSObjectInfo::KWRLocalFSObjectFSSetCatalogInfo(KWRLocalFSObjectInfo* destination) {
  tdm::FileDescriptor item;
  tdm::FolderHandle::Ref folder;
  int32_t status = destination->openSelf(&item, &folder);
  if (status != tdm::kResultNoErr) return status;
  int fd = folder ? folder->fd() : item.get();
  tdm::CatalogInfo current;
  std::string names;
  status = tdm::readCatalogInfoFd(fd, 0, &current, tdm::effectiveUserID());
  if (status != tdm::kResultNoErr) return status;
  tdm::xattr::readAllFd(fd, &names);
  tdm::CatalogInfo record = info_;
  status = setCatalogInfoOn(fd, &record, [&](uint32_t bitmap) {
    return tdm::writeCatalogInfoFd(fd, bitmap, record, current, names);
  });
  if (status == tdm::kResultNoErr) destination->adoptRecord(record);
  return status;
}

int32_t KWRLocalFSObjectInfo::setCatalogInfoOn(int fd, tdm::CatalogInfo* record,
                                               const std::function<int32_t(uint32_t)>& write) {
  const KWRFilterParams& params = KWRCopySettings::currentParams();
  if (!params.disablePermissionsDetection) return write(kWriteAll);
  int32_t status;
  if (tdm::runningAsRoot()) {
    // The destination keeps no owners (the volume probe found so): whoever it makes the owner
    // of a copy, the copy is for that owner only, so that nobody reads in the backup what they
    // could not read at the source.
    record->mode &= ~static_cast<uint16_t>(077);
    status = write(kWriteWithoutOwner);
  } else {
    // Kept for the script's user, who must be able to read and change what the run made; the
    // record of this object is left as it is.
    record->userID = params.script_uid;
    record->mode |= 0600;
    status = write(kWriteAll);
    if (status == tdm::kResultNoErr) return status;
    // The group may be one the user is no member of: the mode without the ownership.
    status = write(kWriteWithoutOwner);
  }
  if (status == tdm::kResultNoErr) return status;
  status = write(kWriteWithoutPerms);
  if (status == tdm::kResultAccessDenied && record->isLocked()) {
    tdm::setImmutableFlagFd(fd, false);
    status = write(kWriteWithoutFlags);
    if (status == tdm::kResultNoErr) status = tdm::setImmutableFlagFd(fd, true);
  }
  return status;
}

// Dates.

bool KWRLocalFSObjectInfo::modificationDateDiffersFrom(KWRFSObjectInfo* copy) {
  KWRLocalFSObjectInfo* local = asLocal(copy);
  if (local == nullptr || copy->getTypeID() != getTypeID()) {
    return KWRFSObjectInfo::modificationDateDiffersFrom(copy);
  }
  if (!exists() || !local->exists()) return false;
  int64_t difference = nanosecondsBetween(info_.contentModDate, local->info_.contentModDate);
  KWRCopySettings* settings = KWRCopySettings::current();
  int64_t resolution = settings ? std::max<int64_t>(settings->destinationTimeResolution, 1) : 1;
  return difference >= resolution || difference <= -resolution;
}

void KWRLocalFSObjectInfo::takeDatesOf(KWRFSObjectInfo* source) {
  KWRLocalFSObjectInfo* local = asLocal(source);
  if (local == nullptr || source->getTypeID() != getTypeID() || !local->exists()) return;
  info_.contentModDate = local->info_.contentModDate;
  info_.accessDate = local->info_.accessDate;
}

void KWRLocalFSObjectInfo::resetDates(KWRObjectAction*) {
  int32_t status;
  if (isSymbolicLink()) {
    tdm::FolderHandle::Ref folder;
    std::string name;
    status = itemLocation(&folder, &name);
    if (status == tdm::kResultNoErr)
      status = tdm::writeCatalogInfoAt(*folder, name, kWriteDates, info_);
  } else {
    tdm::FileDescriptor item;
    tdm::FolderHandle::Ref folder;
    status = openSelf(&item, &folder);
    int fd = folder ? folder->fd() : item.get();
    tdm::CatalogInfo current;
    if (status == tdm::kResultNoErr) {
      status = tdm::readCatalogInfoFd(fd, 0, &current, tdm::effectiveUserID());
    }
    auto write = [&] {
      return tdm::writeCatalogInfoFd(fd, kWriteDates, info_, current, std::string());
    };
    if (status == tdm::kResultNoErr) status = write();
    if (status == tdm::kResultAccessDenied && info_.isLocked()) {
      setLocked(false);
      status = write();
      setLocked(true);
    }
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kDatesNotSet, status, this);
}
