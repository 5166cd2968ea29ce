/*
 * Opens the system bus, subscribes to logind's PrepareForSleep and PrepareForShutdown signals and
 * turns them into notifications posted through loop_. Between events a delay inhibitor descriptor
 * is held in inhibitorFd_. When a signal says the event is starting, the handler posts through
 * loop_.invoke and then closes the descriptor; when it says the event is over, the handler takes a
 * new descriptor. Any setup failure goes through problem(), which logs only the first.
 */
#include "platform/NVPowerManagerNotifier.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "support/Log.h"

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

}  // namespace

NVPowerManagerNotifier& NVPowerManagerNotifier::sharedInstance() {
  static NVPowerManagerNotifier* notifier =
      new NVPowerManagerNotifier(tdm::RunLoop::main(), tdm::NotificationCenter::defaultCenter());
  return *notifier;
}

NVPowerManagerNotifier::NVPowerManagerNotifier(tdm::RunLoop& loop, tdm::NotificationCenter& center,
                                               const std::string& busAddress)
    : loop_(loop), center_(center) {
  std::string error;
  // Without a bus the notifier stays inert: no slots, no inhibitor, hasRegistered_ false; the
  // destructor copes, since unref of a null slot does nothing.
  bus_ = tdm::SystemBus::open(loop, busAddress, &error);
  if (!bus_) {
    problem(error);
    return;
  }
  // The second match is tried only when the first succeeded, so r carries the first failure; a
  // sleepSlot_ left by a failed second match is still released by the destructor.
  int r = sd_bus_match_signal(bus_->bus(), &sleepSlot_, kLogind, kLogindPath, kLogindManager,
                              "PrepareForSleep", &NVPowerManagerNotifier::onPrepareForSleep, this);
  if (r >= 0) {
    r = sd_bus_match_signal(bus_->bus(), &shutdownSlot_, kLogind, kLogindPath, kLogindManager,
                            "PrepareForShutdown", &NVPowerManagerNotifier::onPrepareForShutdown,
                            this);
  }
  if (r < 0) {
    problem(std::string("cannot watch logind's power signals: ") + strerror(-r));
    return;
  }
  // The inhibitor is taken only once both signals are watched, so sleep is never delayed by a
  // notifier that would not hear about it.
  hasRegistered_ = true;
  takeInhibitor();
}

NVPowerManagerNotifier::~NVPowerManagerNotifier() {
  // Dropping the slots removes the matches in the destructor body, before bus_ is destroyed with
  // the members.
  sd_bus_slot_unref(sleepSlot_);
  sd_bus_slot_unref(shutdownSlot_);
  releaseInhibitor();
}

tdm::NotificationCenter::Token NVPowerManagerNotifier::addObserver(
    const std::string& name, tdm::NotificationCenter::Observer observer) {
  return center_.addObserver(name, std::move(observer));
}

void NVPowerManagerNotifier::removeObserver(tdm::NotificationCenter::Token token) {
  center_.removeObserver(token);
}

void NVPowerManagerNotifier::problem(const std::string& what) {
  if (problemLogged_) return;
  problemLogged_ = true;
  tdm::log::log("Sleep and shutdown notifications are unavailable: {}", what);
}

void NVPowerManagerNotifier::takeInhibitor() {
  // Returns when a descriptor is already held, so a repeated wake or cancelled shutdown does not
  // take a second one; also returns without a bus.
  if (inhibitorFd_ >= 0 || !bus_) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Mode "delay": logind waits for the returned descriptor to be closed before sleeping or
  // shutting down, up to its own configured limit.
  int r = sd_bus_call_method(bus_->bus(), kLogind, kLogindPath, kLogindManager, "Inhibit", &error,
                             &reply, "ssss", "sleep:shutdown", tdm::log::identity().c_str(),
                             "Saving state before the system sleeps or stops", "delay");
  int fd = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  if (r >= 0) {
    // The descriptor belongs to the reply: keep a copy of our own.
    inhibitorFd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  } else {
    // error.message is set when logind answered with an error; otherwise the failure is a local
    // one, described from r.
    problem(std::string("cannot take a delay inhibitor: ") +
            (error.message != nullptr ? error.message : strerror(-r)));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
}

void NVPowerManagerNotifier::releaseInhibitor() {
  if (inhibitorFd_ < 0) return;
  // Closing the descriptor is what lets logind go on with the sleep or shutdown.
  close(inhibitorFd_);
  inhibitorFd_ = -1;
}

// Reads logind's ScheduledShutdown (type, time); only the type is used. Example: "reboot" or any
// type containing it, or "kexec", answers true; "poweroff" answers false, as does any failed call.
// Dereferences bus_, so it is only for the handlers, which exist only when the bus opened.
bool NVPowerManagerNotifier::restartIsScheduled() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* type = nullptr;
  uint64_t usec = 0;
  bool restart = false;
  if (sd_bus_get_property(bus_->bus(), kLogind, kLogindPath, kLogindManager, "ScheduledShutdown",
                          &error, &reply, "(st)") >= 0 &&
      sd_bus_message_read(reply, "(st)", &type, &usec) >= 0 && type != nullptr) {
    restart = strstr(type, "reboot") != nullptr || strcmp(type, "kexec") == 0;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return restart;
}

int NVPowerManagerNotifier::onPrepareForSleep(sd_bus_message* message, void* userdata,
                                              sd_bus_error*) {
  auto* self = static_cast<NVPowerManagerNotifier*>(userdata);
  int starting = 0;
  // An unreadable signal is ignored.
  if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
  // The signal's boolean is true before the event and false after it (wake, or a cancelled
  // shutdown).
  if (starting) {
    // The observers run inside the delay; the system sleeps once we let go, even if one failed.
    self->loop_.invoke([self] { self->center_.post(NVWillSleepNotification); });
    self->releaseInhibitor();
  } else {
    // Retaken before the wake is posted, so the next sleep is delayed again.
    self->takeInhibitor();
    self->loop_.invoke([self] { self->center_.post(NVDidWakeNotification); });
  }
  return 0;
}

int NVPowerManagerNotifier::onPrepareForShutdown(sd_bus_message* message, void* userdata,
                                                 sd_bus_error*) {
  auto* self = static_cast<NVPowerManagerNotifier*>(userdata);
  int starting = 0;
  if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
  if (starting) {
    // Chosen when the signal comes, from what logind has scheduled at that moment.
    const char* name =
        self->restartIsScheduled() ? NVWillRestartNotification : NVWillShutdownNotification;
    self->loop_.invoke([self, name] { self->center_.post(name); });
    self->releaseInhibitor();
  } else {
    self->takeInhibitor();  // the shutdown was cancelled
  }
  return 0;
}
