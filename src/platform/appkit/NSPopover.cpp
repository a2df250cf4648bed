#include "NSPopover.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

QPainterPath bubble(const QRectF& body, NSPopover::Edge edge, qreal arrowX) {
  QPainterPath path;
  path.addRoundedRect(body, NSPopover::cornerRadius, NSPopover::cornerRadius);
  QPainterPath arrow;
  const qreal half = NSPopover::arrowWidth / 2.0;
  if (edge == NSPopover::Edge::top) {
    arrow.moveTo(arrowX - half, body.top() + 1);
    arrow.lineTo(arrowX, body.top() - NSPopover::arrowHeight);
    arrow.lineTo(arrowX + half, body.top() + 1);
  } else {
    arrow.moveTo(arrowX - half, body.bottom() - 1);
    arrow.lineTo(arrowX, body.bottom() + NSPopover::arrowHeight);
    arrow.lineTo(arrowX + half, body.bottom() - 1);
  }
  arrow.closeSubpath();
  return path.united(arrow);
}

}  // namespace

NSPopover::Placement NSPopover::placement(const QRect& anchor, const QSize& content, const QRect& screen) {
  Placement result;
  const int width = content.width();
  const int height = content.height() + arrowHeight;
  const int below = anchor.bottom() + 1;
  const bool fitsBelow = below + height <= screen.bottom() + 1 - screenMargin;
  const bool fitsAbove = anchor.top() - height >= screen.top() + screenMargin;
  result.edge = fitsBelow || !fitsAbove ? Edge::top : Edge::bottom;
  const int y = result.edge == Edge::top ? below : anchor.top() - height;

  const int centre = anchor.left() + anchor.width() / 2;
  const int lowest = screen.left() + screenMargin;
  const int highest = std::max(lowest, screen.right() + 1 - screenMargin - width);
  const int x = std::clamp(centre - width / 2, lowest, highest);
  result.frame = QRect(x, y, width, height);
  const qreal inset = cornerRadius + arrowWidth / 2.0;
  result.arrowX = std::clamp<qreal>(centre - x, std::min(inset, width / 2.0), std::max(width - inset, width / 2.0));
  return result;
}

NSPopover::NSPopover(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), content_(content),
      background_(palette().color(QPalette::Window)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  content_->setParent(this);
  contentSize_ = content_->sizeHint();
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (shown_ && state != Qt::ApplicationActive) hide();
  });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (shown_ && now) closeUnlessOwned(now->window());
  });
}

NSPopover::~NSPopover() {
  if (filtering_) qApp->removeEventFilter(this);
}

void NSPopover::setContentSize(const QSize& size) {
  contentSize_ = size;
  if (shown_) show(QRect());
}

void NSPopover::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void NSPopover::show(const QRect& anchor) {
  place(anchor);
  QWidget::show();
  raise();
  activateWindow();
  update();
}

void NSPopover::place(const QRect& anchor) {
  if (!anchor.isNull()) anchor_ = anchor;
  const QRect target = anchor_;
  QScreen* screen = QGuiApplication::screenAt(target.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
  placement_ = placement(target, contentSize_, area);
  setGeometry(placement_.frame);
  layoutContent();
}

bool NSPopover::owns(const QWidget* window) const {
  for (const QWidget* w = window; w; w = w->parentWidget())
    if (w == this) return true;
  if (!window) return false;
  for (const QWindow* w = window->windowHandle(); w; w = w->transientParent())
    if (w == windowHandle()) return true;
  return false;
}

void NSPopover::closeUnlessOwned(QWidget* active) {
  if (!owns(active)) hide();
}

QRect NSPopover::bodyRect() const {
  return placement_.edge == Edge::top ? QRect(0, arrowHeight, width(), height() - arrowHeight)
                                      : QRect(0, 0, width(), height() - arrowHeight);
}

void NSPopover::layoutContent() {
  const QRect body = bodyRect();
  content_->setGeometry(body);
  // The content paints its own background; the mask keeps it inside the rounded bubble.
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, body.width(), body.height()), cornerRadius, cornerRadius);
  content_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

void NSPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(bubble(QRectF(bodyRect()), placement_.edge, placement_.arrowX), background_);
}

void NSPopover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

void NSPopover::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  if (!shown_) {
    shown_ = true;
    emit shownChanged(true);
  }
}

void NSPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  if (shown_) {
    shown_ = false;
    emit shownChanged(false);
  }
}

bool NSPopover::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    const QPoint at = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    // The transparent corners beside the arrow belong to the window but not to the bubble.
    const bool besideBubble = widget == this && !bodyRect().contains(at);
    if (!owns(widget->window()) || besideBubble) hide();
  }
  return false;
}
