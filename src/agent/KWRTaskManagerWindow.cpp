/*
 * Lays out the bezel progress window and copies each AgentProgress into it. The constructor builds
 * a column of labels, the bar and four rollover buttons, all disabled until the first
 * showProgress, and forwards the buttons' clicks as the window's signals. showProgress overwrites
 * every label, the bar and the buttons' enabled states from one progress value. Only the script's
 * name, set through setScriptName, is kept between updates.
 */
#include "agent/KWRTaskManagerWindow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "agent/KWRRolloverBezelButton.h"

#include "support/Localization.h"
#include "support/RunProgress.h"

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QLabel* addLabel(QVBoxLayout* layout, const char* accessibleName) {
  auto* label = new QLabel;
  label->setAccessibleName(QString::fromUtf8(accessibleName));
  // Names of items may be long: they are cut on screen, never made to widen the window.
  label->setTextFormat(Qt::PlainText);
  // A minimum width of 1 and the Ignored horizontal policy let the label shrink below its text's
  // width.
  label->setMinimumWidth(1);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(label);
  return label;
}

QPushButton* addButton(QHBoxLayout* layout, const QString& title, const QString& accessibleName) {
  auto* button = new KWRRolloverBezelButton(title);
  button->setAccessibleName(accessibleName);
  // Disabled until showProgress says the engine allows the action.
  button->setEnabled(false);
  layout->addWidget(button);
  return button;
}

}  // namespace

KWRTaskManagerWindow::KWRTaskManagerWindow(QWidget* parent) : NWBezelWindow(parent) {
  setWindowTitle(qs(KWRApplicationDisplayName));
  setObjectName("TaskManager");
  auto* content = new QWidget;
  // White on the dark background, whatever the desktop's colours.
  QPalette light = content->palette();
  light.setColor(QPalette::WindowText, Qt::white);
  light.setColor(QPalette::ButtonText, Qt::white);
  content->setPalette(light);
  auto* layout = new QVBoxLayout(content);
  int margin = fontMetrics().height();
  // Margins of one line on each side, half a line at the bottom under the buttons.
  layout->setContentsMargins(margin, margin, margin, margin / 2);
  name_ = addLabel(layout, "Script");
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  action_ = addLabel(layout, "Current action");
  bar_ = new QProgressBar;
  bar_->setAccessibleName("Progress");
  // In thousandths: percentageCompleted is multiplied by ten, so 42.5 gives 425.
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  items_ = addLabel(layout, "Items");
  sizes_ = addLabel(layout, "Sizes");
  remaining_ = addLabel(layout, "Time remaining");
  status_ = addLabel(layout, "Status");

  auto* buttons = new QHBoxLayout;
  play_ = addButton(buttons, tr("&Play"), tr("Resume the run"));
  pause_ = addButton(buttons, tr("P&ause"), tr("Pause the run"));
  skip_ = addButton(buttons, tr("S&kip"), tr("Skip the current item"));
  stop_ = addButton(buttons, tr("&Stop"), tr("Stop the run"));
  layout->addLayout(buttons);
  connect(play_, &QPushButton::clicked, this, &KWRTaskManagerWindow::playPressed);
  connect(pause_, &QPushButton::clicked, this, &KWRTaskManagerWindow::pausePressed);
  connect(skip_, &QPushButton::clicked, this, &KWRTaskManagerWindow::skipPressed);
  connect(stop_, &QPushButton::clicked, this, &KWRTaskManagerWindow::stopPressed);
  setContentView(content);
  // Sized in the font's units, so that it follows the desktop's scale factor and font.
  setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

void KWRTaskManagerWindow::setScriptName(const QString& name) {
  name_->setText(name);
}

void KWRTaskManagerWindow::showProgress(const AgentProgress& p) {
  play_->setEnabled(p.playAllowed);
  pause_->setEnabled(p.pauseAllowed);
  skip_->setEnabled(p.skipAllowed);
  stop_->setEnabled(p.stopAllowed);
  if (p.progressShouldBeIndeterminate) {
    // A 0..0 range makes the bar show its busy animation instead of a value.
    bar_->setRange(0, 0);
  } else {
    // The range is set again because an earlier indeterminate update may have left it at 0..0.
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(p.percentageCompleted * 10));
  }
  action_->setText(qs(p.displayedMessage));
  // For example, 12 and 40 give "12 of 40 items".
  items_->setText(
      tr("%1 of %2 items")
          .arg(QString::number(p.numberOfFileCopied), QString::number(p.numberOfFileToCopy)));
  sizes_->setText(tr("%1 of %2")
                      .arg(qs(tdm::formatBytes(static_cast<int64_t>(p.sizeCopied))),
                           qs(tdm::formatBytes(static_cast<int64_t>(p.sizeToCopy)))));
  remaining_->setText(qs(p.timeRemainingString));
  status_->setText(qs(p.alaFinderStatusString()));
}
