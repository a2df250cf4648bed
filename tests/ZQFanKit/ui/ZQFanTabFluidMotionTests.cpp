/*
 * Checks the motion of a tab's blob as plain arithmetic, without widgets. A transition holds a
 * start frame, a target slot, a begin time and a duration, and turns a clock time into a frame of
 * index, stretch, neck and taper. The tests sample moves along the way, pin both ends exactly, and
 * show that a deformation present at the start is added to the normal motion and fades out with
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZQFanTabFluidMotion.h"

namespace {

void expectFrame(const ZQFanTabFluidFrame& actual, const ZQFanTabFluidFrame& expected, double tolerance,
                 const char* what) {
  EXPECT_NEAR(actual.index, expected.index, tolerance) << what;
  EXPECT_NEAR(actual.stretch, expected.stretch, tolerance) << what;
  EXPECT_NEAR(actual.neck, expected.neck, tolerance) << what;
  EXPECT_NEAR(actual.taper, expected.taper, tolerance) << what;
}

TEST(ZQFanTabFluidMotion, MovesFollowTheGlideBumpsAndSquash) {
  struct Case {
    const char* what;
    ZQFanTabFluidFrame from;
    double to, time;
    ZQFanTabFluidFrame expected;
  };
  // Stretch grows with the distance up to one slot: half a slot reaches 0.09, while one and two
  // slots both reach 0.18. The sign of taper follows the direction, and the neck ignores the
  // distance.
  const Case cases[] = {
      {"0 to 1, early", {0, 0, 0, 0}, 1, 0.09, {0.4561, 0.09, 0.5, 0.5}},
      {"0 to 1, peak", {0, 0, 0, 0}, 1, 0.18, {0.8167, 0.18, 1, 1}},
      {"0 to 1, bumps over", {0, 0, 0, 0}, 1, 0.36, {0.9930, -0.0026, 0, 0}},
      {"0 to 1, deepest squash", {0, 0, 0, 0}, 1, 0.43, {1, -0.022, 0, 0}},
      {"3 to 1: capped stretch, leading left end", {3, 0, 0, 0}, 1, 0.18, {1.3665, 0.18, 1, -1}},
      {"half a slot stretches half", {0.5, 0, 0, 0}, 1, 0.18, {0.9083, 0.09, 1, 1}},
  };
  for (const Case& c : cases) {
    const ZQFanTabFluidTransition move{c.from, c.to, 0, 0.52};
    expectFrame(move.frame(c.time), c.expected, 1e-4, c.what);
  }
}

TEST(ZQFanTabFluidMotion, EndsExactlyAtRestAndStartsFromItsOrigin) {
  const ZQFanTabFluidFrame from{0.3, 0.1, 0.8, -0.4};
  const ZQFanTabFluidTransition move{from, 2, 10, 0.52};
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(move.frame(10.52), ZQFanTabFluidFrame::resting(2));
  EXPECT_EQ(move.frame(99), ZQFanTabFluidFrame::resting(2));
  EXPECT_EQ(move.frame(INFINITY), ZQFanTabFluidFrame::resting(2));
  // Up to the begin time, and for a NaN clock, the start frame comes back unchanged, deformation
  // included.
  for (double before : {10.0, 9.0, -double(INFINITY), nan}) EXPECT_EQ(move.frame(before), from) << before;
  const ZQFanTabFluidTransition broken{from, 2, nan, 0.52};
  EXPECT_EQ(broken.frame(10.2), from);
}

TEST(ZQFanTabFluidMotion, AStartingDeformationFadesWithTheGlide) {
  const ZQFanTabFluidTransition rest{{0, 0, 0, 0}, 1, 0, 0.52};
  const ZQFanTabFluidTransition deformed{{0, 0.1, 0.8, 0.5}, 1, 0, 0.52};
  for (double t : {0.05, 0.18, 0.3, 0.4, 0.45}) {
    const ZQFanTabFluidFrame a = rest.frame(t), b = deformed.frame(t);
    const double q = 1 - a.index;  // share of the glide still to go
    EXPECT_NEAR(b.index, a.index, 1e-12) << t;
    EXPECT_NEAR(b.stretch - a.stretch, q * 0.1, 1e-12) << t;
    EXPECT_NEAR(b.neck - a.neck, q * 0.8, 1e-12) << t;
    EXPECT_NEAR(b.taper - a.taper, q * 0.5, 1e-12) << t;
    // The glide is over by 0.4 s of the 0.52, so none of the starting deformation is left during
    // the closing squash.
    if (t >= 0.4) {
      EXPECT_NEAR(q, 0, 1e-12) << t;
    }
  }
}

}  // namespace
