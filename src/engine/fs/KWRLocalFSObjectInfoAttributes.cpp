// Attributes of items: extended attributes, inode flags, access-control lists, the catalog
// record, dates.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfoCopySupport.h"
#include "platform/Acl.h"
#include "platform/ExtendedAttributes.h"
#include "platform/InodeFlags.h"
#include "platform/ProcessIdentity.h"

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

}  // namespace

using namespace tdm::localcopy;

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
  DeferredError deferred;

  std::string destinationPath;
  if (handles.destinationPath) {
    destinationPath = *handles.destinationPath;
  } else if (!pathOf(destination, &destinationPath)) {
    raiseWithoutDomain(10200, destination);
  }
  std::string sourcePath;
  bool haveSource = pathOf(this, &sourcePath);
  // An item locked now cannot take attributes; the record decides its lock at the end.
  if (handles.destination < 0 && isLockedOnDisk(destinationPath)) {
    tdm::setImmutableFlag(destinationPath, false);
  }

  // What the destination carries now: decides which lists and attributes to remove.
  std::string destinationNames;
  bool destinationNamesKnown = false;
  if (handles.destination >= 0 || (params.enableACLSupport && !link)) {
    int err = handles.destination >= 0
                  ? tdm::xattr::readAllFd(handles.destination, &destinationNames)
                  : tdm::xattr::readAll(destinationPath, &destinationNames);
    destinationNamesKnown = err == 0;
  }

  std::string capability;
  uint32_t sourceFlags = 0;
  bool flagsKnown = false;
  if (!haveSource) {
    deferred.set(new KWRCopyObjectException(10200, std::string(), 0, std::nullopt, this));
  } else {
    // Extended attributes.
    std::string listed;
    int err = 0;
    if (handles.sourceNames == nullptr) {
      err = handles.source >= 0 ? tdm::xattr::readAllFd(handles.source, &listed)
                                : tdm::xattr::readAll(sourcePath, &listed);
    }
    if (err == ENOMEM) {
      puts("No more memory... :-s");
      listed.clear();
    } else if (err != 0 && err != EOPNOTSUPP) {
      deferred.set(makePosixError(10200, err, this));
      listed.clear();
    }
    const std::string& names = handles.sourceNames != nullptr ? *handles.sourceNames : listed;
    forEachName(names, [&](const std::string& name) {
      if (!copiedAsAttribute(name, root)) return;
      std::string value;
      int readErr = handles.source >= 0
                        ? tdm::xattr::readValueFd(handles.source, name.c_str(), &value)
                        : tdm::xattr::readValue(sourcePath, name.c_str(), &value);
      if (readErr == ENODATA) return;  // gone since it was listed
      if (readErr == ENOMEM) {
        puts("No more memory... :-s");
        return;
      }
      if (readErr != 0) {
        deferred.set(makePosixError(10200, readErr, this));
        return;
      }
      // Changing the owner clears file capabilities: they are set after the owner.
      if (name == kCapabilityXattr) {
        capability = std::move(value);
        return;
      }
      ssize_t r =
          handles.destination >= 0
              ? tdm::xattr::setFd(handles.destination, name.c_str(), value.data(), value.size())
              : tdm::xattr::set(destinationPath, name.c_str(), value.data(), value.size());
      if (r < 0) deferred.set(makePosixError(10200, static_cast<int>(-r), this));
    });

    // Inode flags; those that forbid changes wait until the item has its other attributes.
    if (!link) {
      err = handles.source >= 0 ? tdm::inodeflags::getFd(handles.source, &sourceFlags)
                                : tdm::inodeflags::get(sourcePath, &sourceFlags);
      if (err == 0) {
        sourceFlags &= tdm::inodeflags::copyableMask();
        flagsKnown = true;
      } else if (err != ENAMETOOLONG && err != ENOTTY && err != EOPNOTSUPP) {
        raise(10200, tdm::resultCodeFromErrno(err), this);
      }
      uint32_t early = sourceFlags & ~tdm::inodeflags::restrictingMask();
      if (flagsKnown && early != 0) {
        err = handles.destination >= 0 ? tdm::inodeflags::setCopyableFd(handles.destination, early)
                                       : tdm::inodeflags::setCopyable(destinationPath, early);
        if (err != 0 && err != EPERM && err != ENAMETOOLONG && err != EOPNOTSUPP && err != ENOTTY &&
            err != EINVAL) {
          deferred.set(makePosixError(10200, err, this));
        }
      }
    }

    // Access-control lists.
    if (params.enableACLSupport && !link) {
      bool sourceAccess = hasName(names, tdm::kAccessAclXattr);
      bool sourceDefault = hasName(names, tdm::kDefaultAclXattr);
      bool destinationHasAcl =
          destinationNamesKnown && (hasName(destinationNames, tdm::kAccessAclXattr) ||
                                    hasName(destinationNames, tdm::kDefaultAclXattr));
      if (sourceAccess || sourceDefault || destinationHasAcl) {
        tdm::Acl acl;
        err = acl.read(sourcePath, folder, sourceAccess, sourceDefault);
        if (err == 0) {
          err = handles.destination >= 0 && !folder ? acl.writeFd(handles.destination)
                                                    : acl.write(destinationPath, folder);
          if (err != 0) deferred.set(makePosixError(10200, err, destination));
        } else if (err != ENAMETOOLONG && err != ENOENT) {
          deferred.set(makePosixError(10200, err, this));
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
    // An open new file is written through its descriptor, knowing what it carries.
    auto write = [&](uint32_t bitmap) {
      if (handles.destination >= 0) {
        return tdm::writeCatalogInfoFd(handles.destination, bitmap, record, destination->info_,
                                       destinationNames);
      }
      return tdm::writeCatalogInfo(destinationPath, bitmap, record);
    };
    int32_t status = setCatalogInfoOn(destinationPath, &record, write);
    if (status == tdm::kResultAccessDenied) {
      if (info_.isLocked() && handles.destination < 0) {
        tdm::setImmutableFlag(destinationPath, false);
        status = setCatalogInfoOn(destinationPath, &record, write);
      }
      if (status == tdm::kResultAccessDenied) {
        auto parent = ObjectRef::adopt(destination->copyParent());
        KWRLocalFSObjectInfo* localParent = asLocal(parent.get());
        if (localParent != nullptr) {
          localParent->refreshInfo();
          if (localParent->catalogInfo().isLocked()) {
            localParent->setLocked(false);
            status = setCatalogInfoOn(destinationPath, &record, write);
            localParent->setLocked(true);
          }
        }
      }
    }
    // The record can reset flags (the lock): they are set again. An item still to be named
    // gets the restricting ones once it has its name.
    if (status == tdm::kResultNoErr && flagsKnown && sourceFlags != 0) {
      if (late) {
        late->flags = sourceFlags & tdm::inodeflags::restrictingMask();
      } else {
        int err = handles.destination >= 0
                      ? tdm::inodeflags::setCopyableFd(handles.destination, sourceFlags)
                      : tdm::inodeflags::setCopyable(destinationPath, sourceFlags);
        if (err != 0 && err != EPERM && err != EOPNOTSUPP && err != ENOTTY && err != EINVAL) {
          deferred.set(makePosixError(10200, err, this));
        }
      }
    }
    if (status != tdm::kResultNoErr) raise(10200, status, destination);
  } else {
    int32_t status = tdm::writeCatalogInfo(destinationPath, kWriteLinkRecord, record);
    if (status != tdm::kResultNoErr &&
        !(params.disablePermissionsDetection && params.disableFinderInfoDetection)) {
      raise(10200, status, destination);
    }
    if (!params.disablePermissionsDetection) {
      status = tdm::writeCatalogInfo(
          destinationPath, tdm::catinfo::kPermissions | tdm::catinfo::kSetOwnership, record);
      if (status != tdm::kResultNoErr) raise(10200, status, destination);
    }
  }
  if (late) late->pending = true;

  if (!capability.empty()) {
    ssize_t r = handles.destination >= 0 ? tdm::xattr::setFd(handles.destination, kCapabilityXattr,
                                                             capability.data(), capability.size())
                                         : tdm::xattr::set(destinationPath, kCapabilityXattr,
                                                           capability.data(), capability.size());
    if (r < 0) deferred.set(makePosixError(10200, static_cast<int>(-r), this));
  }
  destination->adoptRecord(record);
  if (late && late->lock) destination->info_.nodeFlags |= tdm::nodeflags::kLocked;
  deferred.raiseIfAny();
}

int32_t KWRLocalFSObjectInfo::KWRLocalFSObjectFSSetCatalogInfo(KWRLocalFSObjectInfo* destination) {
  std::string path;
  if (!pathOf(destination, &path)) return tdm::kResultFileNotFound;
  tdm::CatalogInfo record = info_;
  int32_t status = setCatalogInfoOn(
      path, &record, [&](uint32_t bitmap) { return tdm::writeCatalogInfo(path, bitmap, record); });
  if (status == tdm::kResultNoErr) destination->adoptRecord(record);
  return status;
}

int32_t KWRLocalFSObjectInfo::setCatalogInfoOn(const std::string& path, tdm::CatalogInfo* record,
                                               const std::function<int32_t(uint32_t)>& write) {
  const KWRFilterParams& params = KWRCopySettings::currentParams();
  if (!params.disablePermissionsDetection) return write(kWriteAll);
  // Kept for the script's user, who must be able to read and change what the run made; the
  // record of this object is left as it is.
  record->userID = params.script_uid;
  record->mode |= 0600;
  int32_t status = write(kWriteAll);
  if (status == tdm::kResultNoErr) return status;
  // The group may be one the user is no member of: the mode without the ownership.
  status = write(kWriteWithoutOwner);
  if (status == tdm::kResultNoErr) return status;
  status = write(kWriteWithoutPerms);
  if (status == tdm::kResultAccessDenied && record->isLocked()) {
    tdm::setImmutableFlag(path, false);
    status = write(kWriteWithoutFlags);
    if (status == tdm::kResultNoErr) status = tdm::setImmutableFlag(path, true);
  }
  return status;
}

// Dates.

void KWRLocalFSObjectInfo::resetDates(KWRObjectAction*) {
  std::string path;
  if (!pathOf(this, &path)) raise(10201, tdm::kResultFileNotFound, this);
  int32_t status = tdm::writeCatalogInfo(path, kWriteDates, info_);
  if (status == tdm::kResultAccessDenied && info_.isLocked()) {
    setLocked(false);
    status = tdm::writeCatalogInfo(path, kWriteDates, info_);
    setLocked(true);
  }
  if (status != tdm::kResultNoErr) raise(10201, status, this);
}
