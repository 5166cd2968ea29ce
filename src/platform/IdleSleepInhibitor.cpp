/*
 * Asks logind over D-Bus for an "idle:sleep" block inhibitor and holds the descriptor it hands
 * back. The block lasts only while that descriptor stays open, so the destructor's close is what
 * ends it. take connects, calls Inhibit, duplicates the descriptor from the reply and closes the
 * connection before returning.
 */
#include "platform/IdleSleepInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

namespace tdm {

std::unique_ptr<IdleSleepInhibitor> IdleSleepInhibitor::take(const std::string& who,
                                                             const std::string& why,
                                                             const std::string& busAddress,
                                                             std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<IdleSleepInhibitor> {
    if (error != nullptr) *error = what;
    return nullptr;
  };
  // One call, no signals: a short-lived connection of our own, not bound to a run loop.
  sd_bus* bus = nullptr;
  int r;
  if (busAddress.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    // A given address gets a client connection built by hand; each step runs only when the one
    // before succeeded, and r holds the first failure.
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, busAddress.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    sd_bus_unref(bus);
    return fail(std::string("no system bus: ") + strerror(-r));
  }
  sd_bus_error callError = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Inhibit", &callError, &reply, "ssss",
                         "idle:sleep", who.c_str(), why.c_str(), "block");
  int fd = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  // The descriptor read from the reply belongs to the message and closes at sd_bus_message_unref
  // below, so it is duplicated first, close-on-exec and numbered 3 or above, to outlive the reply.
  int own = r >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  // A refusal from logind carries its own text in callError; a failure without one, such as a lost
  // connection or a reply that cannot be read, falls back to the errno text of r.
  std::string reason = callError.message != nullptr ? callError.message : strerror(-r);
  sd_bus_error_free(&callError);
  sd_bus_message_unref(reply);
  // The inhibitor needs only the duplicated descriptor, not the bus, so the private connection is
  // flushed and dropped at once.
  sd_bus_flush_close_unref(bus);
  if (own < 0) return fail("cannot inhibit idle sleep: " + reason);
  return std::unique_ptr<IdleSleepInhibitor>(new IdleSleepInhibitor(own));
}

IdleSleepInhibitor::~IdleSleepInhibitor() {
  close(fd_);
}

}  // namespace tdm
