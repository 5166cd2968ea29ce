/*
 * Draws one side of a conflict as a tile and turns clicks and keys into selection requests. Each
 * setter stores its value and calls update, and paintEvent draws everything from the fields; there
 * are no child widgets. A state_ of 1 adds the highlight border. activate serves both mouse and
 * keyboard: activating an unselected tile selects it and emits action, and activating it again
 * emits doubleAction.
 */
#include "agent/KWRConflictItemView.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Side of the icon in pixels, whatever the font.
constexpr int kIconSide = 32;

}  // namespace

KWRConflictItemView::KWRConflictItemView(bool isSource, QWidget* parent)
    : QWidget(parent), isSource_(isSource) {
  setFocusPolicy(Qt::StrongFocus);
  // The legend is the accessible name and setName makes the item's name the description, since the
  // text is painted rather than held in labels.
  setAccessibleName(legend());
}

QString KWRConflictItemView::legend() const {
  return isSource_ ? tr("Source") : tr("Destination");
}

void KWRConflictItemView::setName(const QString& name) {
  name_ = name;
  setAccessibleDescription(name);
  update();
}

void KWRConflictItemView::setModificationDate(const QDateTime& date) {
  modificationDate_ = date;
  update();
}

void KWRConflictItemView::setCreationDate(const QDateTime& date) {
  creationDate_ = date;
  update();
}

void KWRConflictItemView::setShowsModificationTime(bool shows) {
  showsModificationTime_ = shows;
  update();
}

void KWRConflictItemView::setShowsCreationTime(bool shows) {
  showsCreationTime_ = shows;
  update();
}

void KWRConflictItemView::setIcon(const QIcon& icon) {
  icon_ = icon;
  update();
}

void KWRConflictItemView::setState(int state) {
  state_ = state;
  update();
}

QSize KWRConflictItemView::sizeHint() const {
  // In the font's units, so that the tile follows the desktop's scale and font.
  int unit = fontMetrics().height();
  // For example, a 16-pixel line gives a tile of 304 by 160.
  return {unit * 19, unit * 10};
}

QString KWRConflictItemView::dateText(const QDateTime& date, bool withTime) const {
  QLocale locale;
  // Without withTime only the day is kept, in the locale's short date format.
  return withTime ? locale.toString(date, QLocale::ShortFormat)
                  : locale.toString(date.date(), QLocale::ShortFormat);
}

void KWRConflictItemView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int w = width();
  const int line = fontMetrics().height();
  painter.fillRect(rect(), Qt::white);
  // Selected: a 9-pixel highlight stroke centred on the tile's edge, so about half of it falls
  // inside.
  if (state_ == 1) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 9.0));
    painter.drawRect(rect());
  }
  painter.setPen(QPen(Qt::gray, 2.0));
  // The grey frame is drawn over the highlight in every state.
  painter.drawRect(rect());
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.0, Qt::DotLine));
    // The dotted focus ring sits 6 pixels in, inside the highlight.
    painter.drawRect(rect().adjusted(6, 6, -7, -7));
  }

  painter.setPen(Qt::black);
  QFont legendFont = font();
  legendFont.setBold(true);
  painter.setFont(legendFont);
  // y runs down the tile: a third of a line of top margin, then the legend, the icon, the name and
  // the dates.
  int y = line / 3;
  painter.drawText(QRect(0, y, w, line * 2), Qt::AlignHCenter | Qt::AlignTop, legend());
  y += line + line / 2;
  if (!icon_.isNull()) {
    icon_.paint(&painter, QRect((w - kIconSide) / 2, y, kIconSide, kIconSide));
  }
  y += kIconSide + line / 3;
  painter.setFont(font());
  // The name is cut in the middle to leave 10 pixels on each side; a 304-pixel tile allows 284
  // pixels of text.
  QString elided = fontMetrics().elidedText(name_, Qt::ElideMiddle, w - 20);
  painter.drawText(QRect(0, y, w, line * 2), Qt::AlignHCenter | Qt::AlignTop, elided);
  y += line + line / 2;
  // An invalid date, as on a tile given no dates, leaves its line out and moves the next one up.
  if (creationDate_.isValid()) {
    painter.drawText(QRect(10, y, w - 20, line * 2), Qt::AlignLeft | Qt::AlignTop,
                     tr("Creation Date: %1").arg(dateText(creationDate_, showsCreationTime_)));
    y += line;
  }
  if (modificationDate_.isValid()) {
    painter.drawText(
        QRect(10, y, w - 20, line * 2), Qt::AlignLeft | Qt::AlignTop,
        tr("Modification Date: %1").arg(dateText(modificationDate_, showsModificationTime_)));
  }
}

void KWRConflictItemView::activate() {
  // Unselected (0): select and report it. Any other state means the tile is already chosen, so
  // activating asks to open the item.
  if (state_ == 0) {
    setState(1);
    emit action();
  } else {
    emit doubleAction();
  }
}

void KWRConflictItemView::mousePressEvent(QMouseEvent* event) {
  // Other buttons keep the default handling and do not select.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Focus follows the click, so the dotted ring shows on the tile last clicked.
  setFocus(Qt::MouseFocusReason);
  activate();
}

void KWRConflictItemView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter) {
    activate();
    return;
  }
  QWidget::keyPressEvent(event);
}
