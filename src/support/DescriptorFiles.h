// Reaching files through folder descriptors, never through a symbolic link: for stores that a
// privileged process keeps (execution logs) and reads, prunes and shares again later.
#ifndef TIDEMARK_SUPPORT_DESCRIPTORFILES_H_
#define TIDEMARK_SUPPORT_DESCRIPTORFILES_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tdm::dirfiles {

// A folder opened without following a link at its last component; -1 with a reason.
int openFolder(const std::string& path, std::string* error = nullptr);
// A folder inside dirfd, the same way.
int openFolderAt(int dirfd, const std::string& name, std::string* error = nullptr);

// A folder inside dirfd, made with mode when it is missing; never reached through a link.
int openOrMakeFolderAt(int dirfd, const std::string& name, mode_t mode,
                       std::string* error = nullptr);

// Reads a plain file inside dirfd (not a link, not a pipe) of at most maxSize bytes.
bool readFileAt(int dirfd, const std::string& name, std::string* contents, uint64_t maxSize,
                std::string* error = nullptr);

// Replaces the file name inside dirfd with bytes: they are written to a new temporary sibling
// (".<name>.tdm-tmp-<random>", never through a link), flushed to disk and renamed over name,
// so that readers see the old file or the new one, whole.
bool writeFileAtomicallyAt(int dirfd, const std::string& name, std::string_view bytes,
                           mode_t mode, std::string* error = nullptr);

// Removes name inside dirfd and, for a folder, everything in it, without following any link.
bool removeTreeAt(int dirfd, const std::string& name, std::string* error = nullptr);

// Gives user read access to an open file or folder (and a folder's listing) through an access
// control list: the item stays its owner's, the group and others get nothing. False (with the
// reason) where the file system keeps no such lists.
bool grantReadToUser(int fd, uid_t user, bool folder, std::string* error = nullptr);

}  // namespace tdm::dirfiles

#endif  // TIDEMARK_SUPPORT_DESCRIPTORFILES_H_
