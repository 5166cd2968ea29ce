// A private message bus with the stand-in logind (tests/helpers/tdm_fake_login1) on it, and a
// connection of the test's own to drive it.
#ifndef TIDEMARK_TESTS_COMMON_FAKELOGIND_H_
#define TIDEMARK_TESTS_COMMON_FAKELOGIND_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/PrivateBus.h"
#include "common/TestProcess.h"

typedef struct sd_bus sd_bus;

namespace tdm::test {

class FakeLogind {
 public:
  // Null (with a reason) when no private bus can be started.
  static std::unique_ptr<FakeLogind> start(std::string* error);
  ~FakeLogind();

  const std::string& busAddress() const { return bus_->address(); }

  // Calls a test control (org.tidemark.Test) with up to one argument; returns its "u" answer
  // when it has one. Controls: EmitPrepareForSleep(b), EmitPrepareForShutdown(b),
  // SetScheduledShutdown(s), HeldInhibitors() -> u, WaitForHeldInhibitors(u) -> u.
  uint32_t control(const char* method);
  uint32_t controlWithBool(const char* method, bool value);
  uint32_t controlWithString(const char* method, const std::string& value);
  uint32_t controlWithUnsigned(const char* method, uint32_t value);

 private:
  FakeLogind() = default;
  uint32_t call(const char* method, const char* types, const void* argument);

  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<TestProcess> fake_;
  sd_bus* control_ = nullptr;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_FAKELOGIND_H_
