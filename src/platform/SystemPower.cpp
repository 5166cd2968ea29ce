/*
 * Asks logind to suspend or to power off. Each request opens its own system-bus connection, waits
 * for logind's reply and closes the connection again.
 */
#include "platform/SystemPower.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace tdm {

namespace {

bool callLogind(const char* method, std::string* error) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  sd_bus_error busError = SD_BUS_ERROR_NULL;
  if (r >= 0) {
    // Not interactive: a root daemon needs no authorisation prompt.
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", method, &busError, nullptr, "b", 0);
  }
  // logind's own error message is preferred; strerror(-r) is used when there is none, such as when
  // the bus could not be opened.
  if (r < 0 && error != nullptr) {
    *error = std::string("logind ") + method + ": " +
             (busError.message != nullptr ? busError.message : strerror(-r));
  }
  // Freed on every path, whether or not the call set an error.
  sd_bus_error_free(&busError);
  sd_bus_flush_close_unref(bus);
  return r >= 0;
}

}  // namespace

bool SystemPower::sleep(std::string* error) {
  return callLogind("Suspend", error);
}

bool SystemPower::powerOff(std::string* error) {
  return callLogind("PowerOff", error);
}

}  // namespace tdm
