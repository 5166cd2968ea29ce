// The power notices of a run: restart and power off stop it, everything else is only logged.
// Sleep is never refused or delayed here; only idle sleep is held off, for the whole run.
#include <vector>

#include "engine/run/KWRMainController.h"
#include "platform/NVPowerManagerNotifier.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "support/Log.h"
#include "support/Mutex.h"

namespace {

struct Registration {
  tdm::Mutex mutex;
  NVPowerManagerNotifier* notifier GUARDED_BY(mutex) = nullptr;
  std::vector<tdm::NotificationCenter::Token> tokens GUARDED_BY(mutex);
  bool registeredOnce GUARDED_BY(mutex) = false;
  bool unregisteredOnce GUARDED_BY(mutex) = false;
};

Registration& registration() {
  static Registration* r = new Registration;
  return *r;
}

void logPowerChange(const char* text) {
  tdm::log::logMessageAs("TidemarkEngine", text);
}

// The notifier lets the change go on once its observers return; stopping comes after that.
void stopAfterAllowing(const char* text) {
  logPowerChange(text);
  tdm::RunLoop::current().addTimer(0.0, 0.0, [](tdm::Timer&) {
    if (KWRMainController::sSharedInstance != nullptr) KWRMainController::sSharedInstance->stop();
  });
}

}  // namespace

void KWRMainController::registerPowerNotificationCallbacks() {
  registerPowerNotificationCallbacks(NVPowerManagerNotifier::sharedInstance());
}

void KWRMainController::registerPowerNotificationCallbacks(NVPowerManagerNotifier& notifier) {
  Registration& r = registration();
  tdm::MutexLock lock(&r.mutex);
  if (r.registeredOnce) return;
  r.registeredOnce = true;
  if (!notifier.hasRegistered()) {
    logPowerChange("IORegisterForSystemPower failed\n");
    return;
  }
  r.notifier = &notifier;
  r.tokens.push_back(notifier.addObserver(NVWillRestartNotification, [](const auto&) {
    stopAfterAllowing("Keepwell did allow Restart : Stopping script");
  }));
  r.tokens.push_back(notifier.addObserver(NVWillShutdownNotification, [](const auto&) {
    stopAfterAllowing("Keepwell did allow Power Off : Stopping script");
  }));
  for (const char* name : {NVWillSleepNotification, NVDidWakeNotification}) {
    r.tokens.push_back(notifier.addObserver(
        name, [](const auto&) { logPowerChange("Keepwell did allow Power Change"); }));
  }
}

void KWRMainController::unregisterPowerNotificationCallbacks() {
  Registration& r = registration();
  tdm::MutexLock lock(&r.mutex);
  if (r.unregisteredOnce || r.notifier == nullptr) return;
  r.unregisteredOnce = true;
  for (auto token : r.tokens)
    r.notifier->removeObserver(token);
  r.tokens.clear();
  r.notifier = nullptr;
}
