/*
 * Draws the bezel shapes with Qt painter paths and pixmaps. thumbnailImage chains the two size
 * helpers: it fits the largest representation's proportions into the side, picks the
 * representation to scale from, then scales it to the fitted size.
 */
#include "agent/BezelDrawing.h"

#include <cmath>
#include <cstdlib>

#include "support/Log.h"

namespace bezel {

QPainterPath roundRectInRect(const QRectF& rect, double radius, int corners) {
  // Screen coordinates: y grows downwards, so the bottom edge is at rect.bottom().
  const double r = radius;
  const double minX = rect.left(), maxX = rect.right(), top = rect.top(), bottom = rect.bottom();
  QPainterPath path;
  // Bottom left, along the bottom, up the right, along the top, and down the left edge.
  if (corners & kBottomLeft) {
    path.moveTo(minX, bottom - r);
    // Each arcTo first draws a straight line from the current point to the arc's start, so the
    // edges between rounded corners need no lineTo.
    path.arcTo(QRectF(minX, bottom - 2 * r, 2 * r, 2 * r), 180, 90);
  } else {
    path.moveTo(minX, bottom);
  }
  if (corners & kBottomRight) {
    path.arcTo(QRectF(maxX - 2 * r, bottom - 2 * r, 2 * r, 2 * r), 270, 90);
  } else {
    path.lineTo(maxX, bottom);
  }
  if (corners & kTopRight) {
    path.arcTo(QRectF(maxX - 2 * r, top, 2 * r, 2 * r), 0, 90);
  } else {
    path.lineTo(maxX, top);
  }
  if (corners & kTopLeft) {
    path.arcTo(QRectF(minX, top, 2 * r, 2 * r), 90, 90);
  } else {
    path.lineTo(minX, top);
  }
  // Closing draws the left edge back to the starting point.
  path.closeSubpath();
  return path;
}

int drawSlowGradient(QPainter& painter, const QPainterPath& outline, const QRectF& rect,
                     const QColor& from, const QColor& to) {
  // The count is truncated: a height of 10.7 gives 10 slices.
  const int n = static_cast<int>(rect.height());
  if (n <= 0 || outline.isEmpty()) return 0;
  QRectF area = outline.boundingRect();
  double red = from.redF(), green = from.greenF(), blue = from.blueF(), alpha = from.alphaF();
  // Dividing by n leaves the last slice one step short of `to`: with n = 4 and red going from 0 to
  // 1, the slices get 0, 0.25, 0.5 and 0.75.
  const double stepRed = (to.redF() - red) / n, stepGreen = (to.greenF() - green) / n,
               stepBlue = (to.blueF() - blue) / n, stepAlpha = (to.alphaF() - alpha) / n;
  double bottom = area.bottom();
  for (int i = 0; i < n; i++) {
    // Slices start at the outline's bottom, not rect's; rect only sets how many there are.
    painter.fillRect(QRectF(area.left(), bottom - 1.0, area.width(), 1.0),
                     QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                                      static_cast<float>(blue), static_cast<float>(alpha)));
    bottom -= 1.0;
    red += stepRed;
    green += stepGreen;
    blue += stepBlue;
    alpha += stepAlpha;
  }
  return n;
}

QSize fittedSize(QSize size, double side) {
  const double w = size.width(), h = size.height();
  const int s = static_cast<int>(side);
  // A square size, or one with no width or height, takes the whole square; 200×100 at side 64
  // gives 64×32.
  if (w == h || w <= 0 || h <= 0) return {s, s};
  if (w > h) return {s, static_cast<int>(std::lround(h * side / w))};
  return {static_cast<int>(std::lround(w * side / h)), s};
}

std::optional<QSize> representationForSize(const QList<QSize>& sizes, QSize target) {
  auto score = [&](QSize size) {
    return std::abs(size.height() - target.height()) + std::abs(size.width() - target.width());
  };
  std::optional<QSize> best;
  for (QSize size : sizes) {
    // Shorter sizes are skipped in the first pass so that a representation is scaled down rather
    // than up; on equal scores the earlier size stays.
    if (size.height() < target.height()) continue;
    if (!best || score(size) < score(*best)) best = size;
  }
  if (best) return best;
  for (QSize size : sizes) {
    if (!best || score(size) < score(*best)) best = size;
  }
  return best;
}

QPixmap thumbnailImage(const QIcon& icon, double side) {
  QList<QSize> sizes = icon.availableSizes();
  if (sizes.isEmpty()) {
    tdm::log::log("Invalid Image");
    return {};
  }
  // The proportions of the largest representation stand for the image's.
  QSize largest = sizes.front();
  for (QSize size : sizes) {
    if (size.width() * size.height() > largest.width() * largest.height()) largest = size;
  }
  QSize fitted = fittedSize(largest, side);
  std::optional<QSize> chosen = representationForSize(sizes, fitted);
  // chosen always holds a value here, because sizes is not empty.
  QPixmap pixmap = icon.pixmap(*chosen);
  if (pixmap.isNull()) {
    tdm::log::log("Invalid Image");
    return {};
  }
  // Any other size is scaled to fitted while ignoring its aspect ratio, so a representation with
  // other proportions is stretched.
  if (pixmap.size() == QSize(static_cast<int>(side), static_cast<int>(side))) return pixmap;
  return pixmap.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace bezel
