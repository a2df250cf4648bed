/*
 * Turns an anchor rectangle into a window frame and arrow position, then derives both the painted
 * outline and the window mask from that stored placement. placeAgainst stores the placement before
 * it sets the geometry, because the resize event that follows reads it to rebuild the outline.
 */
#include "NSArrowedPanel.h"

#include <QPainter>
#include <QRegion>

#include <algorithm>

#include "NSWindowServer.h"

NSArrowedPanel::NSArrowedPanel(const Metrics& metrics, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint), metrics_(metrics) {
  setAttribute(Qt::WA_TranslucentBackground);
}

NSArrowedPanel::Placement NSArrowedPanel::placement(const Metrics& metrics, const QRect& anchor, const QSize& content,
                                                    const QRect& screen) {
  Placement result;
  const int width = content.width();
  const int height = content.height() + metrics.arrowHeight;
  // QRect::bottom() is the last row inside, hence the + 1: an anchor at top 0, 24 high, with no
  // gap puts the window at 24.
  const int below = anchor.bottom() + 1 + metrics.gap;
  const int above = anchor.top() - metrics.gap - height;
  if (screen.isValid() && metrics.flips) {
    const bool fitsBelow = below + height <= screen.bottom() + 1 - metrics.screenMargin;
    const bool fitsAbove = above >= screen.top() + metrics.screenMargin;
    // When neither side fits, the window still goes below.
    result.edge = fitsBelow || !fitsAbove ? Edge::top : Edge::bottom;
  }
  const int y = result.edge == Edge::top ? below : above;

  const int centre = anchor.left() + anchor.width() / 2;
  int x = centre - width / 2;
  if (screen.isValid()) {
    const int lowest = screen.left() + metrics.screenMargin;
    // The max keeps the clamp's bounds in order, so a window too wide for the screen stays at the
    // left margin.
    const int highest = std::max(lowest, screen.right() + 1 - metrics.screenMargin - width);
    x = std::clamp(x, lowest, highest);
  }
  result.frame = QRect(x, y, width, height);
  // In a window 40 wide with an inset of 23 both bounds become 20, so the tip sits in the middle.
  result.arrowX = std::clamp<qreal>(centre - x, std::min(metrics.arrowInset, width / 2.0),
                                    std::max(width - metrics.arrowInset, width / 2.0));
  return result;
}

QRect NSArrowedPanel::bodyRect() const {
  const int strip = metrics_.arrowHeight;
  return placement_.edge == Edge::top ? QRect(0, strip, width(), height() - strip)
                                      : QRect(0, 0, width(), height() - strip);
}

void NSArrowedPanel::placeAgainst(const QRect& anchor, const QSize& content, const QRect& screen) {
  const Placement next = placement(metrics_, anchor, content, screen);
  // The geometry is compared too, since the window may have been moved or resized by other means.
  if (next == placement_ && geometry() == next.frame) return;
  const bool resized = next.frame.size() != size();
  placement_ = next;
  setGeometry(placement_.frame);
  // A resize reshapes and repaints by itself; the arrow moving within the same size does not.
  if (!resized) {
    if (isVisible()) reshape();
    update();
  }
}

const QPainterPath& NSArrowedPanel::outline() const {
  if (outline_ && outline_->size == size() && outline_->placement == placement_) return outline_->path;
  const QRectF area(bodyRect());
  const qreal x = placement_.arrowX;
  const qreal half = metrics_.arrowHalfWidth;
  // Outwards from the arrow's edge: up for the top edge, down for the bottom one.
  const qreal out = placement_.edge == Edge::top ? -1 : 1;
  // With a strip of 10, an overlap of 1 and no tip inset, an arrow on the top edge has its edge at
  // 10, base at 11 and tip at 0. The overlap lets body and arrow unite without a seam.
  const qreal edge = placement_.edge == Edge::top ? area.top() : area.bottom();
  const qreal base = edge - out * metrics_.baseOverlap;
  const qreal tip = edge + out * (metrics_.arrowHeight - metrics_.tipInset);
  QPainterPath arrow;
  arrow.moveTo(x - half, base);
  arrow.lineTo(x, tip);
  arrow.lineTo(x + half, base);
  arrow.closeSubpath();
  // Uniting paths is the costly part of a repaint: done once per size and place.
  outline_ = Outline{size(), placement_, bodyShape(area).united(arrow)};
  ++outlineBuilds_;
  return outline_->path;
}

void NSArrowedPanel::fillOutline(QPainter& painter, const QColor& color) const {
  if (shaped_) painter.fillRect(rect(), color);
  else painter.fillPath(outline(), color);
}

void NSArrowedPanel::reshape() {
  const bool shaped = !NSWindowServerComposites();
  if (shaped) setMask(QRegion(outline().toFillPolygon().toPolygon()));
  else if (shaped_) clearMask();
  shaped_ = shaped;
}

void NSArrowedPanel::showEvent(QShowEvent* event) {
  reshape();
  QWidget::showEvent(event);
}

void NSArrowedPanel::resizeEvent(QResizeEvent* event) {
  // A hidden window can wait: showEvent shapes it before it appears.
  if (isVisible()) reshape();
  QWidget::resizeEvent(event);
}
