// The POSIX access-control lists of a file or folder: the access list and, for a folder, the
// default list its new children inherit. Links have none.
//
// The lists are carried as the kernel stores them, the values of the attributes
// "system.posix_acl_access" and "system.posix_acl_default", read and written through the open
// item (see FolderHandle::openItem). Only extended lists exist as attributes: a list that says
// no more than the mode bits is stored by the kernel as the mode itself.
#ifndef TIDEMARK_PLATFORM_ACL_H_
#define TIDEMARK_PLATFORM_ACL_H_

#include <string>

namespace tdm {

class Acl {
 public:
  // Reads the lists of the open item (hasAccess, hasDefault tell which of them to read: an item
  // whose attribute listing shows no list needs no read). Returns 0 or errno.
  int readFd(int fd, bool isFolder, bool hasAccess, bool hasDefault);
  // Gives the open item the lists that were read; a list that was not read is removed from
  // it, so that the item ends with the same lists as the one read. Returns 0 or errno.
  int writeFd(int fd, bool isFolder) const;

  bool empty() const { return access_.empty() && default_.empty(); }

 private:
  std::string access_;
  std::string default_;
};

// The extended-attribute names under which the kernel keeps the two lists.
inline constexpr const char* kAccessAclXattr = "system.posix_acl_access";
inline constexpr const char* kDefaultAclXattr = "system.posix_acl_default";

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_ACL_H_
