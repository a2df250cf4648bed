#pragma once
// Shapes and surfaces shared by every tool view.
//
// Rounded rectangles of tool views have continuous corners: each corner is one cubic curve that starts
// 1.528 radii before the corner and leaves the straight edge with almost no curvature, so the edge runs
// smoothly into the corner instead of meeting a circular arc. All rounded shapes of the tool and fan
// views come from `zqContinuousRoundedRect`, so they match. Borders are inside strokes: the outline is
// inset by half the line width (and its radius with it), so the line lies wholly inside the shape.
//
// A surface fills a shape behind a view: `card` with the card colour, `input` with the page background
// (recessed on a card). While the widget resolves `zqToolEmbedded` true, the fill is clear and the
// host's own chrome shows through.
//
// Main thread only.

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class QPainter;

QPainterPath zqContinuousRoundedRect(const QRectF& rect, qreal radius);

// Strokes the continuous rounded rectangle `rect`/`radius` along its inside: butt caps, miter joins,
// miter limit 10.
void zqStrokeBorder(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal lineWidth = 1);
// The pixels that stroke may touch, with room for its antialiased edge: the rectangle less its shape
// inset past the line.
QRegion zqBorderReach(const QRect& rect, qreal radius, qreal lineWidth = 1);

// Marks a control that has the keyboard focus, reached from the keyboard (Tab, in its window since the
// last click): a 2-pt accent ring inside `rect`, in the control's shape of corner `radius`. Draws
// nothing otherwise, so a control a pointer clicked looks as it did.
void zqPaintFocusRing(QPainter& painter, const QWidget* control, const QRectF& rect, qreal radius);

enum class ZQToolSurface { card, input };

// The fill `widget` uses for `kind`: clear while embedded.
QColor zqToolSurfaceFill(ZQToolSurface kind, const QWidget* widget);
// Fills `shape` (antialiased, non-zero rule) for `kind` as seen from `widget`.
void zqToolSurface(QPainter& painter, const QPainterPath& shape, ZQToolSurface kind, const QWidget* widget);

// A shape for a given bounding rectangle.
using ZQToolShape = std::function<QPainterPath(const QRectF& bounds)>;
ZQToolShape zqRoundedRectShape(qreal radius);  // continuous corners

// The surface as a container: `content` fills the view and the surface is painted behind it in
// `shape`. Repaints when the embedded value it resolves changes.
class ZQToolSurfaceView : public QWidget {
 public:
  ZQToolSurfaceView(ZQToolSurface kind, ZQToolShape shape, QWidget* content, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQToolSurface kind_;
  ZQToolShape shape_;
};

// A vertical scroll view that paints nothing of its own: no frame, no background behind its content,
// no horizontal bar, and a slim vertical indicator (a rounded handle, no arrow buttons, no track) that
// reads on light and dark surfaces alike, shown while the content overflows or, for a list that must
// not change its width as it grows, always. The content takes the view's width. The view is no Tab
// stop; a control inside that takes the focus other than by a click (the keyboard, assistive
// technology) is scrolled into view whole.
class ZQToolScrollArea : public QScrollArea {
 public:
  enum class Indicator { asNeeded, always };

  explicit ZQToolScrollArea(QWidget* content = nullptr, Indicator indicator = Indicator::asNeeded,
                            QWidget* parent = nullptr);
  // Takes `content` (the view owns it), on no background of its own.
  void setContent(QWidget* content);
};

// Lays out `content` the way a flexible frame does: dimensions in which the content can grow are
// filled, dimensions in which it cannot keep its size and are placed by `whenFixed` (leading,
// centred, ...).
Qt::Alignment zqFlexibleAlignment(const QWidget* content, Qt::Alignment whenFixed);
