/*
 * Spreads a change of fan speed over many small steps. The constructor checks the whole request
 * and fixes a start and a rate for each fan; advance() then moves the targets by elapsed time
 * alone, so the caller has to keep calling it until reached() is true.
 */
#include "ZQFanTargetRamp.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {
constexpr double snapDistance = 250;     // rpm
constexpr double ratePerSecond = 0.08;   // of the fan's maximum
constexpr double longestStep = 0.5;      // seconds
}  // namespace

ZQFanTargetRamp::ZQFanTargetRamp(const ZQFanSnapshot& snapshot, const std::map<std::int64_t, double>& destinations,
                                 bool continuingControl, double now) {
  const ZQFanError refused(ZQFanError::invalidRequest);
  if (!std::isfinite(now)) throw refused;
  std::set<std::int64_t> fanIDs;
  for (const auto& fan : snapshot.fans) fanIDs.insert(fan.id);
  // Equal counts, with each destination found among the fans, make the two sets the same, so at()
  // below finds every fan.
  if (fanIDs.size() != destinations.size() ||
      !std::all_of(destinations.begin(), destinations.end(), [&](const auto& entry) { return fanIDs.count(entry.first) > 0; }))
    throw refused;

  for (const auto& fan : snapshot.fans) {
    const double destination = destinations.at(fan.id);
    if (!std::isfinite(destination) || !fan.controllable()) throw refused;
    const double minimum = *fan.targetRPM(fan.minimumPercent());
    const double maximum = *fan.maximum;
    if (destination < minimum || destination > maximum) throw refused;
    if (!fan.rpm || !std::isfinite(*fan.rpm)) throw refused;

    double start = *fan.rpm;
    if (continuingControl && fan.manual && fan.target && std::isfinite(*fan.target)) start = *fan.target;
    start = std::min(std::max(start, minimum), maximum);
    // From 2000 rpm, a destination of 2250 is taken at once, while 2251 is ramped.
    if (std::abs(destination - start) <= snapDistance) start = destination;
    targets[fan.id] = start;
    rates[fan.id] = ratePerSecond * maximum;
  }
  this->destinations = destinations;
  lastUpdate = now;
}

const std::map<std::int64_t, double>& ZQFanTargetRamp::advance(double now) {
  if (!std::isfinite(now) || !(now > lastUpdate)) return targets;
  const double dt = std::min(now - lastUpdate, longestStep);
  lastUpdate = now;
  for (const auto& [id, destination] : destinations) {
    const auto target = targets.find(id);
    const auto rate = rates.find(id);
    if (target == targets.end() || rate == rates.end()) continue;
    const double t = target->second;
    // With a maximum of 6000 rpm the rate is 480: 0.25 s moves 120 rpm, and a gap of 3 s counts as
    // 0.5 s, 240 rpm.
    const double step = rate->second * dt;
    if (destination > t) target->second = std::min(t + step, destination);
    else if (destination <= t - step) target->second = t - step;
    else target->second = destination;
  }
  return targets;
}
