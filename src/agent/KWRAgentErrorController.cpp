/*
 * Shows one queued error at a time. The backup reminder uses a dialog built on first use and
 * reused; each other error gets a new QMessageBox. A non-null currentError_ marks the controller
 * as busy, and a second error arriving then is re-offered after retryMilliseconds. finish() is the
 * single way out: it clears currentError_, removes the panel and emits closed. validate() first
 * applies the reminder's checkbox, then calls finish().
 */
#include "agent/KWRAgentErrorController.h"

#include <unistd.h>

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRErrorNumbers.h"
#include "support/Localization.h"

namespace {

constexpr int64_t kReminder = KWRErrors::kBackupReminder;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

KWRAgentErrorController::KWRAgentErrorController(KWRDaemonCommunicationManager& daemon,
                                                 int retryMilliseconds, QObject* parent)
    : QObject(parent), daemon_(daemon), retryMilliseconds_(retryMilliseconds) {}

KWRAgentErrorController::~KWRAgentErrorController() {
  delete window_.data();
  delete panel_.data();
}

int KWRAgentErrorController::fontSizeForText(int characters) {
  // Rounded down, also below zero: up to 179 characters the size stays 12.
  int steps = characters >= 150 ? (characters - 150) / 30 : -((150 - characters + 29) / 30);
  return std::clamp(12 - steps, 7, 12);
}

void KWRAgentErrorController::loadWindow() {
  // The dialog is built once; later reminders reuse it and its child widgets.
  if (window_) return;
  window_ = new QDialog;
  window_->setObjectName("Error");
  window_->setWindowTitle(qs(KWRApplicationDisplayName));
  window_->setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(window_);
  textView_ = new QLabel;
  textView_->setWordWrap(true);
  textView_->setTextFormat(Qt::PlainText);
  textView_->setAccessibleName(tr("Message"));
  layout->addWidget(textView_);
  doNotShowAgain_ = new QCheckBox(tr("&Do not show this message again"));
  layout->addWidget(doNotShowAgain_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  okButton_ = new QPushButton(tr("OK"));
  okButton_->setDefault(true);
  buttons->addWidget(okButton_);
  layout->addLayout(buttons);
  connect(okButton_, &QPushButton::clicked, this, [this] { validate(); });
  // Escape or the close button ends the reminder through rejected, without writing any preference.
  connect(window_.data(), &QDialog::rejected, this, [this] { finish(); });
  // The minimum width is about sixty average characters of the dialog's font.
  window_->setMinimumWidth(window_->fontMetrics().averageCharWidth() * 60);
}

void KWRAgentErrorController::setText(const QString& text) {
  QFont font = textView_->font();
  font.setPointSize(fontSizeForText(static_cast<int>(text.size())));
  textView_->setFont(font);
  textView_->setText(text);
}

void KWRAgentErrorController::displayWindowWithMessage(std::shared_ptr<KWRError> error) {
  // While busy, every retry that still finds an error on screen emits errorDeferred again. With
  // the default 10000 ms, a panel left open for thirty seconds yields about three notifications.
  // Because the timer has this as its context, it is dropped if the controller is destroyed.
  if (currentError_) {
    emit errorDeferred(error);
    QTimer::singleShot(retryMilliseconds_, this,
                       [this, error] { displayWindowWithMessage(error); });
    return;
  }
  currentError_ = error;
  if (error->code() == kReminder) {
    loadWindow();
    // The checkbox is reset on each showing, so an earlier tick does not carry over.
    doNotShowAgain_->setChecked(false);
    doNotShowAgain_->show();
    setText(qs(error->localizedDescription()));
    window_->adjustSize();
    window_->show();
    window_->raise();
    window_->activateWindow();
    return;
  }
  panel_ = new QMessageBox(QMessageBox::Warning, qs(KWRApplicationDisplayName),
                           qs(error->localizedTitle()));
  panel_->setWindowFlag(Qt::WindowStaysOnTopHint);
  panel_->setInformativeText(
      qs(error->localizedDescription() + (error->localizedRecoverySuggestion().empty()
                                              ? std::string()
                                              : "\n\n" + error->localizedRecoverySuggestion())));
  // Choices of the error's own, when it has several; else a plain acknowledgement. The
  // interface application that the original offered to launch is not part of this system.
  tdm::Value entry = tdm::errorCatalogEntry(error->code());
  const tdm::Array& choices = entry["Buttons"].asArray();
  // With zero or one catalog button, only OK is shown. The catalog's buttons all use AcceptRole,
  // and any of them closes the panel through finished.
  if (choices.size() >= 2) {
    for (const tdm::Value& choice : choices)
      panel_->addButton(qs(KWRReplaceApplicationNameInString(choice.asString())),
                        QMessageBox::AcceptRole);
  } else {
    panel_->addButton(QMessageBox::Ok);
  }
  connect(panel_.data(), &QMessageBox::finished, this, [this] { finish(); });
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void KWRAgentErrorController::validate() {
  // Only the reminder with its box ticked writes preferences, turning the reminder off and setting
  // its interval to 0.
  if (currentError_ && currentError_->code() == kReminder && doNotShowAgain_->isChecked()) {
    daemon_.loadPreferences();
    tdm::Dictionary record = daemon_.currentUserPreferences();
    record.set("reminderEnabled", false);
    record.set("reminderDayInterval", 0);
    daemon_.setUserPreferencesForUID(getuid(), std::move(record));
    daemon_.savePreferences();
  }
  window_->hide();
  finish();
}

void KWRAgentErrorController::finish() {
  // The guard makes a second call a no-op, so closed is emitted once per error.
  if (!currentError_) return;
  currentError_.reset();
  if (window_) window_->hide();
  if (panel_) {
    // Disconnecting before deleteLater keeps the panel's finished signal from re-entering finish.
    panel_->disconnect(this);
    panel_->hide();
    panel_->deleteLater();
    panel_.clear();
  }
  emit closed();
}
