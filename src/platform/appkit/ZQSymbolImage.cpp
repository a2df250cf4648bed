/*
 * Turns a symbol name and font weight into a fillable path, and paints that path or renders it to
 * an image. A registry maps names to builder lambdas, which combine the small geometry helpers
 * above them in 24 by 24 coordinates, y pointing down. outline() converts the weight to a stroke
 * width, runs the builder once and caches the result; draw() fits that path into a rectangle, and
 * image() calls draw() on a fresh transparent picture. The registry and the cache are the only
 * shared state: the first is constant once built, the second is guarded by a mutex.
 */
#include "ZQSymbolImage.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace {

using Builder = std::function<QPainterPath(qreal strokeWidth)>;

// The stroke width in design units for a font weight: regular strokes are 1.75 of 24, heavier weights
// widen them, lighter ones thin them.
qreal strokeWidthFor(QFont::Weight weight) {
  const qreal w = static_cast<qreal>(weight);
  // Both branches meet at 1.75 for weight 400. Weight 700 gives 1.75 + 300 * 0.0028 = 2.59, weight
  // 100 gives 1.0, and the 0.8 floor only takes effect below weight 20.
  return w >= 400 ? 1.75 + (w - 400) * 0.0028 : std::max(0.8, 1.75 - (400 - w) * 0.0025);
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& p : points) {
    // The first point must be a moveTo, since lineTo on a new path would draw a line from (0, 0).
    // An empty list leaves the path empty.
    if (first) path.moveTo(p); else path.lineTo(p);
    first = false;
  }
  return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
  QPainterPath path = polyline(points);
  // Closing makes the stroker join the last corner to the first instead of putting a cap on each
  // end.
  path.closeSubpath();
  return path;
}

QPainterPath circle(QPointF centre, qreal radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return path;
}

// An open arc; angles in degrees, counter-clockwise from three o'clock, a negative sweep runs clockwise.
QPainterPath arc(QPointF centre, qreal radius, qreal start, qreal sweep) {
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  QPainterPath path;
  // Moves to the arc's start without drawing; arcTo alone would first draw a line from the current
  // position to it.
  path.arcMoveTo(box, start);
  path.arcTo(box, start, sweep);
  return path;
}

QPainterPath stroke(const QPainterPath& path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(cap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(path);
}

QPainterPath unite(std::initializer_list<QPainterPath> parts) {
  QPainterPath result;
  // The first non-empty part is simplified by itself because there is nothing yet to unite it
  // with; later parts are merged into the result.
  for (const QPainterPath& part : parts) result = result.isEmpty() ? part.simplified() : result.united(part);
  return result;
}

QPainterPath rotated(const QPainterPath& path, qreal degrees) {
  QTransform t;
  // QTransform applies the last call to a point first: the box centre moves to the origin, the
  // turn happens there, then the centre moves back. Positive degrees turn clockwise on screen.
  t.translate(12, 12);
  t.rotate(degrees);
  t.translate(-12, -12);
  return t.map(path);
}

QPainterPath gearSilhouette() {
  QPainterPath path;
  constexpr int teeth = 8;
  constexpr qreal outer = 9.6, root = 7.1;
  bool first = true;
  for (int i = 0; i < teeth; ++i) {
    const qreal centre = i * 360.0 / teeth;
    // Each tooth takes 28 of its 45 degrees at the root and 16 at the tip. The tooth at 45 has
    // corners at 31, 37, 53 and 59 degrees; the line on to 76, where the next tooth begins, forms
    // the gap.
    for (auto [angle, radius] : {std::pair{centre - 14, root}, {centre - 8, outer}, {centre + 8, outer}, {centre + 14, root}}) {
      const QPointF p = QPointF(12, 12) + QTransform().rotate(angle).map(QPointF(radius, 0));
      if (first) path.moveTo(p); else path.lineTo(p);
      first = false;
    }
  }
  path.closeSubpath();
  return path;
}

// The blade starts and ends at the box centre, so copies turned by 120 and 240 degrees meet there.
QPainterPath fanBlade() {
  QPainterPath blade;
  blade.moveTo(12, 12);
  blade.cubicTo(8.8, 9.5, 8.6, 3.8, 12.3, 2.6);
  blade.cubicTo(16.2, 1.6, 17.6, 6.2, 14.6, 9.6);
  blade.cubicTo(13.8, 10.5, 13.0, 11.3, 12, 12);
  blade.closeSubpath();
  return blade;
}

QPainterPath shield() {
  QPainterPath path;
  path.moveTo(12, 2.5);
  path.lineTo(19.5, 5.3);
  path.lineTo(19.5, 11);
  path.cubicTo(19.5, 16, 16.3, 19.6, 12, 21.5);
  path.cubicTo(7.7, 19.6, 4.5, 16, 4.5, 11);
  path.lineTo(4.5, 5.3);
  path.closeSubpath();
  return path;
}

const std::map<QString, Builder>& registry() {
  // Built on the first call, which C++ makes safe between threads, and never changed afterwards,
  // so readers need no lock. Builders may return overlapping shapes, because outline() simplifies
  // what they give.
  static const std::map<QString, Builder> symbols = {
      {"arrow.clockwise", [](qreal w) {
         // The arc runs clockwise from 30 degrees to -270, the top of the circle at (12, 5.5),
         // where the arrowhead sits pointing right, along the direction of travel.
         return unite({stroke(arc({12, 13}, 7.5, 30, -300), w), stroke(polyline({{10, 2.5}, {13, 5.5}, {10, 8.5}}), w)});
       }},
      {"arrow.left", [](qreal w) {
         return unite({stroke(polyline({{19.5, 12}, {5, 12}}), w), stroke(polyline({{11, 5.5}, {4.5, 12}, {11, 18.5}}), w)});
       }},
      {"chart.xyaxis.line", [](qreal w) {
         return unite({stroke(polyline({{4, 3.5}, {4, 20}, {20.5, 20}}), w),
                       stroke(polyline({{7, 15.5}, {10.5, 10.5}, {14, 13.5}, {19.5, 6}}), w)});
       }},
      {"checkmark", [](qreal w) { return stroke(polyline({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}), w); }},
      {"checkmark.circle.fill", [](qreal w) {
         // Subtracting the mark leaves a real hole that shows the background. The stroke is
         // simplified first because its outline can overlap itself at the bend.
         return circle({12, 12}, 10).subtracted(stroke(polyline({{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}}), w).simplified());
       }},
      {"chevron.backward", [](qreal w) { return stroke(polyline({{15, 5.5}, {8.5, 12}, {15, 18.5}}), w); }},
      {"chevron.down", [](qreal w) { return stroke(polyline({{6, 9}, {12, 15}, {18, 9}}), w); }},
      {"chevron.up", [](qreal w) { return stroke(polyline({{6, 15}, {12, 9}, {18, 15}}), w); }},
      {"clock", [](qreal w) {
         return unite({stroke(circle({12, 12}, 9), w), stroke(polyline({{12, 6.5}, {12, 12}, {16, 14.5}}), w)});
       }},
      {"cpu", [](qreal w) {
         QPainterPath body;
         body.addRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
         QPainterPath core;
         core.addRoundedRect(QRectF(9.25, 9.25, 5.5, 5.5), 1, 1);
         QPainterPath pins;
         for (qreal k : {9.0, 12.0, 15.0}) {
           // addPath keeps the pins as separate subpaths, so a single stroke call widens all
           // twelve without connecting them.
           pins.addPath(polyline({{k, 2.5}, {k, 6}}));
           pins.addPath(polyline({{k, 18}, {k, 21.5}}));
           pins.addPath(polyline({{2.5, k}, {6, k}}));
           pins.addPath(polyline({{18, k}, {21.5, k}}));
         }
         return unite({stroke(body, w), core, stroke(pins, w * 0.8)});
       }},
      {"exclamationmark.circle", [](qreal w) {
         // The dot grows with the weight: at width 1.75 its radius is 1.26, so it is a little
         // wider than the bar above it.
         return unite({stroke(circle({12, 12}, 9), w), stroke(polyline({{12, 7}, {12, 12.8}}), w), circle({12, 16.4}, w * 0.72)});
       }},
      {"fanblades", [](qreal w) {
         const QPainterPath blade = stroke(fanBlade(), w * 0.85);
         return unite({blade, rotated(blade, 120), rotated(blade, 240), stroke(circle({12, 12}, 2.3), w * 0.85)});
       }},
      {"fanblades.fill", [](qreal) {
         const QPainterPath blade = fanBlade();
         return unite({blade, rotated(blade, 120), rotated(blade, 240), circle({12, 12}, 2.8)});
       }},
      {"gearshape", [](qreal w) { return unite({stroke(gearSilhouette(), w), stroke(circle({12, 12}, 3.2), w)}); }},
      {"leaf", [](qreal w) {
         QPainterPath leaf;
         leaf.moveTo(5.5, 18.5);
         leaf.cubicTo(3.5, 9.5, 10, 3.5, 20, 4);
         leaf.cubicTo(20.5, 14, 14.5, 20.5, 5.5, 18.5);
         leaf.closeSubpath();
         return unite({stroke(leaf, w), stroke(polyline({{3.5, 20.5}, {13, 11}}), w)});
       }},
      {"lock.shield", [](qreal w) {
         QPainterPath body;
         body.addRoundedRect(QRectF(8.8, 11, 6.4, 5), 1, 1);
         QPainterPath shackle;
         shackle.moveTo(10.2, 11.2);
         shackle.lineTo(10.2, 9.6);
         shackle.cubicTo(10.2, 7.2, 13.8, 7.2, 13.8, 9.6);
         shackle.lineTo(13.8, 11.2);
         // The body is filled, not stroked, and the shackle's ends at y 11.2 reach just inside its
         // top edge at 11, so the two join.
         return unite({stroke(shield(), w), body, stroke(shackle, w * 0.75)});
       }},
      {"magnifyingglass", [](qreal w) {
         return unite({stroke(circle({10.5, 10.5}, 6.5), w), stroke(polyline({{15.3, 15.3}, {20.5, 20.5}}), w)});
       }},
      {"power", [](qreal w) {
         // The arc runs from 55 degrees clockwise to -235, that is 125, leaving a 70 degree gap
         // centred on the top for the vertical bar.
         return unite({stroke(arc({12, 13}, 7.5, 55, -290), w), stroke(polyline({{12, 3.5}, {12, 12}}), w)});
       }},
      {"square.stack.3d.up", [](qreal w) {
         return unite({stroke(polygon({{12, 3.5}, {20.5, 8}, {12, 12.5}, {3.5, 8}}), w),
                       stroke(polyline({{3.5, 12}, {12, 16.5}, {20.5, 12}}), w),
                       stroke(polyline({{3.5, 16}, {12, 20.5}, {20.5, 16}}), w)});
       }},
      {"thermometer.medium", [](qreal w) {
         QPainterPath tube;
         tube.addRoundedRect(QRectF(9.6, 2.5, 4.8, 13), 2.4, 2.4);
         QPainterPath column;
         column.addRoundedRect(QRectF(11.1, 9.5, 1.8, 8), 0.9, 0.9);
         // Tube and bulb are united before stroking, so no line crosses where they meet.
         return unite({stroke(tube.united(circle({12, 17.6}, 4.2)), w * 0.9), column, circle({12, 17.6}, 2.1)});
       }},
      {"xmark.circle.fill", [](qreal w) {
         QPainterPath cross = polyline({{8.5, 8.5}, {15.5, 15.5}});
         cross.addPath(polyline({{15.5, 8.5}, {8.5, 15.5}}));
         return circle({12, 12}, 10).subtracted(stroke(cross, w).simplified());
       }},
  };
  return symbols;
}

bool mirrorsInRightToLeft(const QString& name) {
  // The test is on the suffix alone: "chevron.backward" is mirrored, while "arrow.left" keeps its
  // direction.
  return name.endsWith(QLatin1String(".backward")) || name.endsWith(QLatin1String(".forward"));
}

}  // namespace

namespace ZQSymbolImage {

QStringList names() {
  QStringList result;
  for (const auto& entry : registry()) result << entry.first;
  return result;
}

bool exists(const QString& name) { return registry().count(name) != 0; }

QPainterPath outline(const QString& name, QFont::Weight weight) {
  const auto found = registry().find(name);
  // Unknown names return before the cache is touched, so it grows only by registered names and the
  // weights asked for.
  if (found == registry().end()) return {};
  static std::mutex lock;
  static std::map<std::pair<QString, int>, QPainterPath> cache;
  std::lock_guard guard(lock);
  // The key is looked up and, if new, given an empty path in one step; inserted tells whether that
  // path still has to be built. The lock is held during building, so a builder must not call
  // outline().
  auto [slot, inserted] = cache.try_emplace({name, static_cast<int>(weight)});
  if (inserted) {
    // One simplified outline without overlaps: filled with its own rule it shows holes (the marks cut
    // out of the filled circles) and strokes alike.
    slot->second = found->second(strokeWidthFor(weight)).simplified();
  }
  return slot->second;
}

QSizeF size(qreal pixelSize) { return {pixelSize * 1.2, pixelSize * 1.2}; }

void draw(QPainter& painter, const QString& name, const QRectF& rect, QFont::Weight weight, const QColor& color,
          Qt::LayoutDirection direction) {
  const QPainterPath path = outline(name, weight);
  if (path.isEmpty() || rect.isEmpty()) return;
  const qreal side = std::min(rect.width(), rect.height());
  const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  QTransform t;
  t.translate(square.x(), square.y());
  t.scale(side / designSize, side / designSize);
  if (direction == Qt::RightToLeft && mirrorsInRightToLeft(name)) {
    // These two calls act on the path before the scaling above, in design units, and map x to 24 -
    // x: the chevron's tip at 8.5 lands at 15.5.
    t.translate(designSize, 0);
    t.scale(-1, 1);
  }
  // Saving and restoring gives the caller back its own pen, brush and render hints.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(t.map(path));
  painter.restore();
}

QImage image(const QString& name, qreal pixelSize, QFont::Weight weight, const QColor& color, qreal devicePixelRatio) {
  if (!exists(name) || pixelSize <= 0 || devicePixelRatio <= 0) return {};
  const QSizeF logical = size(pixelSize);
  // The pixel size is rounded: pixelSize 16 at ratio 2 is 19.2 logical units, 38.4 pixels, so 38.
  QImage result((logical * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
  // Set before the painter is opened, so that draw() can work in logical units and the painter
  // scales them to pixels.
  result.setDevicePixelRatio(devicePixelRatio);
  // A new QImage holds uninitialised pixels, so it must be cleared before anything is blended onto
  // it.
  result.fill(Qt::transparent);
  QPainter painter(&result);
  // No direction is passed, so the default left-to-right applies and the image is never mirrored.
  draw(painter, name, QRectF(QPointF(0, 0), logical), weight, color);
  return result;
}

}  // namespace ZQSymbolImage
