// A path of any length in a form the kernel accepts. Paths shorter than PATH_MAX are used as
// they are. A longer one (a tree nested deeper than 4096 bytes) is reached by opening its
// folder one piece at a time; the result names the item through that open folder as
// "/proc/self/fd/<fd>/<name>", which every path-taking call resolves like the original path
// (the final component is looked up relative to the folder, links in it are not followed
// unless the call follows them).
//
// The folder stays open for the life of the object; use one object per call site and thread.
#ifndef TIDEMARK_PLATFORM_LONGPATH_H_
#define TIDEMARK_PLATFORM_LONGPATH_H_

#include <string>

namespace tdm {

class LongPath {
 public:
  explicit LongPath(const std::string& path);
  ~LongPath();
  LongPath(const LongPath&) = delete;
  LongPath& operator=(const LongPath&) = delete;

  // The usable path; the original path when it could not be shortened (a call then fails with
  // the kernel's own error, usually ENAMETOOLONG or ENOENT). path must outlive the object.
  const char* c_str() const { return usable_; }

 private:
  const char* usable_;
  std::string shortened_;
  int folderFd_ = -1;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_LONGPATH_H_
