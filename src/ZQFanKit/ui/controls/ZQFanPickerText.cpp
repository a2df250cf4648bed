/*
 * Measures one line of text and moves it back and forth when it is wider than its view. A new text
 * or font is measured again, and this or a new width resets the cycle; `follow` then records a
 * start time once movement is allowed. From there `tick` derives the offset from the time elapsed
 * since that start, and `paintEvent` turns the offset into an x. The subclass feeds in the
 * caller's wish and the layout direction, and the label at the end wraps it for the pickers.
 */
#include "ZQFanPickerText.h"

#include <QEvent>
#include <QPainter>
#include <QTextOption>

#include <cmath>
#include <numbers>

#include "ZQFanMotion.h"
#include "ZQToolPicker.h"
#include "ZQToolTheme.h"

double ZQFanPickerMarquee::offset(double elapsed, double textWidth, double viewportWidth) {
  if (!std::isfinite(elapsed) || !std::isfinite(textWidth) || !std::isfinite(viewportWidth)) return 0;
  if (elapsed < 0 || viewportWidth <= 0) return 0;
  const double overflow = std::max(textWidth - viewportWidth, 0.0);
  if (overflow <= overflowThreshold) return 0;
  // A text of 154 in a view of 100 overflows by 54, so one glide takes 54 / 18 = 3 s and the whole
  // cycle 2 * (3 + 1.2) = 8.4 s. An overflow of 9 would take 0.5 s and is stretched to 1.4 s.
  const double travel = std::max(overflow / speed, minimumTravel);
  const double t = std::fmod(elapsed, 2 * (travel + pause));
  if (t < pause) return 0;
  // The cosine eases the glide in and out. With the 3 s glide above, t = 2.7 is halfway, which
  // gives 54 * (1 - cos(pi / 2)) / 2 = 27; the text then rests at 54 from 4.2 to 5.4 s and glides
  // back until 8.4 s.
  if (t < pause + travel) return overflow * (1 - std::cos(std::numbers::pi * (t - pause) / travel)) / 2;
  if (t < 2 * pause + travel) return overflow;
  return overflow * (1 - (1 - std::cos(std::numbers::pi * (t - 2 * pause - travel) / travel)) / 2);
}

bool ZQFanPickerMarquee::wantsToScroll(bool active, double boundsWidth, double textWidth) {
  return active && boundsWidth > 0 && textWidth - boundsWidth > overflowThreshold;
}

double ZQFanPickerMarquee::drawX(double offset, double boundsWidth, double textWidth, bool rightToLeft) {
  // Right to left, a text of 154 in 100 starts at x = -54, its right edge flush with the view, and
  // ends at x = 0 when the offset reaches 54.
  return rightToLeft ? offset + (boundsWidth - textWidth) : -offset;
}

ZQFanPickerTextView::ZQFanPickerTextView(QWidget* parent, ZQFanMediaClock uptime)
    : QWidget(parent), uptime_(std::move(uptime)) {
  // The callbacks read this object's fields, so `animator_` is declared last in the class and is
  // destroyed before them.
  animator_ = std::make_unique<ZQFanAnimator>(
      this, framesPerSecond, [this] { return ZQFanPickerMarquee::wantsToScroll(active_, width(), textWidth_); },
      [this] { tick(); }, [this] { follow(); });
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFont(ZQToolTheme::font(12));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  rebuildReading();
}

ZQFanPickerTextView::~ZQFanPickerTextView() = default;  // after ZQFanAnimator is complete

void ZQFanPickerTextView::update(const QString& text, bool active, bool rightToLeft) {
  if (text != text_ || rightToLeft != rightToLeft_) {
    text_ = text;
    rightToLeft_ = rightToLeft;
    // The new width has to be known before `reconcile` below, because the animator's condition
    // compares `textWidth_` with the view.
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
  // The line is far wider than any view, so the layout never limits the text and the natural width
  // is that of the whole string.
  if (line.isValid()) line.setLineWidth(1e6);
  reading_.endLayout();
  // Without a valid line both measures stay 0, which never counts as an overflow, so nothing
  // scrolls.
  textWidth_ = line.isValid() ? std::ceil(line.naturalTextWidth()) : 0;
  textHeight_ = line.isValid() ? line.height() : 0;
  if (line.isValid()) line.setPosition(QPointF(0, 0));
}

void ZQFanPickerTextView::restartCycle() {
  // Only clears the start time; the next `follow` that finds movement allowed takes a new one.
  startedAt_.reset();
  offset_ = 0;
  QWidget::update();
}

bool ZQFanPickerTextView::shouldAnimate() const { return animator_->mayMove(); }

bool ZQFanPickerTextView::timerRunning() const { return animator_->isRunning(); }

void ZQFanPickerTextView::reconcile() {
  animator_->reconcile();
  follow();
}

// A cycle starts when the marquee may scroll and ends, back at the start, when it may not.
void ZQFanPickerTextView::follow() {
  if (!animator_->mayMove()) {
    startedAt_.reset();
    if (offset_ != 0) {
      offset_ = 0;
      QWidget::update();
    }
    return;
  }
  // A start time already set is kept, so repeated calls to `reconcile` do not throw a running
  // cycle back to its beginning.
  if (!startedAt_) startedAt_ = uptime_();
}

void ZQFanPickerTextView::tick() {
  // Conditions may have changed since the last frame; checking first snaps the text back instead
  // of drawing one more step.
  reconcile();
  if (!animator_->mayMove()) return;
  const double elapsed = startedAt_ ? uptime_() - *startedAt_ : 0;
  const double offset = ZQFanPickerMarquee::offset(elapsed, textWidth_, width());
  // During the pauses the offset stays the same, and the frame costs no repaint.
  if (offset == offset_) return;
  offset_ = offset;
  QWidget::update();
}

void ZQFanPickerTextView::shutdown() {
  // Holds only until the next `update` that passes `active` as true.
  active_ = false;
  reconcile();
}

double ZQFanPickerTextView::textX() const { return ZQFanPickerMarquee::drawX(offset_, width(), textWidth_, rightToLeft_); }

QSize ZQFanPickerTextView::sizeHint() const { return {int(textWidth_), height}; }

void ZQFanPickerTextView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  painter.setPen(ZQToolTheme::ink(this));
  // The class constant `height` hides the widget's own method, hence the qualified call for the
  // actual height.
  reading_.draw(&painter, QPointF(textX(), (QWidget::height() - textHeight_) / 2));
}

void ZQFanPickerTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const double w = width();
  // Only a new width restarts the cycle; a change of height alone lets it run on.
  if (w != viewportWidth_ || std::isnan(w) || std::isnan(viewportWidth_)) {
    viewportWidth_ = w;
    restartCycle();
  }
  reconcile();
}

bool ZQFanPickerTextView::event(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // The text layout holds its own copy of the font, so it has to be rebuilt to draw and measure
    // with the new one.
    rebuildReading();
    restartCycle();
  }
  return QWidget::event(event);
}

ZQFanPickerText::ZQFanPickerText(QWidget* parent, ZQFanMediaClock uptime) : ZQFanPickerTextView(parent, std::move(uptime)) {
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

// Passes all three inputs again; `update` resets the cycle only if the text or direction differs,
// so calling this without a change is harmless to a running marquee.
void ZQFanPickerText::sync() { update(text(), callerActive_, layoutDirection() == Qt::RightToLeft); }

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
  // Centres the fixed-height text row: in a label 32 high it sits at y = (32 - 17) / 2 = 7.
  void resizeEvent(QResizeEvent*) override { text_->setGeometry(0, (QWidget::height() - ZQFanPickerTextView::height) / 2, width(), ZQFanPickerTextView::height); }

 private:
  ZQFanPickerText* text_;
};

}  // namespace

// Every call makes a new label, and nothing here keeps a pointer to it.
ZQToolPickerLabel* zqFanSharedPickerLabel() { return new SharedPickerLabel; }
