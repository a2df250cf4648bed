#pragma once
// Shared fixtures for the service tests: small snapshots, display lists written as raw values, and a
// timer and a file watch driven by hand.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanFileWatch.h"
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

// A file watch that reports changes only when the test says so. The test keeps the shared state; the
// object under test owns the watch.
class FakeFileWatch final : public ZQFanFileWatch {
 public:
  struct Group {
    std::vector<std::filesystem::path> files;
    std::function<void()> changed;
  };
  struct State {
    bool available = true;  // what `watch` and `watching` answer
    std::vector<Group> groups;
    bool destroyed = false;

    // Reports a change of `file` (of every file when none is given) to the groups that watch it.
    void changed(const std::optional<std::filesystem::path>& file = std::nullopt) {
      const auto groupsNow = groups;
      for (const auto& group : groupsNow)
        if (!file || std::find(group.files.begin(), group.files.end(), *file) != group.files.end()) group.changed();
    }
    std::vector<std::filesystem::path> watched() const {
      std::vector<std::filesystem::path> all;
      for (const auto& group : groups) all.insert(all.end(), group.files.begin(), group.files.end());
      return all;
    }
  };

  static std::pair<std::unique_ptr<ZQFanFileWatch>, std::shared_ptr<State>> make() {
    auto state = std::make_shared<State>();
    return {std::make_unique<FakeFileWatch>(state), state};
  }

  explicit FakeFileWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~FakeFileWatch() override {
    state_->groups.clear();
    state_->destroyed = true;
  }
  bool watch(const std::vector<std::filesystem::path>& files, std::function<void()> changed) override {
    state_->groups.push_back({files, std::move(changed)});
    return state_->available;
  }
  bool watching() const override { return state_->available; }

 private:
  std::shared_ptr<State> state_;
};
