// A numbered question or notice put to the user through the agent. The worker thread either
// blocks until the answer or a time limit (waitForAlertResult), or registers a callback and
// goes on (displayWithCallback). At most one alert is current at a time; the agent reads it
// from the progress dictionary and answers through the engine's port.
//
// What an alert needs of the run comes with it (KWRAlertContext): the script's ignore table,
// and what to do when it is shown (the main controller starts the agent when the script's owner
// is at the console, so that someone is there to answer).
#ifndef TIDEMARK_ENGINE_REPORTING_KWRUTILALERT_H_
#define TIDEMARK_ENGINE_REPORTING_KWRUTILALERT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/KWRError.h"
#include "support/Value.h"

using KWRAlertResult = int32_t;
using KWRErrorNumber = int32_t;

// Reserved results.
inline constexpr KWRAlertResult KWRAlertResultIgnored = 9997;    // in the ignore table, not shown
inline constexpr KWRAlertResult KWRAlertResultDismissed = 9998;  // dismissed or not yet answered
inline constexpr KWRAlertResult KWRAlertResultTimedOut = 9999;   // no answer in time

class KWRIgnoreTable;

struct KWRAlertContext {
  // Null: no number is ignored, and "do not ask again" is not kept. Must outlive the alert.
  KWRIgnoreTable* ignoreTable = nullptr;
  // Called each time the alert is shown (made current), on the showing thread; may be empty.
  std::function<void()> showing;
};

class KWRUtilAlert {
 public:
  using Callback = std::function<void(KWRAlertResult)>;

  KWRUtilAlert(KWRErrorNumber number, KWRAlertContext context, tdm::Dictionary information = {});
  virtual ~KWRUtilAlert();
  KWRUtilAlert(const KWRUtilAlert&) = delete;
  KWRUtilAlert& operator=(const KWRUtilAlert&) = delete;

  // Blocks until answered, dismissed or timeLimit seconds passed (9999). An alert whose
  // number the user chose to ignore returns 9997 at once, unless it must be asked anyway
  // (askEvenIfIgnored). The environment variable TIDEMARK_ALERT_WAIT_SECONDS, when set, caps
  // every time limit (tests shorten waits with it).
  KWRAlertResult waitForAlertResult(double timeLimit, bool askEvenIfIgnored = false);
  // Makes the alert current and returns; the callback runs with the answer on the thread that
  // sets it. False (nothing shown) when the number is ignored.
  bool displayWithCallback(Callback callback);
  void setResult(KWRAlertResult result);
  void dismiss();
  // Adds the number to the script's ignore table.
  void setIgnore(bool on);

  KWRErrorNumber errorNumber() const { return static_cast<KWRErrorNumber>(error_->code()); }
  KWRAlertResult result() const;
  std::shared_ptr<KWRError> copyError() const;
  // {"errorData": archived error, "uuid": identifier, "endDate": only while waiting}.
  tdm::Dictionary copyPropertyListValue() const;
  const std::string& identifier() const { return identifier_; }

  // The alert the agent should show, shared with the caller; null when none.
  static std::shared_ptr<KWRUtilAlert> currentAlert();
  // Dismisses the current alert, if any.
  static void dismissCurrentAlert();
  // Waits until an alert with the number is current, at most `seconds`; null when none became
  // current in time. For whoever answers in the user's place (tests of the parts that ask).
  static std::shared_ptr<KWRUtilAlert> waitForCurrentAlert(KWRErrorNumber number, double seconds);

 private:
  bool isIgnored() const;
  // Tells the context that the alert is being shown.
  void announce();
  void makeCurrent();
  void clearCurrentIfThis();

  std::shared_ptr<KWRError> error_;
  KWRAlertContext context_;
  std::string identifier_;
  double timeLimit_ = 0;
  std::optional<tdm::Date> endDate_;
  KWRAlertResult result_ = 0;
  Callback callback_;
  bool waiting_ = false;
  bool answered_ = false;
  std::weak_ptr<KWRUtilAlert> self_;

  friend std::shared_ptr<KWRUtilAlert> makeAlert(KWRErrorNumber, KWRAlertContext, tdm::Dictionary);
};

// Alerts are shared: the agent's answer may arrive on another thread while the creator waits.
std::shared_ptr<KWRUtilAlert> makeAlert(KWRErrorNumber number, KWRAlertContext context,
                                        tdm::Dictionary information = {});

#endif  // TIDEMARK_ENGINE_REPORTING_KWRUTILALERT_H_
