#include "ZQFanRotorAnimation.h"

#include <QPainter>

#include <cmath>

ZQFanRotorAnimation::ZQFanRotorAnimation(double rpm, bool animates, Content content, QWidget* parent,
                                         ZQFanMediaClock clock)
    : QWidget(parent), rpm_(rpm), animates_(animates), content_(std::move(content)), clock_(std::move(clock)) {
  animator_ = std::make_unique<ZQFanAnimator>(
      this, framesPerSecond, [this] { return !paused(); }, [this] { update(); },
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
  const double now = clock_();
  const double before = motion_.angle(now);
  motion_.update(rpm_, animates_, now);
  // Only a change of what is drawn repaints; a turning rotor repaints on its frames anyway.
  if (motion_.angle(now) != before) update();
}

void ZQFanRotorAnimation::paintEvent(QPaintEvent*) {
  if (!content_) return;
  QPainter painter(this);
  content_(painter, QRectF(rect()), motion_.angle(clock_()));
}
