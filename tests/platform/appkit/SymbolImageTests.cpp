/*
 * Renders symbols through ZQSymbolImage and judges them by the alpha of their pixels, so no
 * reference pictures are needed. The first test pins the list of names and takes each through
 * outline() and image(); the second compares stroke weights and probes the holes of filled
 * symbols; the third draws in both layout directions and compares the results. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ZQSymbolImage.h"

namespace {

// Antialiased edge pixels count only above alpha 128, so the faint fringe of a stroke does not
// inflate the number.
int opaquePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 128;
  return count;
}

}  // namespace

TEST(SymbolImage, EverySymbolTheViewsNameIsDrawnInsideItsBox) {
  const QStringList used = {"arrow.clockwise", "arrow.left", "chart.xyaxis.line", "checkmark", "checkmark.circle.fill",
                            "chevron.backward", "chevron.down", "chevron.up", "clock", "cpu", "exclamationmark.circle",
                            "fanblades", "fanblades.fill", "gearshape", "leaf", "lock.shield", "magnifyingglass", "power",
                            "square.stack.3d.up", "thermometer.medium", "xmark.circle.fill"};
  // Order counts as well as content: a symbol added, dropped or moved in the class fails here
  // until this list follows.
  EXPECT_EQ(ZQSymbolImage::names(), used);
  const QRectF box(0, 0, ZQSymbolImage::designSize, ZQSymbolImage::designSize);
  for (const QString& name : used) {
    // The box is checked at the heavier weight, whose wider strokes reach farther out than the
    // regular ones.
    const QPainterPath outline = ZQSymbolImage::outline(name, QFont::DemiBold);
    EXPECT_FALSE(outline.isEmpty()) << name.toStdString();
    EXPECT_TRUE(box.contains(outline.boundingRect())) << name.toStdString();
    EXPECT_GT(opaquePixels(ZQSymbolImage::image(name, 20, QFont::Normal, Qt::black)), 20) << name.toStdString();
  }
  EXPECT_FALSE(ZQSymbolImage::exists("car.side"));
  EXPECT_TRUE(ZQSymbolImage::outline("car.side").isEmpty());
  EXPECT_TRUE(ZQSymbolImage::image("car.side", 20, QFont::Normal, Qt::black).isNull());
}

TEST(SymbolImage, WeightWidensStrokesAndMarksAreCutOutOfFilledShapes) {
  const int regular = opaquePixels(ZQSymbolImage::image("checkmark", 40, QFont::Normal, Qt::black));
  const int semibold = opaquePixels(ZQSymbolImage::image("checkmark", 40, QFont::DemiBold, Qt::black));
  EXPECT_GT(semibold, regular * 1.15);

  // At 20 px the image is 24 px wide: one design unit is one pixel.
  const QImage check = ZQSymbolImage::image("checkmark.circle.fill", 20, QFont::Normal, Qt::black);
  // The probes below use fixed coordinates that fit only this width, so a wrong size ends the test
  // here.
  ASSERT_EQ(check.width(), 24);
  EXPECT_EQ(qAlpha(check.pixel(10, 15)), 0);    // on the mark: a hole
  EXPECT_EQ(qAlpha(check.pixel(12, 5)), 255);   // in the disc beside it
  EXPECT_EQ(qAlpha(check.pixel(1, 1)), 0);      // outside the disc
  const QImage cross = ZQSymbolImage::image("xmark.circle.fill", 20, QFont::Normal, Qt::black);
  EXPECT_EQ(qAlpha(cross.pixel(12, 12)), 0);
  EXPECT_EQ(qAlpha(cross.pixel(12, 5)), 255);
}

TEST(SymbolImage, OnlyDirectionalSymbolsMirrorInRightToLeft) {
  const auto draw = [](const QString& name, Qt::LayoutDirection direction) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without the fill, the comparison would read garbage
    // around the symbol.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    ZQSymbolImage::draw(painter, name, QRectF(0, 0, 48, 48), QFont::Normal, Qt::black, direction);
    return image;
  };
  // Walks the bounds of a, so b must be at least as large. Alpha differences of up to 8 are
  // ignored.
  const auto differingPixels = [](const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) count += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 8;
    return count;
  };
  const QImage backward = draw("chevron.backward", Qt::LeftToRight);
  EXPECT_GT(differingPixels(backward, draw("chevron.backward", Qt::RightToLeft)), 50);
  // Flipping one picture must give the other, except for fewer than 5 of the 48 x 48 = 2304
  // pixels, since antialiased edges need not be symmetric.
  EXPECT_LT(differingPixels(backward.mirrored(true, false), draw("chevron.backward", Qt::RightToLeft)), 5);
  EXPECT_EQ(differingPixels(draw("arrow.left", Qt::LeftToRight), draw("arrow.left", Qt::RightToLeft)), 0);
}
