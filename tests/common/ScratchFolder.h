// A temporary folder for tests that build small real trees, removed with everything in it
// (mounts inside it are unmounted first) when the object goes away.
#ifndef TIDEMARK_TESTS_COMMON_SCRATCHFOLDER_H_
#define TIDEMARK_TESTS_COMMON_SCRATCHFOLDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tdm::test {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Relative paths; parents must exist. Return the absolute path.
  std::string file(const std::string& relative, const std::string& content = "");
  std::string folder(const std::string& relative, uint32_t mode = 0755);
  std::string symlink(const std::string& relative, const std::string& target);
  // Sets the modification (and access) time, in seconds and nanoseconds since 1970.
  void setModificationTime(const std::string& relative, int64_t seconds, long nanoseconds = 0);
  // Mounts a file system here (tmpfs, or an image file with "loop"); unmounted when the folder
  // goes away. False when mounting is not possible.
  bool mount(const std::string& relative, const std::string& type, const std::string& source,
             const std::string& options = "");
  // Mounts with a program of its own (a FUSE file system) whose arguments end with the target
  // folder here; unmounted the same way. False when the program is missing or fails.
  bool mountWith(std::vector<std::string> program, const std::string& relative);

 private:
  std::string path_;
  std::vector<std::string> mounts_;
};

// Runs a program with arguments (no shell); its exit status, -1 when it could not run.
int runProgram(const std::vector<std::string>& args);

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_SCRATCHFOLDER_H_
