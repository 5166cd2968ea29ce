/*
 * Reads and writes script documents, which are property-list dictionaries, with a stamp of the
 * file's identity and times. Reading opens the file and checks that it is a regular file within
 * kMaxSize. Documents not owned by the effective user are parsed under untrusted limits. Writing
 * serialises first, then replaces the file atomically through a hidden sibling and keeps the old
 * owner and mode. FolderLock takes an exclusive flock on the document's folder, so cooperating
 * readers and writers can serialise their updates.
 */
#include "support/ScriptFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/FileUtil.h"
#include "support/PropertyList.h"

namespace tdm {

namespace {

FileStamp stampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modificationSeconds = st.st_mtim.tv_sec;
  stamp.modificationNanoseconds = st.st_mtim.tv_nsec;
  stamp.size = st.st_size;
  stamp.owner = st.st_uid;
  return stamp;
}

void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A document reached through a symbolic link is rewritten where the link points, so that the
// link survives; but only where the link's owner also owns what it points to. A link planted to
// someone else's file (root's, when root saves the document) must not make the writer replace
// that file: false then.
bool resolvedPath(const std::string& path, std::string* resolved) {
  *resolved = path;
  struct stat link;
  // A missing path or a non-link leaves the path unchanged.
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  char target[PATH_MAX];
  struct stat st;
  if (realpath(path.c_str(), target) == nullptr || stat(target, &st) != 0) return true;
  // A dangling or unreadable link also keeps the link's own path, so the rename later replaces the
  // link itself.
  if (st.st_uid != link.st_uid) return false;
  *resolved = target;
  return true;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<FileStamp> ScriptFile::stamp(const std::string& path, bool* missing) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // missing separates an absent file from one that exists but cannot be examined, as with
    // EACCES.
    if (missing != nullptr) *missing = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  if (missing != nullptr) *missing = false;
  return stampOf(st);
}

std::optional<Dictionary> ScriptFile::read(const std::string& path, FileStamp* stamp,
                                           std::string* error) {
  std::string bytes;
  FileStamp read;
  if (!readBytes(path, true, &bytes, &read, error)) return std::nullopt;
  auto document = parse(bytes, path, read.owner, error);
  // The stamp is only updated when the document parsed, so a failed read leaves the caller's stamp
  // as it was.
  if (document && stamp != nullptr) *stamp = read;
  return document;
}

bool ScriptFile::readBytes(const std::string& path, bool followLink, std::string* bytes,
                           FileStamp* stamp, std::string* error) {
  // O_NONBLOCK keeps an open of a FIFO from blocking, and the regular-file check below then
  // rejects it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
  int fd = open(path.c_str(), flags);
  if (fd < 0) {
    setError(error, errno == ELOOP && !followLink ? path + ": is a symbolic link"
                                                  : describeErrno("open", path, errno));
    return false;
  }
  auto fail = [&](std::string message) {
    close(fd);
    setError(error, std::move(message));
    return false;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(describeErrno("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(path + (S_ISDIR(st.st_mode) ? ": is a folder" : ": not a regular file"));
  }
  // The size is checked before reading and again after each chunk, because the file can grow while
  // it is being read.
  if (static_cast<uint64_t>(st.st_size) > kMaxSize) return fail(path + ": too large for a script");
  FileStamp read = stampOf(st);
  read.mode = st.st_mode & 07777;
  // With a zero-size buffer fgetxattr returns the attribute's length, so a positive result means
  // the file carries an access ACL.
  read.extendedAccess = fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0;
  bytes->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describeErrno("read", path, errno));
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    if (bytes->size() > kMaxSize) return fail(path + ": too large for a script");
  }
  close(fd);
  if (stamp != nullptr) *stamp = read;
  return true;
}

std::optional<Dictionary> ScriptFile::parse(const std::string& bytes, const std::string& path,
                                            uid_t owner, std::string* error) {
  std::string parseError;
  // A document of another user's is read as untrusted: a few shared objects must not make a
  // privileged reader walk (and rewrite) millions of values.
  auto value = plist::parse(
      bytes, owner == geteuid() ? plist::kTrustedLimits : plist::kUntrustedLimits, &parseError);
  if (!value) {
    setError(error, path + ": not a property list (" + parseError + ")");
    return std::nullopt;
  }
  if (!value->isDictionary()) {
    setError(error, path + ": the property list is not a dictionary");
    return std::nullopt;
  }
  return value->asDictionary();
}

bool ScriptFile::write(const std::string& documentPath, const Dictionary& document,
                       FileStamp* stamp, std::string* error) {
  std::string serializeError;
  // Serialising comes before any file operation, so a value that cannot be written leaves the disk
  // untouched.
  auto bytes = plist::serialize(Value(document), plist::Format::Xml, &serializeError);
  if (!bytes) {
    setError(error, documentPath + ": cannot serialise the script (" + serializeError + ")");
    return false;
  }
  std::string path;
  if (!resolvedPath(documentPath, &path)) {
    setError(error, documentPath + ": a link to another user's file; not written");
    return false;
  }
  struct stat existing;
  bool replacing = stat(path.c_str(), &existing) == 0;
  // Hidden, so that folder listings never take it for a script.
  std::string temporary = folderOf(path) + "/." + baseNameOf(path) + ".tdm-tmp-" + randomSuffix();
  // O_EXCL and the random suffix ensure the temporary file is a new one. Mode 0600 keeps it
  // private until its final mode is set.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    setError(error, describeErrno("open", temporary, errno));
    return false;
  }
  auto fail = [&](const char* operation, int err) {
    close(fd);
    unlink(temporary.c_str());
    setError(error, describeErrno(operation, path, err));
    return false;
  };
  if (!writeAll(fd, *bytes)) return fail("write", errno);
  if (replacing) {
    // Keep the document its owner's, also when root saves it. Only root can give a file away;
    // anyone else writes files that are theirs already.
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0 && geteuid() == 0) {
      return fail("fchown", errno);
    }
    // A replaced document keeps its permission bits; a new one gets 0644.
    if (fchmod(fd, existing.st_mode & 07777) != 0) return fail("fchmod", errno);
  } else if (fchmod(fd, 0644) != 0) {
    return fail("fchmod", errno);
  }
  if (fsync(fd) != 0) return fail("fsync", errno);
  // The stamp comes from the temporary file's inode, which becomes the document after the rename,
  // so the stamp matches what was written.
  struct stat written;
  if (fstat(fd, &written) != 0) return fail("fstat", errno);
  // rename replaces the target atomically, so readers see either the old document or the complete
  // new one.
  if (rename(temporary.c_str(), path.c_str()) != 0) return fail("rename", errno);
  close(fd);
  // Syncing the folder makes the rename itself durable. Failure here is ignored because the
  // document is already in place.
  int folder = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  if (stamp != nullptr) *stamp = stampOf(written);
  return true;
}

ScriptFile::FolderLock::FolderLock(const std::string& documentPath) {
  std::string path;
  // When the link check refuses, the path stays as given, so the lock goes to the folder holding
  // the link.
  resolvedPath(documentPath, &path);
  fd_ = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  // Blocks until the lock is held and retries when a signal interrupts. If the folder cannot be
  // opened, fd_ stays negative and no lock is taken.
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

ScriptFile::FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace tdm
