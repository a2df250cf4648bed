#include <gtest/gtest.h>

#include <QPainter>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <functional>
#include <limits>

#include "ZQFanRotorArtwork.h"
#include "ZQFanWindowViews.h"

namespace {

QImage transparent(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

TEST(ZQFanRotorArtwork, LayersAreFractionsOfTheShorterSideCentredInTheOffer) {
  const ZQFanRotorArtwork::Layout l = ZQFanRotorArtwork::layout({0, 0, 80, 52});
  EXPECT_EQ(l.centre, QPointF(40, 26));
  EXPECT_DOUBLE_EQ(l.side, 52);
  EXPECT_DOUBLE_EQ(l.hub, 9.36);
  EXPECT_DOUBLE_EQ(l.cap, 6);
  EXPECT_DOUBLE_EQ(l.symbolInset, 8);
}

TEST(ZQFanRotorArtwork, AlphaCentroidWeighsEveryPixelByItsAlpha) {
  QImage corner = transparent(8, 8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) corner.setPixelColor(x, y, Qt::white);
  QImage weighted = transparent(4, 1);
  weighted.setPixelColor(0, 0, QColor(255, 255, 255, 255));
  weighted.setPixelColor(3, 0, QColor(85, 85, 85, 85));  // a third of the weight, premultiplied
  QImage full = transparent(6, 4);
  full.fill(Qt::white);

  struct Case {
    const char* what;
    QImage image;
    std::optional<QPointF> centroid;
  };
  const Case cases[] = {
      {"2 x 2 block in the top-left corner", corner, QPointF(1, 1)},
      {"alpha weighting", weighted, QPointF((0.5 * 255 + 3.5 * 85) / 340, 0.5)},
      {"opaque image", full, QPointF(3, 2)},
      {"fully transparent", transparent(5, 5), std::nullopt},
      {"null image", QImage(), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<QPointF> got = ZQFanRotorBladeArtwork::alphaCentroid(c.image);
    ASSERT_EQ(got.has_value(), c.centroid.has_value()) << c.what;
    if (got) {
      EXPECT_NEAR(got->x(), c.centroid->x(), 1e-12) << c.what;
      EXPECT_NEAR(got->y(), c.centroid->y(), 1e-12) << c.what;
    }
  }
}

TEST(ZQFanRotorArtwork, CentringIsMeasuredOncePerSideAndFailuresAreNotKept) {
  int renders = 0;
  bool blank = false;
  // A 2 x 2 block in the top-left corner of a side x 8 image: centroid (1, 1), shift (s*8/2 - 1) / 8.
  ZQFanRotorBladeArtwork blades([&](double side) {
    ++renders;
    QImage image = transparent(int(side * 8), int(side * 8));
    if (!blank)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) image.setPixelColor(x, y, Qt::white);
    return image;
  });

  for (double bad : {0.0, -3.0, double(INFINITY), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(blades.centeringTranslation(bad), QPointF()) << bad;
  EXPECT_EQ(renders, 0);

  blank = true;
  EXPECT_EQ(blades.centeringTranslation(4), QPointF());
  EXPECT_EQ(blades.centeringTranslation(4), QPointF());
  EXPECT_EQ(renders, 2);  // nothing opaque: measured again

  blank = false;
  const QPointF shift = blades.centeringTranslation(4);
  EXPECT_EQ(shift, QPointF((16 - 1) / 8.0, (16 - 1) / 8.0));
  EXPECT_EQ(blades.centeringTranslation(4), shift);
  EXPECT_EQ(renders, 3);
}

TEST(ZQFanRotorArtwork, ASymmetricSymbolNeedsNoShift) {
  ZQFanRotorBladeArtwork blades([](double side) {
    QImage image = transparent(int(side * 8), int(side * 8));
    // A ring of pixels of mixed alpha, mirrored in both axes.
    const int n = image.width();
    for (int y = 10; y < n - 10; ++y)
      for (int x = 10; x < n - 10; ++x) {
        const int dx = std::min(x, n - 1 - x), dy = std::min(y, n - 1 - y);
        if ((dx + dy) % 3 == 0) image.setPixelColor(x, y, QColor(dx % 7 * 30, dx % 7 * 30, dx % 7 * 30, dx % 7 * 30));
      }
    return image;
  });
  const QPointF shift = blades.centeringTranslation(10);
  EXPECT_NEAR(shift.x(), 0, 1e-9);
  EXPECT_NEAR(shift.y(), 0, 1e-9);
}

TEST(ZQFanRotorArtwork, TheRealBladesTurnAboutTheirCentroid) {
  // Painted with the measured shift, the symbol's own centroid lands on the frame's centre.
  ZQFanRotorBladeArtwork& blades = ZQFanRotorBladeArtwork::shared();
  const QPointF shift = blades.centeringTranslation(52);
  EXPECT_LT(std::hypot(shift.x(), shift.y()), 4);
  QImage image = transparent(416, 416);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(8, 8);
    blades.paint(painter, {26, 26}, 52, Qt::white);
  }
  const std::optional<QPointF> centroid = ZQFanRotorBladeArtwork::alphaCentroid(image);
  ASSERT_TRUE(centroid);
  EXPECT_NEAR(centroid->x(), 208, 0.5);
  EXPECT_NEAR(centroid->y(), 208, 0.5);
}

TEST(ZQFanRotorArtwork, OnlyTheBladesTurn) {
  auto render = [](double angle) {
    QImage image = transparent(52, 52);
    QPainter painter(&image);
    ZQFanRotorArtwork::paint(painter, {0, 0, 52, 52}, angle);
    return image;
  };
  const QImage still = render(0), quarter = render(90);
  EXPECT_NE(still, quarter);
  // The disc's edge, the hub and the cap stay put.
  for (QPoint p : {QPoint(26, 3), QPoint(4, 26), QPoint(26, 26), QPoint(29, 26), QPoint(24, 28)})
    EXPECT_EQ(still.pixel(p), quarter.pixel(p)) << p.x() << "," << p.y();
  // Nothing is drawn for a size or an angle that is not a number.
  QImage broken = transparent(52, 52);
  {
    QPainter painter(&broken);
    ZQFanRotorArtwork::paint(painter, {0, 0, std::numeric_limits<double>::quiet_NaN(), 52}, 0);
  }
  EXPECT_EQ(broken, transparent(52, 52));
  EXPECT_EQ(render(std::numeric_limits<double>::quiet_NaN()), still);
}

// How far `turned` is from `still` rotated on screen by `degrees` about the centre (positive is
// clockwise, since y grows downwards): the summed colour difference.
double mismatch(const QImage& still, const QImage& turned, double degrees) {
  QImage rotated = transparent(still.width(), still.height());
  {
    QPainter painter(&rotated);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(still.width() / 2.0, still.height() / 2.0);
    painter.rotate(degrees);
    painter.translate(-still.width() / 2.0, -still.height() / 2.0);
    painter.drawImage(0, 0, still);
  }
  double sum = 0;
  for (int y = 0; y < still.height(); ++y)
    for (int x = 0; x < still.width(); ++x) {
      const QColor a = rotated.pixelColor(x, y), b = turned.pixelColor(x, y);
      sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }
  return sum;
}

TEST(ZQFanRotorArtwork, AGrowingAngleTurnsBothRotorsClockwise) {
  using Paint = std::function<void(QPainter&, const QRectF&, double)>;
  const std::pair<const char*, Paint> rotors[] = {
      {"popover", &ZQFanRotorArtwork::paint},
      {"window", &ZQFanWindowRotorArtwork::paint},
  };
  for (const auto& [name, paint] : rotors) {
    SCOPED_TRACE(name);
    auto render = [&paint](double angle) {
      QImage image = transparent(104, 104);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      paint(painter, {0, 0, 104, 104}, angle);
      return image;
    };
    const QImage still = render(0), turned = render(7);
    // The drawing at 7 degrees (less than the window rotor's 20-degree period) is the one at 0 turned
    // clockwise, far closer than turned the other way.
    EXPECT_LT(mismatch(still, turned, 7) * 3, mismatch(still, turned, -7));
  }
}

// The largest difference of any channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return largest;
}

TEST(ZQFanRotorFrames, FramesLookLikeTheArtworkPaintedDirectly) {
  const ZQFanRotorFrames::Artwork card = &ZQFanRotorArtwork::paint;
  struct Case {
    const char* what;
    ZQFanRotorFrames& frames;
    ZQFanRotorFrames::Artwork artwork;
    QRectF bounds;
    double ratio;
    Qt::LayoutDirection direction;
    double angle;
    bool scaledPainter = false;  // the ratio as a painter scale on a 1x image, as QWidget::render does
  };
  ZQFanRotorFrames& cardFrames = ZQFanRotorArtwork::frames();
  ZQFanRotorFrames& windowFrames = ZQFanWindowRotorArtwork::frames();
  const Case cases[] = {
      {"card at 1x", cardFrames, card, {7, 5, 52, 52}, 1, Qt::LeftToRight, 30},
      {"card at 2x", cardFrames, card, {7, 5, 52, 52}, 2, Qt::LeftToRight, 93},
      {"card, wide offer", cardFrames, card, {0, 0, 80, 52}, 1, Qt::LeftToRight, 15},
      {"card, odd side at 2x", cardFrames, card, {3, 3, 33, 33}, 2, Qt::RightToLeft, 357},
      {"window at 1x", windowFrames, &ZQFanWindowRotorArtwork::paint, {4, 4, 66, 66}, 1, Qt::LeftToRight, 6},
      {"window at 2x, right to left", windowFrames, &ZQFanWindowRotorArtwork::paint, {4, 4, 66, 66}, 2, Qt::RightToLeft, 48},
      {"card through a 2x painter", cardFrames, card, {7, 5, 52, 52}, 2, Qt::LeftToRight, 60, true},
      {"window through a 2x painter", windowFrames, &ZQFanWindowRotorArtwork::paint, {4, 4, 66, 66}, 2, Qt::LeftToRight, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto canvas = [&] {
      QImage image(int(std::ceil(100 * c.ratio)), int(std::ceil(100 * c.ratio)), QImage::Format_ARGB32_Premultiplied);
      if (!c.scaledPainter) image.setDevicePixelRatio(c.ratio);
      image.fill(QColor(236, 236, 240));
      return image;
    };
    QImage direct = canvas(), cached = canvas();
    const auto paint = [&](QImage& image, const std::function<void(QPainter&)>& draw) {
      QPainter painter(&image);
      if (c.scaledPainter) painter.scale(c.ratio, c.ratio);
      painter.setLayoutDirection(c.direction);
      draw(painter);
    };
    paint(direct, [&](QPainter& painter) { c.artwork(painter, c.bounds, c.angle); });
    paint(cached, [&](QPainter& painter) { c.frames.draw(painter, c.bounds, c.angle); });
    // Only the order of blending differs: the frame is blended once more, over a transparent image.
    EXPECT_LE(largestDifference(direct, cached), 2);
  }
}

TEST(ZQFanRotorFrames, EachFrameIsRenderedOnceAndOnlyRecentSizesAreKept) {
  std::vector<double> painted;
  ZQFanRotorFrames frames([&](QPainter& painter, const QRectF& bounds, double angle) {
    painted.push_back(angle);
    painter.fillRect(bounds, Qt::white);
  });
  QImage target = transparent(100, 100);
  QPainter painter(&target);
  for (double angle : {0.0, 1.4, 360.0, -1.0, 720.2}) frames.draw(painter, {0, 0, 20, 20}, angle);
  EXPECT_EQ(painted, std::vector<double>{0});
  frames.draw(painter, {0, 0, 20, 20}, 4);
  frames.draw(painter, {30, 30, 20, 20}, 4);  // another place, the same size
  EXPECT_EQ(painted, (std::vector<double>{0, 3}));
  EXPECT_EQ(frames.bytes(), 2u * 20 * 20 * 4);

  // Sizes beyond the kept ones drop the least recently drawn.
  for (int side : {21, 22, 23}) frames.draw(painter, {0, 0, double(side), double(side)}, 0);
  EXPECT_EQ(frames.renders(), 5);
  frames.draw(painter, {0, 0, 23, 23}, 0);
  EXPECT_EQ(frames.renders(), 5);
  frames.draw(painter, {0, 0, 20, 20}, 0);
  EXPECT_EQ(frames.renders(), 6);

  // Nothing is drawn for a rectangle that is empty or not finite; `clear` forgets every frame.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const QRectF& bad : {QRectF(0, 0, 0, 20), QRectF(0, 0, nan, 20), QRectF(nan, 0, 20, 20), QRectF(0, 0, 1e9, 20)})
    frames.draw(painter, bad, 0);
  EXPECT_EQ(frames.renders(), 6);
  frames.clear();
  EXPECT_EQ(frames.bytes(), 0u);
  frames.draw(painter, {0, 0, 20, 20}, 0);
  EXPECT_EQ(frames.renders(), 7);
}

// Frames prepared for a view about to be shown are rendered beside the main thread, each once, and are
// the frames drawing would render: the view's first frame, asked for at once, waits for them instead
// of rendering any itself.
TEST(ZQFanRotorFrames, PreparedFramesAreRenderedOffTheMainThreadAndAreTheSamePixels) {
  std::atomic<int> painted{0}, paintedOnMain{0};
  const QThread* main = QThread::currentThread();
  ZQFanRotorFrames prepared(
      [&](QPainter& painter, const QRectF& bounds, double angle) {
        ++painted;
        if (QThread::currentThread() == main) ++paintedOnMain;
        ZQFanWindowRotorArtwork::paint(painter, bounds, angle);
      },
      360, 12);
  ZQFanRotorFrames plain(&ZQFanWindowRotorArtwork::paint, 360, 12);
  prepared.prepare(QSizeF(66, 66), 2, Qt::LeftToRight);
  prepared.prepare(QSizeF(66, 66), 2, Qt::LeftToRight);  // once is enough
  for (int step = 0; step < 12; ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(prepared.frame(QSizeF(66, 66), 2, Qt::LeftToRight, (step + 5) % 12),
              plain.frame(QSizeF(66, 66), 2, Qt::LeftToRight, (step + 5) % 12));
  }
  EXPECT_FALSE(prepared.preparing());
  EXPECT_EQ(painted, 12);
  EXPECT_EQ(paintedOnMain, 0);
  EXPECT_EQ(prepared.renders(), 12);
  prepared.prepare(QSizeF(66, 66), 2, Qt::LeftToRight);  // all kept: nothing more
  EXPECT_FALSE(prepared.preparing());
  prepared.frame(QSizeF(66, 66), 1, Qt::LeftToRight, 0);  // another ratio renders on first use
  EXPECT_EQ(painted, 13);
  EXPECT_EQ(paintedOnMain, 1);
}

// Frames that go away, or are cleared, while a worker renders stop it and wait for it: nothing renders
// for them afterwards, and what it rendered for the old artwork is not taken.
TEST(ZQFanRotorFrames, AWorkerNeverOutlivesItsFramesNorFillsThemAfterAClear) {
  std::atomic<int> painted{0};
  const auto slowly = [&](QPainter& painter, const QRectF& bounds, double angle) {
    ++painted;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZQFanWindowRotorArtwork::paint(painter, bounds, angle);
  };
  {
    ZQFanRotorFrames frames(slowly);
    frames.prepare(QSizeF(66, 66), 2, Qt::LeftToRight);
  }
  const int atEnd = painted;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(painted, atEnd) << "nothing rendered once the frames were gone";

  ZQFanRotorFrames frames(slowly, 360, 12);
  frames.prepare(QSizeF(66, 66), 2, Qt::LeftToRight);
  frames.clear();
  EXPECT_FALSE(frames.preparing());
  const int cleared = painted;
  frames.frame(QSizeF(66, 66), 2, Qt::LeftToRight, 3);
  EXPECT_EQ(painted, cleared + 1) << "the frame is rendered anew, none taken from the stopped worker";
  EXPECT_EQ(frames.renders(), 1);
}

TEST(ZQFanRotorFrames, AnglesTakeTheNearestStepOfTheirPeriod) {
  const ZQFanRotorFrames turn([](QPainter&, const QRectF&, double) {});
  const ZQFanRotorFrames twentieth([](QPainter&, const QRectF&, double) {}, 20, 10);
  struct Case {
    const ZQFanRotorFrames& frames;
    double angle;
    int step;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{turn, 0, 0}, Case{turn, 1.4, 0}, Case{turn, 1.6, 1}, Case{turn, 90, 30},
                        Case{turn, -1.6, 119}, Case{turn, 358.6, 0}, Case{turn, 3600 + 6, 2}, Case{turn, nan, 0},
                        Case{turn, INFINITY, 0}, Case{twentieth, 21, 1}, Case{twentieth, 39.2, 0},
                        Case{twentieth, -2, 9}})
    EXPECT_EQ(c.frames.step(c.angle), c.step) << c.angle;
  EXPECT_DOUBLE_EQ(turn.stepDegrees(), 3);
  EXPECT_DOUBLE_EQ(twentieth.stepDegrees(), 2);
}

}  // namespace

TEST(ZQFanRotorFrames, EveryStepOfTheWindowArtworkDiffersFromAnotherOnlyInsideItsTurningArea) {
  ZQFanRotorFrames& frames = ZQFanWindowRotorArtwork::frames();
  struct Case {
    int side;
    double ratio;
    Qt::LayoutDirection direction;
  };
  for (const Case& c : {Case{66, 1, Qt::LeftToRight}, Case{66, 2, Qt::RightToLeft}, Case{60, 1.5, Qt::LeftToRight}}) {
    const QRect bounds(0, 0, c.side, c.side);
    const QRect area = frames.turningArea(bounds);
    // Less to repaint than the whole view, or there is nothing to gain.
    EXPECT_LT(area.width() * area.height(), c.side * c.side) << c.side;
    const QRectF pixels(area.x() * c.ratio, area.y() * c.ratio, area.width() * c.ratio, area.height() * c.ratio);
    const QImage first = frames.frame(bounds.size(), c.ratio, c.direction, 0);
    ASSERT_FALSE(first.isNull());
    long long outside = 0, changed = 0;
    for (int step = 1; step < 120; ++step) {
      const QImage image = frames.frame(bounds.size(), c.ratio, c.direction, step);
      for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto* firstLine = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
          if (line[x] != firstLine[x]) {
            ++changed;
            outside += pixels.contains(QRectF(x, y, 1, 1)) ? 0 : 1;
          }
      }
    }
    EXPECT_GT(changed, 0) << "the blades turn";
    EXPECT_EQ(outside, 0) << "side " << c.side << " at " << c.ratio;
  }
  // Without a reach a step may draw anywhere in its rectangle.
  EXPECT_EQ(ZQFanRotorArtwork::frames().turningArea(QRect(3, 4, 52, 52)), QRect(3, 4, 52, 52));
}
