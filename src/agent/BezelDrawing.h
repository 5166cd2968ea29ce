// Drawing shared by the agent's bezel windows and buttons: a rectangle's outline with a chosen
// set of rounded corners, a vertical fill stepped one point at a time, and the thumbnail of an
// icon at a given side.
#ifndef TIDEMARK_AGENT_BEZELDRAWING_H_
#define TIDEMARK_AGENT_BEZELDRAWING_H_

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <optional>

namespace bezel {

// Corners to round, named as seen on screen.
enum Corner : int {
  kTopLeft = 0x1,
  kTopRight = 0x10,
  kBottomLeft = 0x100,
  kBottomRight = 0x1000,
  kAllCorners = 0x1111,
};

// The outline of rect with the corners in the mask rounded by quarter circles of radius; the
// other corners stay square. A radius of half the height over all corners makes a pill.
QPainterPath roundRectInRect(const QRectF& rect, double radius, int corners);

// Fills the bounding rectangle of outline (the caller clips to the outline) with slices one point
// high from the bottom up, the first in `from` and each next one a step nearer `to`; as many
// slices as rect is high, truncated. Returns the number of slices drawn.
int drawSlowGradient(QPainter& painter, const QPainterPath& outline, const QRectF& rect,
                     const QColor& from, const QColor& to);

// The size an image of `size` takes inside a side × side square, keeping its proportions.
QSize fittedSize(QSize size, double side);
// Among the sizes an icon is drawn at, the one to scale for target: the closest of those at
// least as tall, else the closest of all; none when there are none.
std::optional<QSize> representationForSize(const QList<QSize>& sizes, QSize target);
// The icon at side × side at most: the best representation, unchanged when it is exactly that
// size, else scaled to fit. A null pixmap when the icon has nothing to draw.
QPixmap thumbnailImage(const QIcon& icon, double side);

}  // namespace bezel

#endif  // TIDEMARK_AGENT_BEZELDRAWING_H_
