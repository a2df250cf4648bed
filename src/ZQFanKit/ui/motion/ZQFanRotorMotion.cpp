/*
 * Turns fan speeds into a rotor angle for a given time. `update` and `freeze` move the anchor to
 * the present and store the speeds that hold from there on; `velocity` and `angle` only read those
 * fields, so drawing between updates changes nothing.
 */
#include "ZQFanRotorMotion.h"

#include <algorithm>
#include <cmath>

double ZQFanRotorMotion::targetFor(double rpm, bool animates) {
  if (!animates || !std::isfinite(rpm) || !(rpm > 0)) return 0;
  return std::clamp(rpm / 12, 40.0, 360.0);
}

double ZQFanRotorMotion::elapsed(double at) const {
  if (!std::isfinite(at)) return 0;
  const double e = at - anchorTime;
  return e >= 0 ? e : 0;
}

double ZQFanRotorMotion::anchorFor(double at) const {
  return std::isfinite(at) && at >= anchorTime ? at : anchorTime;
}

double ZQFanRotorMotion::velocity(double at) const {
  const double u = std::min(1.0, elapsed(at) / transitionDuration);
  return initialVelocity + (targetVelocity - initialVelocity) * u * u * (3 - 2 * u);
}

double ZQFanRotorMotion::angle(double at) const {
  const double e = elapsed(at);
  const double r = std::min(e, transitionDuration);
  const double x = r / transitionDuration;
  // The integral of `velocity` over the ramp so far. At x = 1 the bracket is 1/2, so going from 0
  // to 100 degrees per second in 0.3 s turns 15 degrees.
  const double ramp = initialVelocity * r + (targetVelocity - initialVelocity) * transitionDuration * (x * x * x - x * x * x * x / 2);
  const double steady = targetVelocity * std::max(e - transitionDuration, 0.0);
  return std::fmod(anchorAngle + ramp + steady, 360.0);
}

void ZQFanRotorMotion::update(double rpm, bool animates, double at) {
  const double target = targetFor(rpm, animates);
  if (target == targetVelocity) return;
  const double time = anchorFor(at);
  // Both are read before the anchor fields change, since each is computed from them; otherwise the
  // rotor would jump.
  const double a = angle(time);
  const double s = velocity(time);
  anchorAngle = a;
  anchorTime = time;
  initialVelocity = target > 0 ? s : 0;
  targetVelocity = target;
}

void ZQFanRotorMotion::freeze(double now) {
  if (targetVelocity == 0) return;
  const double time = anchorFor(now);
  anchorAngle = angle(time);
  anchorTime = time;
  initialVelocity = 0;
  targetVelocity = 0;
}
