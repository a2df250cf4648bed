/*
 * Checks how ZQFanTargetRamp moves fan targets gradually towards their destinations. The
 * constructor picks each fan's starting target from a snapshot or throws, advance() moves the
 * targets according to the time it is given, and reached() tells whether they have landed. Times
 * are plain numbers passed in by the tests, so no clock or fan is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "ZQFanTargetRamp.h"

namespace {

// A std::nullopt argument stands for a value the fan does not report. By default the fan has no
// target and is not under manual control.
ZQFanReading fan(std::int64_t id, std::optional<double> minimum, std::optional<double> maximum, std::optional<double> rpm,
                 std::optional<double> target = std::nullopt, bool manual = false) {
  ZQFanReading reading;
  reading.id = id;
  reading.name = "风扇 " + std::to_string(id + 1);
  reading.minimum = minimum;
  reading.maximum = maximum;
  reading.rpm = rpm;
  reading.target = target;
  reading.manual = manual;
  return reading;
}

ZQFanSnapshot snapshotOf(std::vector<ZQFanReading> fans) {
  ZQFanSnapshot snapshot;
  snapshot.fans = std::move(fans);
  return snapshot;
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace

// The table pins down the starting rule. The effective minimum is the larger of the fan's own
// minimum and 10 % of its maximum. The start is the measured speed, or the last target when
// control continues on a manual fan with a finite target, clamped to the limits. A start within
// 250 rpm of the destination becomes the destination: 100 rpm is clamped to 600, which is 200 away
// from 800, so the ramp starts at 800.
TEST(ZQFanTargetRamp, StartsWhereTheFanIsWithinItsLimitsOrRefuses) {
  struct Case {
    const char* what;
    ZQFanReading reading;
    bool continuing;
    double destination;
    std::optional<double> start;  // none: refused
  };
  const Case cases[] = {
      {"destination below the effective minimum (10 % of 6000 > 300)", fan(0, 300, 6000, 2000), false, 599, std::nullopt},
      {"destination at the effective minimum", fan(0, 300, 6000, 2000), false, 600, 2000},
      {"destination above the maximum", fan(0, 300, 6000, 2000), false, 6001, std::nullopt},
      {"within 250 rpm: done at once", fan(0, 300, 6000, 5750), false, 6000, 6000},
      {"just over 250 rpm: ramps", fan(0, 300, 6000, 5749), false, 6000, 5749},
      {"manual fan, fresh control: measured speed", fan(0, 300, 6000, 2000, 4000, true), false, 6000, 2000},
      {"manual fan, continuing control: last target", fan(0, 300, 6000, 2000, 4000, true), true, 6000, 4000},
      {"continuing, but the fan is not manual", fan(0, 300, 6000, 2000, 4000, false), true, 6000, 2000},
      {"continuing, target not finite", fan(0, 300, 6000, 2000, infinity, true), true, 6000, 2000},
      {"measured below the effective minimum", fan(0, 300, 6000, 100), false, 6000, 600},
      {"measured above the maximum", fan(0, 300, 6000, 7000), false, 3000, 6000},
      {"clamped start then snapped", fan(0, 300, 6000, 100), false, 800, 800},
      {"own minimum above 10 %", fan(0, 1200, 6000, 1500), false, 1199, std::nullopt},
      {"no measured speed", fan(0, 300, 6000, std::nullopt), false, 3000, std::nullopt},
      {"measured speed not finite", fan(0, 300, 6000, notANumber), false, 3000, std::nullopt},
      {"minimum equal to maximum", fan(0, 6000, 6000, 2000), false, 6000, std::nullopt},
      {"maximum above 30000", fan(0, 300, 30001, 2000), false, 6000, std::nullopt},
      {"no maximum", fan(0, 300, std::nullopt, 2000), false, 6000, std::nullopt},
      {"destination not finite", fan(0, 300, 6000, 2000), false, notANumber, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto snapshot = snapshotOf({c.reading});
    if (!c.start) {
      EXPECT_THROW(ZQFanTargetRamp(snapshot, {{0, c.destination}}, c.continuing, 1), ZQFanError);
      continue;
    }
    const ZQFanTargetRamp ramp(snapshot, {{0, c.destination}}, c.continuing, 1);
    EXPECT_EQ(ramp.targets.at(0), *c.start);
    // The rate is in rpm per second: 480 for a maximum of 6000.
    EXPECT_EQ(ramp.rates.at(0), 0.08 * *c.reading.maximum);
    // A new ramp has finished only if its start was already the destination or was snapped to it.
    EXPECT_EQ(ramp.reached(), *c.start == c.destination);
  }
}

// The destinations must name exactly the fans of the snapshot. The cases leave one out, add one,
// and keep the count right but with a wrong id.
TEST(ZQFanTargetRamp, RefusesMismatchedFansAndATimeThatIsNotFinite) {
  const auto snapshot = snapshotOf({fan(0, 300, 6000, 2000), fan(1, 300, 6000, 2000)});
  EXPECT_THROW(ZQFanTargetRamp(snapshot, {{0, 3000}}, false, 1), ZQFanError);
  EXPECT_THROW(ZQFanTargetRamp(snapshot, {{0, 3000}, {1, 3000}, {2, 3000}}, false, 1), ZQFanError);
  EXPECT_THROW(ZQFanTargetRamp(snapshot, {{0, 3000}, {2, 3000}}, false, 1), ZQFanError);
  EXPECT_THROW(ZQFanTargetRamp(snapshot, {{0, 3000}, {1, 3000}}, false, notANumber), ZQFanError);
  EXPECT_THROW(ZQFanTargetRamp(snapshot, {{0, 3000}, {1, 3000}}, false, -infinity), ZQFanError);
  // Only the kind of error is checked here; the first expectation above already demands the throw.
  try {
    ZQFanTargetRamp(snapshot, {{0, 3000}}, false, 1);
  } catch (const ZQFanError& error) {
    EXPECT_EQ(error.kind(), ZQFanError::invalidRequest);
  }
  // No fans and no destinations match each other, and such a ramp has nothing left to do.
  EXPECT_TRUE(ZQFanTargetRamp(snapshotOf({}), {}, false, 1).reached());
}

TEST(ZQFanTargetRamp, MovesAtEightPercentOfTheMaximumPerSecondAndLandsExactly) {
  // Fan 0 climbs at 480 rpm per second and fan 1 falls at 400, so the first quarter second moves
  // them by 120 to 2120 and by 100 to 4700.
  ZQFanTargetRamp ramp(snapshotOf({fan(0, 300, 6000, 2000), fan(1, 300, 5000, 4800)}), {{0, 6000}, {1, 1000}}, false, 10);
  EXPECT_EQ(ramp.advance(10.25), (std::map<std::int64_t, double>{{0, 2120}, {1, 4700}}));
  EXPECT_EQ(ramp.advance(10.25), (std::map<std::int64_t, double>{{0, 2120}, {1, 4700}}));  // no time passed
  EXPECT_EQ(ramp.advance(10.0), (std::map<std::int64_t, double>{{0, 2120}, {1, 4700}}));   // time went back
  EXPECT_EQ(ramp.advance(notANumber), (std::map<std::int64_t, double>{{0, 2120}, {1, 4700}}));
  // Neither an earlier time nor one that is not a number moves the last update. Otherwise the next
  // step would be measured from the wrong moment.
  EXPECT_EQ(ramp.lastUpdate, 10.25);
  // Half a second is worth 240 rpm for fan 0 and 200 rpm for fan 1.
  EXPECT_EQ(ramp.advance(12.25), (std::map<std::int64_t, double>{{0, 2360}, {1, 4500}}));  // a 2 s gap: 0.5 s worth

  double now = 12.25;
  std::map<std::int64_t, double> previous = ramp.targets;
  while (!ramp.reached()) {
    now += 0.25;
    ramp.advance(now);
    // Targets may only move towards their destination and never past it, fan 0 upwards and fan 1
    // downwards.
    EXPECT_GE(ramp.targets.at(0), previous.at(0));
    EXPECT_LE(ramp.targets.at(0), 6000);
    EXPECT_LE(ramp.targets.at(1), previous.at(1));
    EXPECT_GE(ramp.targets.at(1), 1000);
    previous = ramp.targets;
    // Fan 1 has 3500 rpm to go at 100 rpm a step, about 35 steps or 9 seconds, so this bound only
    // ends a ramp that never lands.
    ASSERT_LT(now, 100);
  }
  // Equality is exact: fan 0's remaining 3640 rpm is no multiple of its 120 rpm step, so the last
  // step has to be shortened to fit.
  EXPECT_EQ(ramp.targets, ramp.destinations);
}
