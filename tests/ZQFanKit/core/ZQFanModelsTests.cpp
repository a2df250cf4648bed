/*
 * Checks the values that pass between fan sampling and fan control: readings, snapshots, curves,
 * control requests and errors. A request combined with a snapshot and the current time gives
 * either a target speed for every fan or a single error, and never a partial result. Decoding is
 * strict about required fields and types but does not correct numbers; bringing a curve into range
 * is a separate step. Titles and error messages go through the localization catalog, so tests that
 * read them install one or state that there is none.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZQFanModels.h"
#include "ZQFanTestSupport.h"
#include "ZQSMCValue.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The limits come first here, while the reading takes the speed before them. Left at its default,
// the speed is 2000 rpm, which explains the 2000 / 60 in the table below. Target stays unset and
// manual is false.
ZQFanReading fan(std::int64_t id, std::optional<double> minimum, std::optional<double> maximum,
                 std::optional<double> rpm = 2000) {
  return ZQFanReading{id, "风扇 " + std::to_string(id + 1), rpm, minimum, maximum, std::nullopt, false};
}

// The key doubles as the display name.
ZQTemperatureReading sensor(std::string id, ZQThermalGroup group, double celsius) {
  return ZQTemperatureReading{id, id, group, celsius};
}

// Two fans (1200-6000 rpm) and one CPU sensor, sampled at `at`.
ZQFanSnapshot sample(ZQDate at, double cpu = 60) {
  ZQFanSnapshot snapshot;
  snapshot.fans = {fan(0, 1200, 6000), fan(1, 1200, 6000)};
  snapshot.temperatures = {sensor("TC0P", ZQThermalGroup::cpu, cpu)};
  snapshot.fanCount = 2;
  snapshot.sampledAt = at;
  return snapshot;
}
}  // namespace

TEST(FanModels, ModesAndGroupsKeepTheirRawValuesAndOrder) {
  // Without a catalog every title is its source text, even though German is selected.
  ScopedLocalization scope(std::nullopt, ZQFanLanguage::german);
  EXPECT_EQ(ZQFanMode::fromRawValue("manual"), ZQFanMode::manual);
  // Raw values match exactly: neither a different case nor a trailing space is forgiven.
  EXPECT_EQ(ZQFanMode::fromRawValue("Manual"), std::nullopt);
  EXPECT_EQ(ZQFanMode::fromRawValue("manual "), std::nullopt);
  EXPECT_EQ(ZQFanMode::allCases(), (std::array<ZQFanMode, 4>{ZQFanMode::system, ZQFanMode::maximum,
                                                              ZQFanMode::manual, ZQFanMode::custom}));
  EXPECT_EQ(ZQThermalGroup::allCases()[4], ZQThermalGroup::wireless);
  EXPECT_EQ(ZQFanMode(ZQFanMode::custom).title(), "自定义");
  EXPECT_EQ(ZQThermalGroup(ZQThermalGroup::other).title(), "其他传感器");
  EXPECT_EQ(ZQThermalGroup(ZQThermalGroup::cpu).title(), "CPU");
  EXPECT_EQ(ZQThermalGroup(ZQThermalGroup::gpu).title(), "GPU");
}

TEST(FanModels, FanReadingDerivedValues) {
  struct Row {
    ZQFanReading reading;
    std::optional<double> percent;
    bool controllable;
    double minimumPercent;
    double requested;
    std::optional<double> target;
  };
  // percent is the speed over the maximum, held within 0 to 100: 7000 of 6000 gives 100 and -5
  // gives 0. minimumPercent is the minimum over the maximum, 1200 / 6000 = 20, but at least 10 for
  // a controllable fan. A requested percentage is raised to that floor or cut to 100: 5 becomes
  // 20, which is 1200 rpm, and 150 becomes 6000 rpm. Equal limits, a negative or missing minimum,
  // or a maximum of 0, 30001 or infinity make the fan uncontrollable, with no target. A missing
  // speed does not.
  const Row rows[] = {
      {fan(0, 1200, 6000, 3000), 50, true, 20, 50, 3000},
      {fan(0, 1200, 6000, 7000), 100, true, 20, 5, 1200},
      {fan(0, 1200, 6000, -5), 0, true, 20, 150, 6000},
      {fan(0, 0, 6000), 2000.0 / 60, true, 10, 0, 600},
      {fan(0, 1200, 6000), 2000.0 / 60, true, 20, kNaN, std::nullopt},
      {fan(0, 1000, 5001), 2000.0 / 50.01, true, 1000 / 50.01, 50, 2501},  // 2500.5 rounds away from zero
      {fan(0, 6000, 6000), 2000.0 / 60, false, 0, 50, std::nullopt},
      {fan(0, -1, 6000), 2000.0 / 60, false, 0, 50, std::nullopt},
      {fan(0, 1200, 30001), 2000.0 / 300.01, false, 0, 50, std::nullopt},
      {fan(0, std::nullopt, 6000), 2000.0 / 60, false, 0, 50, std::nullopt},
      {fan(0, 1200, kInf), 0, false, 0, 50, std::nullopt},
      {fan(0, 1200, 0), std::nullopt, false, 0, 50, std::nullopt},
      {fan(0, 1200, 6000, std::nullopt), std::nullopt, true, 20, 50, 3000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.reading.minimum.value_or(-99) << "-" << row.reading.maximum.value_or(-99));
    // Compared with a tolerance because values such as 2000 / 60 have no exact binary form.
    // Targets are whole numbers and are compared exactly.
    if (row.percent) EXPECT_NEAR(*row.reading.percent(), *row.percent, 1e-9);
    else EXPECT_EQ(row.reading.percent(), std::nullopt);
    EXPECT_EQ(row.reading.controllable(), row.controllable);
    EXPECT_NEAR(row.reading.minimumPercent(), row.minimumPercent, 1e-9);
    EXPECT_EQ(row.reading.targetRPM(row.requested), row.target);
  }
}

TEST(FanModels, DisplayNamesGoThroughTheCatalog) {
  ScopedLocalization scope(R"({"version":1,"translations":{
      "左风扇":{"en":"Left Fan"}, "风扇 %lld":{"en":"Fan %lld"}, "电池 · %@":{"en":"Battery · %@"},
      "无线网卡":{"en":"Wireless"}}})");
  struct Row {
    std::string name;
    std::string expected;
  };
  // The number is parsed and formatted again, so "+3" and "03" both become 3. Anything that is not
  // wholly a number in range leaves the name untouched: a letter, nothing at all, a trailing
  // space, or digits too many for 64 bits.
  const Row fans[] = {{"左风扇", "Left Fan"},  {"风扇 3", "Fan 3"},   {"风扇 +3", "Fan 3"},
                      {"风扇 03", "Fan 3"},    {"风扇 -2", "Fan -2"}, {"风扇 x", "风扇 x"},
                      {"风扇 ", "风扇 "},      {"风扇 99999999999999999999", "风扇 99999999999999999999"},
                      {"风扇 3 ", "风扇 3 "}, {"Fan 3", "Fan 3"}};
  for (const auto& row : fans) EXPECT_EQ((ZQFanReading{0, row.name, {}, {}, {}, {}, false}.localizedName()), row.expected);

  EXPECT_EQ((ZQTemperatureReading{"TB0T", "电池 · TB0T", ZQThermalGroup::battery, 30}.localizedName()), "Battery · TB0T");
  // The key inside the name has to be the sensor's own. TB1T on sensor TB0T does not count as the
  // known pattern, so the name stays as it is.
  EXPECT_EQ((ZQTemperatureReading{"TB0T", "电池 · TB1T", ZQThermalGroup::battery, 30}.localizedName()), "电池 · TB1T");
  EXPECT_EQ((ZQTemperatureReading{"TW0P", "无线网卡", ZQThermalGroup::wireless, 30}.localizedName()), "Wireless");
}

TEST(FanModels, TemperatureValidityAndLookup) {
  // The accepted range is above 0 and up to 130 inclusive: 0 is refused, 0.1 and 130 are accepted,
  // and 130.5 is refused.
  for (double v : {0.0, -5.0, 130.5, kNaN, kInf}) EXPECT_FALSE(ZQTemperatureReading::valid(v)) << v;
  for (double v : {130.0, 0.1}) EXPECT_TRUE(ZQTemperatureReading::valid(v)) << v;

  ZQFanSnapshot snapshot;
  snapshot.temperatures = {sensor("TB0T", ZQThermalGroup::battery, 35), sensor("TG0P", ZQThermalGroup::gpu, 50),
                           sensor("TG1P", ZQThermalGroup::gpu, 70), sensor("TG0P", ZQThermalGroup::gpu, 99)};
  EXPECT_EQ(snapshot.temperature("cpuHottest"), std::nullopt);
  // Takes the highest value over the whole group, so the second TG0P entry counts here although a
  // lookup by key never reaches it.
  EXPECT_EQ(snapshot.temperature("gpuHottest"), 99);
  EXPECT_EQ(snapshot.temperature("TG0P"), 50);  // the first sensor with that key
  EXPECT_EQ(snapshot.temperature("TX0P"), std::nullopt);
}

TEST(FanModels, SnapshotJSONRoundTripsAndOmitsAbsentFields) {
  const ZQFanSnapshot empty;
  const ZQJson encoded = empty.toJSON();
  EXPECT_EQ(encoded.at("fans"), ZQJson::array());
  // Plain fields are written even at their defaults, while empty optionals are left out
  // altogether.
  EXPECT_EQ(encoded.at("uptime"), 0);
  EXPECT_FALSE(encoded.contains("fanCount"));
  EXPECT_FALSE(encoded.contains("error"));

  // The fractional date has to survive being written as text and parsed again, or the snapshots
  // would not compare equal.
  ZQFanSnapshot full = sample(ZQDate{787654321.123456}, 61.25);
  full.fans[0].target = 2500;
  full.fans[1].manual = true;
  full.uptime = 1234.5;
  full.error = "风扇数据暂时不可用，已停止接管。";
  EXPECT_EQ(ZQFanSnapshot::fromJSON(ZQJSON::parse(ZQJSON::dump(full.toJSON()))), full);

  // A null counts as absent for optional fields, and the unknown member "x" is ignored.
  const auto decoded = ZQFanSnapshot::fromJSON(ZQJSON::parse(
      R"({"fans":[{"id":0,"name":"左风扇","manual":false,"rpm":null}],"temperatures":[],"uptime":1,"sampledAt":2,"fanCount":null,"x":1})"));
  EXPECT_EQ(decoded.fanCount, std::nullopt);
  EXPECT_EQ(decoded.fans[0].rpm, std::nullopt);
  // Each document breaks one rule: no sampledAt, a sensor without celsius, a group in the wrong
  // case, a fractional id, and an object where an array belongs.
  for (const char* bad : {
           R"({"fans":[],"temperatures":[],"uptime":1})",
           R"({"fans":[],"temperatures":[{"id":"T","name":"T","group":"cpu"}],"uptime":1,"sampledAt":2})",
           R"({"fans":[],"temperatures":[{"id":"T","name":"T","group":"CPU","celsius":3}],"uptime":1,"sampledAt":2})",
           R"({"fans":[{"id":0.5,"name":"a","manual":false}],"temperatures":[],"uptime":1,"sampledAt":2})",
           R"({"fans":{},"temperatures":[],"uptime":1,"sampledAt":2})"})
    EXPECT_THROW(ZQFanSnapshot::fromJSON(ZQJSON::parse(bad)), ZQDecodingError) << bad;

  // JSON has no way to write NaN, so encoding throws. This comes last because it spoils the
  // snapshot used above.
  full.fans[0].rpm = kNaN;
  EXPECT_THROW(full.toJSON(), ZQEncodingError);
}

TEST(FanModels, CurveNormalizationAndPercent) {
  struct Norm {
    ZQFanCurve curve;
    ZQFanCurve expected;
  };
  // The lower temperature is held within 30 to 75, the upper one at least 5 above it and at most
  // 90, and the percentage within 10 to 80. So 20, 22, 5 becomes 30, 35, 10. A value that is not
  // finite is replaced by its default of 45, 80 or 25. A sensor text that is neither a known name
  // nor a well-formed key becomes cpuHottest; length is counted in bytes, so the accented key with
  // three characters passes as four.
  const Norm norms[] = {
      {{"cpuHottest", 20, 22, 5}, {"cpuHottest", 30, 35, 10}},
      {{"cpuHottest", 80, 70, 25}, {"cpuHottest", 75, 80, 25}},
      {{"cpuHottest", 40, 95, 95}, {"cpuHottest", 40, 90, 80}},
      {{"gpuHottest", kNaN, 80, 25}, {"gpuHottest", 45, 80, 25}},
      {{"TC0P", 50, kInf, 25}, {"TC0P", 50, 80, 25}},
      {{"T\xC3\xA9x", 50, 60, -kInf}, {"T\xC3\xA9x", 50, 60, 25}},  // four bytes in UTF-8
      {{"tc0p", 45, 80, 25}, {"cpuHottest", 45, 80, 25}},
      {{"TC0", 45, 80, 25}, {"cpuHottest", 45, 80, 25}},
      {{"TC0PX", 45, 80, 25}, {"cpuHottest", 45, 80, 25}},
      {{"", 45, 80, 25}, {"cpuHottest", 45, 80, 25}},
  };
  for (const auto& row : norms) EXPECT_EQ(row.curve.normalized(), row.expected) << row.curve.sensor;

  const ZQFanCurve curve;
  // Between 45 and 80 degrees the percentage rises in a straight line from 25 to 100: at 62.5,
  // halfway, it is 25 + 75 / 2 = 62.5. Outside, it stays at the nearer end. An invalid temperature
  // gives no percentage rather than an end value.
  const std::pair<double, std::optional<double>> points[] = {
      {30, 25}, {45, 25}, {62.5, 62.5}, {80, 100}, {100, 100}, {130, 100},
      {0, std::nullopt}, {-1, std::nullopt}, {130.5, std::nullopt}, {kNaN, std::nullopt}};
  for (const auto& [celsius, expected] : points) EXPECT_EQ(curve.percent(celsius), expected) << celsius;

  EXPECT_THROW(ZQFanCurve::fromJSON(ZQJSON::parse(R"({"sensor":"cpuHottest","lowerTemperature":1,"upperTemperature":2})")),
               ZQDecodingError);
  // Decoding keeps 95 and "x" as stored, though both lie outside what normalized lets through.
  // Code that needs values in range has to normalize them itself.
  const auto stored = ZQFanCurve::fromJSON(
      ZQJSON::parse(R"({"sensor":"x","lowerTemperature":45,"upperTemperature":80,"lowerPercent":95})"));
  EXPECT_EQ(stored.lowerPercent, 95);
  EXPECT_EQ(stored.sensor, "x");
}

TEST(FanModels, ControlRequestChecksInOrderAndIsAllOrNothing) {
  const ZQDate at{800000000};
  using E = ZQFanError;
  struct Row {
    const char* label;
    ZQFanControlRequest request;
    ZQFanSnapshot snapshot;
    double age;
    // Empty when the request should succeed; then targets holds the exact result. Otherwise
    // targets is not looked at.
    std::optional<E::Kind> error;
    std::map<std::int64_t, double> targets;
  };
  auto hot = [&](double cpu) { return sample(at, cpu); };
  auto gpuOnly = [&] {
    auto s = sample(at);
    s.temperatures = {sensor("TG0P", ZQThermalGroup::gpu, 50)};
    return s;
  };
  auto noSensors = [&] {
    auto s = sample(at);
    s.temperatures.clear();
    return s;
  };
  auto noFans = [&] {
    auto s = sample(at);
    s.fans.clear();
    return s;
  };
  auto withError = [&] {
    auto s = sample(at);
    s.error = "x";
    return s;
  };
  // Just the second fan is spoiled here and in badLimits, to show that one unusable fan stops the
  // whole request, including the healthy fan.
  auto noRpm = [&] {
    auto s = sample(at);
    s.fans[1].rpm.reset();
    return s;
  };
  auto badLimits = [&] {
    auto s = sample(at);
    s.fans[1].maximum = 30001;
    return s;
  };
  const ZQFanControlRequest maximum{ZQFanMode::maximum, {}, {}};
  const ZQFanControlRequest custom{ZQFanMode::custom, {}, {}};
  // Several rows break two rules at once to fix the order of the checks: the state of the sample
  // comes first, then the temperature limit, then the request's own contents. A sample is usable
  // at 9.9 s and stale at 10 s. In "manual", 5 percent is raised to the fan's minimum of 1200 rpm,
  // and the entry for fan 7, which does not exist, is ignored. Custom at 62.5 degrees gives 62.5
  // percent of 6000, or 3750 rpm. The sensor "nope" is reported missing and not replaced by
  // cpuHottest.
  const Row rows[] = {
      {"system ignores everything", {ZQFanMode::system, {}, {}}, ZQFanSnapshot{}, 99, std::nullopt, {}},
      {"fresh", maximum, sample(at), 9.9, std::nullopt, {{0, 6000}, {1, 6000}}},
      {"future-dated passes", maximum, sample(at), -100, std::nullopt, {{0, 6000}, {1, 6000}}},
      {"10 s is stale", maximum, sample(at), 10, E::unavailable, {}},
      {"stale before overheated", maximum, hot(96), 10, E::unavailable, {}},
      {"no fans", maximum, noFans(), 0, E::unavailable, {}},
      {"a fan without speed", maximum, noRpm(), 0, E::unavailable, {}},
      {"a fan out of limits", maximum, badLimits(), 0, E::unavailable, {}},
      {"sample error", maximum, withError(), 0, E::unavailable, {}},
      {"no sensor", maximum, noSensors(), 0, E::missingSensor, {}},
      {"gpu only passes", maximum, gpuOnly(), 0, std::nullopt, {{0, 6000}, {1, 6000}}},
      {"94.9 passes", maximum, hot(94.9), 0, std::nullopt, {{0, 6000}, {1, 6000}}},
      {"95 is too hot", maximum, hot(95), 0, E::overheated, {}},
      {"hot before a missing percentage", {ZQFanMode::manual, {}, {}}, hot(96), 0, E::overheated, {}},
      {"manual", {ZQFanMode::manual, {{0, 5}, {1, 100}, {7, 50}}, {}}, sample(at), 0, std::nullopt, {{0, 1200}, {1, 6000}}},
      {"manual missing a fan", {ZQFanMode::manual, {{0, 50}}, {}}, sample(at), 0, E::invalidRequest, {}},
      {"manual above 100", {ZQFanMode::manual, {{0, 50}, {1, 100.5}}, {}}, sample(at), 0, E::invalidRequest, {}},
      {"manual not a number", {ZQFanMode::manual, {{0, kNaN}, {1, 50}}, {}}, sample(at), 0, E::invalidRequest, {}},
      {"manual negative", {ZQFanMode::manual, {{0, -1}, {1, 50}}, {}}, sample(at), 0, E::invalidRequest, {}},
      {"custom on the hottest CPU", custom, hot(62.5), 0, std::nullopt, {{0, 3750}, {1, 3750}}},
      {"custom gpu sensor absent", {ZQFanMode::custom, {}, {"gpuHottest", 45, 80, 25}}, sample(at), 0, E::missingSensor, {}},
      {"custom key absent", {ZQFanMode::custom, {}, {"TX9P", 45, 80, 25}}, sample(at), 0, E::missingSensor, {}},
      {"custom unusable sensor text", {ZQFanMode::custom, {}, {"nope", 45, 80, 25}}, sample(at), 0, E::missingSensor, {}},
      {"custom by key", {ZQFanMode::custom, {}, {"TC0P", 45, 80, 25}}, hot(80), 0, std::nullopt, {{0, 6000}, {1, 6000}}},
  };
  ScopedLocalization scope(std::nullopt);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The time is derived from the sample itself, so age is exact and independent of the clock. A
    // negative age means the sample is dated in the future.
    const ZQDate now = row.snapshot.sampledAt.addingTimeInterval(row.age);
    if (row.error) {
      try {
        row.request.targets(row.snapshot, now);
        // Reached only if targets returned normally, which would otherwise let an error row pass
        // unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const ZQFanError& error) {
        EXPECT_EQ(error.kind(), *row.error);
      }
    } else {
      EXPECT_EQ(row.request.targets(row.snapshot, now), row.targets);
    }
  }
}

TEST(FanModels, ControlRequestJSON) {
  const ZQFanControlRequest request{ZQFanMode::manual, {{0, 60}, {1, 42.5}}, ZQFanCurve{"TC0P", 40, 70, 30}};
  const std::string text = ZQJSON::dump(request.toJSON());
  EXPECT_EQ(ZQFanControlRequest::fromJSON(ZQJSON::parse(text)), request);
  // The round trip alone would also pass with another spelling of the mode; this fixes the text
  // that is written.
  EXPECT_NE(text.find(R"("mode":"manual")"), std::string::npos);

  // A complete curve shared by the documents below, so that each bad one fails for its own reason.
  const std::string curve = R"("curve":{"sensor":"cpuHottest","lowerTemperature":45,"upperTemperature":80,"lowerPercent":25})";
  // JSON member names are strings, so the fan number "0" has to be converted back to an integer
  // key.
  EXPECT_EQ(ZQFanControlRequest::fromJSON(ZQJSON::parse(R"({"mode":"manual","percentages":{"0":60},)" + curve + "}"))
                .percentages,
            (std::map<std::int64_t, double>{{0, 60}}));
  // A fan number has to be a plain integer text: "a", "1.0" and " 1" are refused. The other three
  // have an unknown mode, no curve and no percentages; both members are required even if their
  // contents would be empty.
  for (const std::string& bad : std::vector<std::string>{R"({"mode":"manual","percentages":{"a":60},)" + curve + "}",
                                R"({"mode":"manual","percentages":{"1.0":60},)" + curve + "}",
                                R"({"mode":"manual","percentages":{" 1":60},)" + curve + "}",
                                R"({"mode":"turbo","percentages":{},)" + curve + "}",
                                std::string(R"({"mode":"manual","percentages":{}})"),
                                R"({"mode":"manual",)" + curve + "}"})
    EXPECT_THROW(ZQFanControlRequest::fromJSON(ZQJSON::parse(bad)), ZQDecodingError) << bad;
}

TEST(FanModels, ErrorMessagesAreReadInTheCurrentLanguage) {
  ScopedLocalization scope(R"({"version":1,"translations":{
      "风扇数据暂时不可用，已停止接管。":{"en":"Fan data is unavailable."}}})",
                           ZQFanLanguage::simplifiedChinese);
  const ZQFanError unavailable(ZQFanError::unavailable);
  EXPECT_EQ(unavailable.errorDescription(), "Fan data is unavailable.");  // English over the key
  // This message is not in the catalog, so the source text is used with the key inserted. An empty
  // key leaves empty brackets and is no error.
  EXPECT_EQ(ZQFanError::makeFirmware("F0Tg").errorDescription(), "系统未接受风扇指令（F0Tg），请使用系统模式。");
  EXPECT_EQ(ZQFanError::makeFirmware("").errorDescription(), "系统未接受风扇指令（），请使用系统模式。");
  // A controller failure is shown as the same firmware message, built from its key alone; the
  // numeric codes do not appear in it.
  EXPECT_EQ(ZQErrorMessage(ZQSMCFailure("F1Tg", 6, 0, 0x82, 0, 80)), "系统未接受风扇指令（F1Tg），请使用系统模式。");
  // Any other exception keeps its own text, untranslated.
  EXPECT_EQ(ZQErrorMessage(std::runtime_error("plain")), "plain");
}
