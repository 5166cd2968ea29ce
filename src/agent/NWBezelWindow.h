// A borderless window with the agent's bezel look: its content sits on a rounded, dark,
// translucent background (opaque where the window system cannot blend windows), and the window
// is moved by dragging it anywhere, never above the top of the screen's usable area.
#ifndef TIDEMARK_AGENT_NWBEZELWINDOW_H_
#define TIDEMARK_AGENT_NWBEZELWINDOW_H_

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "agent/BezelDrawing.h"

// The rounded background: one colour, or a stepped fill from the bottom colour to the top one.
class NWBezelWindowBackgroundView : public QWidget {
  Q_OBJECT

 public:
  explicit NWBezelWindowBackgroundView(QWidget* parent = nullptr);

  void setStyle(double radius, int corners, const QColor& from, const QColor& to);
  void setRadius(double radius);
  void setCorners(int corners);
  void setFromGradiantColor(const QColor& color);
  void setToGradiantColor(const QColor& color);
  double radius() const { return radius_; }
  int corners() const { return corners_; }
  // Where nothing is blended, the background is drawn opaque and square.
  void setTranslucent(bool translucent);

  // The widget shown on the background, or null.
  QWidget* contentView() const { return content_; }
  void setContentView(QWidget* view);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int corners_ = bezel::kAllCorners;
  double radius_ = 22.0;
  QColor from_ = QColor::fromRgbF(0, 0, 0, 0.6f);
  QColor to_ = from_;
  bool translucent_ = true;
  QPointer<QWidget> content_;
};

class NWBezelWindow : public QWidget {
  Q_OBJECT

 public:
  explicit NWBezelWindow(QWidget* parent = nullptr);

  // Puts view on the window's background (replacing what was there, which is kept alive for
  // whoever shows it again).
  void setContentView(QWidget* view);
  NWBezelWindowBackgroundView* backgroundView() const { return background_; }
  void setRadius(double radius) { background_->setRadius(radius); }

  // Whether the window system blends windows (so that a translucent background shows as such).
  static bool hasCompositing();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  NWBezelWindowBackgroundView* background_;
  bool isDragging_ = false;
  QPoint initialLocation_;
};

#endif  // TIDEMARK_AGENT_NWBEZELWINDOW_H_
