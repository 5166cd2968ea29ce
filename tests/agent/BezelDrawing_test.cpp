// The bezel look: outlines with chosen rounded corners, the stepped fill, the background, the
// window's content and dragging, the buttons' lighting and icon thumbnails.
#include "agent/BezelDrawing.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "agent/KWRRolloverBezelButton.h"
#include "agent/NWBezelWindow.h"

namespace {

using namespace bezel;

// Each case rounds the named corners with radius 10. A rounded corner leaves out the point one
// pixel in from both edges: (1,1) lies about 12.7 from the arc's centre (10,10), beyond the
// radius. A square corner keeps that point.
TEST(BezelDrawingTest, OutlinesRoundOnlyTheCornersAsked) {
  QRectF rect(0, 0, 100, 40);
  // Points just inside each corner, as seen on screen.
  const QPointF topLeft(1, 1), topRight(99, 1), bottomLeft(1, 39), bottomRight(99, 39);
  const struct {
    int corners;
    bool topLeft, topRight, bottomLeft, bottomRight;  // the corner point is inside
  } cases[] = {
      {0, true, true, true, true},
      {kTopLeft, false, true, true, true},
      {kTopRight, true, false, true, true},
      {kBottomLeft, true, true, false, true},
      {kBottomRight, true, true, true, false},
      {kAllCorners, false, false, false, false},
  };
  for (const auto& c : cases) {
    QPainterPath path = roundRectInRect(rect, 10, c.corners);
    EXPECT_EQ(path.contains(topLeft), c.topLeft) << std::hex << c.corners;
    EXPECT_EQ(path.contains(topRight), c.topRight) << std::hex << c.corners;
    EXPECT_EQ(path.contains(bottomLeft), c.bottomLeft) << std::hex << c.corners;
    EXPECT_EQ(path.contains(bottomRight), c.bottomRight) << std::hex << c.corners;
    // Rounding never shrinks the bounds, because the straight edges still touch all four sides.
    EXPECT_EQ(path.boundingRect(), rect);
  }
  // Half the height over all corners: a pill, whose ends are half circles.
  QPainterPath pill = roundRectInRect(rect, 20, kAllCorners);
  // With radius 20 on a rect 40 high, each end is a half circle around (20,20) or (80,20). (3,5)
  // is about 22.7 away, outside. (1,20) is 19 away, inside, and (50,1) lies under the straight top
  // edge.
  EXPECT_FALSE(pill.contains(QPointF(3, 5)));
  EXPECT_TRUE(pill.contains(QPointF(1, 20)));
  EXPECT_TRUE(pill.contains(QPointF(50, 1)));
}

// The return value is the number of slices drawn, one per whole point of the gradient rect's
// height: 0.9 gives none and 10.9 gives ten.
TEST(BezelDrawingTest, SteppedFillOnePointPerSliceFromTheBottom) {
  QImage image(4, 12, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  QPainterPath outline = roundRectInRect(QRectF(0, 0, 4, 10), 0, 0);
  EXPECT_EQ(drawSlowGradient(painter, outline, QRectF(0, 0, 4, 0.9), Qt::black, Qt::white), 0);
  EXPECT_EQ(drawSlowGradient(painter, outline, QRectF(0, 0, 4, 10.9), QColor(0, 0, 0),
                             QColor(200, 100, 0)),
            10);
  painter.end();
  // The bottom row y=9 takes the start colour. Each row up adds a tenth of the difference,
  // (20,10,0), so row 0, nine steps up, is (180,90,0). Row 11 lies below the 10-high outline and
  // stays transparent.
  EXPECT_EQ(image.pixelColor(1, 9), QColor(0, 0, 0)) << "the bottom slice: the start colour";
  EXPECT_EQ(image.pixelColor(1, 8), QColor(20, 10, 0));
  EXPECT_EQ(image.pixelColor(1, 0), QColor(180, 90, 0)) << "the top: nine steps on";
  EXPECT_EQ(image.pixelColor(1, 11).alpha(), 0) << "nothing outside the outline's bounds";
}

TEST(BezelDrawingTest, BackgroundAndContentOfABezelWindow) {
  // The default background: one colour, black at 60 %, inside the rounded outline only.
  NWBezelWindowBackgroundView background;
  background.resize(100, 60);
  QImage image(100, 60, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  background.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // Black at 60 % gives alpha 153 of 255 and red 0. The corner pixel (0,0) falls outside the
  // rounded outline and is left untouched.
  EXPECT_EQ(image.pixelColor(50, 30).alpha(), 153);
  EXPECT_EQ(image.pixelColor(50, 30).red(), 0);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "a rounded corner";

  // A second content view takes the first one's place; the first stays alive.
  NWBezelWindow window;
  auto* first = new QLabel("first");
  window.setContentView(first);
  // A QPointer would turn null if the label were deleted. The test owns the detached first label
  // afterwards and deletes it itself.
  QPointer<QLabel> kept(first);
  auto* second = new QLabel("second");
  window.setContentView(second);
  ASSERT_FALSE(kept.isNull());
  EXPECT_EQ(first->parent(), nullptr);
  EXPECT_EQ(window.backgroundView()->contentView(), second);
  EXPECT_EQ(second->parentWidget(), window.backgroundView());
  delete first;
}

TEST(BezelDrawingTest, DraggingStopsAtTheTopOfTheScreen) {
  NWBezelWindow window;
  window.setContentView(new QLabel("drag me"));
  window.resize(200, 100);
  window.move(300, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int top = window.screen()->availableGeometry().top();
  // The press at (20,20) becomes the grab offset. The move to (-80,-1000) shifts the window by
  // (-100,-1020) from (300,300). x becomes 200, while y, which would be -720, is held at the top
  // of the available area.
  QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(&window, QPoint(-80, -1000));
  EXPECT_EQ(window.pos().y(), top) << "never above the top";
  EXPECT_EQ(window.pos().x(), 200) << "sideways it follows the pointer";
  // The global point (320,900) less the grab offset (20,20) puts the window at (300,880), so
  // nothing limits it downwards.
  QTest::mouseMove(&window, window.mapFromGlobal(QPoint(320, 900)));
  QTest::mouseRelease(&window, Qt::LeftButton, {}, window.mapFromGlobal(QPoint(320, 900)));
  EXPECT_EQ(window.pos(), QPoint(300, 880)) << "downwards it is not limited";
}

TEST(BezelDrawingTest, ButtonsLightUnderThePointer) {
  // The fill opacity for each mix of the three flags is 0.3 with the first two set. It is 0.2 with
  // only the second or only the third set, and 0 with only the first or none.
  EXPECT_EQ(KWRRolloverBezelButton::fillAlpha(true, true, false), 0.3);
  EXPECT_EQ(KWRRolloverBezelButton::fillAlpha(true, false, false), 0);
  EXPECT_EQ(KWRRolloverBezelButton::fillAlpha(false, true, false), 0.2);
  EXPECT_EQ(KWRRolloverBezelButton::fillAlpha(false, false, true), 0.2);
  EXPECT_EQ(KWRRolloverBezelButton::fillAlpha(false, false, false), 0);
}

TEST(BezelDrawingTest, ThumbnailsPickTheClosestRepresentation) {
  auto pixmap = [](int w, int h, QColor colour) {
    QPixmap p(w, h);
    p.fill(colour);
    return p;
  };
  QIcon square;
  // Asked for 32, the icon yields its own red 32×32 pixmap rather than the blue 128 one scaled
  // down.
  square.addPixmap(pixmap(128, 128, Qt::blue));
  square.addPixmap(pixmap(32, 32, Qt::red));
  QPixmap thumbnail = thumbnailImage(square, 32);
  EXPECT_EQ(thumbnail.size(), QSize(32, 32));
  EXPECT_EQ(thumbnail.toImage().pixelColor(5, 5), QColor(Qt::red)) << "that representation";

  QIcon wide;
  wide.addPixmap(pixmap(64, 32, Qt::green));
  // A 64×32 pixmap is fitted inside 32 keeping its aspect, which gives 32×16. An icon with no
  // pixmaps gives a null pixmap.
  EXPECT_EQ(thumbnailImage(wide, 32).size(), QSize(32, 16));
  EXPECT_TRUE(thumbnailImage(QIcon(), 32).isNull());

  // The smallest size at least as tall as the target wins, so 40 beats 48. When none reaches it,
  // the closest one below wins. No sizes at all give nullopt.
  EXPECT_EQ(representationForSize({{16, 16}, {48, 48}, {40, 40}}, {32, 32}), QSize(40, 40));
  EXPECT_EQ(representationForSize({{16, 16}, {8, 8}}, {32, 32}), QSize(16, 16))
      << "none tall enough: the closest";
  EXPECT_EQ(representationForSize({}, {32, 32}), std::nullopt);
}

}  // namespace
