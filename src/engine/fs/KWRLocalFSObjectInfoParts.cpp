// Reassembling a file split into parts over several media.
#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfoCopySupport.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCopier.h"
#include "platform/FileDescriptor.h"
#include "platform/FileOps.h"
#include "platform/FolderHandle.h"
#include "platform/ProcessIdentity.h"
#include "support/KWRErrorNumbers.h"

using namespace tdm::localcopy;

// Parts of split files.

void KWRLocalFSObjectInfo::appendPartToItemFromFolder(KWRFSObjectInfo* destinationFolder,
                                                      const std::string& name, uint64_t offset,
                                                      uint64_t length, uint64_t rsrcForkSize,
                                                      uint64_t dataForkSize,
                                                      KWRObjectAction* action) {
  // Only a destination folder of this same class is handled here.
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::appendPartToItemFromFolder(destinationFolder, name, offset, length,
                                                rsrcForkSize, dataForkSize, action);
    return;
  }
  tdm::FolderHandle::Ref here;
  int32_t status = folder->openFolderHandle(&here);
  if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCreated, status, folder);
  tdm::FolderHandle::Ref partFolder;
  std::string partName;
  tdm::FileDescriptor part;
  // The identity recorded for this object is handed to openFile only when the object exists.
  const tdm::ItemIdentity compared = info_.identity();
  status = itemLocation(&partFolder, &partName);
  if (status == tdm::kResultNoErr) {
    status = partFolder->openFile(partName, false, exists() ? &compared : nullptr, &part);
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kPartsNotReassembled, status, this);
  // Parts collect under a sibling name derived from the final name until the last part arrives.
  const std::string collectingName = tdm::partsSiblingName(name);

  // The file grows under the sibling's name. The first part starts it afresh; a later part for
  // which there is no sibling goes into the file of the final name, as it was left.
  std::string target = collectingName;
  // For example, offset 0 always creates the sibling afresh; offset 4096 with no sibling but an
  // existing final file appends to that file; with neither, a new sibling is created.
  bool create = offset == 0 || !itemExists(*here, collectingName);
  if (offset != 0 && create && itemExists(*here, name)) {
    target = name;
    create = false;
  }
  if (create) {
    // Any sibling left over is removed first; a failure here is ignored and createFile reports
    // what matters.
    here->remove(collectingName, false);
    // The permissions a new file gets: nothing else gives the file its mode.
    tdm::FileDescriptor file;
    status = here->createFile(collectingName, 0666, &file);
    if (status != tdm::kResultNoErr) raise(KWRErrors::kFileNotCreated, status, folder);
    tdm::CatalogInfo current;
    status = tdm::readCatalogInfoFd(file.get(), 0, &current, tdm::effectiveUserID());
    if (status == tdm::kResultNoErr) {
      // The new file takes the part's text encoding and dates.
      status = tdm::writeCatalogInfoFd(file.get(), kCreationDates, info_, current, std::string());
    }
    // Both forks get their full size up front, the resource fork as an all-zero attribute and the
    // data fork through the file length, so each later part writes in place at its offset.
    if (status == tdm::kResultNoErr && rsrcForkSize != 0) {
      std::string zeros(rsrcForkSize, '\0');
      ssize_t r =
          tdm::xattr::setFd(file.get(), tdm::kResourceForkXattr, zeros.data(), zeros.size());
      if (r < 0) status = tdm::resultCodeFromErrno(static_cast<int>(-r));
    }
    if (status == tdm::kResultNoErr && dataForkSize != 0) {
      status = tdm::setOpenFileSize(file.get(), dataForkSize);
    }
    // Closed before the cleanup; a failed setup removes the sibling so no half-made file is left.
    file.reset();
    if (status != tdm::kResultNoErr) {
      here->remove(collectingName, false);
      raise(KWRErrors::kPartsNotReassembled, status, this);
    }
  }

  tdm::FileDescriptor file;
  // The target is reopened, whether it was just created or left by earlier parts.
  status = here->openFile(target, true, nullptr, &file);
  if (status == tdm::kResultNoErr) {
    status =
        AppendForks(part.get(), file.get(), offset, length, rsrcForkSize, dataForkSize, action);
  }
  tdm::CatalogInfo onDisk;
  // For a locked target, the immutable flag is lifted through a separately opened descriptor for
  // one more attempt, then set again whatever the outcome.
  if (status == tdm::kResultAccessDenied && recordOf(*here, target, &onDisk) && onDisk.isLocked()) {
    tdm::FileDescriptor locked;
    if (here->openItem(target, nullptr, &locked) == tdm::kResultNoErr) {
      tdm::setImmutableFlagFd(locked.get(), false);
      status = here->openFile(target, true, nullptr, &file);
      if (status == tdm::kResultNoErr) {
        status =
            AppendForks(part.get(), file.get(), offset, length, rsrcForkSize, dataForkSize, action);
      }
      tdm::setImmutableFlagFd(locked.get(), true);
    }
  }
  if (status != tdm::kResultNoErr) raise(KWRErrors::kPartsNotReassembled, status, this);

  // Completion is judged by position: with a data fork of 1000 and a resource fork of 200, a part
  // at offset 900 of length 300 ends at 1200 and finishes the sibling.
  if (target == collectingName && offset + length >= dataForkSize + rsrcForkSize) {
    // The last part: the file has its content and takes the part's dates and its name.
    tdm::CatalogInfo current;
    status = tdm::readCatalogInfoFd(file.get(), 0, &current, tdm::effectiveUserID());
    if (status == tdm::kResultNoErr) {
      status = tdm::writeCatalogInfoFd(file.get(), kWriteDates, info_, current, std::string());
    }
    file.reset();
    if (status == tdm::kResultNoErr) {
      status = putInPlace(folder, *here, collectingName, name, action);
    }
    if (status != tdm::kResultNoErr) raise(KWRErrors::kPartsNotReassembled, status, this);
  }
}

int32_t KWRLocalFSObjectInfo::AppendForks(int partFd, int fileFd, uint64_t offset, uint64_t length,
                                          uint64_t rsrcForkSize, uint64_t dataForkSize,
                                          KWRObjectAction* action) {
  // The part holds data bytes only when it starts inside the data fork; with a data fork of 1000,
  // offset 900 and length 300, 100 bytes are read from the part's start into the file at 900.
  if (offset < dataForkSize) {
    int32_t status = tdm::seekOpenFile(partFd, 0);
    if (status == tdm::kResultNoErr) status = tdm::seekOpenFile(fileFd, offset);
    if (status != tdm::kResultNoErr) return status;
    status = AppendFork(partFd, fileFd, std::min(dataForkSize - offset, length), action);
    if (status != tdm::kResultNoErr) return status;
  }
  // Whatever lies past the data fork belongs to the resource fork.
  if (offset + length > dataForkSize) {
    // The resource fork is one attribute: the part's bytes replace the start of the file's.
    std::string partFork, fileFork;
    int err = tdm::xattr::readValueFd(partFd, tdm::kResourceForkXattr, &partFork);
    // A part without the attribute contributes no bytes.
    if (err == ENODATA)
      partFork.clear();
    else if (err != 0)
      return tdm::resultCodeFromErrno(err);
    err = tdm::xattr::readValueFd(fileFd, tdm::kResourceForkXattr, &fileFork);
    // A file without the attribute starts from an empty value.
    if (err != 0 && err != ENODATA) return tdm::resultCodeFromErrno(err);
    // The count is capped by the full fork size, the part's length and the bytes the part's
    // attribute holds.
    uint64_t count = std::min<uint64_t>({rsrcForkSize, length, partFork.size()});
    // Padding to rsrcForkSize keeps the attribute at least that long; a longer existing value
    // keeps its tail.
    if (fileFork.size() < rsrcForkSize) fileFork.resize(rsrcForkSize, '\0');
    fileFork.replace(0, count, partFork, 0, count);
    ssize_t r =
        tdm::xattr::setFd(fileFd, tdm::kResourceForkXattr, fileFork.data(), fileFork.size());
    if (r < 0) return tdm::resultCodeFromErrno(static_cast<int>(-r));
    // Only the count of replaced bytes is reported.
    reportCopied(action, count);
  }
  return tdm::kResultNoErr;
}

int32_t KWRLocalFSObjectInfo::AppendFork(int sourceFd, int destinationFd, uint64_t length,
                                         KWRObjectAction* action) {
  // A buffer of its own: parts are small and come from slow media.
  char buffer[4000];
  // The copier works through this stack buffer, 4000 bytes at a time.
  tdm::FileCopier copier(buffer, sizeof(buffer));
  copier.setUncached(true);
  // Each chunk copied is reported and may pause the run; the first hook is left unset.
  copier.setHooks(nullptr, [action](uint64_t bytes) { reportCopied(action, bytes); });
  // Copying starts at each descriptor's current position, which AppendForks sets beforehand.
  return copier.copySequential(sourceFd, destinationFd, length);
}
