/*
 * Each way a shown error can end is wired to processNextMessage: the error window closes, an
 * authorisation finishes or finds the daemon busy, a conflict is resolved, or the daemon's "errors
 * sent" notification arrives. processNextMessage pops the first entry of the user's "Errors"
 * preference array and passes it to the authorisation or error controller. Desktop notifications
 * report ended runs, deferred errors and failed items. When the queue is empty, a repeating timer
 * checks whether the agent may quit. awakeFromNib must run once after construction, because it may
 * change the process's user before anything is shown.
 */
#include "agent/KWRAgentController.h"

#include <unistd.h>

#include "agent/KWRAgentEngineController.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/PrivilegeDrop.h"
#include "support/DistributedNotificationNames.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"
#include "support/Localization.h"
#include "support/Log.h"

namespace {

// Queued errors with this code go to the authorisation controller; every other code goes to the
// error controller.
constexpr int64_t kRunAsRootRequest = KWRErrors::kRunAsRootQuestion;
// Accounts below this are the system's own; no person reads errors as one of them.
constexpr long kFirstPersonUid = 1000;

}  // namespace

KWRAgentController::KWRAgentController(KWRDaemonCommunicationManager& daemon,
                                       KWRAgentEngineController& engine, tdm::RunLoop& loop,
                                       Settings settings, QObject* parent)
    : QObject(parent),
      daemon_(daemon),
      engine_(engine),
      loop_(loop),
      settings_(settings),
      errorController_(daemon, settings.errorRetryMilliseconds),
      authorisationController_(daemon) {
  connect(&errorController_, &KWRAgentErrorController::closed, this,
          &KWRAgentController::processNextMessage);
  connect(&authorisationController_, &KWRAuthorisationController::done, this,
          &KWRAgentController::processNextMessage);
  connect(&authorisationController_, &KWRAuthorisationController::daemonBusy, this,
          &KWRAgentController::processNextMessage);
  // The cancellation is broadcast as a distributed notification, so other processes can learn of
  // it as well as this one.
  connect(&authorisationController_, &KWRAuthorisationController::scriptStartCancelled, this, [] {
    tdm::DistributedNotificationCenter::post(KWRScriptStartCancelledDistributedNotificationName);
  });
  connect(&engine_, &KWRAgentEngineController::conflictResolved, this,
          &KWRAgentController::processNextMessage);
  connect(&engine_, &KWRAgentEngineController::runEnded, this, &KWRAgentController::notifyRunEnded);
  connect(&errorController_, &KWRAgentErrorController::errorDeferred, this,
          [this](std::shared_ptr<KWRError> error) {
            settings_.notifier.notify(QString::fromStdString(error->localizedTitle()),
                                      QString::fromStdString(error->localizedDescription()));
          });
  connect(&engine_.itemRunner(), &AgentItemRunner::itemFinished, this,
          [this](const QString& name, int status) {
            // Status 0 is success and raises no notification. A negative status means the item
            // could not be run; a positive one is its exit status.
            if (status == 0) return;
            settings_.notifier.notify(QString::fromUtf8(KWRApplicationDisplayName),
                                      status < 0
                                          ? tr("“%1” could not be run.").arg(name)
                                          : tr("“%1” ended with status %2.").arg(name).arg(status));
          });
  // The QTimer repeats, so the check keeps firing every engineCheckMilliseconds until the agent
  // quits.
  connect(&engineCheck_, &QTimer::timeout, this, &KWRAgentController::terminateIfEngineDied);
}

KWRAgentController::~KWRAgentController() = default;

void KWRAgentController::awakeFromNib() {
  // Started as root (by hand, or by a system job), the agent shows the errors of the person
  // they are queued for, as that person.
  if (geteuid() == 0) {
    // An empty or non-numeric string parses to 0. That value, like any uid below kFirstPersonUid,
    // skips the switch, and the agent goes on as root.
    long uid = std::strtol(daemon_.uidHavingErrors().c_str(), nullptr, 10);
    std::string error;
    if (uid >= kFirstPersonUid && !tdm::becomeUser(static_cast<uid_t>(uid), &error)) {
      tdm::log::log("Agent: cannot become user {}: {}", uid, error);
      // The agent quits rather than show a person's errors while still running as root.
      emit quitRequested();
      return;
    }
  }
  // Created only after any change of user, so the observer below is registered under the final
  // identity.
  center_ = std::make_unique<tdm::DistributedNotificationCenter>(loop_);
  // The returned token is held in a member for as long as the controller lives.
  errorsSent_ = center_->addObserver(KWRAlertsErrorSentNotificationName,
                                     [this](const tdm::Notification&) { processNextMessage(); });
  daemon_.loadPreferences();
  processNextMessage();
}

void KWRAgentController::processNextMessage() {
  // Preferences are reloaded on every pass, so errors queued since the last pass are seen.
  daemon_.loadPreferences();
  tdm::Dictionary record = daemon_.currentUserPreferences();
  tdm::Array errors = record.get("Errors").asArray();
  if (errors.empty()) {
    // The isActive test keeps repeated empty passes from restarting the timer's interval.
    if (!engineCheck_.isActive()) engineCheck_.start(settings_.engineCheckMilliseconds);
    return;
  }
  // The error is removed from the stored queue and saved before it is shown, so the next pass
  // reads the following entry. For example, a queue of three is saved back with two.
  tdm::Value first = errors.front();
  errors.erase(errors.begin());
  record.set("Errors", std::move(errors));
  daemon_.setUserPreferencesForUID(getuid(), std::move(record));
  daemon_.savePreferences();
  auto error = tdm::decodeObjectAs<KWRError>(first);
  if (!error) {
    tdm::log::log("Agent: a queued error this version cannot read was dropped");
    // The unreadable entry is already removed and saved, so the recursion ends when the queue runs
    // out. Its depth equals the number of consecutive unreadable entries.
    processNextMessage();
    return;
  }
  tdm::log::log("Agent: showing error {}", error->code());
  if (error->code() == kRunAsRootRequest) {
    authorisationController_.displayWindowWithMessage(std::move(error));
  } else {
    errorController_.displayWindowWithMessage(std::move(error));
  }
}

void KWRAgentController::notifyRunEnded(int state) {
  // With no script running, the application's display name stands in for the script name.
  QString name = engine_.runningScript() ? QString::fromStdString(engine_.runningScript()->name())
                                         : QString::fromUtf8(KWRApplicationDisplayName);
  QString body;
  // A stopped run ends as failed with the stop's own error; it is no failure to the person.
  int64_t number = engine_.lastProgress().get("Error")["KWRError"].asInt(-1);
  // 3 is the state emitted by the engine controller's finished(); 0 is the default its error()
  // uses when results carry no state.
  if (state == 3) {
    body = tr("“%1” finished.").arg(name);
  } else if (state == 0 || number == KWRErrors::kStopped) {
    body = tr("“%1” was stopped.").arg(name);
  } else {
    // The title is looked up only for positive numbers. An empty title falls back to the plain
    // failure text.
    std::string title = number > 0 ? KWRError::errorWithNumber(number)->localizedTitle() : "";
    body = title.empty() ? tr("“%1” failed.").arg(name)
                         : tr("“%1” failed: %2").arg(name, QString::fromStdString(title));
  }
  settings_.notifier.notify(QString::fromUtf8(KWRApplicationDisplayName), body);
}

void KWRAgentController::terminateIfEngineDied() {
  // A program started for the run goes on after it; quitting would end it.
  if (!engine_.isRunning() && !engine_.itemRunner().busy()) emit quitRequested();
}
