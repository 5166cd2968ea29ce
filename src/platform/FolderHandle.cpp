/*
 * Implements FolderHandle, an owned folder descriptor through which items are opened, created,
 * renamed and removed by single names relative to it rather than by full paths. Each name-taking
 * method first checks isSingleName, so no name reaches past the folder by a slash or a dot entry,
 * and O_NOFOLLOW keeps a final link from being followed. An optional ItemIdentity (device, inode,
 * type) lets a caller insist that what is opened is still the item it saw before; a mismatch gives
 * kResultItemReplaced. Handles here are made through wrap and shared as Ref, and each closes its
 * descriptor when destroyed.
 */
#include "platform/FolderHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ResultCodes.h"

namespace tdm {

namespace {

// While true, createUnnamedFile answers kResultUnimplemented without trying O_TMPFILE; atomic so
// any thread may set it.
std::atomic<bool> sUnnamedFilesUnavailable{false};

// Only the S_IFMT type bits are kept, so a change of permissions does not make a different item.
ItemIdentity identityOf(const struct stat& st) {
  return ItemIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint32_t>(st.st_mode & S_IFMT)};
}

// The flags of a folder opened to be listed and to serve as the base of *at calls.
constexpr int kFolderFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Opens a folder for reading, or only as a path where it may be searched but not read.
int openFolderAt(int dirfd, const char* name, bool* readable) {
  // readable records whether the first open worked; after EACCES a folder that may be searched but
  // not listed comes back as O_PATH, which serves *at calls but not reading its entries.
  int fd = openat(dirfd, name, O_RDONLY | kFolderFlags);
  *readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = openat(dirfd, name, O_PATH | kFolderFlags);
  return fd;
}

// Removes name inside the folder dirfd; depth-first for folders.
int removeAt(int dirfd, const char* name) {
  // A non-folder goes in one call; EISDIR, or the EPERM that unlink of a folder may answer, leads
  // to opening it as a folder.
  if (unlinkat(dirfd, name, 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // ENOTDIR here shows the EPERM was not about a folder, so that EPERM is returned.
  if (fd < 0) return errno == ENOTDIR ? EPERM : errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    close(fd);
    return err;
  }
  int err = 0;
  // Recursion goes one level per nested folder, each level holding one open descriptor; the first
  // failure stops the walk and is returned, leaving the rest in place.
  while (struct dirent* entry = readdir(dir)) {
    const char* child = entry->d_name;
    if (strcmp(child, ".") == 0 || strcmp(child, "..") == 0) continue;
    err = removeAt(fd, child);
    if (err != 0) break;
  }
  closedir(dir);
  if (err != 0) return err;
  // Only the now empty folder itself is left to remove.
  return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// A path that names the open descriptor's item itself, for calls that take only a path.
std::string procSelfFd(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Takes an item just opened into out, and keeps it only while it is the item expected (any
// item without an expectation); st receives what it is.
int32_t adoptOpenedItem(int fd, const ItemIdentity* expected, FileDescriptor* out,
                        struct stat* st) {
  *out->out() = fd;
  // The descriptor is already held by out, so each failing path closes it through reset.
  if (fstat(fd, st) != 0) {
    int err = errno;
    out->reset();
    return resultCodeFromErrno(err);
  }
  // A different item now at the name gives kResultItemReplaced and closes what was opened.
  if (expected != nullptr && identityOf(*st) != *expected) {
    out->reset();
    return kResultItemReplaced;
  }
  return kResultNoErr;
}

}  // namespace

void TEST_setUnnamedFilesUnavailable(bool unavailable) {
  sUnnamedFilesUnavailable = unavailable;
}

bool FolderHandle::isSingleName(const char* name) {
  // Refuses null, empty, any slash and the dot entries, so the name can only be a direct child.
  if (name == nullptr || name[0] == 0 || strchr(name, '/') != nullptr) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool FolderHandle::isSingleName(const std::string& name) {
  // An embedded NUL would cut the C string short and hide what follows, so such names are refused.
  return name.find('\0') == std::string::npos && isSingleName(name.c_str());
}

FolderHandle::~FolderHandle() {
  close(fd_);
}

int32_t FolderHandle::wrap(int fd, bool readable, const ItemIdentity* expected, Ref* out) {
  // On any failure below, the handle is dropped, which closes fd; out is set only on success.
  std::shared_ptr<FolderHandle> handle(new FolderHandle(fd, readable));
  if (expected != nullptr) {
    ItemIdentity actual;
    int32_t status = handle->readIdentity(&actual);
    if (status != kResultNoErr) return status;
    if (actual != *expected) return kResultItemReplaced;
  }
  *out = std::move(handle);
  return kResultNoErr;
}

int32_t FolderHandle::openRoot(const std::string& path, Ref* out) {
  // Only absolute paths; without O_NOFOLLOW, links on this path, the last part included, are
  // followed.
  if (path.empty() || path.front() != '/') return kResultParamErr;
  int flags = O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), O_RDONLY | flags);
  bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_PATH | flags);
  if (fd < 0) return resultCodeFromErrno(errno);
  return wrap(fd, readable, nullptr, out);
}

int32_t FolderHandle::openContainer(const std::string& path, Ref* out, std::string* name) {
  std::string normalized = path;
  while (normalized.size() > 1 && normalized.back() == '/')
    normalized.pop_back();
  // Example: "/a/b//" trims to "/a/b", giving folder "/a" and name "b"; "/a" gives folder "/" and
  // name "a".
  if (normalized.empty() || normalized.front() != '/' || normalized == "/") return kResultParamErr;
  size_t slash = normalized.rfind('/');
  *name = normalized.substr(slash + 1);
  if (!isSingleName(*name)) return kResultParamErr;
  return openRoot(slash == 0 ? "/" : normalized.substr(0, slash), out);
}

int32_t FolderHandle::readIdentity(ItemIdentity* out) const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return resultCodeFromErrno(errno);
  *out = identityOf(st);
  return kResultNoErr;
}

int32_t FolderHandle::openFolder(const std::string& name, const ItemIdentity* expected,
                                 Ref* out) const {
  if (!isSingleName(name)) return kResultParamErr;
  bool readable = false;
  int fd = openFolderAt(fd_, name.c_str(), &readable);
  if (fd < 0) {
    int err = errno;
    // O_NOFOLLOW answers ELOOP for a link, O_DIRECTORY ENOTDIR for any other item.
    if (err == ELOOP || err == ENOTDIR) return expected ? kResultItemReplaced : kResultNotAFolder;
    return resultCodeFromErrno(err);
  }
  return wrap(fd, readable, expected, out);
}

int32_t FolderHandle::openFolderBelow(const std::string& relativePath, Ref* out) const {
  // One call where the kernel can refuse every link and every way out by itself.
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // RESOLVE_BENEATH refuses absolute paths and any ".." that climbs out, RESOLVE_NO_SYMLINKS every
  // link on the way; the kernel answers ELOOP or EXDEV, mapped to kResultNotAFolder.
  long fd = syscall(SYS_openat2, fd_, relativePath.c_str(), &how, sizeof(how));
  if (fd >= 0) return wrap(static_cast<int>(fd), true, nullptr, out);
  // EACCES may come from a folder on the way that may be searched but not read, which openFolder
  // can still open as O_PATH.
  if (errno != ENOSYS && errno != EPERM && errno != EACCES) {
    return errno == ELOOP || errno == EXDEV ? kResultNotAFolder : resultCodeFromErrno(errno);
  }
  // Older kernels (or a folder that may only be searched): one component at a time.
  Ref current;
  size_t start = 0;
  while (start < relativePath.size()) {
    size_t end = relativePath.find('/', start);
    if (end == std::string::npos) end = relativePath.size();
    std::string name = relativePath.substr(start, end - start);
    start = end + 1;
    // Empty components from doubled or trailing slashes are skipped; "." and ".." are refused by
    // openFolder's name check.
    if (name.empty()) continue;
    const FolderHandle& base = current ? *current : *this;
    Ref next;
    int32_t status = base.openFolder(name, nullptr, &next);
    if (status != kResultNoErr) return status;
    current = std::move(next);
  }
  // A path with no component (empty or only slashes) has no folder to return.
  if (!current) return kResultParamErr;
  *out = std::move(current);
  return kResultNoErr;
}

int32_t FolderHandle::openFile(const std::string& name, bool forWriting,
                               const ItemIdentity* expected, FileDescriptor* out,
                               OpenFileShape* shape) const {
  if (!isSingleName(name)) return kResultParamErr;
  // Non-blocking, so that a pipe put in the file's place cannot hold the open.
  int flags = (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = openat(fd_, name.c_str(), flags);
  if (fd < 0) {
    // ELOOP is O_NOFOLLOW refusing a link: a replaced item under an expectation, a bad parameter
    // otherwise.
    if (errno == ELOOP) return expected ? kResultItemReplaced : kResultParamErr;
    return resultCodeFromErrno(errno);
  }
  struct stat st;
  int32_t status = adoptOpenedItem(fd, expected, out, &st);
  if (status != kResultNoErr) return status;
  // Only a regular file is kept; a folder, device or pipe is closed and refused.
  if (!S_ISREG(st.st_mode)) {
    out->reset();
    return kResultParamErr;
  }
  if (shape != nullptr) {
    shape->size = static_cast<uint64_t>(st.st_size);
    // st_blocks counts 512-byte units whatever the volume's block size, so this gives the
    // allocated bytes.
    shape->allocatedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return kResultNoErr;
}

int32_t FolderHandle::openItem(const std::string& name, const ItemIdentity* expected,
                               FileDescriptor* out) const {
  if (!isSingleName(name)) return kResultParamErr;
  // A path-only descriptor opens nothing: no device is touched, no pipe waited for.
  int fd = openat(fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return resultCodeFromErrno(errno);
  struct stat st;
  int32_t status = adoptOpenedItem(fd, expected, out, &st);
  if (status != kResultNoErr) return status;
  // Links, devices, pipes and sockets are kept as path-only descriptors.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kResultNoErr;
  // Files and folders are opened again through the descriptor itself (the same item, whatever
  // the name holds by now), for the calls that need one opened for reading (inode flags).
  int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  int readable = open(procSelfFd(fd).c_str(), flags);
  // On success out() closes the path-only descriptor and holds the reopened one; on failure the
  // path-only one stays and the result is still success.
  if (readable >= 0) *out->out() = readable;
  return kResultNoErr;
}

int32_t FolderHandle::readLink(const std::string& name, const ItemIdentity* expected,
                               std::string* target) const {
  if (!isSingleName(name)) return kResultParamErr;
  // One byte past PATH_MAX, so a result that fills the buffer can be told from a complete one.
  char buffer[PATH_MAX + 1];
  ssize_t n;
  if (expected == nullptr) {
    n = readlinkat(fd_, name.c_str(), buffer, sizeof(buffer));
  } else {
    FileDescriptor link;
    int32_t status = openItem(name, expected, &link);
    if (status != kResultNoErr) return status;
    // openItem has already matched the type against the expectation, so an expectation of any
    // other type is refused here.
    if (expected->type != S_IFLNK) return kResultParamErr;
    // An empty path reads the link the O_PATH descriptor names, not whatever the name holds by
    // now.
    n = readlinkat(link.get(), "", buffer, sizeof(buffer));
  }
  if (n < 0) return resultCodeFromErrno(errno);
  // readlink truncates without saying so, so a full buffer means the target may be longer.
  if (static_cast<size_t>(n) >= sizeof(buffer)) return resultCodeFromErrno(ENAMETOOLONG);
  target->assign(buffer, static_cast<size_t>(n));
  return kResultNoErr;
}

int32_t FolderHandle::resolveLinks(const std::string& name, std::string* resolved) const {
  if (!isSingleName(name)) return kResultParamErr;
  // Follows every link from this folder on, starting at the /proc entry of its descriptor.
  char* result = realpath(procPath(name).c_str(), nullptr);
  if (result == nullptr) return resultCodeFromErrno(errno);
  resolved->assign(result);
  free(result);
  return kResultNoErr;
}

int32_t FolderHandle::createUnnamedFile(uint32_t mode, FileDescriptor* out) const {
  if (sUnnamedFilesUnavailable) return kResultUnimplemented;
  // The file has no name in the folder until linkOpenItem gives it one.
  int fd = openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    *out->out() = fd;
    return kResultNoErr;
  }
  // Kernels and volumes without unnamed files answer in several ways.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS) {
    return kResultUnimplemented;
  }
  return resultCodeFromErrno(errno);
}

int32_t FolderHandle::createFile(const std::string& name, uint32_t mode,
                                 FileDescriptor* out) const {
  if (!isSingleName(name)) return kResultParamErr;
  int fd = openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return resultCodeFromErrno(errno);
  *out->out() = fd;
  return kResultNoErr;
}

int32_t FolderHandle::linkOpenItem(int fd, const std::string& name) const {
  if (!isSingleName(name)) return kResultParamErr;
  // AT_EMPTY_PATH links the open item itself; without CAP_DAC_READ_SEARCH the call answers ENOENT.
  if (linkat(fd, "", fd_, name.c_str(), AT_EMPTY_PATH) == 0) return kResultNoErr;
  if (errno != ENOENT && errno != EPERM) return resultCodeFromErrno(errno);
  // Without the privilege for an empty path: the descriptor's entry under /proc, which names
  // the open item itself.
  if (linkat(AT_FDCWD, procSelfFd(fd).c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return kResultNoErr;
  }
  return resultCodeFromErrno(errno);
}

int32_t FolderHandle::makeFolder(const std::string& name, uint32_t mode) const {
  if (!isSingleName(name)) return kResultParamErr;
  return mkdirat(fd_, name.c_str(), mode) == 0 ? kResultNoErr : resultCodeFromErrno(errno);
}

int32_t FolderHandle::makeSymbolicLink(const std::string& target, const std::string& name) const {
  // The target is stored as given, relative or absolute; only empty ones or ones with a NUL are
  // refused.
  if (!isSingleName(name) || target.empty() || target.find('\0') != std::string::npos) {
    return kResultParamErr;
  }
  return symlinkat(target.c_str(), fd_, name.c_str()) == 0 ? kResultNoErr
                                                           : resultCodeFromErrno(errno);
}

int32_t FolderHandle::makeNode(const std::string& name, uint32_t mode, uint64_t device) const {
  if (!isSingleName(name)) return kResultParamErr;
  // Only the four special types; files, folders and links have their own calls.
  if (!S_ISFIFO(mode) && !S_ISSOCK(mode) && !S_ISCHR(mode) && !S_ISBLK(mode)) {
    return kResultParamErr;
  }
  return mknodat(fd_, name.c_str(), mode, static_cast<dev_t>(device)) == 0
             ? kResultNoErr
             : resultCodeFromErrno(errno);
}

int32_t FolderHandle::rename(const std::string& from, const FolderHandle& toFolder,
                             const std::string& to, bool noReplace) const {
  if (!isSingleName(from) || !isSingleName(to)) return kResultParamErr;
  unsigned flags = noReplace ? RENAME_NOREPLACE : 0;
  if (renameat2(fd_, from.c_str(), toFolder.fd_, to.c_str(), flags) == 0) return kResultNoErr;
  // Without noReplace any failure is final; with it, only EINVAL or ENOSYS, the flag unsupported,
  // lead to looking first.
  if (!noReplace || (errno != EINVAL && errno != ENOSYS)) return resultCodeFromErrno(errno);
  // A file system without the no-replace rename: look first (a narrow race, as there).
  struct stat st;
  // Anything at the name, a link included since it is not followed, counts as taken.
  if (fstatat(toFolder.fd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return kResultDuplicateName;
  }
  return renameat(fd_, from.c_str(), toFolder.fd_, to.c_str()) == 0 ? kResultNoErr
                                                                    : resultCodeFromErrno(errno);
}

int32_t FolderHandle::remove(const std::string& name, bool isFolder) const {
  if (!isSingleName(name)) return kResultParamErr;
  // isFolder chooses rmdir, so a folder that is not empty fails rather than being emptied.
  return unlinkat(fd_, name.c_str(), isFolder ? AT_REMOVEDIR : 0) == 0 ? kResultNoErr
                                                                       : resultCodeFromErrno(errno);
}

int32_t FolderHandle::removeTree(const std::string& name) const {
  if (!isSingleName(name)) return kResultParamErr;
  // Unlike remove, empties a folder first, depth-first, through removeAt.
  return resultCodeFromErrno(removeAt(fd_, name.c_str()));
}

// Tells whether a trial open for reading works: EINVAL for a bad name, the errno of fstatat or of
// the open, else 0.
int FolderHandle::openForReadingErrno(const std::string& name) const {
  if (!isSingleName(name)) return EINVAL;
  struct stat st;
  if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // Anything but a regular file answers 0 without being opened, so no device or pipe is touched.
  if (!S_ISREG(st.st_mode)) return 0;
  int fd = openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

std::string FolderHandle::procPath(const std::string& name) const {
  // Names the child through this folder's descriptor rather than a stored path, so it stays right
  // after the folder is moved.
  return procSelfFd(fd_) + "/" + name;
}

}  // namespace tdm
