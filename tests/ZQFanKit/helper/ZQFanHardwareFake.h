#pragma once
// A fan hardware layer for tests: two fans and one CPU sensor, writes recorded, failures scripted.
// Tests that share it with a running helper hold `mutex` while they change or read it.

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZQFanControlSession.h"

class ZQFanHardwareFake final : public ZQFanHardwareControl {
 public:
  using Targets = std::map<std::int64_t, double>;

  std::recursive_mutex mutex;
  std::vector<ZQFanReading> fans = {reading(0, 1200, 6000, 1500), reading(1, 1000, 5000, 1200)};
  double celsius = 50;
  bool stale = false;                            // samples dated 20 s ago
  std::deque<std::exception_ptr> applyErrors;    // thrown by the next writes, in turn
  std::deque<std::exception_ptr> restoreErrors;  // thrown by the next releases, in turn
  bool restoreAlwaysFails = false;
  std::function<void()> beforeWrite;             // runs before each write, without the mutex

  std::vector<Targets> writes;
  int reapplies = 0;
  int restores = 0;

  ZQFanSnapshot snapshot() override {
    std::lock_guard lock(mutex);
    ZQFanSnapshot snapshot;
    snapshot.fans = fans;
    snapshot.fanCount = static_cast<std::int64_t>(fans.size());
    snapshot.temperatures = {ZQTemperatureReading{"TC0P", "CPU 接近", ZQThermalGroup::cpu, celsius}};
    if (stale) snapshot.sampledAt = ZQDate::now().addingTimeInterval(-20);
    return snapshot;
  }

  void apply(const ZQFanControlRequest& request) override {
    {
      std::lock_guard lock(mutex);
      ++reapplies;
    }
    const auto sample = snapshot();
    apply(request, sample, request.targets(sample));
  }

  void apply(const ZQFanControlRequest&, const ZQFanSnapshot&, const Targets& targets) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      hook = beforeWrite;
    }
    if (hook) hook();
    std::lock_guard lock(mutex);
    if (!applyErrors.empty()) {
      const auto error = applyErrors.front();
      applyErrors.pop_front();
      std::rethrow_exception(error);
    }
    writes.push_back(targets);
  }

  void restore() override {
    std::lock_guard lock(mutex);
    ++restores;
    if (restoreAlwaysFails) throw ZQFanError::makeFirmware("FS! ");
    if (!restoreErrors.empty()) {
      const auto error = restoreErrors.front();
      restoreErrors.pop_front();
      std::rethrow_exception(error);
    }
  }

  int restoreCount() {
    std::lock_guard lock(mutex);
    return restores;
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
