/*
 * Keeps the console user in current_ and posts login and logout notifications through center_ when
 * it changes. The constructor starts a ConsoleUserMonitor whose callback is processCallback, reads
 * the user once at once, and arms a timer that repeats the login for observers that registered
 * late. processCallback compares the user just read with current_ by uid, posts for both sides of
 * the change, then stores the new user. The getters read current_ under mutex_, so other threads
 * may call them.
 */
#include "platform/NVLoginLogoutNotifier.h"

#include "support/Log.h"

NVLoginLogoutNotifier& NVLoginLogoutNotifier::sharedInstance() {
  // A function-local static initialized with new: created once, on the first call, and never
  // destroyed by this function.
  static NVLoginLogoutNotifier* notifier =
      new NVLoginLogoutNotifier(tdm::RunLoop::main(), tdm::NotificationCenter::defaultCenter());
  return *notifier;
}

NVLoginLogoutNotifier::NVLoginLogoutNotifier(tdm::RunLoop& loop, tdm::NotificationCenter& center,
                                             double firstNotificationDelay)
    : loop_(loop), center_(center), firstNotificationDelay_(firstNotificationDelay) {
  // The monitor is started before the first read, so a change that comes right after that read
  // still reaches processCallback.
  installCallbacks();
  processCallback();
}

NVLoginLogoutNotifier::~NVLoginLogoutNotifier() {
  // The timer's callback captures this; invalidating it keeps it from running on a destroyed
  // notifier.
  if (firstNotificationTimer_) firstNotificationTimer_->invalidate();
}

std::string NVLoginLogoutNotifier::currentUsername() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_.name;
}

uint32_t NVLoginLogoutNotifier::currentUID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_.uid;
}

uint32_t NVLoginLogoutNotifier::currentGID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_.gid;
}

void NVLoginLogoutNotifier::installCallbacks() {
  std::string error;
  if (!monitor_.start(
          loop_, [this] { processCallback(); }, &error)) {
    tdm::log::log("Console user changes will not be noticed: {}", error);
    // Set here so that processCallback does not log a second problem on top of this one.
    problemLogged_ = true;
  }
  firstNotificationTimer_ = loop_.addTimer(firstNotificationDelay_, 0,
                                           [this](tdm::Timer&) { delayedFirstNotification(); });
}

void NVLoginLogoutNotifier::delayedFirstNotification() {
  tdm::ConsoleUser user = tdm::ConsoleUserMonitor::current();
  // System accounts (the login screen's among them) are not people to notify about.
  if (user.present() && (user.uid > 500 || user.uid == 201)) send(NVLoginNotification, user);
}

void NVLoginLogoutNotifier::processCallback() {
  std::string problem;
  tdm::ConsoleUser user = tdm::ConsoleUserMonitor::current(&problem);
  if (!problem.empty() && !problemLogged_) {
    tdm::log::log("Nobody is taken to be at the console: {}", problem);
    problemLogged_ = true;
  }
  // Copied under the lock and released before posting: observers that call the getters during a
  // post would otherwise block on the non-recursive mutex_.
  tdm::ConsoleUser previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = current_;
  }
  // Only the uid is compared, so a change of name or gid alone posts nothing. Example: 501 to 502
  // posts a logout for 501, then a login for 502.
  if (user.uid != previous.uid) {
    if (previous.present()) send(NVLogoutNotification, previous);
    if (user.present()) send(NVLoginNotification, user);
  }
  // Stored after the posts, so observers that read the getters while they run still see the
  // previous user.
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = user;
}

void NVLoginLogoutNotifier::send(const char* name, const tdm::ConsoleUser& user) {
  center_.post(name, this,
               tdm::Dictionary{{NVLoginLogoutNotifierUsernameKey, user.name},
                               {NVLoginLogoutNotifierUIDKey, user.uid},
                               {NVLoginLogoutNotifierGIDKey, user.gid}});
}
