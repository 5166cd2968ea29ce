/*
 * Builds a message box for one engine question. Its text joins the error's title and description,
 * and it has one button per catalog entry: the first is the default with AcceptRole, the rest use
 * RejectRole. An optional ignore checkbox is added when the error allows it. A click is mapped to
 * its index and emitted through answered, together with the checkbox state. setTimeRemaining
 * rewrites the informative text as the recovery suggestion plus a countdown naming the first
 * button.
 */
#include "agent/KWRAlertPanel.h"

#include "support/Localization.h"

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

KWRAlertPanel::KWRAlertPanel(std::shared_ptr<KWRError> error, QWidget* parent)
    : QMessageBox(parent), error_(std::move(error)) {
  setIcon(QMessageBox::Warning);
  setWindowTitle(qs(KWRApplicationDisplayName));
  // Shown above other windows but not blocking them: the run waits, the desktop does not.
  setWindowModality(Qt::NonModal);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  std::string title = error_->localizedTitle();
  std::string description = error_->localizedDescription();
  // Joins with a blank line only when both parts are present; if both are empty, the text is
  // empty.
  setText(qs(description.empty() ? title
             : title.empty()     ? description
                                 : title + "\n\n" + description));

  tdm::Value entry = tdm::errorCatalogEntry(error_->code());
  std::vector<std::string> titles;
  for (const tdm::Value& button : entry["Buttons"].asArray())
    titles.push_back(KWRReplaceApplicationNameInString(button.asString()));
  // Falling back to OK keeps choices_ non-empty, which choices_.front() below and in
  // setTimeRemaining relies on.
  if (titles.empty()) titles.push_back(KWRLocalizedString("OK"));
  for (size_t i = 0; i < titles.size(); i++) {
    QPushButton* button =
        addButton(qs(titles[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    button->setAccessibleName(qs(titles[i]));
    choices_.push_back(button);
  }
  setDefaultButton(choices_.front());
  // Escape or closing the window is no answer: the engine's own time limit decides then.
  setEscapeButton(static_cast<QAbstractButton*>(nullptr));

  if (error_->canBeIgnored()) {
    std::string ignoreText = KWRReplaceApplicationNameInString(entry["IgnoreText"].asString());
    // When the catalog has no ignore text, a generic one is used.
    if (ignoreText.empty()) ignoreText = KWRLocalizedString("Don't ask me again");
    ignoreButton_ = new QCheckBox(qs(ignoreText), this);
    ignoreButton_->setAccessibleName(qs(ignoreText));
    setCheckBox(ignoreButton_);
  }
  connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton* clicked) {
    // A clicked button that is not one of the choices, such as a role button added elsewhere,
    // emits nothing.
    for (size_t i = 0; i < choices_.size(); i++) {
      if (choices_[i] == clicked) {
        emit answered(static_cast<int>(i), ignoreButton_ && ignoreButton_->isChecked());
        return;
      }
    }
  });
  setTimeRemaining(0);
}

QString KWRAlertPanel::countdownText(const QString& suggestion, const QString& firstChoice,
                                     double seconds) {
  // A zero countdown shows only the recovery suggestion.
  if (seconds == 0) return suggestion;
  // Whole seconds, as a person counts them: 5.4 seconds left reads "5".
  QString countdown =
      QString::fromStdString(
          KWRLocalizedString("\"%@\" will be selected automatically in %1.0f seconds."))
          .replace("%@", firstChoice)
          .replace("%1.0f", QString::number(seconds, 'f', 0));
  return suggestion.isEmpty() ? countdown : suggestion + "\n\n" + countdown;
}

void KWRAlertPanel::setTimeRemaining(double seconds) {
  // Only a repeated zero is skipped; every non-zero update rewrites the text.
  if (seconds == timeRemaining_ && seconds == 0) return;
  timeRemaining_ = seconds;
  setInformativeText(
      countdownText(qs(error_->localizedRecoverySuggestion()), choices_.front()->text(), seconds));
}

QPushButton* KWRAlertPanel::choice(size_t index) const {
  // An out-of-range index returns null rather than failing.
  return index < choices_.size() ? choices_[index] : nullptr;
}
