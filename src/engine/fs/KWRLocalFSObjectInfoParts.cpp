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

using namespace tdm::localcopy;

// Parts of split files.

void KWRLocalFSObjectInfo::appendPartToItemFromFolder(KWRFSObjectInfo* destinationFolder,
                                                      const std::string& name, uint64_t offset,
                                                      uint64_t length, uint64_t rsrcForkSize,
                                                      uint64_t dataForkSize,
                                                      KWRObjectAction* action) {
  KWRLocalFSObjectInfo* folder = asLocal(destinationFolder);
  if (folder == nullptr || destinationFolder->getTypeID() != getTypeID()) {
    KWRFSObjectInfo::appendPartToItemFromFolder(destinationFolder, name, offset, length,
                                                rsrcForkSize, dataForkSize, action);
    return;
  }
  std::string folderPath, partPath;
  if (!pathOf(folder, &folderPath)) raise(10300, tdm::kResultFileNotFound, folder);
  if (!pathOf(this, &partPath)) raise(10370, tdm::kResultFileNotFound, this);
  std::string finalPath = childPath(folderPath, name);
  std::string collectingPath = childPath(folderPath, tdm::partsSiblingName(name));

  // The file grows under the sibling's name. The first part starts it afresh; a later part for
  // which there is no sibling goes into the file of the final name, as it was left.
  std::string target = collectingPath;
  bool create = offset == 0 || !itemExists(collectingPath);
  if (offset != 0 && create && itemExists(finalPath)) {
    target = finalPath;
    create = false;
  }
  if (create) {
    tdm::removeItem(collectingPath, false);
    // The permissions a new file gets: nothing else gives the file its mode.
    tdm::FileDescriptor file;
    int32_t status = tdm::createExclusiveFile(collectingPath, 0666, file.out());
    if (status != tdm::kResultNoErr) raise(10300, status, folder);
    status = tdm::writeCatalogInfo(collectingPath, kCreationDates, info_);
    if (status == tdm::kResultNoErr && rsrcForkSize != 0) {
      std::string zeros(rsrcForkSize, '\0');
      ssize_t r =
          tdm::xattr::setFd(file.get(), tdm::kResourceForkXattr, zeros.data(), zeros.size());
      if (r < 0) status = tdm::resultCodeFromErrno(static_cast<int>(-r));
    }
    if (status == tdm::kResultNoErr && dataForkSize != 0) {
      status = tdm::setOpenFileSize(file.get(), dataForkSize);
    }
    file.reset();
    if (status != tdm::kResultNoErr) {
      tdm::removeItem(collectingPath, false);
      raise(10370, status, this);
    }
  }

  int32_t status =
      AppendForks(partPath, target, offset, length, rsrcForkSize, dataForkSize, action);
  if (status == tdm::kResultAccessDenied && isLockedOnDisk(target)) {
    tdm::setImmutableFlag(target, false);
    status = AppendForks(partPath, target, offset, length, rsrcForkSize, dataForkSize, action);
    tdm::setImmutableFlag(target, true);
  }
  if (status != tdm::kResultNoErr) raise(10370, status, this);

  if (target == collectingPath && offset + length >= dataForkSize + rsrcForkSize) {
    // The last part: the file has its content and takes the part's dates and its name.
    status = tdm::writeCatalogInfo(collectingPath, kWriteDates, info_);
    if (status == tdm::kResultNoErr) {
      status = putInPlace(folder, collectingPath, finalPath, name, action);
    }
    if (status != tdm::kResultNoErr) raise(10370, status, this);
  }
}

int32_t KWRLocalFSObjectInfo::AppendForks(const std::string& partPath, const std::string& filePath,
                                          uint64_t offset, uint64_t length, uint64_t rsrcForkSize,
                                          uint64_t dataForkSize, KWRObjectAction* action) {
  if (offset < dataForkSize) {
    tdm::FileDescriptor part, file;
    int32_t status = tdm::openRegularFile(partPath, false, part.out());
    if (status == tdm::kResultNoErr) status = tdm::openRegularFile(filePath, true, file.out());
    if (status != tdm::kResultNoErr) return status;
    status = tdm::seekOpenFile(file.get(), offset);
    if (status != tdm::kResultNoErr) return status;
    status = AppendFork(part.get(), file.get(), std::min(dataForkSize - offset, length), action);
    if (status != tdm::kResultNoErr) return status;
  }
  if (offset + length > dataForkSize) {
    // The resource fork is one attribute: the part's bytes replace the start of the file's.
    std::string partFork, fileFork;
    int err = tdm::xattr::readValue(partPath, tdm::kResourceForkXattr, &partFork);
    if (err == ENODATA)
      partFork.clear();
    else if (err != 0)
      return tdm::resultCodeFromErrno(err);
    err = tdm::xattr::readValue(filePath, tdm::kResourceForkXattr, &fileFork);
    if (err != 0 && err != ENODATA) return tdm::resultCodeFromErrno(err);
    uint64_t count = std::min<uint64_t>({rsrcForkSize, length, partFork.size()});
    if (fileFork.size() < rsrcForkSize) fileFork.resize(rsrcForkSize, '\0');
    fileFork.replace(0, count, partFork, 0, count);
    ssize_t r =
        tdm::xattr::set(filePath, tdm::kResourceForkXattr, fileFork.data(), fileFork.size());
    if (r < 0) return tdm::resultCodeFromErrno(static_cast<int>(-r));
    reportCopied(action, count);
  }
  return tdm::kResultNoErr;
}

int32_t KWRLocalFSObjectInfo::AppendFork(int sourceFd, int destinationFd, uint64_t length,
                                         KWRObjectAction* action) {
  // A buffer of its own: parts are small and come from slow media.
  char buffer[4000];
  tdm::FileCopier copier(buffer, sizeof(buffer));
  copier.setUncached(true);
  copier.setHooks(nullptr, [action](uint64_t bytes) { reportCopied(action, bytes); });
  return copier.copySequential(sourceFd, destinationFd, length);
}
