// A private message bus (its own dbus-daemon) that stands in for the system bus in a test.
#ifndef TIDEMARK_TESTS_COMMON_PRIVATEBUS_H_
#define TIDEMARK_TESTS_COMMON_PRIVATEBUS_H_

#include <memory>
#include <string>

#include "common/TestProcess.h"

namespace tdm::test {

class PrivateBus {
 public:
  // Null (with a reason) when dbus-daemon is missing or does not start.
  static std::unique_ptr<PrivateBus> start(std::string* error);
  ~PrivateBus();

  const std::string& address() const { return address_; }

 private:
  PrivateBus() = default;
  std::string folder_;
  std::string address_;
  std::unique_ptr<TestProcess> daemon_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_COMMON_PRIVATEBUS_H_
