#pragma once
// A fan hardware layer for tests: two fans and one CPU sensor, writes recorded, failures scripted.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ZQFanControlSession.h"

class ZQFanHardwareFake final : public ZQFanHardwareControl {
 public:
  using Targets = std::map<std::int64_t, double>;

  std::vector<ZQFanReading> fans = {reading(0, 1200, 6000, 1500), reading(1, 1000, 5000, 1200)};
  double celsius = 50;
  bool stale = false;                    // samples dated 20 s ago
  std::deque<ZQFanError> applyErrors;    // thrown by the next writes, in turn
  std::deque<ZQFanError> restoreErrors;  // thrown by the next releases, in turn

  std::vector<Targets> writes;
  int reapplies = 0;
  int restores = 0;

  ZQFanSnapshot snapshot() override {
    ZQFanSnapshot snapshot;
    snapshot.fans = fans;
    snapshot.fanCount = static_cast<std::int64_t>(fans.size());
    snapshot.temperatures = {ZQTemperatureReading{"TC0P", "CPU 接近", ZQThermalGroup::cpu, celsius}};
    if (stale) snapshot.sampledAt = ZQDate::now().addingTimeInterval(-20);
    return snapshot;
  }

  void apply(const ZQFanControlRequest& request) override {
    ++reapplies;
    const auto sample = snapshot();
    apply(request, sample, request.targets(sample));
  }

  void apply(const ZQFanControlRequest&, const ZQFanSnapshot&, const Targets& targets) override {
    if (!applyErrors.empty()) {
      const auto error = applyErrors.front();
      applyErrors.pop_front();
      throw error;
    }
    writes.push_back(targets);
  }

  void restore() override {
    ++restores;
    if (!restoreErrors.empty()) {
      const auto error = restoreErrors.front();
      restoreErrors.pop_front();
      throw error;
    }
  }

 private:
  static ZQFanReading reading(std::int64_t id, double minimum, double maximum, double rpm) {
    ZQFanReading fan;
    fan.id = id;
    fan.name = id == 0 ? "左风扇" : "右风扇";
    fan.minimum = minimum;
    fan.maximum = maximum;
    fan.rpm = rpm;
    fan.target = rpm;
    return fan;
  }
};
