/*
 * Turns a fan speed and an on/off flag into a rotating image. The setters pass both to the motion,
 * the animator's frames compare the step at the current angle with the step last painted, and
 * paintEvent draws the new step over the backdrop and records it. Frames and painting thus meet in
 * drawnStep_.
 */
#include "ZQFanRotorAnimation.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

#include "ZQFanBackdrop.h"
#include "ZQFanRotorArtwork.h"

ZQFanRotorAnimation::ZQFanRotorAnimation(ZQFanRotorFrames& frames, QWidget* parent, ZQFanMediaClock clock)
    : QWidget(parent), frames_(frames), clock_(std::move(clock)), backdrop_(new ZQFanBackdrop(this)) {
  animator_ = std::make_unique<ZQFanAnimator>(
      this, framesPerSecond, [this] { return !paused(); }, [this] { repaintIfMoved(); },
      [this] {
        if (animator_->allowed()) {
          updateMotion();
        } else {
          motion_.freeze(clock_());
        }
      });
}

bool ZQFanRotorAnimation::paused() const { return !(animates_ && std::isfinite(rpm_) && rpm_ > 0); }

void ZQFanRotorAnimation::setRpm(double rpm) {
  // NaN never equals itself, so compare bit for bit to tell a real change.
  if (rpm == rpm_ || (std::isnan(rpm) && std::isnan(rpm_))) return;
  rpm_ = rpm;
  // The new speed must be stored first, because the condition given to the animator reads it
  // through paused().
  animator_->reconcile();
  if (animator_->allowed()) updateMotion();
}

void ZQFanRotorAnimation::setAnimates(bool animates) {
  if (animates == animates_) return;
  animates_ = animates;
  animator_->reconcile();
  if (animator_->allowed()) updateMotion();
}

void ZQFanRotorAnimation::updateMotion() {
  motion_.update(rpm_, animates_, clock_());
  // Only a change of what is drawn repaints; a turning rotor repaints on its frames anyway.
  repaintIfMoved();
}

void ZQFanRotorAnimation::repaintIfMoved() {
  if (frames_.step(angle()) != drawnStep_) backdrop_->update(frames_.turningArea(rect()));
}

void ZQFanRotorAnimation::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  backdrop_->beginPaint(painter, event->region());
  // One clock reading serves both the recorded step and the drawing, so drawnStep_ names exactly
  // the step that was drawn.
  const double degrees = angle();
  drawnStep_ = frames_.step(degrees);
  frames_.draw(painter, QRectF(rect()), degrees);
  backdrop_->endPaint();
}
