#include "ZQFanBackdrop.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>

#include "NSWindowServer.h"

ZQFanBackdrop::ZQFanBackdrop(QWidget* view) : QObject(view), view_(view) { view_->installEventFilter(this); }

double ZQFanBackdrop::deviceScale(const QPainter& painter) {
  const QTransform device = painter.deviceTransform();
  if (device.type() <= QTransform::TxScale && device.m11() == device.m22() && device.m11() > 0) return device.m11();
  return painter.device() ? painter.device()->devicePixelRatio() : 1.0;
}

ZQFanBackdrop::Key ZQFanBackdrop::current() const {
  // Asked several times a frame: kept while every widget it depends on is followed.
  if (currentKnown_) return current_;
  const Key key{view_->mapTo(view_->window(), QPoint()), view_->size(), view_->devicePixelRatioF()};
  if (chainFollowed_) {
    current_ = key;
    currentKnown_ = true;
  }
  return key;
}

void ZQFanBackdrop::setOpaque(bool opaque) {
  if (opaque == opaque_) return;
  opaque_ = opaque;
  view_->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

void ZQFanBackdrop::drop() {
  valid_ = false;
  image_ = QImage();
  setOpaque(false);
}

void ZQFanBackdrop::follow() {
  std::vector<QWidget*> widgets;
  for (QWidget* widget = view_->parentWidget(); widget; widget = widget->isWindow() ? nullptr : widget->parentWidget())
    widgets.push_back(widget);
  if (std::equal(widgets.begin(), widgets.end(), followed_.begin(), followed_.end(),
                 [](QWidget* widget, const QPointer<QWidget>& followed) { return widget == followed; })) {
    chainFollowed_ = true;
    return;
  }
  for (const QPointer<QWidget>& widget : followed_)
    if (widget) widget->removeEventFilter(this);
  followed_.assign(widgets.begin(), widgets.end());
  for (QWidget* widget : widgets) widget->installEventFilter(this);
  chainFollowed_ = true;
  currentKnown_ = false;
}

void ZQFanBackdrop::update(const QRect& changed) {
  frameDue_ = true;
  if (view_->isVisible() && view_->updatesEnabled()) NSWindowServerRepaintFollows();
  // Fewer pixels to paint and to send to the screen. A repaint that does not go over kept pixels after
  // all paints Qt's own for that part only, and the next frame repaints the whole view again.
  if (!changed.isEmpty() && valid_ && current() == key_ && view_->isVisible()) {
    view_->update(changed);
  } else {
    view_->update();
  }
}

void ZQFanBackdrop::beginPaint(QPainter& painter, const QRegion& region) {
  if (opaque_) {
    // Qt painted nothing beneath the view: the kept pixels stand in for what it would have painted.
    if (!(current() == key_)) stale_ = true;
    // A copy, as a clear followed by a blend over nothing: drawing with the source mode itself takes
    // Qt's general path, and its thread pool, at a pixel ratio above 1.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(view_->rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPointF(0, 0), image_);
    painter.restore();
    return;
  }
  valid_ = false;
  image_ = QImage();
  // What lies beneath is in the window's canvas only, and whole only where this paint repaints the
  // whole view (elsewhere the canvas still holds an earlier frame of the view itself).
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* target = engine ? engine->paintDevice() : nullptr;
  QBackingStore* store = view_->window()->backingStore();
  if (!target || !store || target != store->paintDevice() || target->devType() != QInternal::Image) return;
  if (!(QRegion(view_->rect()) - region).isEmpty()) return;
  const QTransform device = painter.deviceTransform();
  if (device.type() > QTransform::TxScale) return;
  const QRectF mapped = device.mapRect(QRectF(view_->rect()));
  const QRect pixels = mapped.toRect();
  const auto& canvas = *static_cast<const QImage*>(target);
  if (QRectF(pixels) != mapped || !canvas.rect().contains(pixels)) return;
  image_ = canvas.copy(pixels);
  image_.setDevicePixelRatio(deviceScale(painter));
  key_ = current();
  valid_ = true;
  ++reads_;
  follow();
}

void ZQFanBackdrop::endPaint() { frameDue_ = false; }

void ZQFanBackdrop::endRepaint() {
  setOpaque(false);
  if (stale_) {
    stale_ = false;
    drop();
    // A plain repaint reads what lies beneath now.
    view_->update();
  }
}

bool ZQFanBackdrop::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      chainFollowed_ = false;
      [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ScreenChangeInternal:
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    case QEvent::DevicePixelRatioChange:
#endif
      currentKnown_ = false;
      break;
    default:
      break;
  }
  switch (event->type()) {
    case QEvent::UpdateRequest:
      // The window is about to repaint what changed: a frame due over pixels kept for this very place
      // is drawn opaque.
      if (watched == view_->window() && !repainting_ && frameDue_ && valid_ && current() == key_ &&
          view_->isVisible()) {
        setOpaque(true);
        // Qt paints opaque widgets first and the rest of the window after them: the view stays opaque
        // until the whole repaint is over, so that a change beneath it painted after its frame shows.
        // The repaint is delivered here, whole, so that it ends before this returns: nothing waits on
        // the event loop for it.
        const QPointer<ZQFanBackdrop> self(this);
        repainting_ = true;
        QCoreApplication::sendEvent(watched, event);
        if (!self) return true;
        repainting_ = false;
        endRepaint();
        return true;
      }
      break;
    case QEvent::Paint:
      // Under an opaque view Qt paints nothing, so a change that covered the view shows as a paint
      // around it.
      if (opaque_ && watched != view_) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isAncestorOf(view_)) {
          const QRect around = QRect(view_->mapTo(widget, QPoint()), view_->size()).adjusted(-1, -1, 1, 1);
          if (static_cast<QPaintEvent*>(event)->region().intersects(around)) stale_ = true;
        }
      }
      break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::EnabledChange:
      if (watched == view_) drop();
      break;
    default:
      break;
  }
  return false;
}
