#pragma once
// The fan and temperature models every process shares: modes and sensor groups, fan and temperature
// readings, the snapshot of one sample, the custom curve and the control request with its safety rules.
// All are plain values, safe to copy between threads. Each record codes to JSON as an object whose
// member names are its field names (see ZQJSONCoding.h for the rules).
//
// Fixed limits: a fan is controllable only with 0 <= minimum < maximum <= 30000 rpm; no controlled fan
// goes below the larger of 10 % of its maximum and its minimum; a temperature counts only above 0 and
// at most 130 °C; control is refused from 95 °C on and on samples 10 s old or older.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZQDate.h"
#include "ZQFanError.h"
#include "ZQJSONCoding.h"

// The ways the fans can be driven, in tab order.
class ZQFanMode {
 public:
  enum Value : std::uint8_t { system, maximum, manual, custom };
  constexpr ZQFanMode(Value value = system) : value_(value) {}
  constexpr operator Value() const { return value_; }

  std::string_view rawValue() const;
  static std::optional<ZQFanMode> fromRawValue(std::string_view text);
  static const std::array<ZQFanMode, 4>& allCases();
  std::string title() const;  // "系统", "最大", "手动", "自定义", translated

  ZQJson toJSON() const { return std::string(rawValue()); }
  static ZQFanMode fromJSON(const ZQJson& value);

 private:
  Value value_;
};

// Sensor families, in display order.
class ZQThermalGroup {
 public:
  enum Value : std::uint8_t { cpu, gpu, battery, storage, wireless, other };
  constexpr ZQThermalGroup(Value value = other) : value_(value) {}
  constexpr operator Value() const { return value_; }

  std::string_view rawValue() const;
  static std::optional<ZQThermalGroup> fromRawValue(std::string_view text);
  static const std::array<ZQThermalGroup, 6>& allCases();
  std::string title() const;  // "CPU" and "GPU" as they are; the others translated

  ZQJson toJSON() const { return std::string(rawValue()); }
  static ZQThermalGroup fromJSON(const ZQJson& value);

 private:
  Value value_;
};

template <>
struct std::hash<ZQFanMode> {
  std::size_t operator()(ZQFanMode mode) const noexcept { return std::hash<std::string_view>()(mode.rawValue()); }
};
template <>
struct std::hash<ZQThermalGroup> {
  std::size_t operator()(ZQThermalGroup group) const noexcept {
    return std::hash<std::string_view>()(group.rawValue());
  }
};

// One fan. `name` is a source text ("左风扇", "右风扇" or "风扇 N"), translated only when shown.
struct ZQFanReading {
  std::int64_t id = 0;
  std::string name;
  std::optional<double> rpm;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<double> target;
  bool manual = false;

  // The current speed as 0-100 % of the maximum; none without a finite speed or a positive maximum.
  std::optional<double> percent() const;
  bool controllable() const;
  // The least percentage a controlled fan may be set to: max(10, minimum / maximum * 100), 0 when the
  // fan is not controllable.
  double minimumPercent() const;
  // The whole rpm to set for a percentage, kept within the limits; none when the fan is not
  // controllable or the percentage not finite.
  std::optional<double> targetRPM(double percent) const;
  std::string localizedName() const;

  ZQJson toJSON() const;
  static ZQFanReading fromJSON(const ZQJson& value);
  friend bool operator==(const ZQFanReading&, const ZQFanReading&) = default;
};

// One temperature sensor: its controller key, a source-text name, its group and degrees Celsius.
struct ZQTemperatureReading {
  std::string id;
  std::string name;
  ZQThermalGroup group;
  double celsius = 0;

  // Finite, above 0 and at most 130.
  static bool valid(double celsius);
  // "52.0 °C" / "125.6 °F": one decimal and a full stop whatever the locale.
  std::string formatted(bool fahrenheit) const;
  std::string localizedName() const;

  ZQJson toJSON() const;
  static ZQTemperatureReading fromJSON(const ZQJson& value);
  friend bool operator==(const ZQTemperatureReading&, const ZQTemperatureReading&) = default;
};

// One sample. A default-constructed snapshot is the empty snapshot: no readings, no error, dated now.
struct ZQFanSnapshot {
  std::vector<ZQFanReading> fans;
  std::vector<ZQTemperatureReading> temperatures;
  std::optional<std::int64_t> fanCount;
  double uptime = 0;
  ZQDate sampledAt = ZQDate::now();
  std::optional<std::string> error;

  std::optional<double> hottestCPU() const;
  std::optional<double> hottestGPU() const;
  // "cpuHottest", "gpuHottest" or a sensor key (the first sensor with that id).
  std::optional<double> temperature(std::string_view sensor) const;

  ZQJson toJSON() const;
  static ZQFanSnapshot fromJSON(const ZQJson& value);
  friend bool operator==(const ZQFanSnapshot&, const ZQFanSnapshot&) = default;
};

// The custom mode's curve: `lowerPercent` up to `lowerTemperature`, rising linearly to 100 % at
// `upperTemperature`. Stored values are never trusted: every use goes through `normalized`.
struct ZQFanCurve {
  std::string sensor = "cpuHottest";
  double lowerTemperature = 45;
  double upperTemperature = 80;
  double lowerPercent = 25;

  ZQFanCurve normalized() const;
  // The percentage at a temperature, from the normalized curve; none for an implausible temperature.
  std::optional<double> percent(double celsius) const;

  ZQJson toJSON() const;
  static ZQFanCurve fromJSON(const ZQJson& value);  // values kept as read
  friend bool operator==(const ZQFanCurve&, const ZQFanCurve&) = default;
};

// The one command of the control protocol.
struct ZQFanControlRequest {
  ZQFanMode mode;
  std::map<std::int64_t, double> percentages;  // manual mode, by fan id
  ZQFanCurve curve;                            // custom mode

  // The safety gate: a target rpm for every fan, or a ZQFanError. Checks, in this order: system mode
  // returns nothing to set; usable readings (fans with sane limits and a speed, no error, a sample
  // younger than 10 s) or `unavailable`; a CPU or GPU temperature or `missingSensor`; below 95 °C or
  // `overheated`; then each fan's percentage (`invalidRequest`, `missingSensor`). All or nothing.
  std::map<std::int64_t, double> targets(const ZQFanSnapshot& snapshot) const;
  std::map<std::int64_t, double> targets(const ZQFanSnapshot& snapshot, ZQDate now) const;

  ZQJson toJSON() const;
  static ZQFanControlRequest fromJSON(const ZQJson& value);
  friend bool operator==(const ZQFanControlRequest&, const ZQFanControlRequest&) = default;
};

namespace ZQJSON {
// A JSON array of records decoded with T::fromJSON.
template <class T>
std::vector<T> records(const ZQJson& value) {
  if (!value.is_array()) throw ZQDecodingError("expected an array");
  std::vector<T> result;
  result.reserve(value.size());
  for (const auto& element : value) result.push_back(T::fromJSON(element));
  return result;
}

template <class T>
ZQJson records(const std::vector<T>& values) {
  ZQJson array = ZQJson::array();
  for (const auto& value : values) array.push_back(value.toJSON());
  return array;
}
}  // namespace ZQJSON
