// Checking a file system with the system's fsck, read-only ("-n": nothing is changed). Only an
// unmounted file system is checked: on a mounted one the tool would read a file system that
// changes under it and report damage that is not there, so a mounted volume is refused with a
// reason that says so.
#ifndef TIDEMARK_PLATFORM_FILESYSTEMCHECK_H_
#define TIDEMARK_PLATFORM_FILESYSTEMCHECK_H_

#include <string>

namespace tdm {

struct FileSystemCheckResult {
  bool ran = false;    // the tool ran to its end
  bool clean = false;  // it found nothing wrong
  std::string reason;  // why it did not run, or what it found
  std::string output;  // the tool's output
};

// `target` is a block device, or the mount point of a volume (which is then refused, being
// mounted).
FileSystemCheckResult checkFileSystem(const std::string& target, double timeLimitSeconds);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_FILESYSTEMCHECK_H_
