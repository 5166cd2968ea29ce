// Keeps the computer from sleeping when idle, for as long as the object lives: a logind
// "idle:sleep" block inhibitor. Sleep that the user asks for is not affected.
#ifndef TIDEMARK_PLATFORM_IDLESLEEPINHIBITOR_H_
#define TIDEMARK_PLATFORM_IDLESLEEPINHIBITOR_H_

#include <memory>
#include <string>

namespace tdm {

class IdleSleepInhibitor {
 public:
  // Null, with a reason, when there is no system bus or logind refuses. busAddress "" means
  // the system bus.
  static std::unique_ptr<IdleSleepInhibitor> take(const std::string& who, const std::string& why,
                                                  const std::string& busAddress,
                                                  std::string* error);
  ~IdleSleepInhibitor();
  IdleSleepInhibitor(const IdleSleepInhibitor&) = delete;
  IdleSleepInhibitor& operator=(const IdleSleepInhibitor&) = delete;

 private:
  explicit IdleSleepInhibitor(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_IDLESLEEPINHIBITOR_H_
