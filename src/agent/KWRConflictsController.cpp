/*
 * Builds the conflict window from two URLs and turns the person's choice into one of the engine's
 * answer numbers. The constructor fills each tile from the file on disk (or as "Delete" when its
 * URL is empty), preselects the newer side and decides whether times are shown. select puts the
 * chosen tile in state 1 and the other in 0, then rewrites the popup's texts. continueValue reads
 * the tiles, the checkbox and the popup to pick the number. answer emits conflictResolved only
 * once, whether the answer comes from Continue, Resolve All Later or closing the window.
 */
#include "agent/KWRConflictsController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "support/Localization.h"

namespace {

// The answers of a conflict question.
constexpr int kSourceOnce = 1001;
constexpr int kDestinationOnce = 1002;
constexpr int kSourceForAll = 1003;
constexpr int kDestinationForAll = 1004;
constexpr int kLeaveAllUnresolved = 1005;
constexpr int kOlderForAll = 1006;
constexpr int kNewerForAll = 1007;

}  // namespace

KWRConflictsController::KWRConflictsController(const QUrl& sourceURL, const QUrl& destURL,
                                               QWidget* parent)
    : QDialog(parent), sourceURL_(sourceURL), destURL_(destURL) {
  setObjectName("Conflicts");
  setWindowTitle(
      tr("%1 — Synchronisation conflict").arg(QString::fromUtf8(KWRApplicationDisplayName)));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  auto* explanation = new QLabel(
      tr("This item was changed on both sides since the last synchronisation. Choose the "
         "version to keep; the other one is replaced."));
  explanation->setWordWrap(true);
  layout->addWidget(explanation);

  auto* tiles = new QHBoxLayout;
  sourceView_ = new KWRConflictItemView(true);
  destView_ = new KWRConflictItemView(false);
  tiles->addWidget(sourceView_);
  tiles->addWidget(destView_);
  layout->addLayout(tiles);

  auto* all = new QHBoxLayout;
  allAtOnce_ = new QCheckBox(tr("&Apply to all remaining conflicts"));
  popup_ = new QComboBox;
  // Two entries whose texts are set by select and updateSelectedItemDateTextField: 0 keeps the
  // chosen side for all conflicts, 1 keeps the newer or the older file for all.
  popup_->addItem(QString());
  popup_->addItem(QString());
  popup_->setAccessibleName(tr("Version to keep for all remaining conflicts"));
  // Enabled only while the box is checked, through the toggled connection below.
  popup_->setEnabled(false);
  connect(allAtOnce_, &QCheckBox::toggled, popup_, &QComboBox::setEnabled);
  all->addWidget(allAtOnce_);
  all->addWidget(popup_);
  all->addStretch();
  layout->addLayout(all);

  auto* buttons = new QHBoxLayout;
  resolveAll_ = new QPushButton(tr("Resolve All &Later"));
  continue_ = new QPushButton(tr("&Continue"));
  continue_->setDefault(true);
  buttons->addWidget(resolveAll_);
  buttons->addStretch();
  buttons->addWidget(continue_);
  layout->addLayout(buttons);

  opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  connect(sourceView_, &KWRConflictItemView::action, this, [this] { selectSource(); });
  connect(destView_, &KWRConflictItemView::action, this, [this] { selectDestination(); });
  // doubleAction comes from activating the tile that is already selected.
  connect(sourceView_, &KWRConflictItemView::doubleAction, this, [this] { reveal(sourceURL_); });
  connect(destView_, &KWRConflictItemView::doubleAction, this, [this] { reveal(destURL_); });
  // The answer is computed when the button is clicked, from the state at that moment.
  connect(continue_, &QPushButton::clicked, this, [this] { answer(continueValue()); });
  connect(resolveAll_, &QPushButton::clicked, this, [this] { answer(kLeaveAllUnresolved); });

  fill(sourceView_, sourceURL_);
  fill(destView_, destURL_);
  QDateTime sourceDate = sourceView_->modificationDate();
  QDateTime destDate = destView_->modificationDate();
  // The newer side is kept by default; equal dates keep the source.
  if (sourceURL_.isEmpty() ||
      (sourceDate.isValid() && destDate.isValid() && sourceDate < destDate)) {
    // For example, source modified at 10:00 and destination at 11:00 gives a newer destination,
    // which is preselected. If either date is invalid the source is kept, unless its URL is empty.
    destIsNewer_ = true;
    selectDestination();
  } else {
    destIsNewer_ = false;
    selectSource();
  }
  auto sameDay = [](const QDateTime& a, const QDateTime& b) {
    return a.isValid() && b.isValid() && a.date() == b.date();
  };
  // Times are shown on both tiles or on neither, only when both dates fall on the same day; 10:00
  // and 16:30 on one day would otherwise read as the same date.
  bool modificationSameDay = sameDay(sourceDate, destDate);
  sourceView_->setShowsModificationTime(modificationSameDay);
  destView_->setShowsModificationTime(modificationSameDay);
  // Creation times are compared only when both sides exist; otherwise both tiles show their
  // creation date without a time.
  if (!sourceURL_.isEmpty() && !destURL_.isEmpty()) {
    bool creationSameDay = sameDay(QFileInfo(sourceURL_.toLocalFile()).birthTime(),
                                   QFileInfo(destURL_.toLocalFile()).birthTime());
    sourceView_->setShowsCreationTime(creationSameDay);
    destView_->setShowsCreationTime(creationSameDay);
  }
}

KWRConflictsController* KWRConflictsController::conflictControllerForSource(const QString& source,
                                                                            const QString& dest) {
  auto url = [](const QString& text) {
    QUrl parsed(text);
    // Only file URLs are kept; any other text gives an empty URL, so that side is shown as
    // deleted.
    return parsed.isLocalFile() ? parsed : QUrl();
  };
  // Created without a parent widget.
  return new KWRConflictsController(url(source), url(dest));
}

void KWRConflictsController::fill(KWRConflictItemView* view, const QUrl& url) {
  if (url.isEmpty()) {
    view->setName(tr("Delete"));
    // A deleted side has no file to read, so its tile gets no dates, only the name and the trash
    // icon.
    view->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    return;
  }
  QFileInfo info(url.toLocalFile());
  view->setName(info.fileName());
  // The modification date drives both the default choice and the same-day check in the
  // constructor.
  view->setModificationDate(info.lastModified());
  view->setCreationDate(info.birthTime());
  view->setIcon(QFileIconProvider().icon(info));
}

void KWRConflictsController::selectSource() {
  select(sourceView_, destView_);
}

void KWRConflictsController::selectDestination() {
  select(destView_, sourceView_);
}

void KWRConflictsController::select(KWRConflictItemView* chosen, KWRConflictItemView* other) {
  chosen->setState(1);
  other->setState(0);
  // Item 0 names the chosen side, for example "using Destination files".
  popup_->setItemText(0, tr("using %1 files").arg(chosen->legend()));
  updateSelectedItemDateTextField();
}

void KWRConflictsController::updateSelectedItemDateTextField() {
  bool sourceSelected = sourceView_->state() == 1;
  bool destSelected = destView_->state() == 1;
  // With no tile selected there is no side to compare, and item 1 keeps its text.
  if (!sourceSelected && !destSelected) return;
  // For example, destination selected and newer gives "using the newest files"; source selected
  // while the destination is newer gives "using the oldest files".
  bool selectedIsNewer = (sourceSelected && !destIsNewer_) || (destSelected && destIsNewer_);
  popup_->setItemText(
      1, selectedIsNewer ? tr("using the newest files") : tr("using the oldest files"));
}

int KWRConflictsController::continueValue() const {
  bool sourceSelected = sourceView_->state() == 1;
  // Without the box the answer holds for this conflict only: 1001 for the source, 1002 for the
  // destination.
  if (!allAtOnce_->isChecked()) return sourceSelected ? kSourceOnce : kDestinationOnce;
  // Popup item 0 keeps the chosen side for all: 1003 or 1004.
  if (popup_->currentIndex() == 0) return sourceSelected ? kSourceForAll : kDestinationForAll;
  // Item 1 keeps files by age. The selection is newer when exactly one of "source selected" and
  // "destination newer" holds: destination selected and newer gives true, so 1007; otherwise 1006.
  bool selectedIsNewer = sourceSelected != destIsNewer_;
  return selectedIsNewer ? kNewerForAll : kOlderForAll;
}

void KWRConflictsController::reveal(const QUrl& url) {
  if (url.isEmpty()) return;
  // With Alt held, the folder that holds the item is opened instead of the item.
  if (QApplication::keyboardModifiers() & Qt::AltModifier) {
    opener_(QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath()));
  } else {
    opener_(url);
  }
}

void KWRConflictsController::answer(int value) {
  // Several paths can answer (either button, closing the window); only the first one is emitted.
  if (answered_) return;
  answered_ = true;
  // Hidden, not deleted.
  hide();
  emit conflictResolved(value);
}

void KWRConflictsController::reject() {
  // Escape or closing the window counts as "resolve all later". After an earlier answer, answer
  // does nothing, and QDialog::reject still closes the dialog.
  answer(kLeaveAllUnresolved);
  QDialog::reject();
}
