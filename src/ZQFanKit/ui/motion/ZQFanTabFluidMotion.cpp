#include "ZQFanTabFluidMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double glideLength = 0.4;
constexpr double glideRate = 6.8;
// 1 - 7.8 * exp(-6.8): scales the spring's step response so it reaches exactly 1 when the glide ends.
constexpr double glideNormalizer = 0.9913125538468105;
constexpr double bumpLength = 0.36;
constexpr double squashStart = 0.34;
constexpr double squashLength = 0.18;
constexpr double maximumStretch = 0.18;
constexpr double squashDepth = 0.022;
}  // namespace

ZQFanTabFluidFrame ZQFanTabFluidTransition::frame(double time) const {
  const double e = time - startedAt;
  if (!(e > 0)) return from;
  if (time >= startedAt + duration) return ZQFanTabFluidFrame::resting(to);

  const double u = std::min(e / glideLength, 1.0);
  const double p = (1 - std::exp(-glideRate * u) * (1 + glideRate * u)) / glideNormalizer;
  const double q = 1 - p;
  const double s1 = std::sin(std::numbers::pi * std::min(e / bumpLength, 1.0));
  const double s2 = std::sin(std::numbers::pi * std::clamp((e - squashStart) / squashLength, 0.0, 1.0));
  const double d = to - from.index;
  const double bump = s1 * s1;

  ZQFanTabFluidFrame result;
  result.index = from.index + p * d;
  result.stretch = q * from.stretch + std::min(maximumStretch * std::abs(d), maximumStretch) * bump - squashDepth * s2 * s2;
  result.neck = q * from.neck + bump;
  // The leading end is the thin one: positive taper thins the end toward higher slots.
  result.taper = from.index > to ? q * from.taper - bump : q * from.taper + bump;
  return result;
}
