#pragma once
// Shared fixtures for the service tests: small snapshots, display lists written as raw values and a
// timer driven by hand.

#include <memory>
#include <string>
#include <vector>

#include "ZQFanMenuDisplay.h"
#include "ZQFanTimer.h"

inline ZQFanReading testFan(std::int64_t id, std::optional<double> rpm) {
  return ZQFanReading{id, "风扇 " + std::to_string(id + 1), rpm, 1200, 6000, std::nullopt, false};
}

inline ZQTemperatureReading testSensor(std::string id, ZQThermalGroup group, double celsius) {
  return ZQTemperatureReading{id, id, group, celsius};
}

inline std::vector<std::string> rawValues(const std::vector<ZQFanMenuDisplay>& displays) {
  std::vector<std::string> result;
  for (const auto& display : displays) result.push_back(display.rawValue());
  return result;
}

inline std::vector<ZQFanMenuDisplay> displays(const std::vector<std::string>& raws) {
  std::vector<ZQFanMenuDisplay> result;
  for (const auto& raw : raws) result.push_back(*ZQFanMenuDisplay::fromRawValue(raw));
  return result;
}

// A timer that fires only when the test says so. The test keeps the shared state; the object under
// test owns the timer.
class FakeTimer final : public ZQFanTimer {
 public:
  struct State {
    bool active = false;
    bool destroyed = false;
    bool repeating = false;
    std::chrono::milliseconds interval{0};
    std::function<void()> fire;
    int starts = 0;

    // Fires once when active; false when it was not.
    bool fireNow() {
      if (!active) return false;
      if (!repeating) active = false;
      auto callback = fire;
      callback();
      return true;
    }
  };

  static std::pair<std::unique_ptr<ZQFanTimer>, std::shared_ptr<State>> make() {
    auto state = std::make_shared<State>();
    return {std::make_unique<FakeTimer>(state), state};
  }

  explicit FakeTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~FakeTimer() override {
    state_->active = false;
    state_->destroyed = true;
  }
  void start(std::chrono::milliseconds interval, bool repeating, std::function<void()> fire) override {
    state_->active = true;
    state_->repeating = repeating;
    state_->interval = interval;
    state_->fire = std::move(fire);
    ++state_->starts;
  }
  void stop() override { state_->active = false; }

 private:
  std::shared_ptr<State> state_;
};
