#include "platform/Acl.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "platform/LongPath.h"

namespace tdm {

Acl::~Acl() {
  clear();
}

void Acl::clear() {
  if (access_) acl_free(access_);
  if (default_) acl_free(default_);
  access_ = default_ = nullptr;
}

int Acl::read(const std::string& path, bool isFolder, bool hasAccess, bool hasDefault) {
  clear();
  LongPath usable(path);
  if (hasAccess) {
    acl_t list = acl_get_file(usable.c_str(), ACL_TYPE_ACCESS);
    if (list == nullptr) return errno;
    access_ = list;
  }
  if (hasDefault && isFolder) {
    acl_t list = acl_get_file(usable.c_str(), ACL_TYPE_DEFAULT);
    if (list == nullptr) return errno;
    // An empty default list is no default list.
    if (acl_entries(list) > 0) {
      default_ = list;
    } else {
      acl_free(list);
    }
  }
  return 0;
}

int Acl::write(const std::string& path, bool isFolder) const {
  LongPath usable(path);
  if (access_) {
    if (acl_set_file(usable.c_str(), ACL_TYPE_ACCESS, static_cast<acl_t>(access_)) != 0) {
      return errno;
    }
  } else if (lremovexattr(usable.c_str(), kAccessAclXattr) != 0 && errno != ENODATA &&
             errno != EOPNOTSUPP) {
    return errno;
  }
  if (!isFolder) return 0;
  if (default_) {
    if (acl_set_file(usable.c_str(), ACL_TYPE_DEFAULT, static_cast<acl_t>(default_)) != 0) {
      return errno;
    }
  } else if (lremovexattr(usable.c_str(), kDefaultAclXattr) != 0 && errno != ENODATA &&
             errno != EOPNOTSUPP) {
    return errno;
  }
  return 0;
}

int Acl::writeFd(int fd) const {
  if (access_) return acl_set_fd(fd, static_cast<acl_t>(access_)) == 0 ? 0 : errno;
  if (fremovexattr(fd, kAccessAclXattr) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
    return errno;
  }
  return 0;
}

}  // namespace tdm
