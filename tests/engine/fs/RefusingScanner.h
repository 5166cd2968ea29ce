// A real on-access file scanner for tests: a fanotify listener that refuses every open of one
// file until it is destroyed, as a virus scanner does for an infected file.
#ifndef TIDEMARK_TESTS_ENGINE_FS_REFUSINGSCANNER_H_
#define TIDEMARK_TESTS_ENGINE_FS_REFUSINGSCANNER_H_

#include <string>
#include <thread>

namespace tdm::test {

class RefusingScanner {
 public:
  explicit RefusingScanner(const std::string& infected);
  ~RefusingScanner();
  RefusingScanner(const RefusingScanner&) = delete;
  RefusingScanner& operator=(const RefusingScanner&) = delete;

  // False where fanotify permission events are not available.
  bool active() const { return fd_ >= 0; }

 private:
  void serve();

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_ENGINE_FS_REFUSINGSCANNER_H_
