#include "ZQToolSurface.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QPen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ZQToolEnvironment.h"
#include "ZQToolKeyboard.h"
#include "ZQToolTheme.h"

namespace {
// How far the corner curve reaches along each edge, in radii, and how long its handles are as a part
// of that reach. Together they put the curve's midpoint about where a circular corner's would be.
constexpr qreal cornerReach = 1.528;
constexpr qreal handleShare = 0.81;
}  // namespace

QPainterPath zqContinuousRoundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  const QRectF r = rect.normalized();
  if (radius <= 0 || r.isEmpty()) {
    path.addRect(r);
    return path;
  }
  const qreal reach = std::min(radius * cornerReach, std::min(r.width(), r.height()) / 2);
  const qreal handle = reach * handleShare;
  const qreal x = r.x(), y = r.y(), w = r.width(), h = r.height();
  path.moveTo(x + reach, y);
  path.lineTo(x + w - reach, y);
  path.cubicTo(x + w - reach + handle, y, x + w, y + reach - handle, x + w, y + reach);
  path.lineTo(x + w, y + h - reach);
  path.cubicTo(x + w, y + h - reach + handle, x + w - reach + handle, y + h, x + w - reach, y + h);
  path.lineTo(x + reach, y + h);
  path.cubicTo(x + reach - handle, y + h, x, y + h - reach + handle, x, y + h - reach);
  path.lineTo(x, y + reach);
  path.cubicTo(x, y + reach - handle, x + reach - handle, y, x + reach, y);
  path.closeSubpath();
  return path;
}

void zqStrokeBorder(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal lineWidth) {
  const qreal inset = lineWidth / 2;
  QPen pen(color, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(zqContinuousRoundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max<qreal>(0, radius - inset)));
  painter.restore();
}

void zqPaintFocusRing(QPainter& painter, const QWidget* control, const QRectF& rect, qreal radius) {
  if (!control->hasFocus() || !control->window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
  zqStrokeBorder(painter, rect, radius, ZQToolTheme::blue(), 2);
  // A line of the page's colour inside the ring keeps it apart from an accent-filled control (a
  // prominent button, the chosen tab), where the ring alone would not show.
  zqStrokeBorder(painter, rect.adjusted(2, 2, -2, -2), std::max<qreal>(0, radius - 2), ZQToolTheme::background(control), 1.5);
}

QRegion zqBorderReach(const QRect& rect, qreal radius, qreal lineWidth) {
  if (rect.isEmpty()) return {};
  // Everything but the shape inset well past the line and its antialiased edge: a pixel counts as
  // inside a polygon's region by its centre, so one more pixel of room.
  const qreal inset = std::max<qreal>(0, lineWidth) + 2;
  const QRectF inner = QRectF(rect).adjusted(inset, inset, -inset, -inset);
  if (inner.isEmpty()) return QRegion(rect);
  const QPolygon polygon = zqContinuousRoundedRect(inner, std::max<qreal>(0, radius - inset)).toFillPolygon().toPolygon();
  return QRegion(rect) - QRegion(polygon, Qt::WindingFill);
}

QColor zqToolSurfaceFill(ZQToolSurface kind, const QWidget* widget) {
  if (ZQToolEnvironment::embedded(widget)) return Qt::transparent;
  return kind == ZQToolSurface::input ? ZQToolTheme::background(widget) : ZQToolTheme::card(widget);
}

void zqToolSurface(QPainter& painter, const QPainterPath& shape, ZQToolSurface kind, const QWidget* widget) {
  const QColor fill = zqToolSurfaceFill(kind, widget);
  if (fill.alpha() == 0) return;
  QPainterPath path = shape;
  path.setFillRule(Qt::WindingFill);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(path, fill);
  painter.restore();
}

ZQToolShape zqRoundedRectShape(qreal radius) {
  return [radius](const QRectF& bounds) { return zqContinuousRoundedRect(bounds, radius); };
}

ZQToolSurfaceView::ZQToolSurfaceView(ZQToolSurface kind, ZQToolShape shape, QWidget* content, QWidget* parent)
    : QWidget(parent), kind_(kind), shape_(std::move(shape)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (content) layout->addWidget(content);
  ZQToolEnvironmentWatcher::watchEmbedded(this, [this](bool) { update(); });
}

void ZQToolSurfaceView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  zqToolSurface(painter, shape_(QRectF(rect())), kind_, this);
}

Qt::Alignment zqFlexibleAlignment(const QWidget* content, Qt::Alignment whenFixed) {
  const QSizePolicy policy = content->sizePolicy();
  Qt::Alignment alignment;
  if (!(policy.horizontalPolicy() & QSizePolicy::GrowFlag)) alignment |= whenFixed & Qt::AlignHorizontal_Mask;
  if (!(policy.verticalPolicy() & QSizePolicy::GrowFlag)) alignment |= whenFixed & Qt::AlignVertical_Mask;
  return alignment;
}

ZQToolScrollArea::ZQToolScrollArea(QWidget* content, Indicator indicator, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(indicator == Indicator::always ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  setWidgetResizable(true);
  verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { width: 9px; background: transparent; margin: 3px 2px 3px 0px; }"
      "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 115); border-radius: 3px; min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  viewport()->setAutoFillBackground(false);
  // The view shows nothing when focused: the keyboard passes through it to its controls.
  setFocusPolicy(Qt::NoFocus);
  // A control the keyboard or assistive technology moves the focus to comes into view whole; one the
  // pointer clicks stays where it was clicked.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && widget() && widget()->isAncestorOf(now) && QGuiApplication::mouseButtons() == Qt::NoButton)
      ZQToolKeyboard::reveal(now);
  });
  if (content) setContent(content);
}

void ZQToolScrollArea::setContent(QWidget* content) {
  setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turns it on
}
