/*
 * Turns a sample of fans and temperatures plus a requested mode into the rpm to set for each fan,
 * and codes these records to and from JSON. A request's targets() first judges the snapshot as a
 * whole, then takes a percentage per fan from the fixed 100, the manual map or the curve, and
 * hands it to that fan's targetRPM, which applies the fan's own limits. The mode and group types
 * find their texts in tables indexed by the enumerator, so enumerators and tables must keep the
 * same order. No state is kept between calls.
 */
#include "ZQFanModels.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ZQFanLocalization.h"

namespace {

// Compares whole raw texts, so "Manual" does not match "manual". A case left out of allCases()
// could still be written but never read back.
template <class Enum, std::size_t N>
std::optional<Enum> caseWithRawValue(const std::array<Enum, N>& cases, std::string_view text) {
  for (Enum value : cases)
    if (value.rawValue() == text) return value;
  return std::nullopt;
}

// An unknown text is an error rather than a default, so a mode or group not listed here stops the
// decoding of the record that holds it.
template <class Enum>
Enum decodeCase(const ZQJson& value, const char* what) {
  const std::string text = ZQJSON::string(value);
  auto decoded = Enum::fromRawValue(text);
  if (!decoded) throw ZQDecodingError(std::string("unknown ") + what + " \"" + text + "\"");
  return *decoded;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// A decimal 64-bit integer with an optional sign, as the platform's integer parse reads it.
std::optional<std::int64_t> parseSignedInteger(std::string_view text) {
  // from_chars takes a leading minus but no plus, so one plus is dropped by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow arrives as an error code; trailing text shows only in the end pointer, as for "3a",
  // where parsing stops after the 3.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty when the group has no reading, which targets() must be able to tell from a temperature of
// 0.
std::optional<double> hottest(const std::vector<ZQTemperatureReading>& temperatures, ZQThermalGroup group) {
  std::optional<double> result;
  for (const auto& reading : temperatures)
    if (reading.group == group && (!result || reading.celsius > *result)) result = reading.celsius;
  return result;
}

// A missing value counts as not finite, so callers may dereference once this has returned true.
bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

}  // namespace

// ---- Modes and groups ----

std::string_view ZQFanMode::rawValue() const {
  // These texts are also the JSON form: renaming one makes data encoded earlier fail to decode.
  static constexpr std::array<std::string_view, 4> raw{"system", "maximum", "manual", "custom"};
  return raw[value_];
}

std::optional<ZQFanMode> ZQFanMode::fromRawValue(std::string_view text) { return caseWithRawValue(allCases(), text); }

const std::array<ZQFanMode, 4>& ZQFanMode::allCases() {
  static constexpr std::array<ZQFanMode, 4> cases{system, maximum, manual, custom};
  return cases;
}

std::string ZQFanMode::title() const {
  static constexpr std::array<std::string_view, 4> sources{"系统", "最大", "手动", "自定义"};
  return ZQFanLocalization::string(sources[value_]);
}

ZQFanMode ZQFanMode::fromJSON(const ZQJson& value) { return decodeCase<ZQFanMode>(value, "mode"); }

std::string_view ZQThermalGroup::rawValue() const {
  static constexpr std::array<std::string_view, 6> raw{"cpu", "gpu", "battery", "storage", "wireless", "other"};
  return raw[value_];
}

std::optional<ZQThermalGroup> ZQThermalGroup::fromRawValue(std::string_view text) {
  return caseWithRawValue(allCases(), text);
}

const std::array<ZQThermalGroup, 6>& ZQThermalGroup::allCases() {
  static constexpr std::array<ZQThermalGroup, 6> cases{cpu, gpu, battery, storage, wireless, other};
  return cases;
}

std::string ZQThermalGroup::title() const {
  switch (value_) {
    case cpu: return "CPU";
    case gpu: return "GPU";
    case battery: return ZQFanLocalization::string("电池");
    case storage: return ZQFanLocalization::string("存储");
    case wireless: return ZQFanLocalization::string("无线网卡");
    case other: return ZQFanLocalization::string("其他传感器");
  }
  // Reached only if value_ holds none of the enumerators.
  return {};
}

ZQThermalGroup ZQThermalGroup::fromJSON(const ZQJson& value) { return decodeCase<ZQThermalGroup>(value, "group"); }

// ---- Fan readings ----

std::optional<double> ZQFanReading::percent() const {
  // The negated comparison also turns away a NaN maximum, which "maximum <= 0" would let through.
  if (!finite(rpm) || !maximum || !(*maximum > 0)) return std::nullopt;
  // A fan can run past its stated maximum: 6200 rpm of 6000 is shown as 100, not 103.3.
  return std::clamp(*rpm / *maximum * 100, 0.0, 100.0);
}

bool ZQFanReading::controllable() const {
  // The finite checks come first because the comparisons dereference both limits. targetRPM relies
  // on minimum < maximum, since std::clamp with crossed bounds is undefined.
  return finite(minimum) && finite(maximum) && *minimum >= 0 && *minimum < *maximum && *maximum <= 30000;
}

double ZQFanReading::minimumPercent() const {
  if (!controllable()) return 0;
  // With limits 1200 and 6000 this gives 20; with 300 and 6000 the 5 is raised to 10.
  return std::max(10.0, *minimum / *maximum * 100);
}

std::optional<double> ZQFanReading::targetRPM(double percent) const {
  if (!controllable() || !std::isfinite(percent)) return std::nullopt;
  // For limits 1200 and 6000, a request of 5 becomes 20 and so 1200 rpm, while 50 gives 3000 rpm.
  const double p = std::clamp(percent, minimumPercent(), 100.0);
  // Turning the minimum into a percentage and back can land a hair below it in floating point,
  // hence the second clamp, in rpm.
  const double speed = std::clamp(p * *maximum / 100, *minimum, *maximum);
  // Rounding can step over a fractional limit: with a maximum of 5999.6, 100 % rounds to 6000 and
  // is brought back to 5999.6.
  return std::clamp(std::round(speed), *minimum, *maximum);
}

std::string ZQFanReading::localizedName() const {
  if (name == "左风扇" || name == "右风扇") return ZQFanLocalization::string(name);
  constexpr std::string_view prefix = "风扇 ";
  // The number is passed as an argument, so one translated pattern serves "风扇 1", "风扇 2" and so
  // on. If the rest is no integer, the whole name is looked up below instead.
  if (startsWith(name, prefix))
    if (auto number = parseSignedInteger(std::string_view(name).substr(prefix.size())))
      return ZQFanLocalization::format("风扇 %lld", {*number});
  return ZQFanLocalization::localizedSource(name);
}

ZQJson ZQFanReading::toJSON() const {
  ZQJson object{{"id", id}, {"name", name}, {"manual", manual}};
  ZQJSON::putOptional(object, "rpm", rpm);
  ZQJSON::putOptional(object, "minimum", minimum);
  ZQJSON::putOptional(object, "maximum", maximum);
  ZQJSON::putOptional(object, "target", target);
  return object;
}

ZQFanReading ZQFanReading::fromJSON(const ZQJson& value) {
  // The values fill the struct by position. The four optional numbers share a type, so reordering
  // the fields in the struct without doing so here would swap them with no compile error.
  return ZQFanReading{ZQJSON::requiredInt64(value, "id"),       ZQJSON::requiredString(value, "name"),
                      ZQJSON::optionalNumber(value, "rpm"),     ZQJSON::optionalNumber(value, "minimum"),
                      ZQJSON::optionalNumber(value, "maximum"), ZQJSON::optionalNumber(value, "target"),
                      ZQJSON::requiredBool(value, "manual")};
}

// ---- Temperature readings ----

bool ZQTemperatureReading::valid(double celsius) { return std::isfinite(celsius) && celsius > 0 && celsius <= 130; }

std::string ZQTemperatureReading::formatted(bool fahrenheit) const {
  // Evaluated from left to right, so the arithmetic stays in double; a bracketed 9 / 5 would be
  // the integer 1. For example, 40 gives 360 / 5 + 32 = 104.
  const double value = fahrenheit ? celsius * 9 / 5 + 32 : celsius;
  const ZQFormatArgument arguments[] = {value, std::string(fahrenheit ? "°F" : "°C")};
  return ZQFormatString("%.1f %@", arguments);
}

std::string ZQTemperatureReading::localizedName() const {
  // Matches only a family prefix followed by exactly this reading's id, such as "电池 · TB0T" for id
  // "TB0T". Only the family is then translated, and the id is put back unchanged.
  for (std::string_view family : {"电池 · ", "存储 · ", "CPU 核心 · "})
    if (name.size() == family.size() + id.size() && startsWith(name, family) &&
        std::string_view(name).substr(family.size()) == id)
      return ZQFanLocalization::format(std::string(family) + "%@", {id});
  return ZQFanLocalization::localizedSource(name);
}

ZQJson ZQTemperatureReading::toJSON() const {
  return ZQJson{{"id", id}, {"name", name}, {"group", group.toJSON()}, {"celsius", ZQJSON::finite(celsius)}};
}

ZQTemperatureReading ZQTemperatureReading::fromJSON(const ZQJson& value) {
  // Filled by position too: id and name are both strings, so their order must follow the struct.
  return ZQTemperatureReading{ZQJSON::requiredString(value, "id"), ZQJSON::requiredString(value, "name"),
                              ZQThermalGroup::fromJSON(ZQJSON::required(value, "group")),
                              ZQJSON::requiredNumber(value, "celsius")};
}

// ---- Snapshot ----

std::optional<double> ZQFanSnapshot::hottestCPU() const { return hottest(temperatures, ZQThermalGroup::cpu); }

std::optional<double> ZQFanSnapshot::hottestGPU() const { return hottest(temperatures, ZQThermalGroup::gpu); }

std::optional<double> ZQFanSnapshot::temperature(std::string_view sensor) const {
  // The two computed names are tried before the ids, so they take precedence over a sensor that
  // has such an id.
  if (sensor == "cpuHottest") return hottestCPU();
  if (sensor == "gpuHottest") return hottestGPU();
  for (const auto& reading : temperatures)
    if (reading.id == sensor) return reading.celsius;
  return std::nullopt;
}

ZQJson ZQFanSnapshot::toJSON() const {
  ZQJson object{{"fans", ZQJSON::records(fans)},
                {"temperatures", ZQJSON::records(temperatures)},
                {"uptime", ZQJSON::finite(uptime)},
                {"sampledAt", ZQJSON::date(sampledAt)}};
  ZQJSON::putOptional(object, "fanCount", fanCount);
  ZQJSON::putOptional(object, "error", error);
  return object;
}

ZQFanSnapshot ZQFanSnapshot::fromJSON(const ZQJson& value) {
  ZQFanSnapshot snapshot;
  snapshot.fans = ZQJSON::records<ZQFanReading>(ZQJSON::required(value, "fans"));
  snapshot.temperatures = ZQJSON::records<ZQTemperatureReading>(ZQJSON::required(value, "temperatures"));
  snapshot.fanCount = ZQJSON::optionalInt64(value, "fanCount");
  snapshot.uptime = ZQJSON::requiredNumber(value, "uptime");
  // Must be required: a default snapshot is dated now, so a missing date left at the default would
  // make an old sample pass the age check in targets().
  snapshot.sampledAt = ZQJSON::date(ZQJSON::required(value, "sampledAt"));
  snapshot.error = ZQJSON::optionalString(value, "error");
  return snapshot;
}

// ---- Curve ----

ZQFanCurve ZQFanCurve::normalized() const {
  ZQFanCurve result;
  // The lower temperature is settled first because the bound of the upper one is derived from it.
  // Its cap of 75 keeps that bound at 80 or less, below the upper limit of 90.
  result.lowerTemperature = std::isfinite(lowerTemperature) ? std::clamp(lowerTemperature, 30.0, 75.0) : 45;
  // At least 5 degrees above the lower point, so percent() never divides by zero. A pair of 70 and
  // 60 becomes 70 and 75.
  result.upperTemperature =
      std::isfinite(upperTemperature) ? std::clamp(upperTemperature, result.lowerTemperature + 5, 90.0) : 80;
  result.lowerPercent = std::isfinite(lowerPercent) ? std::clamp(lowerPercent, 10.0, 80.0) : 25;
  // A sensor key is judged by its shape alone. Whether the sample contains it shows only when
  // targets() looks it up.
  const bool key = sensor.size() == 4 && sensor.front() == 'T';
  result.sensor = (sensor == "cpuHottest" || sensor == "gpuHottest" || key) ? sensor : "cpuHottest";
  return result;
}

std::optional<double> ZQFanCurve::percent(double celsius) const {
  if (!ZQTemperatureReading::valid(celsius)) return std::nullopt;
  const ZQFanCurve curve = normalized();
  // The clamp makes the curve flat outside its two points. With the default curve, 59 °C gives (59
  // - 45) / 35 = 0.4, and so 25 + 75 * 0.4 = 55 %.
  const double f = std::clamp((celsius - curve.lowerTemperature) / (curve.upperTemperature - curve.lowerTemperature),
                              0.0, 1.0);
  return curve.lowerPercent + (100 - curve.lowerPercent) * f;
}

ZQJson ZQFanCurve::toJSON() const {
  // Writes the fields without normalizing them, so limits changed later still apply to what was
  // originally entered.
  return ZQJson{{"sensor", sensor},
                {"lowerTemperature", ZQJSON::finite(lowerTemperature)},
                {"upperTemperature", ZQJSON::finite(upperTemperature)},
                {"lowerPercent", ZQJSON::finite(lowerPercent)}};
}

ZQFanCurve ZQFanCurve::fromJSON(const ZQJson& value) {
  return ZQFanCurve{ZQJSON::requiredString(value, "sensor"), ZQJSON::requiredNumber(value, "lowerTemperature"),
                    ZQJSON::requiredNumber(value, "upperTemperature"), ZQJSON::requiredNumber(value, "lowerPercent")};
}

// ---- Control request ----

std::map<std::int64_t, double> ZQFanControlRequest::targets(const ZQFanSnapshot& snapshot) const {
  return targets(snapshot, ZQDate::now());
}

std::map<std::int64_t, double> ZQFanControlRequest::targets(const ZQFanSnapshot& snapshot, ZQDate now) const {
  // Answered before any check, so handing the fans back to the system works even with an empty,
  // old or overheated sample.
  if (mode == ZQFanMode::system) return {};

  // Without this, an empty fan list would pass the loop below and return an empty map, the same
  // answer as system mode.
  if (snapshot.fans.empty()) throw ZQFanError(ZQFanError::unavailable);
  // One unusable fan refuses the request for all of them.
  for (const auto& fan : snapshot.fans)
    if (!fan.controllable() || !fan.rpm) throw ZQFanError(ZQFanError::unavailable);
  if (snapshot.error) throw ZQFanError(ZQFanError::unavailable);
  // Written as a negated "less than" so that an age of NaN is refused as well.
  if (!(now.timeIntervalSince(snapshot.sampledAt) < 10)) throw ZQFanError(ZQFanError::unavailable);

  const auto cpu = snapshot.hottestCPU();
  const auto gpu = snapshot.hottestGPU();
  // Required even when the curve follows another sensor, because the overheating check below rests
  // on these two.
  if (!cpu && !gpu) throw ZQFanError(ZQFanError::missingSensor);
  // A missing side counts as 0 and leaves the decision to the other: 94.9 passes, 95 is refused.
  if (std::max(cpu.value_or(0), gpu.value_or(0)) >= 95) throw ZQFanError(ZQFanError::overheated);

  // Targets gather in a local map, so an exception at a later fan discards those already worked
  // out.
  std::map<std::int64_t, double> result;
  for (const auto& fan : snapshot.fans) {
    // Stays at 100 for maximum mode, the one mode that neither branch below handles.
    double percent = 100;
    if (mode == ZQFanMode::manual) {
      auto entry = percentages.find(fan.id);
      // The range is checked here because targetRPM would quietly clamp 150 to 100. A 0 is
      // accepted and raised to the fan's minimum.
      if (entry == percentages.end() || !std::isfinite(entry->second) || entry->second < 0 || entry->second > 100)
        throw ZQFanError(ZQFanError::invalidRequest);
      percent = entry->second;
    } else if (mode == ZQFanMode::custom) {
      const auto celsius = snapshot.temperature(curve.sensor);
      if (!celsius || !ZQTemperatureReading::valid(*celsius)) throw ZQFanError(ZQFanError::missingSensor);
      // The dereference depends on the check above: percent() is empty only for a temperature that
      // valid() rejects.
      percent = *curve.percent(*celsius);
    }
    const auto target = fan.targetRPM(percent);
    if (!target) throw ZQFanError(ZQFanError::invalidRequest);
    result[fan.id] = *target;
  }
  return result;
}

ZQJson ZQFanControlRequest::toJSON() const {
  return ZQJson{{"mode", mode.toJSON()}, {"percentages", ZQJSON::idMap(percentages)}, {"curve", curve.toJSON()}};
}

ZQFanControlRequest ZQFanControlRequest::fromJSON(const ZQJson& value) {
  // All three members are required whatever the mode, so even a system request must carry
  // percentages and a curve.
  return ZQFanControlRequest{ZQFanMode::fromJSON(ZQJSON::required(value, "mode")),
                             ZQJSON::idMap(ZQJSON::required(value, "percentages")),
                             ZQFanCurve::fromJSON(ZQJSON::required(value, "curve"))};
}
