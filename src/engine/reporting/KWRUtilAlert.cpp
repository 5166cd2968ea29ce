/*
 * Shows one error alert at a time and hands its answer back. All alerts share one process-wide
 * mutex, a condition variable and a current-alert pointer. waitForAlertResult blocks until
 * setResult answers or the time limit passes. displayWithCallback returns at once and calls its
 * callback once, on the first setResult. waitForCurrentAlert lets another thread wait until an
 * alert with a given number becomes current.
 */
#include "engine/reporting/KWRUtilAlert.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "engine/reporting/KWRIgnoreTable.h"
#include "support/FileUtil.h"

namespace {

// The process-wide condition lock of the waiting alert, and the current alert. The condition
// is told when an alert is answered and when one becomes current.
struct AlertState {
  std::mutex mutex;
  std::condition_variable condition;
  std::shared_ptr<KWRUtilAlert> current;
};

AlertState& state() {
  static AlertState* s = new AlertState;  // alerts may be answered while the process exits
  return *s;
}

std::string newIdentifier() {
  // The 32 characters are split 8-4-4-4-12, using all 32.
  std::string hex = tdm::randomSuffix(32);
  // Shape it like a UUID; randomSuffix gives [a-z0-9], which is enough for an identifier.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

double cappedTimeLimit(double seconds) {
  const char* cap = std::getenv("TIDEMARK_ALERT_WAIT_SECONDS");
  if (cap == nullptr || *cap == '\0') return seconds;
  char* end = nullptr;
  double limit = std::strtod(cap, &end);
  // An empty or unparsable value is ignored, and so is a negative one. The negated test also
  // rejects NaN. A cap of "5" turns a 60-second limit into 5.
  if (end == cap || !(limit >= 0)) return seconds;
  return std::min(seconds, limit);
}

}  // namespace

std::shared_ptr<KWRUtilAlert> makeAlert(KWRErrorNumber number, KWRAlertContext context,
                                        tdm::Dictionary information) {
  auto alert = std::shared_ptr<KWRUtilAlert>(
      new KWRUtilAlert(number, std::move(context), std::move(information)));
  // self_ is set only here, so alerts must come from makeAlert for makeCurrent and setResult to
  // find a shared pointer.
  alert->self_ = alert;
  return alert;
}

KWRUtilAlert::KWRUtilAlert(KWRErrorNumber number, KWRAlertContext context,
                           tdm::Dictionary information)
    : context_(std::move(context)), identifier_(newIdentifier()) {
  std::lock_guard<std::mutex> lock(KWRError::classLock());
  error_ = KWRError::errorWithNumber(number, std::move(information));
}

KWRUtilAlert::~KWRUtilAlert() = default;

bool KWRUtilAlert::isIgnored() const {
  // With no ignore table, an alert is never ignored.
  return context_.ignoreTable != nullptr && context_.ignoreTable->getIgnoreError(errorNumber());
}

void KWRUtilAlert::announce() {
  // Outside the alerts' lock: starting the agent asks the daemon, which may take a while.
  if (context_.showing) context_.showing();
}

void KWRUtilAlert::makeCurrent() {
  // Callers hold the state mutex. A newer alert replaces the current one, and the notify wakes
  // waitForCurrentAlert.
  state().current = self_.lock();
  state().condition.notify_all();
}

void KWRUtilAlert::clearCurrentIfThis() {
  if (state().current.get() == this) state().current.reset();
}

KWRAlertResult KWRUtilAlert::waitForAlertResult(double timeLimit, bool askEvenIfIgnored) {
  if (!askEvenIfIgnored && isIgnored()) return KWRAlertResultIgnored;
  announce();
  timeLimit = cappedTimeLimit(timeLimit);
  AlertState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  makeCurrent();
  // The preset result stands if the wait ends by time. wait_for releases the mutex while waiting,
  // so setResult can take it and answer.
  result_ = KWRAlertResultTimedOut;
  timeLimit_ = timeLimit;
  // The end date is published by copyPropertyListValue.
  endDate_ = tdm::Date{tdm::Date::now().seconds + timeLimit};
  waiting_ = true;
  answered_ = false;
  s.condition.wait_for(lock, std::chrono::duration<double>(timeLimit), [&] { return answered_; });
  waiting_ = false;
  clearCurrentIfThis();
  return result_;
}

bool KWRUtilAlert::displayWithCallback(Callback callback) {
  // An ignored alert returns false, and its callback is never called.
  if (isIgnored()) return false;
  announce();
  std::lock_guard<std::mutex> lock(state().mutex);
  endDate_.reset();
  makeCurrent();
  // The callback alert has no end date and is dismissed unless answered otherwise.
  result_ = KWRAlertResultDismissed;
  callback_ = std::move(callback);
  return true;
}

void KWRUtilAlert::setResult(KWRAlertResult result) {
  Callback callback;
  // Holds the alert alive while the callback runs, even if every other owner lets go.
  std::shared_ptr<KWRUtilAlert> keepAlive = self_.lock();
  {
    AlertState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    clearCurrentIfThis();
    result_ = result;
    if (waiting_) {
      answered_ = true;
      s.condition.notify_all();
    }
    // A callback answers once; a later dismissal must not call it again.
    callback = std::move(callback_);
    callback_ = nullptr;
  }
  // Called outside the mutex, so the callback may use alert methods that lock it.
  if (callback) callback(result);
}

void KWRUtilAlert::dismiss() {
  setResult(KWRAlertResultDismissed);
}

void KWRUtilAlert::setIgnore(bool on) {
  // Turning ignore off does nothing; only turning it on reaches the table.
  if (!on) return;
  if (context_.ignoreTable != nullptr) context_.ignoreTable->setIgnoreError(errorNumber(), true);
}

KWRAlertResult KWRUtilAlert::result() const {
  std::lock_guard<std::mutex> lock(state().mutex);
  return result_;
}

std::shared_ptr<KWRError> KWRUtilAlert::copyError() const {
  return std::make_shared<KWRError>(*error_);
}

tdm::Dictionary KWRUtilAlert::copyPropertyListValue() const {
  tdm::Dictionary d;
  d.set("errorData", tdm::Data{tdm::archive(*error_)});
  d.set("uuid", identifier_);
  std::lock_guard<std::mutex> lock(state().mutex);
  if (endDate_) d.set("endDate", *endDate_);
  return d;
}

std::shared_ptr<KWRUtilAlert> KWRUtilAlert::currentAlert() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().current;
}

void KWRUtilAlert::dismissCurrentAlert() {
  // The current alert is taken under the lock and dismissed after the lock is released, because
  // setResult takes the same mutex.
  if (auto alert = currentAlert()) alert->dismiss();
}

std::shared_ptr<KWRUtilAlert> KWRUtilAlert::waitForCurrentAlert(KWRErrorNumber number,
                                                                double seconds) {
  AlertState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.condition.wait_for(lock, std::chrono::duration<double>(seconds),
                       [&] { return s.current != nullptr && s.current->errorNumber() == number; });
  // Null when no alert with that number became current within the given seconds.
  if (s.current != nullptr && s.current->errorNumber() == number) return s.current;
  return nullptr;
}
