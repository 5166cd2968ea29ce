/*
 * Shows the request to run a script with root's rights and passes the person's answer on to the
 * daemon. displayWindowWithMessage keeps the request in currentError_, then either shows the
 * explaining window (for a schedule or volume mount) or goes straight to authenticate.
 * authenticate, cancel and open each return at once when currentError_ is empty and clear it
 * before answering, so a request reaches the daemon at most once, whichever button or close comes
 * first. authenticate waits for the daemon on a detached thread and signals done back on the main
 * thread; cancel and open signal done at once.
 */
#include "agent/KWRAuthorisationController.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <thread>

#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRScript.h"
#include "support/Localization.h"

namespace {

// Launch reasons: the schedule and a volume's mount start runs nobody at the screen asked for.
constexpr int64_t kReasonSchedule = 1;
constexpr int64_t kReasonVolumeMount = 2;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

KWRAuthorisationController::KWRAuthorisationController(KWRDaemonCommunicationManager& daemon,
                                                       QObject* parent)
    : QObject(parent), daemon_(daemon) {
  // The default opener hands the script's file to the desktop's default application; setOpener
  // replaces it.
  opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

KWRAuthorisationController::~KWRAuthorisationController() {
  // The window has no parent, so the controller deletes it itself. The QPointer is null if the
  // window was already destroyed, and deleting null does nothing.
  delete alertWindow_.data();
}

void KWRAuthorisationController::loadWindow() {
  // Built once, on the first request that needs it; later requests reuse the same window and only
  // change its text and the Open button.
  if (alertWindow_) return;
  alertWindow_ = new QDialog;
  alertWindow_->setObjectName("PrivilegedScheduledScriptAlert");
  alertWindow_->setWindowTitle(qs(KWRApplicationDisplayName));
  alertWindow_->setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(alertWindow_);
  alertWindowText_ = new QLabel;
  alertWindowText_->setWordWrap(true);
  // Plain text, so a script name that contains markup characters is shown as typed.
  alertWindowText_->setTextFormat(Qt::PlainText);
  alertWindowText_->setAccessibleName(tr("Message"));
  layout->addWidget(alertWindowText_);
  auto* buttons = new QHBoxLayout;
  cancel_ = new QPushButton(tr("&Cancel"));
  open_ = new QPushButton(tr("&Open Script"));
  authenticate_ = new QPushButton(tr("&Authenticate…"));
  // Default button: Return authenticates.
  authenticate_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(open_);
  buttons->addStretch();
  buttons->addWidget(authenticate_);
  layout->addLayout(buttons);
  connect(authenticate_, &QPushButton::clicked, this, [this] { authenticate(); });
  connect(open_, &QPushButton::clicked, this, [this] { open(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
  // Closing the window is a cancel: the daemon must not keep the run waiting for ever.
  connect(alertWindow_.data(), &QDialog::rejected, this, [this] {
    if (currentError_) cancel();
  });
  // About 60 average characters wide, so the wrapped message keeps a readable line length at any
  // font size.
  alertWindow_->setMinimumWidth(alertWindow_->fontMetrics().averageCharWidth() * 60);
}

void KWRAuthorisationController::displayWindowWithMessage(std::shared_ptr<KWRError> error) {
  // Only a warning to the agent: the request is still kept and handled below.
  if (!daemon_.canRunAScriptNow()) emit daemonBusy();
  currentError_ = error;
  const tdm::Dictionary& info = error->userInfo();
  // Any other reason, such as a run the person started, skips the window.
  int64_t reason = info.get("ReasonsOfLaunching").asInt();
  if (reason == kReasonSchedule || reason == kReasonVolumeMount) {
    // Null when the entry does not decode as a script: the name is then left out and Open is
    // disabled.
    auto script = tdm::decodeObjectAs<KWRScript>(info.get("Script"));
    loadWindow();
    // [KWApplicationName] and %@ are placeholders in the localised text, replaced here by hand.
    // For a script named "Backup", the first sentence ends: the scheduled script "Backup" as
    // Administrator.
    QString text = qs(KWRLocalizedString(
                          "[KWApplicationName] is going to launch the scheduled script \"%@\" as "
                          "Administrator.\nFor security reasons, you need to authenticate now if "
                          "you want to continue."))
                       .replace("[KWApplicationName]", qs(KWRApplicationDisplayName))
                       .replace("%@", qs(script ? script->name() : std::string()));
    alertWindowText_->setText(text);
    open_->setEnabled(script != nullptr);
    alertWindow_->adjustSize();
    // show, raise and activateWindow together bring the window to the front and give it the
    // keyboard.
    alertWindow_->show();
    alertWindow_->raise();
    alertWindow_->activateWindow();
    return;
  }
  authenticate();
}

void KWRAuthorisationController::authenticate() {
  if (!currentError_) return;
  if (alertWindow_) alertWindow_->hide();
  // Taken out before the daemon call, so a second click or a close during authentication finds no
  // request and does nothing. The thread holds its own copy of the shared pointer, so the error
  // stays alive until the call returns.
  std::shared_ptr<KWRError> error = std::move(currentError_);
  currentError_.reset();
  // The daemon answers once the person has authenticated (or refused): that may take a while,
  // and the windows stay responsive meanwhile.
  QPointer<KWRAuthorisationController> self(this);
  KWRDaemonCommunicationManager* daemon = &daemon_;
  std::thread([self, daemon, error] {
    daemon->confirmLaunchScriptAsRoot(*error, std::string());
    // Queued onto qApp, so done is emitted on the main thread rather than the worker.
    QMetaObject::invokeMethod(
        qApp,
        [self] {
          if (self) emit self->done();
        },
        Qt::QueuedConnection);
  }).detach();
}

void KWRAuthorisationController::cancel() {
  if (!currentError_) return;
  currentError_.reset();
  if (alertWindow_) alertWindow_->hide();
  // The daemon is told no. done lets the agent go on, then scriptStartCancelled reports the
  // refusal.
  daemon_.cancelLaunchLastScriptAsRoot();
  emit done();
  emit scriptStartCancelled();
}

void KWRAuthorisationController::open() {
  if (!currentError_) return;
  auto script = tdm::decodeObjectAs<KWRScript>(currentError_->userInfo().get("Script"));
  // Opening the script also turns this run down: the daemon is told to cancel, as with Cancel, but
  // without scriptStartCancelled.
  if (script) opener_(QUrl::fromLocalFile(qs(script->scriptFileURL().path())));
  currentError_.reset();
  if (alertWindow_) alertWindow_->hide();
  daemon_.cancelLaunchLastScriptAsRoot();
  emit done();
}
