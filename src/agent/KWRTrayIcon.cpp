/*
 * Builds the tray icon and its context menu, routes the menu's pause, resume and stop actions to
 * the engine controller, and keeps the menu and tooltip in step with the engine. The engine's
 * runStarted signal refreshes the icon and shows it when a tray exists, progressChanged only
 * refreshes, and engineGone hides it. refresh reads the engine's current progress on every call
 * instead of caching it. applicationIcon draws the icon in code at several sizes.
 */
#include "agent/KWRTrayIcon.h"

#include <QPainter>
#include <QPainterPath>

#include "agent/KWRAgentEngineController.h"
#include "support/Localization.h"

KWRTrayIcon::KWRTrayIcon(KWRAgentEngineController& engine, QObject* parent)
    : QObject(parent), engine_(engine) {
  icon_.setIcon(applicationIcon());
  show_ = menu_.addAction(tr("Show Progress"));
  menu_.addSeparator();
  pause_ = menu_.addAction(tr("Pause"));
  resume_ = menu_.addAction(tr("Resume"));
  stop_ = menu_.addAction(tr("Stop"));
  icon_.setContextMenu(&menu_);
  connect(show_, &QAction::triggered, this, [this] {
    // The progress window may be null; nothing is shown then.
    if (QWidget* window = engine_.progressWindow()) {
      window->show();
      window->raise();
      window->activateWindow();
    }
  });
  connect(pause_, &QAction::triggered, this, [this] { engine_.pauseScript(); });
  connect(resume_, &QAction::triggered, this, [this] { engine_.playScript(); });
  connect(stop_, &QAction::triggered, this, [this] { engine_.stopScript(); });
  connect(&engine_, &KWRAgentEngineController::runStarted, this, [this] {
    refresh();
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_.show();
  });
  connect(&engine_, &KWRAgentEngineController::progressChanged, this, [this] { refresh(); });
  connect(&engine_, &KWRAgentEngineController::engineGone, this, [this] { icon_.hide(); });
  // Refreshed once here so the actions and tooltip match the engine before any signal arrives; the
  // icon stays hidden until runStarted.
  refresh();
}

void KWRTrayIcon::refresh() {
  const AgentProgress& p = engine_.progress();
  pause_->setEnabled(p.pauseAllowed);
  resume_->setEnabled(p.playAllowed);
  stop_->setEnabled(p.stopAllowed);
  show_->setEnabled(engine_.progressWindow() != nullptr);
  QString name = engine_.runningScript() ? QString::fromStdString(engine_.runningScript()->name())
                                         : QString::fromUtf8(KWRApplicationDisplayName);
  // The run is shown as Paused exactly when playing is allowed, otherwise as Running.
  QString state = p.playAllowed ? tr("Paused") : tr("Running");
  icon_.setToolTip(
      QString("%1 — %2\n%3").arg(name, state, QString::fromStdString(p.alaFinderStatusString())));
}

QIcon KWRTrayIcon::applicationIcon() {
  QIcon icon;
  // One pixmap is drawn for each listed size, not scaled from a single image, so the tray can use
  // the size closest to its own.
  for (int side : {16, 22, 32, 48, 64}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x6f, 0x8b));
    painter.drawEllipse(QRectF(0.5, 0.5, side - 1, side - 1));
    // A tide line: a wave across the lower half.
    QPainterPath wave;
    // At side 32 the wave runs at y 18.56 from x 5.76 to 26.24, with its control points 5.12 above
    // and below that line, giving one rise and one dip.
    double y = side * 0.58, a = side * 0.08;
    wave.moveTo(side * 0.18, y);
    wave.cubicTo(side * 0.35, y - 2 * a, side * 0.5, y + 2 * a, side * 0.82, y);
    // The stroke is a tenth of the side but never under 1.5, e.g. 1.6 at 16 pixels and 6.4 at 64.
    painter.setPen(QPen(Qt::white, std::max(1.5, side / 10.0), Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wave);
    icon.addPixmap(pixmap);
  }
  return icon;
}
