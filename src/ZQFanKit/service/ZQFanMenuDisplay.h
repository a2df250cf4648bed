#pragma once
// What the menu-bar item shows: one temperature sensor, one fan, the hottest CPU or GPU reading, all
// fan speeds, or the icon alone; and the text made from a snapshot for it (lines, tooltip, label and the
// speed that drives the spinning icon). Plain values and pure functions, no Qt; texts go through
// ZQFanLocalization, so they may be called on any thread, but the menu bar calls them on the main one.
//
// Each display has a one-string form, its raw value: "sensor:<key>", "fan:<index>", "none", "cpu",
// "gpu", "fans". Equality and hashing go by that form. Only fan indexes 0-7 and sensor keys of exactly
// 4 printable ASCII bytes starting with "T" parse; a display built in code with another payload has a
// form that does not parse back, and every stored list drops it (ZQFanMenuCarousel::normalized).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZQDate.h"
#include "ZQFanModels.h"
#include "ZQJSONCoding.h"

// The menu-bar text for one display: 0, 1 or 2 lines (none: the icon alone) and the tooltip.
struct ZQFanMenuReadout {
  std::vector<std::string> lines;
  std::string toolTip;
  friend bool operator==(const ZQFanMenuReadout&, const ZQFanMenuReadout&) = default;
};

class ZQFanMenuDisplay {
 public:
  enum class Kind : std::uint8_t { sensor, fan, iconOnly, cpuTemperature, gpuTemperature, fanSpeeds };

  static ZQFanMenuDisplay sensor(std::string key) { return ZQFanMenuDisplay(Kind::sensor, std::move(key), 0); }
  static ZQFanMenuDisplay fan(std::int64_t index) { return ZQFanMenuDisplay(Kind::fan, {}, index); }
  static const ZQFanMenuDisplay iconOnly;
  static const ZQFanMenuDisplay cpuTemperature;
  static const ZQFanMenuDisplay gpuTemperature;
  static const ZQFanMenuDisplay fanSpeeds;

  Kind kind() const { return kind_; }

  std::string rawValue() const;
  // Strict parse. "fan:" takes a decimal integer with at most one leading sign and any leading zeros
  // ("fan:+3", "fan:007" and "fan:-0" parse; "fan: 3", "fan:3 " and "fan:" do not).
  static std::optional<ZQFanMenuDisplay> fromRawValue(std::string_view text);

  // The built-in choices, in picker order: icon alone, CPU, GPU, all fans.
  static const std::array<ZQFanMenuDisplay, 4>& overviewChoices();
  // Whether the display needs live samples (all but the icon alone).
  bool monitorsReadings() const { return kind_ != Kind::iconOnly; }

  // The localized title; a sensor or fan the snapshot lacks is named from its key or its index.
  std::string title(const ZQFanSnapshot& snapshot) const;

  // Readings count only for a fresh snapshot (-1 <= now - sampledAt < 10) and within range
  // (0 < °C <= 130, 0 <= rpm <= 30000); otherwise the lines show "—" placeholders. Line numbers are
  // plain whole numbers whatever the locale; tooltips are catalog texts.
  ZQFanMenuReadout readout(const ZQFanSnapshot& snapshot, bool fahrenheit, ZQDate now) const;
  // The readout with every line prefixed by a short label, for a menu bar that rotates among several
  // displays; unchanged for `fanSpeeds` and `iconOnly`.
  ZQFanMenuReadout carouselReadout(const ZQFanSnapshot& snapshot, bool fahrenheit, ZQDate now) const;
  // The speed that drives the icon: the fastest valid rpm of the display's fan (of every fan for the
  // other displays); 0 when the snapshot is stale or there is none.
  double animationRPM(const ZQFanSnapshot& snapshot, ZQDate now) const;
  // How many more seconds from `now` the snapshot's readings count as fresh; 0 once they do not.
  static double freshFor(const ZQFanSnapshot& snapshot, ZQDate now);

  // One JSON string, the raw value. Decoding a string that does not parse throws ZQDecodingError
  // "Unknown menu bar reading".
  ZQJson toJSON() const { return rawValue(); }
  static ZQFanMenuDisplay fromJSON(const ZQJson& value);

  friend bool operator==(const ZQFanMenuDisplay& a, const ZQFanMenuDisplay& b) { return a.rawValue() == b.rawValue(); }

 private:
  ZQFanMenuDisplay(Kind kind, std::string key, std::int64_t index) : kind_(kind), key_(std::move(key)), index_(index) {}

  Kind kind_;
  std::string key_;
  std::int64_t index_;
};

template <>
struct std::hash<ZQFanMenuDisplay> {
  std::size_t operator()(const ZQFanMenuDisplay& display) const noexcept {
    return std::hash<std::string>()(display.rawValue());
  }
};
