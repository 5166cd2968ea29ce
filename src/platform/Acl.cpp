/*
 * Copies an item's POSIX access lists as raw attribute values: readFd fills the two strings from
 * an open item, and writeFd sets them on another item, removing any list left empty so that item
 * ends with exactly the lists read.
 */
#include "platform/Acl.h"

#include <cerrno>

#include "platform/ExtendedAttributes.h"

namespace tdm {

int Acl::readFd(int fd, bool isFolder, bool hasAccess, bool hasDefault) {
  access_.clear();
  default_.clear();
  if (hasAccess) {
    int err = xattr::readValueFd(fd, kAccessAclXattr, &access_);
    // A missing attribute (ENODATA) leaves that list empty rather than failing the read.
    if (err != 0 && err != ENODATA) return err;
  }
  if (hasDefault && isFolder) {
    int err = xattr::readValueFd(fd, kDefaultAclXattr, &default_);
    if (err != 0 && err != ENODATA) return err;
  }
  return 0;
}

int Acl::writeFd(int fd, bool isFolder) const {
  auto put = [fd](const char* name, const std::string& value) -> int {
    ssize_t r = value.empty() ? xattr::removeFd(fd, name)
                              : xattr::setFd(fd, name, value.data(), value.size());
    // A volume without lists has nothing to remove.
    if (r == -EOPNOTSUPP && value.empty()) return 0;
    return r < 0 ? static_cast<int>(-r) : 0;
  };
  int err = put(kAccessAclXattr, access_);
  if (err != 0 || !isFolder) return err;
  return put(kDefaultAclXattr, default_);
}

}  // namespace tdm
