/*
 * Paints a rounded bezel background that hosts one content widget, inside a frameless top-level
 * window the user drags by any point. The window asks once, at construction, whether the platform
 * blends windows, and passes the answer to the background view. The view then paints either an
 * antialiased rounded fill or an opaque square. Each style setter stores its value and schedules a
 * repaint, so nothing is drawn until paintEvent runs.
 */
#include "agent/NWBezelWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

NWBezelWindowBackgroundView::NWBezelWindowBackgroundView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void NWBezelWindowBackgroundView::setStyle(double radius, int corners, const QColor& from,
                                           const QColor& to) {
  radius_ = radius;
  corners_ = corners;
  from_ = from;
  to_ = to;
  update();
}

void NWBezelWindowBackgroundView::setRadius(double radius) {
  radius_ = radius;
  update();
}

void NWBezelWindowBackgroundView::setCorners(int corners) {
  corners_ = corners;
  update();
}

void NWBezelWindowBackgroundView::setFromGradiantColor(const QColor& color) {
  from_ = color;
  update();
}

void NWBezelWindowBackgroundView::setToGradiantColor(const QColor& color) {
  to_ = color;
  update();
}

void NWBezelWindowBackgroundView::setTranslucent(bool translucent) {
  translucent_ = translucent;
  update();
}

// content_ is a QPointer, so a content widget deleted elsewhere reads as null and is not touched
// here.
void NWBezelWindowBackgroundView::setContentView(QWidget* view) {
  if (content_) {
    // Kept alive: whoever set it may show it again elsewhere.
    layout()->removeWidget(content_);
    content_->hide();
    // Once unparented, the old widget is no longer a child, so deleting this view will not delete
    // it.
    content_->setParent(nullptr);
  }
  content_ = view;
  if (view) {
    layout()->addWidget(view);
    view->show();
  }
}

void NWBezelWindowBackgroundView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRectF bounds = rect();
  if (!translucent_) {
    // Without blending, a see-through corner would show garbage: an opaque square instead.
    QColor opaque = from_;
    opaque.setAlphaF(1.0f);
    painter.fillRect(bounds, opaque.lighter(130));
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath outline = bezel::roundRectInRect(bounds, radius_, corners_);
  // Equal colours take a plain fill; otherwise the gradient is clipped to the outline so its steps
  // do not spill past the rounded corners.
  if (from_ == to_) {
    painter.fillPath(outline, from_);
  } else {
    painter.setClipPath(outline);
    bezel::drawSlowGradient(painter, outline, bounds, from_, to_);
  }
}

NWBezelWindow::NWBezelWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  // Decided once: both the window's translucency attribute and the background's paint mode follow
  // this single answer and are not updated later.
  bool blended = hasCompositing();
  setAttribute(Qt::WA_TranslucentBackground, blended);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  background_ = new NWBezelWindowBackgroundView;
  background_->setTranslucent(blended);
  layout->addWidget(background_);
}

void NWBezelWindow::setContentView(QWidget* view) {
  background_->setContentView(view);
}

bool NWBezelWindow::hasCompositing() {
  // Wayland compositors always blend; on X11 and elsewhere the agent cannot tell cheaply, and an
  // opaque window is the safe choice.
  return QGuiApplication::platformName().startsWith("wayland");
}

void NWBezelWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  isDragging_ = true;
  // The press point's offset from the window's corner keeps the window under the pointer, e.g. a
  // press at global (300,200) on a window at (250,180) stores (50,20).
  initialLocation_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void NWBezelWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!isDragging_) return QWidget::mouseMoveEvent(event);
  QPoint origin = event->globalPosition().toPoint() - initialLocation_;
  // Never above the top of the usable area, where the window could not be grabbed again.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    // E.g. a usable area whose top is 32 turns a computed y of 10 into 32.
    origin.setY(std::max(origin.y(), screen->availableGeometry().top()));
  }
  move(origin);
}

void NWBezelWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared on every button's release, so releasing another button also ends a drag.
  isDragging_ = false;
  QWidget::mouseReleaseEvent(event);
}
