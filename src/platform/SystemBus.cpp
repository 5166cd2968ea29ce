/*
 * Opens either the default system bus or a client connection to a given address, makes sure the
 * bus is reachable, and attaches it to the loop's sd-event so that the loop dispatches its
 * messages.
 */
#include "platform/SystemBus.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace tdm {

std::unique_ptr<SystemBus> SystemBus::open(RunLoop& loop, const std::string& address,
                                           std::string* error) {
  sd_bus* bus = nullptr;
  int r;
  if (address.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  // sd_bus_start connects lazily for some transports: make sure somebody answers.
  if (r >= 0) {
    const char* unique = nullptr;
    r = sd_bus_get_unique_name(bus, &unique);
  }
  if (r >= 0) r = sd_bus_attach_event(bus, loop.event(), 0);
  // Every step leaves r as a negative errno on failure: r == -ENOENT, for example, is reported
  // through strerror(ENOENT).
  if (r < 0) {
    *error =
        std::string("system bus") + (address.empty() ? "" : " at " + address) + ": " + strerror(-r);
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return std::unique_ptr<SystemBus>(new SystemBus(bus));
}

SystemBus::~SystemBus() {
  // Detaches from the loop's event before the connection is flushed, closed and released.
  sd_bus_detach_event(bus_);
  sd_bus_flush_close_unref(bus_);
}

}  // namespace tdm
