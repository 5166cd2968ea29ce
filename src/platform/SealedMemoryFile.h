// Bytes handed to another process so that it reads exactly what the giver read: an in-memory
// file that is written once and then sealed against every change, so that neither the giver,
// the receiver nor anyone who gets hold of the descriptor can alter, grow or shrink it.
#ifndef TIDEMARK_PLATFORM_SEALEDMEMORYFILE_H_
#define TIDEMARK_PLATFORM_SEALEDMEMORYFILE_H_

#include <cstddef>
#include <string>

namespace tdm {

class SealedMemoryFile {
 public:
  // A sealed file holding bytes (the name only shows in /proc). Its descriptor, close-on-exec
  // and owned by the caller, or -1 with a reason.
  static int create(const std::string& name, const std::string& bytes,
                    std::string* error = nullptr);

  // Every byte of a descriptor from its start: a sealed file, or a pipe read to its end. False
  // with a reason when it cannot be read or holds more than limit bytes.
  static bool readAll(int fd, size_t limit, std::string* bytes, std::string* error = nullptr);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_SEALEDMEMORYFILE_H_
