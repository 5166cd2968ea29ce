// Reading and writing script documents on disk.
//
// A document is a property-list dictionary (XML or binary when read, XML when written). Writes
// replace the file atomically (temporary sibling, fsync, rename) and keep the replaced file's
// owner, group and mode, so that a document saved by a privileged process still belongs to its
// user. A FileStamp identifies one version of a file: any write through this class, or a
// rewrite in place by an editor, gives a different stamp.
#ifndef TIDEMARK_SUPPORT_SCRIPTFILE_H_
#define TIDEMARK_SUPPORT_SCRIPTFILE_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/Value.h"

namespace tdm {

struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modificationSeconds = 0;
  int64_t modificationNanoseconds = 0;
  int64_t size = 0;
  uid_t owner = 0;
  // Read by readBytes only: the file's mode, and whether an access list gives rights beyond
  // what the mode says.
  uint32_t mode = 0;
  bool extendedAccess = false;
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode &&
           modificationSeconds == other.modificationSeconds &&
           modificationNanoseconds == other.modificationNanoseconds && size == other.size;
  }
};

class ScriptFile {
 public:
  // Documents larger than this are not scripts.
  static constexpr uint64_t kMaxSize = 16u << 20;

  // The stamp of the file at path; nullopt when it cannot be examined (*missing tells whether
  // it does not exist).
  static std::optional<FileStamp> stamp(const std::string& path, bool* missing = nullptr);
  // Reads a document; nullopt and a one-line reason for a missing, unreadable or malformed
  // file or one that is not a dictionary.
  static std::optional<Dictionary> read(const std::string& path, FileStamp* stamp,
                                        std::string* error = nullptr);
  // The bytes of a document file, read through one descriptor, and that descriptor's stamp.
  // Without followLink a symbolic link at the last component is refused. False with a reason
  // for anything but a regular file of at most kMaxSize bytes.
  static bool readBytes(const std::string& path, bool followLink, std::string* bytes,
                        FileStamp* stamp, std::string* error = nullptr);
  // The document a file's bytes hold (path only names it in the reason); nullopt and a reason
  // for a malformed property list or one that is not a dictionary. Bytes of a file that another
  // user owns are read with the limits for untrusted documents.
  static std::optional<Dictionary> parse(const std::string& bytes, const std::string& path,
                                         uid_t owner, std::string* error = nullptr);
  // Writes a document atomically; the stamp of the new file.
  static bool write(const std::string& path, const Dictionary& document, FileStamp* stamp,
                    std::string* error = nullptr);

  // Serialises the read-merge-write cycles of cooperating processes on the documents of one
  // folder (an advisory lock on the folder itself). Does nothing when the folder cannot be
  // opened.
  class FolderLock {
   public:
    explicit FolderLock(const std::string& documentPath);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

   private:
    int fd_ = -1;
  };
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_SCRIPTFILE_H_
