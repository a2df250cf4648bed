/*
 * Turns a clock reading into a scroll offset for a line of text wider than its widget, and paints
 * the text at that offset. Changes of text, size, visibility, parent and window lead to
 * reconcile(), which creates the timer or calls shutdown(). While the timer runs, tick() works the
 * offset out from the start time instead of adding to it, so a late tick causes no drift.
 * ZQFanPickerText sits on top: its sync() folds the caller's flag and the environment into the one
 * flag the view takes.
 */
#include "ZQFanPickerText.h"

#include <QEvent>
#include <QPainter>
#include <QTextOption>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <numbers>

#include "ZQDate.h"
#include "ZQToolEnvironment.h"
#include "ZQToolPicker.h"
#include "ZQToolTheme.h"

double zqFanSystemUptime() { return ZQSystemUptime(); }

// One cycle is pause, glide out, pause, glide back. With an overflow of 36 a glide lasts 36 / 18 =
// 2 s and the cycle 2 * (2 + 1.2) = 6.4 s: the offset is 0 until 1.2, 18 at 2.2, 36 from 3.2 to
// 4.4 and 18 again at 5.4.
double ZQFanPickerMarquee::offset(double elapsed, double textWidth, double viewportWidth) {
  if (!std::isfinite(elapsed) || !std::isfinite(textWidth) || !std::isfinite(viewportWidth)) return 0;
  if (elapsed < 0 || viewportWidth <= 0) return 0;
  const double overflow = std::max(textWidth - viewportWidth, 0.0);
  if (overflow <= overflowThreshold) return 0;
  // A small overflow would flash past: 9 points take 0.5 s at full speed, so that glide is
  // stretched to 1.4 s.
  const double travel = std::max(overflow / speed, minimumTravel);
  const double t = std::fmod(elapsed, 2 * (travel + pause));
  if (t < pause) return 0;
  if (t < pause + travel) return overflow * (1 - std::cos(std::numbers::pi * (t - pause) / travel)) / 2;
  if (t < 2 * pause + travel) return overflow;
  return overflow * (1 - (1 - std::cos(std::numbers::pi * (t - 2 * pause - travel) / travel)) / 2);
}

bool ZQFanPickerMarquee::shouldAnimate(const Conditions& c) {
  return c.active && c.boundsWidth > 0 && c.textWidth - c.boundsWidth > overflowThreshold && c.shown && c.hasWindow &&
         c.windowVisible && c.windowExposed;
}

double ZQFanPickerMarquee::drawX(double offset, double boundsWidth, double textWidth, bool rightToLeft) {
  // Right to left, the text starts flush with the right edge and moves right. With a width of 100
  // and a text of 136, x goes from -36 at offset 0 to 0 at offset 36.
  return rightToLeft ? offset + (boundsWidth - textWidth) : -offset;
}

ZQFanPickerTextView::ZQFanPickerTextView(QWidget* parent, ZQFanUptimeFn uptime)
    : QWidget(parent), uptime_(std::move(uptime)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFont(ZQToolTheme::font(12));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  rebuildReading();
}

ZQFanPickerTextView::~ZQFanPickerTextView() {
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  if (watchedHandle_) watchedHandle_->removeEventFilter(this);
  shutdown();
}

void ZQFanPickerTextView::update(const QString& text, bool active, bool rightToLeft) {
  // sync() calls this for each environment change, so an unchanged text and direction must not
  // throw a running scroll back to its start.
  if (text != text_ || rightToLeft != rightToLeft_) {
    text_ = text;
    rightToLeft_ = rightToLeft;
    rebuildReading();
    restartCycle();
    updateGeometry();
  }
  active_ = active;
  reconcile();
}

void ZQFanPickerTextView::rebuildReading() {
  reading_.clearLayout();
  reading_.setText(text_);
  reading_.setFont(font());
  QTextOption option;
  option.setTextDirection(rightToLeft_ ? Qt::RightToLeft : Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  reading_.setTextOption(option);
  reading_.beginLayout();
  QTextLine line = reading_.createLine();
  if (line.isValid()) line.setLineWidth(1e6);
  reading_.endLayout();
  textWidth_ = line.isValid() ? std::ceil(line.naturalTextWidth()) : 0;
  textHeight_ = line.isValid() ? line.height() : 0;
  if (line.isValid()) line.setPosition(QPointF(0, 0));
}

void ZQFanPickerTextView::restartCycle() {
  // A running timer is left alone. update() and resizeEvent() call reconcile() next, which stamps
  // a new start; a tick before that counts the elapsed time as 0.
  startedAt_.reset();
  offset_ = 0;
  QWidget::update();
}

bool ZQFanPickerTextView::shouldAnimate() const {
  ZQFanPickerMarquee::Conditions c;
  c.active = active_;
  c.boundsWidth = width();
  c.textWidth = textWidth_;
  c.shown = isVisible();
  const QWidget* top = window();
  const QWindow* handle = top ? top->windowHandle() : nullptr;
  c.hasWindow = handle != nullptr;
  c.windowVisible = top && top->isVisible();
  c.windowExposed = handle && handle->isExposed();
  return ZQFanPickerMarquee::shouldAnimate(c);
}

void ZQFanPickerTextView::reconcile() {
  if (!shouldAnimate()) {
    shutdown();
    return;
  }
  // Stamped only when empty, so repeated calls during a scroll keep its place in the cycle.
  if (!startedAt_) startedAt_ = uptime_();
  if (timer_) return;
  timer_ = new QTimer(this);
  timer_->setInterval(tickMilliseconds);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &ZQFanPickerTextView::tick);
  timer_->start();
}

void ZQFanPickerTextView::tick() {
  if (!shouldAnimate()) {
    shutdown();
    return;
  }
  const double elapsed = startedAt_ ? uptime_() - *startedAt_ : 0;
  offset_ = ZQFanPickerMarquee::offset(elapsed, textWidth_, width());
  QWidget::update();
}

void ZQFanPickerTextView::shutdown() {
  if (timer_) {
    timer_->stop();
    // tick() can get here from inside this timer's own timeout signal, so the deletion has to
    // wait. Clearing the pointer makes timerRunning() false at once.
    timer_->deleteLater();
    timer_ = nullptr;
  }
  startedAt_.reset();
  if (offset_ != 0) {
    offset_ = 0;
    QWidget::update();
  }
}

double ZQFanPickerTextView::textX() const { return ZQFanPickerMarquee::drawX(offset_, width(), textWidth_, rightToLeft_); }

QSize ZQFanPickerTextView::sizeHint() const { return {int(textWidth_), height}; }

void ZQFanPickerTextView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  painter.setPen(ZQToolTheme::ink(this));
  // QWidget::height() is spelled out because plain `height` is the constant 17 of this class,
  // which hides the widget's method.
  reading_.draw(&painter, QPointF(textX(), (QWidget::height() - textHeight_) / 2));
}

void ZQFanPickerTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const double w = width();
  if (w != viewportWidth_ || std::isnan(w) || std::isnan(viewportWidth_)) {
    viewportWidth_ = w;
    restartCycle();
  }
  reconcile();
}

void ZQFanPickerTextView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchWindow();
  reconcile();
}

void ZQFanPickerTextView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  reconcile();
}

bool ZQFanPickerTextView::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) {
    watchWindow();
    reconcile();
  } else if (event->type() == QEvent::FontChange) {
    rebuildReading();
    restartCycle();
  }
  return QWidget::event(event);
}

// The top-level window stands in for the window whose occlusion the view follows: exposure of its
// platform window, and showing, hiding and state changes of the widget, reconcile the marquee.
void ZQFanPickerTextView::watchWindow() {
  QWidget* top = window();
  if (top == this) top = nullptr;
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    if (top) top->installEventFilter(this);
  }
  QWindow* handle = top ? top->windowHandle() : nullptr;
  // Compared apart from the widget, because the platform window can appear or be replaced while
  // the top-level widget stays the same.
  if (handle != watchedHandle_) {
    if (watchedHandle_) watchedHandle_->removeEventFilter(this);
    watchedHandle_ = handle;
    if (handle) handle->installEventFilter(this);
  }
}

bool ZQFanPickerTextView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ || watched == watchedHandle_) {
    switch (event->type()) {
      case QEvent::Expose:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        // Exposure settles after the event is handled; look again once it has.
        QMetaObject::invokeMethod(this, [this] {
          // The filters come first, since the event may have brought a new platform window. The
          // view is the context of this queued call, so a view destroyed before then gets no call.
          watchWindow();
          reconcile();
        }, Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}


ZQFanPickerText::ZQFanPickerText(QWidget* parent, ZQFanUptimeFn uptime) : ZQFanPickerTextView(parent, std::move(uptime)) {
  sync();
}

void ZQFanPickerText::setText(const QString& text) {
  if (text == this->text()) return;
  update(text, active(), rightToLeft());
  sync();
}

void ZQFanPickerText::setActive(bool active) {
  callerActive_ = active;
  sync();
}

void ZQFanPickerText::changeEvent(QEvent* event) {
  ZQFanPickerTextView::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) sync();
}

bool ZQFanPickerText::event(QEvent* event) {
  if (event->type() == ZQToolEnvironment::changedEvent()) sync();
  return ZQFanPickerTextView::event(event);
}

void ZQFanPickerText::sync() {
  const bool allowed = callerActive_ && ZQToolEnvironment::visible(this) &&
                       !ZQToolEnvironment::reduceMotion(this);
  // The view gets its own text back, so only a changed direction restarts the cycle; a changed
  // flag merely starts or stops it.
  update(text(), allowed, layoutDirection() == Qt::RightToLeft);
}

namespace {

class SharedPickerLabel final : public ZQToolPickerLabel {
 public:
  SharedPickerLabel() {
    text_ = new ZQFanPickerText(this);
    text_->setObjectName("pickerText");
  }
  void setState(const QString& title, bool active) override {
    text_->setText(title);
    text_->setActive(active);
  }

 protected:
  // Centred with integer division: a label 30 high puts the text at y = (30 - 17) / 2 = 6.
  void resizeEvent(QResizeEvent*) override { text_->setGeometry(0, (QWidget::height() - ZQFanPickerTextView::height) / 2, width(), ZQFanPickerTextView::height); }

 private:
  ZQFanPickerText* text_;
};

}  // namespace

ZQToolPickerLabel* zqFanSharedPickerLabel() { return new SharedPickerLabel; }
