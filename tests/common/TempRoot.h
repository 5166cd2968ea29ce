// A private installation root for one test: a fresh folder named by TIDEMARK_ROOT while the
// object lives, removed afterwards. The folder is readable by every user so that helper
// programs running as a test user reach the sockets inside.
#ifndef TIDEMARK_TESTS_COMMON_TEMPROOT_H_
#define TIDEMARK_TESTS_COMMON_TEMPROOT_H_

#include <optional>
#include <string>

namespace tdm::test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // "TIDEMARK_ROOT=<path>", for helper programs' environments.
  std::string environmentEntry() const { return "TIDEMARK_ROOT=" + path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_TEMPROOT_H_
