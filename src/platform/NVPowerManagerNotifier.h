// Sleep, wake, shutdown and restart as in-process notifications (no sender):
// "NVWillSleepNotification", "NVDidWakeNotification", "NVWillShutdownNotification",
// "NVWillRestartNotification".
//
// Fed by logind's PrepareForSleep and PrepareForShutdown signals. The notifier holds a delay
// inhibitor while the system runs, so that a sleep or shutdown waits until the observers of the
// "will" notification have returned; it lets go right after them and takes a new one on wake.
// Without a system bus or logind: logged once, nothing is ever posted.
#ifndef TIDEMARK_PLATFORM_NVPOWERMANAGERNOTIFIER_H_
#define TIDEMARK_PLATFORM_NVPOWERMANAGERNOTIFIER_H_

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

#include "platform/RunLoop.h"
#include "platform/SystemBus.h"
#include "support/NotificationCenter.h"

inline constexpr const char* NVDidWakeNotification = "NVDidWakeNotification";
inline constexpr const char* NVWillSleepNotification = "NVWillSleepNotification";
inline constexpr const char* NVWillShutdownNotification = "NVWillShutdownNotification";
inline constexpr const char* NVWillRestartNotification = "NVWillRestartNotification";

class NVPowerManagerNotifier {
 public:
  // The process's notifier: main run loop, system bus, default notification centre.
  static NVPowerManagerNotifier& sharedInstance();

  // busAddress "" is the system bus. Used on loop's thread.
  NVPowerManagerNotifier(tdm::RunLoop& loop, tdm::NotificationCenter& center,
                         const std::string& busAddress = {});
  ~NVPowerManagerNotifier();
  NVPowerManagerNotifier(const NVPowerManagerNotifier&) = delete;
  NVPowerManagerNotifier& operator=(const NVPowerManagerNotifier&) = delete;

  // Observes one of the four notifications; removeObserver forgets the registration.
  tdm::NotificationCenter::Token addObserver(const std::string& name,
                                             tdm::NotificationCenter::Observer observer);
  void removeObserver(tdm::NotificationCenter::Token token);

  // True when the power signals are being received.
  bool hasRegistered() const { return hasRegistered_; }
  // True while a delay inhibitor is held.
  bool holdsInhibitor() const { return inhibitorFd_ >= 0; }

 private:
  static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*);
  static int onPrepareForShutdown(sd_bus_message* message, void* userdata, sd_bus_error*);
  void takeInhibitor();
  void releaseInhibitor();
  // "reboot"-like when logind has a restart scheduled.
  bool restartIsScheduled();
  void problem(const std::string& what);

  tdm::RunLoop& loop_;
  tdm::NotificationCenter& center_;
  std::unique_ptr<tdm::SystemBus> bus_;
  sd_bus_slot* sleepSlot_ = nullptr;
  sd_bus_slot* shutdownSlot_ = nullptr;
  int inhibitorFd_ = -1;
  bool hasRegistered_ = false;
  bool problemLogged_ = false;
};

#endif  // TIDEMARK_PLATFORM_NVPOWERMANAGERNOTIFIER_H_
