// A folder of a source or destination tree, open as a descriptor: the one way into a tree.
//
// Every item inside a tree is named by the open folder that holds it and one name. No call
// follows a symbolic link at any component, so a link met inside a tree is an item like any
// other and never leads out of it; a folder is opened from its parent's handle, never by a path
// that could have been re-pointed since. Only a root is opened from a path, once, following the
// links on the way to it: that is where the script points.
//
// Where a caller knows which item it looked at (its ItemIdentity: device, inode, kind), the
// calls that open an item check that they opened that same item and answer kResultItemReplaced
// otherwise, so that nothing read or written can be another item put under the name since.
//
// Functions return 0 or a result code (ResultCodes.h). A name is one component: empty names,
// names holding "/" or NUL, "." and ".." are refused (kResultParamErr). Handles are shared
// (Ref); every call may be made from any thread.
#ifndef TIDEMARK_PLATFORM_FOLDERHANDLE_H_
#define TIDEMARK_PLATFORM_FOLDERHANDLE_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileDescriptor.h"
#include "platform/FileOps.h"

namespace tdm {

// What makes an item the one that was looked at. The type is the S_IFMT bits of its mode.
struct ItemIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t type = 0;
  bool operator==(const ItemIdentity&) const = default;
};

class FolderHandle {
 public:
  using Ref = std::shared_ptr<const FolderHandle>;

  // The folder at an absolute path (links on the way, and the folder's own name, followed).
  static int32_t openRoot(const std::string& path, Ref* out);
  // The folder that holds the item at an absolute path, and the item's name in it; the item
  // itself is not looked at. "/" has no such folder (kResultParamErr).
  static int32_t openContainer(const std::string& path, Ref* out, std::string* name);

  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The descriptor, for the file layer's own calls. It stays open for the handle's life.
  int fd() const { return fd_; }
  // False when the folder may be searched but not read (its listing is refused).
  bool readable() const { return readable_; }
  int32_t readIdentity(ItemIdentity* out) const;

  // A folder inside this one. kResultNotAFolder for anything else (a link to a folder
  // included); with expected, kResultItemReplaced when the name now holds another item.
  int32_t openFolder(const std::string& name, const ItemIdentity* expected, Ref* out) const;
  // A folder below this one by a relative path ("a/b/c"), every component a real folder.
  int32_t openFolderBelow(const std::string& relativePath, Ref* out) const;

  // Opens a regular file for reading, or reading and writing (never a link, device or pipe:
  // kResultParamErr). shape, when given, receives what the check of the file's kind read.
  int32_t openFile(const std::string& name, bool forWriting, const ItemIdentity* expected,
                   FileDescriptor* out, OpenFileShape* shape = nullptr) const;
  // Opens any item to read or change its attributes: files and folders for reading where the
  // process may, anything else (and what may not be read) as a path-only descriptor, which the
  // attribute calls of the file layer accept too. Links are opened themselves.
  int32_t openItem(const std::string& name, const ItemIdentity* expected,
                   FileDescriptor* out) const;
  // The target of a symbolic link.
  int32_t readLink(const std::string& name, const ItemIdentity* expected,
                   std::string* target) const;
  // The absolute path, free of links, of what the item leads to when every link on the way is
  // followed (for links a script asks to be followed).
  int32_t resolveLinks(const std::string& name, std::string* resolved) const;

  // A new file without a name (O_TMPFILE) in this folder, open for reading and writing;
  // kResultUnimplemented where the volume cannot make one.
  int32_t createUnnamedFile(uint32_t mode, FileDescriptor* out) const;
  // A new file under a name that must be free, open for reading and writing.
  int32_t createFile(const std::string& name, uint32_t mode, FileDescriptor* out) const;
  // Gives an open item (an unnamed file, or one opened with openItem) a new name in this
  // folder: a new hard link. kResultDuplicateName when the name is taken.
  int32_t linkOpenItem(int fd, const std::string& name) const;
  int32_t makeFolder(const std::string& name, uint32_t mode = 0777) const;
  int32_t makeSymbolicLink(const std::string& target, const std::string& name) const;
  // A pipe, socket or device node (type and permission bits of mode; device numbers as
  // makedev() gives them). Anything else is kResultParamErr.
  int32_t makeNode(const std::string& name, uint32_t mode, uint64_t device) const;
  // Renames within one volume. With noReplace an item of the new name is an error
  // (kResultDuplicateName); without it a file there is replaced in one step.
  int32_t rename(const std::string& from, const FolderHandle& toFolder, const std::string& to,
                 bool noReplace) const;
  // A file, link or other non-folder item, or an empty folder (kResultBusy when not empty).
  int32_t remove(const std::string& name, bool isFolder) const;
  // The item and, for a folder, everything inside it; links are removed, never followed.
  int32_t removeTree(const std::string& name) const;

  // Opens a regular file for reading and closes it again: the errno of a failed open, 0 when
  // it opened or is no regular file (nothing is opened then). Never blocks.
  int openForReadingErrno(const std::string& name) const;

  // "/proc/self/fd/<fd>/<name>": the item for the few calls that only take paths. The folder
  // part is this open folder itself, so the path cannot lead anywhere else.
  std::string procPath(const std::string& name) const;

  // True for a name the calls above accept.
  static bool isSingleName(const std::string& name);
  static bool isSingleName(const char* name);

 private:
  friend class DirectoryReader;
  FolderHandle(int fd, bool readable) : fd_(fd), readable_(readable) {}
  static int32_t wrap(int fd, bool readable, const ItemIdentity* expected, Ref* out);

  const int fd_;
  const bool readable_;
  // Set by the first listing, which may read through fd_ itself (its position is still at the
  // start); later ones open the folder again for a position of their own.
  mutable std::atomic<bool> listed_{false};
};

// Makes createUnnamedFile answer kResultUnimplemented, as a volume without unnamed files does.
void TEST_setUnnamedFilesUnavailable(bool unavailable);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_FOLDERHANDLE_H_
