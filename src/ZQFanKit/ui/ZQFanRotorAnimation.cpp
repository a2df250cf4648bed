/*
 * Feeds a fan speed into a rotor motion and hands the resulting angle to a paint callback. Changes
 * on screen go through updateMotion(), which tells the motion the new state and time before it
 * starts or stops the frame timer. Each paint asks for the angle at that moment, so a late frame
 * does not slow the rotor.
 */
#include "ZQFanRotorAnimation.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr int frameIntervalMs = 17;  // never more often than 60 frames a second
}

ZQFanRotorAnimation::ZQFanRotorAnimation(double rpm, bool animates, Content content, QWidget* parent,
                                         ZQFanMediaClock clock)
    : QWidget(parent), rpm_(rpm), animates_(animates), content_(std::move(content)), clock_(std::move(clock)) {
  frame_.setInterval(frameIntervalMs);
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// Zero, negative, NaN and infinite speeds all count as paused.
bool ZQFanRotorAnimation::paused() const { return !(animates_ && std::isfinite(rpm_) && rpm_ > 0); }

void ZQFanRotorAnimation::setRpm(double rpm) {
  // NaN never equals itself, so compare bit for bit to tell a real change.
  if (rpm == rpm_ || (std::isnan(rpm) && std::isnan(rpm_))) return;
  rpm_ = rpm;
  if (onScreen_) updateMotion();
}

void ZQFanRotorAnimation::setAnimates(bool animates) {
  if (animates == animates_) return;
  animates_ = animates;
  if (onScreen_) updateMotion();
}

void ZQFanRotorAnimation::updateMotion() {
  motion_.update(rpm_, animates_, clock_());
  schedule();
  update();
}

void ZQFanRotorAnimation::schedule() {
  if (onScreen_ && !paused()) {
    // Starting an active QTimer again would restart its interval, so repeated speed changes could
    // keep putting off the next frame.
    if (!frame_.isActive()) frame_.start();
  } else {
    frame_.stop();
  }
}

void ZQFanRotorAnimation::showEvent(QShowEvent*) {
  onScreen_ = true;
  updateMotion();
}

void ZQFanRotorAnimation::hideEvent(QHideEvent*) {
  onScreen_ = false;
  motion_.freeze(clock_());
  frame_.stop();
}

void ZQFanRotorAnimation::paintEvent(QPaintEvent*) {
  if (!content_) return;
  QPainter painter(this);
  content_(painter, QRectF(rect()), motion_.angle(clock_()));
}
