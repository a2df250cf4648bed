#pragma once
// Shared fixtures for the service tests: small snapshots and display lists written as raw values.

#include <string>
#include <vector>

#include "ZQFanMenuDisplay.h"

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
