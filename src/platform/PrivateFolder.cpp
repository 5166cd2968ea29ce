#include "platform/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileOps.h"
#include "support/FileUtil.h"

namespace tdm {

namespace {

void setError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// The folder at path is a real folder of the calling user's.
bool isOwnFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

bool PrivateFolder::prepare(const std::string& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      setError(error, path + ": taken by another user's item");
      return false;
    }
    // The tree is removed without following any link in it.
    removeItemTree(path);
  }
  std::string parent = path.substr(0, path.find_last_of('/'));
  if (!parent.empty()) makeDirectories(parent);
  if (mkdir(path.c_str(), 0700) != 0) {
    setError(error, describeErrno("mkdir", path, errno));
    return false;
  }
  // Made by this call: no one else could have put anything there in between, since mkdir does
  // not follow a link and fails on an existing item.
  if (!isOwnFolder(path)) {
    setError(error, path + ": not the folder just made");
    return false;
  }
  chmod(path.c_str(), 0700);
  return true;
}

void PrivateFolder::remove(const std::string& path) {
  if (isOwnFolder(path)) removeItemTree(path);
}

}  // namespace tdm
