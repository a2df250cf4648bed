/*
 * Turns a display choice into its stored string and back, and into the texts and icon speed for a
 * snapshot. The readout first judges the snapshot's age, then looks up the sensor, fan or hottest
 * reading, and formats it or a placeholder. Missing, stale and out-of-range readings end in the
 * same placeholder, so callers need no error path. `carouselReadout` builds on `readout` and
 * changes only its lines.
 */
#include "ZQFanMenuDisplay.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ZQFanLocalization.h"

const ZQFanMenuDisplay ZQFanMenuDisplay::iconOnly(Kind::iconOnly, {}, 0);
const ZQFanMenuDisplay ZQFanMenuDisplay::cpuTemperature(Kind::cpuTemperature, {}, 0);
const ZQFanMenuDisplay ZQFanMenuDisplay::gpuTemperature(Kind::gpuTemperature, {}, 0);
const ZQFanMenuDisplay ZQFanMenuDisplay::fanSpeeds(Kind::fanSpeeds, {}, 0);

namespace {
constexpr std::string_view kSensorPrefix = "sensor:";
constexpr std::string_view kFanPrefix = "fan:";

// Blanks inside the key count as printable, so "TC0 " passes, while "TC0" is too short and "tC0P"
// has the wrong first letter.
bool validSensorKey(std::string_view key) {
  if (key.size() != 4 || key.front() != 'T') return false;
  for (unsigned char byte : key)
    if (byte < 32 || byte > 126) return false;
  return true;
}

// A decimal integer with at most one leading sign; nothing else, not even blanks.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A digit must follow the sign, so a lone "-" and "+-3" end here.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // The parse stops at the first character that is no digit, so "3 " leaves `end` short of the
  // text's end. A number too large for 64 bits sets `error`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
  // sign.
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  // Negated while unsigned, where wrapping is defined; negating the lowest value's magnitude as a
  // signed number would overflow.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The first fan wins if ids repeat. The pointer leads into the snapshot and must not outlive it.
const ZQFanReading* findFan(const ZQFanSnapshot& snapshot, std::int64_t index) {
  for (const auto& fan : snapshot.fans)
    if (fan.id == index) return &fan;
  return nullptr;
}

const ZQTemperatureReading* findSensor(const ZQFanSnapshot& snapshot, std::string_view key) {
  for (const auto& reading : snapshot.temperatures)
    if (reading.id == key) return &reading;
  return nullptr;
}

// "Fan N" for a fan the snapshot lacks, numbered from 1. Indexes built in code may be anything, so
// the number saturates instead of overflowing.
std::string unnamedFan(std::int64_t index) {
  return ZQFanLocalization::format("风扇 %d", {index < INT64_MAX ? index + 1 : index});
}

std::string fanName(const ZQFanSnapshot& snapshot, std::int64_t index) {
  const ZQFanReading* fan = findFan(snapshot, index);
  return fan ? fan->localizedName() : unnamedFan(index);
}
}  // namespace

// These strings and those in `fromRawValue` must change together: otherwise `normalized` drops the
// display and `fromJSON` rejects what `toJSON` wrote.
std::string ZQFanMenuDisplay::rawValue() const {
  switch (kind_) {
    case Kind::sensor: return std::string(kSensorPrefix) + key_;
    case Kind::fan: return std::string(kFanPrefix) + std::to_string(index_);
    case Kind::iconOnly: return "none";
    case Kind::cpuTemperature: return "cpu";
    case Kind::gpuTemperature: return "gpu";
    case Kind::fanSpeeds: return "fans";
  }
  return "none";
}

std::optional<ZQFanMenuDisplay> ZQFanMenuDisplay::fromRawValue(std::string_view text) {
  if (text == "none") return iconOnly;
  if (text == "cpu") return cpuTemperature;
  if (text == "gpu") return gpuTemperature;
  if (text == "fans") return fanSpeeds;
  if (text.starts_with(kSensorPrefix)) {
    const std::string_view key = text.substr(kSensorPrefix.size());
    if (!validSensorKey(key)) return std::nullopt;
    return sensor(std::string(key));
  }
  if (text.starts_with(kFanPrefix)) {
    const auto index = decimalInteger(text.substr(kFanPrefix.size()));
    // "fan:007" gives fan 7 and "fan:-0" gives fan 0, whose raw value is then "fan:0"; "fan:8" and
    // "fan:-1" are refused.
    if (!index || *index < 0 || *index > 7) return std::nullopt;
    return fan(*index);
  }
  return std::nullopt;
}

const std::array<ZQFanMenuDisplay, 4>& ZQFanMenuDisplay::overviewChoices() {
  // Local to the function, so the constants are copied at the first call and not during static
  // initialization.
  static const std::array<ZQFanMenuDisplay, 4> choices{iconOnly, cpuTemperature, gpuTemperature, fanSpeeds};
  return choices;
}

std::string ZQFanMenuDisplay::title(const ZQFanSnapshot& snapshot) const {
  switch (kind_) {
    case Kind::sensor:
      if (const auto* reading = findSensor(snapshot, key_)) return reading->localizedName();
      return ZQFanLocalization::format("传感器 · %@", {key_});
    case Kind::fan: return ZQFanLocalization::format("%@转速", {fanName(snapshot, index_)});
    case Kind::cpuTemperature: return ZQFanLocalization::string("CPU 温度");
    case Kind::gpuTemperature: return ZQFanLocalization::string("GPU 温度");
    case Kind::fanSpeeds: return ZQFanLocalization::string("风扇转速");
    case Kind::iconOnly: return ZQFanLocalization::string("仅显示图标");
  }
  return {};
}

ZQFanMenuDisplay ZQFanMenuDisplay::fromJSON(const ZQJson& value) {
  auto display = fromRawValue(ZQJSON::string(value));
  if (!display) throw ZQDecodingError("Unknown menu bar reading");
  return *display;
}

// ---- Readout ----

namespace {
constexpr double kFreshAge = 10;
constexpr double kMaximumRPM = 30000;

bool isFresh(const ZQFanSnapshot& snapshot, ZQDate now) {
  const double age = now.timeIntervalSince(snapshot.sampledAt);
  // A sample stamped up to one second ahead of `now` still counts, which absorbs small clock
  // differences. An age of 9.9 is fresh, 10 is not.
  return std::isfinite(age) && age >= -1 && age < kFreshAge;
}

// A NaN fails both comparisons and so is invalid. Negative zero passes, which is why `speedText`
// has to turn it into 0.
bool validRPM(std::optional<double> rpm) { return rpm && *rpm >= 0 && *rpm <= kMaximumRPM; }

// The menu-bar lines are fixed formats filled with plain numbers: no catalog, no locale.
std::string plain(std::string_view format, std::initializer_list<ZQFormatArgument> arguments) {
  return ZQFormatString(format, std::span(arguments.begin(), arguments.size()), ZQPlainNumberFormatter());
}

std::string temperatureText(std::optional<double> celsius, bool fresh, bool fahrenheit) {
  const std::string unit = fahrenheit ? "°F" : "°C";
  // The placeholder keeps the unit, so the line still shows what kind of reading is absent.
  if (!celsius || !fresh || !ZQTemperatureReading::valid(*celsius)) return "—" + unit;
  // The range was checked in Celsius, before the conversion: 50 °C is shown as 122°F.
  return plain("%.0f%@", {fahrenheit ? *celsius * 9 / 5 + 32 : *celsius, unit});
}

std::string speedText(std::optional<double> rpm, bool fresh) {
  if (!fresh || !validRPM(rpm)) return "— rpm";
  return plain("%.0f rpm", {*rpm + 0.0});  // + 0.0 turns -0 into 0
}

std::optional<double> hottestValid(const ZQFanSnapshot& snapshot, ZQThermalGroup group) {
  // Invalid readings are skipped here, not just when formatted: with 61, 200 and 58 the answer is
  // 61, where a plain maximum would give 200 and end as a placeholder.
  std::optional<double> hottest;
  for (const auto& reading : snapshot.temperatures)
    if (reading.group == group && ZQTemperatureReading::valid(reading.celsius) &&
        (!hottest || reading.celsius > *hottest))
      hottest = reading.celsius;
  return hottest;
}

std::string joined(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last,
                   std::string_view separator) {
  std::string result;
  for (auto it = first; it != last; ++it) {
    if (it != first) result += separator;
    result += *it;
  }
  return result;
}

ZQFanMenuReadout fanSpeedsReadout(const ZQFanSnapshot& snapshot, bool fresh) {
  std::vector<const ZQFanReading*> fans;
  for (const auto& fan : snapshot.fans) fans.push_back(&fan);
  // Sorts pointers, so the snapshot stays as it is and no reading is copied. Fans with equal ids
  // keep the snapshot's order.
  std::stable_sort(fans.begin(), fans.end(), [](const auto* a, const auto* b) { return a->id < b->id; });

  if (fans.empty()) {
    // An empty list alone does not prove that there are no fans: a stale snapshot, or one whose
    // count is not 0, shows the placeholder.
    const std::string line =
        fresh && snapshot.fanCount == 0 ? ZQFanLocalization::string("无风扇") : std::string("— rpm");
    return {{line}, ZQFanLocalization::format("Ventora · 风扇转速 %@", {line})};
  }

  std::vector<std::string> texts;
  std::vector<std::string> entries;
  for (const auto* fan : fans) {
    texts.push_back(speedText(fan->rpm, fresh));
    // Takes the text just made for the line, so the tooltip and the menu bar cannot disagree.
    entries.push_back(ZQFanLocalization::format("%@：%@", {fan->localizedName(), texts.back()}));
  }
  ZQFanMenuReadout readout;
  if (texts.size() <= 2) {
    readout.lines = texts;
  } else {
    // At most two lines, with the odd fan on the first: five fans split into three and two.
    const auto split = texts.begin() + static_cast<std::ptrdiff_t>((texts.size() + 1) / 2);
    readout.lines = {joined(texts.begin(), split, " · "), joined(split, texts.end(), " · ")};
  }
  readout.toolTip = ZQFanLocalization::format("Ventora · 风扇转速\n%@", {joined(entries.begin(), entries.end(), "\n")});
  return readout;
}
}  // namespace

ZQFanMenuReadout ZQFanMenuDisplay::readout(const ZQFanSnapshot& snapshot, bool fahrenheit, ZQDate now) const {
  const bool fresh = isFresh(snapshot, now);
  auto single = [&](std::string_view tooltipFormat, std::string line) {
    // Built before `line` is moved into the result; the other order would put an emptied string in
    // the tooltip.
    std::string toolTip = ZQFanLocalization::format(tooltipFormat, {title(snapshot), line});
    return ZQFanMenuReadout{{std::move(line)}, std::move(toolTip)};
  };
  switch (kind_) {
    case Kind::sensor: {
      // A sensor the snapshot lacks gives no value, and so the same placeholder as a stale one.
      const auto* reading = findSensor(snapshot, key_);
      return single("Ventora · %@ %@",
                    temperatureText(reading ? std::optional(reading->celsius) : std::nullopt, fresh, fahrenheit));
    }
    case Kind::fan: {
      const auto* fan = findFan(snapshot, index_);
      return single("Ventora · %@ %@", speedText(fan ? fan->rpm : std::nullopt, fresh));
    }
    case Kind::cpuTemperature:
      return single("Ventora · %@最高读数 %@",
                    temperatureText(hottestValid(snapshot, ZQThermalGroup::cpu), fresh, fahrenheit));
    case Kind::gpuTemperature:
      return single("Ventora · %@最高读数 %@",
                    temperatureText(hottestValid(snapshot, ZQThermalGroup::gpu), fresh, fahrenheit));
    case Kind::fanSpeeds: return fanSpeedsReadout(snapshot, fresh);
    case Kind::iconOnly: break;
  }
  // Reached for the icon alone: no lines, only a general tooltip.
  return {{}, ZQFanLocalization::string("Ventora · 风扇与温度")};
}

ZQFanMenuReadout ZQFanMenuDisplay::carouselReadout(const ZQFanSnapshot& snapshot, bool fahrenheit,
                                                   ZQDate now) const {
  ZQFanMenuReadout result = readout(snapshot, fahrenheit, now);
  std::string label;
  switch (kind_) {
    case Kind::sensor: label = key_; break;
    case Kind::fan: label = fanName(snapshot, index_); break;
    case Kind::cpuTemperature: label = "CPU"; break;
    case Kind::gpuTemperature: label = "GPU"; break;
    case Kind::fanSpeeds:
    case Kind::iconOnly: return result;
  }
  // Placeholders get the label too, as in "CPU —°C", so a rotating item still tells which reading
  // is absent. The tooltip already names it and stays unchanged.
  for (auto& line : result.lines) line = label + " " + line;
  return result;
}

double ZQFanMenuDisplay::freshFor(const ZQFanSnapshot& snapshot, ZQDate now) {
  if (!isFresh(snapshot, now)) return 0;
  // A sample stamped ahead counts as age 0: half a second ahead gives 10 seconds, not 10.5. An age
  // of 4 gives 6.
  return kFreshAge - std::max(now.timeIntervalSince(snapshot.sampledAt), 0.0);
}

double ZQFanMenuDisplay::animationRPM(const ZQFanSnapshot& snapshot, ZQDate now) const {
  if (!isFresh(snapshot, now)) return 0;
  // Invalid speeds are left out, not clamped: 40000 beside 2000 gives 2000.
  double fastest = 0;
  for (const auto& fan : snapshot.fans)
    if ((kind_ != Kind::fan || fan.id == index_) && validRPM(fan.rpm)) fastest = std::max(fastest, *fan.rpm);
  return fastest;
}
