/*
 * Creates a unique root folder, points TIDEMARK_ROOT at it, and on destruction puts back the
 * earlier value (or unsets it) and deletes the folder.
 */
#include "common/TempRoot.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tdm::test {

TempRoot::TempRoot() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/tdm-root-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // mkdtemp creates the folder with mode 0700; 0755 lets other users reach it.
  chmod(path_.c_str(), 0755);
  if (const char* old = getenv("TIDEMARK_ROOT")) previous_ = old;
  setenv("TIDEMARK_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  if (previous_) {
    setenv("TIDEMARK_ROOT", previous_->c_str(), 1);
  } else {
    unsetenv("TIDEMARK_ROOT");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tdm::test
