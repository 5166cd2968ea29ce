/*
 * Wraps POSIX calls for whole-file reads, crash-safe replacement of a file, recursive folder
 * creation and random temporary names. Each function signals failure by returning false and, when
 * given an error string, fills it with describeErrno's "operation(path): reason" text.
 * writeFileAtomically builds its temporary name from randomSuffix and puts the temporary in the
 * target's folder, so the final rename stays on one file system.
 */
#include "support/FileUtil.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tdm {

namespace {

// A null error pointer means the caller does not want the reason.
void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// Example: "a/b" gives "a", "/a" gives "/", and "a" gives ".".
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string describeErrno(std::string_view operation, std::string_view path, int errnum) {
  std::string s(operation);
  s.append("(").append(path).append("): ").append(strerror(errnum));
  return s;
}

// Fills length random bytes from getrandom, retrying after EINTR and short reads, then maps each
// byte onto the 36 letters and digits.
std::string randomSuffix(size_t length) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes(length, '\0');
  size_t got = 0;
  while (got < length) {
    ssize_t n = getrandom(bytes.data() + got, length - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  std::string out(length, 'x');
  for (size_t i = 0; i < length; i++) {
    // Each byte is taken modulo 36: for example 200 % 36 = 20, which gives 'u'.
    out[i] = alphabet[static_cast<unsigned char>(bytes[i]) % (sizeof alphabet - 1)];
  }
  return out;
}

bool readFile(const std::string& path, std::string* contents, std::string* error,
              uint64_t maxSize) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setError(error, describeErrno("open", path, errno));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    setError(error, describeErrno("fstat", path, errno));
    close(fd);
    return false;
  }
  // A folder can be opened read-only but not read as a file, so it is refused at once with
  // EISDIR's message.
  if (S_ISDIR(st.st_mode)) {
    setError(error, describeErrno("read", path, EISDIR));
    close(fd);
    return false;
  }
  // The fstat size is checked first so that a huge file is never read; the running check below
  // also catches a file that grows while it is being read.
  if (static_cast<uint64_t>(st.st_size) > maxSize) {
    setError(error, "read(" + path + "): file too large");
    close(fd);
    return false;
  }
  // contents is cleared only once the file has opened; after a later failure it holds a partial
  // read.
  contents->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(error, describeErrno("read", path, errno));
      close(fd);
      return false;
    }
    if (n == 0) break;
    contents->append(buf, static_cast<size_t>(n));
    if (contents->size() > maxSize) {
      setError(error, "read(" + path + "): file too large");
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, int mode,
                         std::string* error) {
  size_t slash = path.find_last_of('/');
  // The temporary sits beside path, so the rename below stays on one file system: /a/b.plist gives
  // /a/.tdm-tmp- followed by 12 random characters.
  std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                    ".tdm-tmp-" + randomSuffix();
  // O_EXCL makes open fail when the name already exists, so an existing file is never taken over
  // as the temporary.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    setError(error, describeErrno("open", tmp, errno));
    return false;
  }
  // Each failure after the temporary exists closes and removes it; the message is built from errno
  // before close and unlink can change it.
  auto fail = [&](const char* op) {
    setError(error, describeErrno(op, tmp, errno));
    close(fd);
    unlink(tmp.c_str());
    return false;
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<size_t>(n);
  }
  // The mode given to open() is filtered by the umask; the caller's mode is what it asked for.
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("fchmod");
  if (fsync(fd) != 0) return fail("fsync");
  // close can report a delayed write error, so its result is checked; the descriptor is released
  // either way, so fail is not used here.
  if (close(fd) != 0) {
    setError(error, describeErrno("close", tmp, errno));
    unlink(tmp.c_str());
    return false;
  }
  // rename replaces path in one step, which is why readers see only the old or the new contents.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    setError(error, describeErrno("rename", path, errno));
    unlink(tmp.c_str());
    return false;
  }
  // The new name lives in the folder: until the folder is on disk too, a power loss can bring
  // back the old file (or none) although the write was reported done.
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // A folder the writer may not read cannot be opened to be synced; some file systems cannot
  // sync a folder at all (EINVAL). What the writer can do was done then.
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file is already in place under its new name, so a folder that cannot be opened still
  // counts as success.
  if (folderFd < 0) return true;
  int synced = fsync(folderFd);
  // errno is saved before close can overwrite it.
  int syncErrno = errno;
  close(folderFd);
  if (synced != 0 && syncErrno != EINVAL) {
    setError(error, describeErrno("fsync", folder, syncErrno));
    return false;
  }
  return true;
}

// Builds the chain from the top down: the recursion creates the parents before path itself.
bool makeDirectories(const std::string& path, int mode, std::string* error) {
  if (path.empty()) return true;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    setError(error, describeErrno("mkdir", path, ENOTDIR));
    return false;
  }
  std::string parent = parentOf(path);
  // The parent != path test ends the recursion at "/" and ".".
  if (parent != path && !makeDirectories(parent, mode, error)) return false;
  // EEXIST is accepted because another process may create the folder between the stat and the
  // mkdir.
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    setError(error, describeErrno("mkdir", path, errno));
    return false;
  }
  return true;
}

}  // namespace tdm
