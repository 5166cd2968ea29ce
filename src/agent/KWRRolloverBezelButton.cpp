/*
 * Paints a push button as a rounded pill whose fill darkens with hover, press and check state.
 * Enter and leave events track hover in mouseOver_, and each paint checks it again against the
 * cursor. fillAlpha turns the three states into the fill's opacity.
 */
#include "agent/KWRRolloverBezelButton.h"

#include <QPainter>

#include "agent/BezelDrawing.h"

namespace {

// Space in pixels between the widget's edges and the pill.
constexpr double kInset = 6.0;

}  // namespace

KWRRolloverBezelButton::KWRRolloverBezelButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent) {
  // Makes the widget repaint when the pointer enters or leaves it.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

double KWRRolloverBezelButton::fillAlpha(bool pressed, bool mouseOver, bool checked) {
  if (pressed && mouseOver) return 0.3;
  if (mouseOver || checked) return 0.2;
  return 0;
}

QSize KWRRolloverBezelButton::sizeHint() const {
  QSize title = fontMetrics().size(Qt::TextShowMnemonic, text());
  int height = fontMetrics().height();
  // Title width plus one line height of padding on each side plus both insets; height a line and a
  // half plus both insets. With a 16-pixel line and a 40-pixel title this gives 84 by 36.
  return {title.width() + 2 * height + static_cast<int>(2 * kInset),
          height + static_cast<int>(2 * kInset) + height / 2};
}

void KWRRolloverBezelButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF frame = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
  // A radius of half the height rounds the short ends fully.
  QPainterPath outline = bezel::roundRectInRect(frame, frame.height() * 0.5, bezel::kAllCorners);
  // Recomputed at each paint, so a missed leave event cannot leave the button lit.
  mouseOver_ = rect().contains(mapFromGlobal(QCursor::pos())) && underMouse();
  double alpha = fillAlpha(isDown(), mouseOver_, isChecked());
  if (alpha > 0) painter.fillPath(outline, QColor::fromRgbF(0, 0, 0, static_cast<float>(alpha)));
  // Disabled: the same white at an alpha of 110 out of 255.
  QColor ink = isEnabled() ? Qt::white : QColor(255, 255, 255, 110);
  painter.setPen(QPen(ink, hasFocus() ? 2.0 : 1.0));
  painter.drawPath(outline);
  painter.setPen(ink);
  QString title =
      fontMetrics().elidedText(text(), Qt::ElideMiddle, static_cast<int>(frame.width()));
  painter.drawText(frame, Qt::AlignCenter | Qt::TextShowMnemonic, title);
}

void KWRRolloverBezelButton::enterEvent(QEnterEvent* event) {
  mouseOver_ = true;
  update();
  QPushButton::enterEvent(event);
}

void KWRRolloverBezelButton::leaveEvent(QEvent* event) {
  mouseOver_ = false;
  update();
  QPushButton::leaveEvent(event);
}
