#pragma once
// A frameless, translucent window that points at an anchor with an arrow: a body with a triangular
// arrow on its top edge (the window below the anchor) or its bottom edge (above it). The menu-bar
// popover and the tool kit's anchored panels are both one of these; each sets its own window kind,
// its metrics, its body's shape and what closes it.
//
// The body and its arrow make the panel's outline, built once for each size and placement and kept
// while neither changes. Where translucent windows are not composited (a plain X server), the window
// is shaped to the outline instead, so nothing outside it is drawn; it is shaped again whenever it
// is shown, resized or placed anew, after asking whether a compositor runs by then.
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

#include <optional>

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
    bool operator==(const Placement&) const = default;
  };

  // Where a window whose body measures `content` goes against `anchor` on a screen whose available
  // area is `screen`.
  static Placement placement(const Metrics& metrics, const QRect& anchor, const QSize& content, const QRect& screen);

  const Metrics& metrics() const { return metrics_; }
  Edge edge() const { return placement_.edge; }
  qreal arrowX() const { return placement_.arrowX; }
  // The body's area in the window's coordinates (all but the arrow's strip).
  QRect bodyRect() const;
  // The body's shape united with the arrow, in the window's coordinates.
  const QPainterPath& outline() const;
  // Whether the window is shaped to its outline (no compositor shows its transparent pixels).
  bool isShaped() const { return shaped_; }
  // How many times the outline was built, for tests and diagnostics.
  int outlineBuilds() const { return outlineBuilds_; }

 protected:
  NSArrowedPanel(const Metrics& metrics, QWidget* parent, Qt::WindowFlags flags);

  // The body's shape for its area `body` (window coordinates), without the arrow.
  virtual QPainterPath bodyShape(const QRectF& body) const = 0;
  // Places the window against `anchor` (screen coordinates) and keeps where the arrow points; a new
  // place repaints the window.
  void placeAgainst(const QRect& anchor, const QSize& content, const QRect& screen);
  // Fills the outline with `color`: antialiased where the window is composited; where it is shaped,
  // the whole window, which the shape cuts to the outline, so that no edge pixel is left translucent.
  void fillOutline(QPainter& painter, const QColor& color) const;

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void reshape();

  struct Outline {
    QSize size;
    Placement placement;
    QPainterPath path;
  };

  Metrics metrics_;
  Placement placement_;
  mutable std::optional<Outline> outline_;
  mutable int outlineBuilds_ = 0;
  bool shaped_ = false;
};
