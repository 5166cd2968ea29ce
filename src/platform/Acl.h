// The POSIX access-control lists of a file or folder (libacl): the access list and, for a
// folder, the default list its new children inherit. Links have none.
//
// Only extended lists are carried: a list that says no more than the mode bits is stored by
// the kernel as the mode itself.
#ifndef TIDEMARK_PLATFORM_ACL_H_
#define TIDEMARK_PLATFORM_ACL_H_

#include <string>

namespace tdm {

class Acl {
 public:
  Acl() = default;
  ~Acl();
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;

  // Reads the lists of the item (hasAccess, hasDefault tell which of them to read: an item
  // whose attribute listing shows no list needs no read). Returns 0 or errno.
  int read(const std::string& path, bool isFolder, bool hasAccess, bool hasDefault);
  // Gives the item the lists that were read; a list that was not read is removed from it, so
  // that the item ends with the same lists as the one read. Returns 0 or errno.
  int write(const std::string& path, bool isFolder) const;
  // The same on an open file (not a folder): its access list.
  int writeFd(int fd) const;

  bool empty() const { return access_ == nullptr && default_ == nullptr; }

 private:
  void clear();

  // acl_t values of libacl, kept opaque here.
  void* access_ = nullptr;
  void* default_ = nullptr;
};

// The extended-attribute names under which the kernel keeps the two lists.
inline constexpr const char* kAccessAclXattr = "system.posix_acl_access";
inline constexpr const char* kDefaultAclXattr = "system.posix_acl_default";

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_ACL_H_
