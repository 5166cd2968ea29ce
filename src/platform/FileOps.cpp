#include "platform/FileOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FolderHandle.h"
#include "platform/ResultCodes.h"

namespace tdm {

int32_t removeItemTree(const std::string& path) {
  FolderHandle::Ref folder;
  std::string name;
  int32_t status = FolderHandle::openContainer(path, &folder, &name);
  if (status != kResultNoErr) return status;
  return folder->removeTree(name);
}

int32_t openFileSize(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return resultCodeFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return kResultNoErr;
}

int32_t setOpenFileSize(int fd, uint64_t size) {
  return ftruncate(fd, static_cast<off_t>(size)) == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int32_t seekOpenFile(int fd, uint64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0 ? kResultNoErr
                                                              : resultCodeFromErrno(errno);
}

void syncFileSystems() {
  sync();
}

}  // namespace tdm
