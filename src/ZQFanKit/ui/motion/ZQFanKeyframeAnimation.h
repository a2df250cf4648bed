#pragma once
// A path that moves through evenly spaced keyframes at a constant pace (linear calculation, key times
// i / (n - 1) of the duration). Between two keyframes every element of the path is interpolated
// linearly, so keyframes should share one element structure; where two neighbours differ in structure
// the nearer keyframe is shown as it is.
//
// Before `beginTime` the animation shows its first keyframe, from `beginTime + duration` on (and when
// any of the times is not a number) its last. A plain value with no clock of its own; the owner asks for the
// path at the time it paints. Any thread.

#include <QPainterPath>

#include <vector>

struct ZQFanKeyframePathAnimation {
  std::vector<QPainterPath> values;
  double beginTime = 0;
  double duration = 0;

  // Whether `now` is at or past the end (always true for an animation without keyframes).
  bool finished(double now) const;
  // The presented path at `now`; empty without keyframes.
  QPainterPath pathAt(double now) const;
};

// The path between `a` (at 0) and `b` (at 1), element by element; `a` or `b` as they are, whichever
// is nearer, when their structures differ.
QPainterPath zqInterpolatePaths(const QPainterPath& a, const QPainterPath& b, double fraction);
