#pragma once
// A frameless, translucent window that points at an anchor with an arrow: a body with a triangular
// arrow on its top edge (the window below the anchor) or its bottom edge (above it). The menu-bar
// popover and the tool kit's anchored panels are both one of these; each sets its own window kind,
// its metrics, its body's shape and what closes it.
//
// Placement (`placement`, pure): horizontally centred on the anchor and kept `screenMargin` inside the
// screen's available area; `gap` below the anchor, or above it when the metrics allow flipping and
// only there it fits. The arrow's tip follows the anchor's centre, kept `arrowInset` from either side
// (or the middle of a narrower window). An invalid screen rectangle places without keeping to it.
//
// Main thread only.

#include <QPainterPath>
#include <QRect>
#include <QWidget>

class NSArrowedPanel : public QWidget {
  Q_OBJECT
 public:
  enum class Edge { top, bottom };  // the body edge that carries the arrow

  struct Metrics {
    int arrowHeight;       // the strip the arrow takes beside the body
    qreal arrowHalfWidth;  // half the arrow's base
    qreal tipInset;        // how far into the strip, from its outer side, the tip sits
    qreal baseOverlap;     // how far into the body the arrow's base reaches
    int gap;               // between the anchor and the window
    int screenMargin;      // kept free at the screen's sides
    qreal arrowInset;      // the least distance of the tip from the window's sides
    bool flips;            // whether the window may go above the anchor
  };

  struct Placement {
    QRect frame;       // the window, arrow included, in screen coordinates
    qreal arrowX = 0;  // the arrow tip, from the window's left edge
    Edge edge = Edge::top;
  };

  // Where a window whose body measures `content` goes against `anchor` on a screen whose available
  // area is `screen`.
  static Placement placement(const Metrics& metrics, const QRect& anchor, const QSize& content, const QRect& screen);

  const Metrics& metrics() const { return metrics_; }
  Edge edge() const { return placement_.edge; }
  qreal arrowX() const { return placement_.arrowX; }
  // The body's area in the window's coordinates (all but the arrow's strip).
  QRect bodyRect() const;

 protected:
  NSArrowedPanel(const Metrics& metrics, QWidget* parent, Qt::WindowFlags flags);

  // Places the window against `anchor` (screen coordinates) and keeps where the arrow points.
  void placeAgainst(const QRect& anchor, const QSize& content, const QRect& screen);
  // `body` (in the window's coordinates) united with the arrow.
  QPainterPath outline(const QPainterPath& body) const;

 private:
  Metrics metrics_;
  Placement placement_;
};
