// A stand-in for logind on a private bus, for tests of the power notifier.
//   tdm_fake_login1 BUS_ADDRESS   prints "ready" once it owns org.freedesktop.login1.
// Serves Manager.Inhibit (delay inhibitors: pipes whose far end the caller closes to release)
// and the property ScheduledShutdown, emits PrepareForSleep / PrepareForShutdown on request.
// Test controls, interface org.tidemark.Test on the same object:
//   EmitPrepareForSleep(b), EmitPrepareForShutdown(b), SetScheduledShutdown(s),
//   HeldInhibitors() -> u, WaitForHeldInhibitors(u) -> u (answers once that many are held).
#include <fcntl.h>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/org/freedesktop/login1";

// Handlers share this one state: each open inhibitor is a pipe read end in held, and each pending
// WaitForHeldInhibitors call sits in waiters with the count it asked for.
struct Fake {
  sd_bus* bus = nullptr;
  sd_event* event = nullptr;
  std::map<int, sd_event_source*> held;  // read end -> its watch
  std::string scheduledType;
  // The message is referenced in waitForHeld and unreferenced only after its reply, so a call can
  // stay open across many loop turns.
  std::vector<std::pair<sd_bus_message*, uint32_t>> waiters;

  // A waiter is answered only when held.size() equals its count exactly: one waiting for 2 while 3
  // are held waits until one is released.
  void answerWaiters() {
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (held.size() == it->second) {
        sd_bus_reply_method_return(it->first, "u", static_cast<uint32_t>(held.size()));
        sd_bus_message_unref(it->first);
        // erase returns the next element, so removing while walking skips no waiter.
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Fake fake;

// The read end turns readable on data or on end of file; data is just drained, while a read giving
// 0 means every write end is closed, so the inhibitor counts as released and waiters are checked
// again.
int onReleased(sd_event_source* source, int fd, uint32_t, void*) {
  char buf[16];
  if (read(fd, buf, sizeof buf) > 0) return 0;
  sd_event_source_disable_unref(source);
  fake.held.erase(fd);
  close(fd);
  fake.answerWaiters();
  return 0;
}

// The four strings are parsed for type checking only; every call gets a fresh pipe whose read end
// is watched and whose write end goes to the caller.
int inhibit(sd_bus_message* m, void*, sd_bus_error*) {
  const char *what, *who, *why, *mode;
  int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
  if (r < 0) return r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -errno;
  sd_event_source* source = nullptr;
  sd_event_add_io(fake.event, &source, fds[0], EPOLLIN, onReleased, nullptr);
  fake.held[fds[0]] = source;
  r = sd_bus_reply_method_return(m, "h", fds[1]);  // sends a duplicate
  // Closing this process's write end leaves the caller's duplicate as the only one, so the watch
  // sees end of file once the caller closes it; without this close no inhibitor would ever be
  // released.
  close(fds[1]);
  fake.answerWaiters();
  return r;
}

// Shared by both Emit test methods: the boolean argument is sent on the Manager interface, and the
// caller gets an empty reply.
int emit(sd_bus_message* m, const char* signal) {
  int value = 0;
  int r = sd_bus_message_read(m, "b", &value);
  if (r < 0) return r;
  sd_bus_emit_signal(fake.bus, kPath, "org.freedesktop.login1.Manager", signal, "b", value);
  return sd_bus_reply_method_return(m, "");
}

int emitSleep(sd_bus_message* m, void*, sd_bus_error*) {
  return emit(m, "PrepareForSleep");
}
int emitShutdown(sd_bus_message* m, void*, sd_bus_error*) {
  return emit(m, "PrepareForShutdown");
}

int setScheduled(sd_bus_message* m, void*, sd_bus_error*) {
  const char* type;
  int r = sd_bus_message_read(m, "s", &type);
  if (r < 0) return r;
  fake.scheduledType = type;
  return sd_bus_reply_method_return(m, "");
}

int heldInhibitors(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "u", static_cast<uint32_t>(fake.held.size()));
}

int waitForHeld(sd_bus_message* m, void*, sd_bus_error*) {
  uint32_t count;
  int r = sd_bus_message_read(m, "u", &count);
  if (r < 0) return r;
  fake.waiters.emplace_back(sd_bus_message_ref(m), count);
  fake.answerWaiters();
  // Returning 1 without a reply keeps the call open; answerWaiters has already replied if the
  // count matched.
  return 1;
}

// scheduledType is empty until SetScheduledShutdown is called, and the time field is always 0.
int scheduledShutdown(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
  return sd_bus_message_append(reply, "(st)", fake.scheduledType.c_str(), uint64_t{0});
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("ScheduledShutdown", "(st)", scheduledShutdown, 0, 0),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kTest[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("EmitPrepareForSleep", "b", "", emitSleep, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EmitPrepareForShutdown", "b", "", emitShutdown, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetScheduledShutdown", "s", "", setScheduled, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("HeldInhibitors", "", "u", heldInhibitors, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("WaitForHeldInhibitors", "u", "u", waitForHeld, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// sd-bus calls return negative errno values, hence strerror(-r).
int fail(const char* what, int r) {
  fprintf(stderr, "tdm_fake_login1: %s: %s\n", what, strerror(-r));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tdm_fake_login1 BUS_ADDRESS\n");
    return 64;
  }
  int r = sd_event_default(&fake.event);
  if (r < 0) return fail("sd_event_default", r);
  r = sd_bus_new(&fake.bus);
  if (r >= 0) r = sd_bus_set_address(fake.bus, argv[1]);
  if (r >= 0) r = sd_bus_set_bus_client(fake.bus, 1);
  if (r >= 0) r = sd_bus_start(fake.bus);
  if (r < 0) return fail("connect", r);
  r = sd_bus_add_object_vtable(fake.bus, nullptr, kPath, "org.freedesktop.login1.Manager", kManager,
                               nullptr);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(fake.bus, nullptr, kPath, "org.tidemark.Test", kTest, nullptr);
  }
  // The name is requested only after both vtables are registered, so a client that sees the name
  // can call every method at once.
  if (r >= 0) r = sd_bus_request_name(fake.bus, "org.freedesktop.login1", 0);
  if (r >= 0) r = sd_bus_attach_event(fake.bus, fake.event, 0);
  if (r < 0) return fail("serve", r);
  // Tests wait for this line before using the bus name.
  printf("ready\n");
  fflush(stdout);
  return sd_event_loop(fake.event) < 0 ? 1 : 0;
}
