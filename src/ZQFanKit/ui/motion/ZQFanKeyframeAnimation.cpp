/*
 * Finds the path to draw at a given time. pathAt settles the ends first, then picks the two
 * neighbouring keyframes around that time and lets zqInterpolatePaths blend them.
 */
#include "ZQFanKeyframeAnimation.h"

#include <algorithm>
#include <cmath>

QPainterPath zqInterpolatePaths(const QPainterPath& a, const QPainterPath& b, double fraction) {
  // The negated test also catches a fraction that is not a number, which gives a.
  if (!(fraction > 0)) return a;
  if (fraction >= 1) return b;
  bool compatible = a.elementCount() == b.elementCount();
  for (int i = 0; compatible && i < a.elementCount(); ++i) compatible = a.elementAt(i).type == b.elementAt(i).type;
  if (!compatible) return fraction < 0.5 ? a : b;
  QPainterPath result = a;
  for (int i = 0; i < a.elementCount(); ++i) {
    const QPainterPath::Element& from = a.elementAt(i);
    const QPainterPath::Element& to = b.elementAt(i);
    result.setElementPositionAt(i, from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction);
  }
  return result;
}

bool ZQFanKeyframePathAnimation::finished(double now) const {
  // Also true when any of the times is not a number: such an animation shows its end state.
  return values.empty() || !(now < beginTime + duration);
}

QPainterPath ZQFanKeyframePathAnimation::pathAt(double now) const {
  if (values.empty()) return {};
  if (finished(now)) return values.back();
  const double elapsed = now - beginTime;
  if (!(elapsed > 0) || values.size() == 1) return values.front();
  // With 5 keyframes over 2 s, 0.75 s in gives position 1.5, halfway between values[1] and
  // values[2].
  const double position = elapsed / duration * double(values.size() - 1);
  // Should rounding bring the position up to the last keyframe, the cap keeps index + 1 in range.
  const std::size_t index = std::min(static_cast<std::size_t>(position), values.size() - 2);
  return zqInterpolatePaths(values[index], values[index + 1], position - double(index));
}
