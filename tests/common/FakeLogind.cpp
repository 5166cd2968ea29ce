/*
 * Starts a private bus, launches the helper logind on it, and opens a client connection of the
 * test's own for control calls. start waits for the helper to print "ready" before connecting.
 * Each control method packs at most one argument and returns the reply's unsigned answer.
 */
#include "common/FakeLogind.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

namespace tdm::test {

std::unique_ptr<FakeLogind> FakeLogind::start(std::string* error) {
  std::unique_ptr<FakeLogind> fake(new FakeLogind);
  fake->bus_ = PrivateBus::start(error);
  if (!fake->bus_) return nullptr;
  fake->fake_ = TestProcess::start({helperProgram("tdm_fake_login1"), fake->bus_->address()});
  if (fake->fake_->readLine() != "ready") {
    *error = "the stand-in logind did not start";
    return nullptr;
  }
  if (sd_bus_new(&fake->control_) < 0 ||
      sd_bus_set_address(fake->control_, fake->bus_->address().c_str()) < 0 ||
      sd_bus_set_bus_client(fake->control_, 1) < 0 || sd_bus_start(fake->control_) < 0) {
    *error = "cannot connect to the private bus";
    return nullptr;
  }
  return fake;
}

// Closing the connection in the body runs before the members are destroyed, so it goes before the
// helper process and the bus.
FakeLogind::~FakeLogind() {
  sd_bus_flush_close_unref(control_);
}

uint32_t FakeLogind::control(const char* method) {
  return call(method, "", nullptr);
}

uint32_t FakeLogind::controlWithBool(const char* method, bool value) {
  // sd-bus reads a "b" argument as an int, so the bool is widened before its address is passed.
  int b = value ? 1 : 0;
  return call(method, "b", &b);
}

uint32_t FakeLogind::controlWithString(const char* method, const std::string& value) {
  const char* s = value.c_str();
  return call(method, "s", &s);
}

uint32_t FakeLogind::controlWithUnsigned(const char* method, uint32_t value) {
  return call(method, "u", &value);
}

// Only the first character of types chooses what to append, and argument must point to the
// matching C type. An empty types string sends no argument. The timeout is in microseconds, so 20
// * 1000000 is 20 seconds. A failed call records a test failure and returns 0.
uint32_t FakeLogind::call(const char* method, const char* types, const void* argument) {
  sd_bus_message* message = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  EXPECT_GE(sd_bus_message_new_method_call(control_, &message, "org.freedesktop.login1",
                                           "/org/freedesktop/login1", "org.tidemark.Test", method),
            0);
  if (*types == 'b') sd_bus_message_append(message, "b", *static_cast<const int*>(argument));
  if (*types == 's') {
    sd_bus_message_append(message, "s", *static_cast<const char* const*>(argument));
  }
  if (*types == 'u') {
    sd_bus_message_append(message, "u", *static_cast<const uint32_t*>(argument));
  }
  int r = sd_bus_call(control_, message, 20 * 1000000ull, &error, &reply);
  EXPECT_GE(r, 0) << method << ": " << (error.message ? error.message : "");
  uint32_t value = 0;
  if (r >= 0) sd_bus_message_read(reply, "u", &value);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(message);
  return value;
}

}  // namespace tdm::test
