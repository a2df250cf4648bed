#pragma once
// Moves each fan's commanded speed from where it is toward its destination at a fixed rate, instead
// of in one jump: 8 % of the fan's maximum per second, and never more than half a second's worth in
// one step, so a late or missed tick cannot make a fan leap. Small changes (within 250 rpm) are made
// at once. A plain value: it checks its input once, then only does arithmetic; it never reads a clock
// (times are seconds of system uptime passed in) and never touches the hardware.

#include <cstdint>
#include <map>

#include "ZQFanModels.h"

struct ZQFanTargetRamp {
  std::map<std::int64_t, double> targets;       // rpm to command now
  std::map<std::int64_t, double> destinations;  // rpm each fan is to reach
  std::map<std::int64_t, double> rates;         // largest change, rpm per second
  double lastUpdate = 0;                        // when `targets` were last computed

  // Throws ZQFanError(invalidRequest) unless `now` is finite, the destinations name exactly the
  // snapshot's fans, and every fan has sane limits, a measured speed and a destination between its
  // effective minimum (the larger of its minimum and 10 % of its maximum, rounded) and its maximum.
  // Each fan starts from its measured speed, or, when `continuingControl` and the fan is under manual
  // control with a present target, from that target (so a new ramp carries on from the speed last
  // commanded); the start is kept within the fan's limits.
  ZQFanTargetRamp(const ZQFanSnapshot& snapshot, const std::map<std::int64_t, double>& destinations,
                  bool continuingControl, double now);

  // Moves the targets for the time since the last update and returns them; nothing moves when `now`
  // is not finite or not later than the last update. Targets never overshoot and land exactly.
  const std::map<std::int64_t, double>& advance(double now);

  // Whether every fan has reached its destination (exact equality).
  bool reached() const { return targets == destinations; }

  friend bool operator==(const ZQFanTargetRamp&, const ZQFanTargetRamp&) = default;
};
