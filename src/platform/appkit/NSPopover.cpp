/*
 * Hosts one content widget in the bubble and decides when it closes. Showing goes through place,
 * which picks the screen, positions the panel and fits the content; the show and hide events then
 * keep the shown flag, the signal and the application-wide event filter in step. Presses, focus
 * changes and loss of the active application state end in hide, with owns deciding which windows
 * count as part of the popover.
 */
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

NSPopover::NSPopover(QWidget* content, QWidget* parent)
    : NSArrowedPanel(popoverMetrics, parent, Qt::Tool | Qt::WindowStaysOnTopHint), content_(content),
      background_([](const QWidget& popover) { return popover.palette().color(QPalette::Window); }) {
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  content_->setParent(this);
  // The popover is named as its content is titled, for assistive technology.
  setWindowTitle(content_->windowTitle());
  content_->installEventFilter(this);
  contentSize_ = content_->sizeHint();
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (shown_ && state != Qt::ApplicationActive) hide();
  });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // A null widget means that no widget of the application has the focus; that case is left to
    // the application state handler.
    if (shown_ && now) closeUnlessOwned(now->window());
  });
}

NSPopover::~NSPopover() {
  // After this destructor the class's own hideEvent can no longer run, so a filter still installed
  // is removed here.
  if (filtering_) qApp->removeEventFilter(this);
}

void NSPopover::setContentSize(const QSize& size) {
  contentSize_ = size;
  // The null rectangle makes place reuse the last anchor, so the popover is refitted where it
  // already points.
  if (shown_) show(QRect());
}

void NSPopover::setBackgroundColor(const QColor& color) {
  setBackgroundColor([color](const QWidget&) { return color; });
}

void NSPopover::setBackgroundColor(ColorResolver resolver) {
  background_ = std::move(resolver);
  update();
}

QColor NSPopover::backgroundColor() const { return background_(*this); }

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
  // Without any screen a 16384 by 16384 area stands in, so placement still has bounds to work
  // with.
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
  placeAgainst(target, contentSize_, area);
  layoutContent();
}

bool NSPopover::owns(const QWidget* window) const {
  for (const QWidget* w = window; w; w = w->parentWidget())
    if (w == this) return true;
  if (!window) return false;
  // Native dialogs and popups may lack a widget parent, so the transient parents are followed as
  // well. The loop variable is never null here, so a popover without a native window matches
  // nothing.
  for (const QWindow* w = window->windowHandle(); w; w = w->transientParent())
    if (w == windowHandle()) return true;
  return false;
}

void NSPopover::closeUnlessOwned(QWidget* active) {
  if (!owns(active)) hide();
}

void NSPopover::layoutContent() {
  const QRect body = bodyRect();
  content_->setGeometry(body);
  // The content paints its own background; the mask keeps it inside the rounded bubble.
  QPainterPath rounded;
  // The mask is in the content's own coordinates, so it starts at 0, 0 and not at the body's
  // offset in the window.
  rounded.addRoundedRect(QRectF(0, 0, body.width(), body.height()), cornerRadius, cornerRadius);
  content_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

QPainterPath NSPopover::bodyShape(const QRectF& body) const {
  QPainterPath shape;
  shape.addRoundedRect(body, cornerRadius, cornerRadius);
  return shape;
}

void NSPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillOutline(painter, backgroundColor());
}

void NSPopover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

void NSPopover::showEvent(QShowEvent* event) {
  NSArrowedPanel::showEvent(event);
  // The filter sees every event of the application's main thread, so it is installed only while
  // the popover is shown, and the flag keeps repeated show events from installing it again.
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
  if (watched == content_ && event->type() == QEvent::WindowTitleChange) {
    setWindowTitle(content_->windowTitle());
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // The pressed widget may sit in another window, so the position is taken through global
    // coordinates.
    const QPoint at = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    // The transparent corners beside the arrow belong to the window but not to the bubble.
    const bool besideBubble = widget == this && !bodyRect().contains(at);
    const bool onToggle = toggle_ && (widget == toggle_ || toggle_->isAncestorOf(widget));
    if ((!owns(widget->window()) || besideBubble) && !onToggle) hide();
  }
  return false;
}
