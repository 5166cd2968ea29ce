/*
 * Closes the held descriptor, if any, and marks the slot empty.
 */
#include "platform/FileDescriptor.h"

#include <unistd.h>

namespace tdm {

void FileDescriptor::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace tdm
