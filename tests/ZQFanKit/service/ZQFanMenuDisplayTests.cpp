/*
 * Checks how a menu bar reading is written as text, titled and turned into the lines and tooltip
 * on show. A display is parsed from its raw value and then asked for a readout of a snapshot at a
 * given time. The tests build both by hand, so the age of a sample is exactly what a row says.
 * Most expected texts are the untranslated Chinese source strings, which is why those tests set up
 * a localization without translations first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "ZQFanMenuDisplay.h"
#include "ZQFanServiceTestSupport.h"
#include "ZQFanTestSupport.h"

namespace {
// The fixed present of these tests: it is passed in as the current time, so no result depends on
// the machine's clock.
constexpr double kNow = 800'000'000;

// One fan at 2000 rpm and one CPU sensor at 52 °C, `age` seconds old at kNow.
ZQFanSnapshot sample(double age = 1) {
  // The fan count is set along with the fan, because a readout tells a known count of zero from an
  // unknown one.
  ZQFanSnapshot snapshot;
  snapshot.fans = {testFan(0, 2000)};
  snapshot.temperatures = {testSensor("TC0P", ZQThermalGroup::cpu, 52)};
  snapshot.fanCount = 1;
  snapshot.sampledAt = ZQDate{kNow - age};
  return snapshot;
}

ZQFanMenuReadout readout(const ZQFanMenuDisplay& display, const ZQFanSnapshot& snapshot, bool fahrenheit = false) {
  return display.readout(snapshot, fahrenheit, ZQDate{kNow});
}
}  // namespace

TEST(FanMenuDisplay, ParsesOnlyTheStrictForms) {
  struct Row {
    std::string text;
    std::optional<std::string> raw;  // the raw value of the parsed display; none: no display
  };
  // A sensor key is four printable ASCII characters beginning with a capital T. Blank and tilde
  // are the ends of that range and pass, while 0x1f and 0x7f lie just outside it. "Té0" is four
  // bytes long in UTF-8 and fails for its non-ASCII bytes, not for its length. Fan numbers run
  // from 0 to 7.
  const Row rows[] = {
      {"none", "none"}, {"cpu", "cpu"}, {"gpu", "gpu"}, {"fans", "fans"},
      {"CPU", std::nullopt}, {"fans ", std::nullopt}, {"", std::nullopt}, {"sensor", std::nullopt},
      {"sensor:TC0P", "sensor:TC0P"}, {"sensor:T   ", "sensor:T   "}, {"sensor:T~~~", "sensor:T~~~"},
      {"sensor:TC0", std::nullopt}, {"sensor:TC0PX", std::nullopt}, {"sensor:tC0P", std::nullopt},
      {"sensor:TC\x1f" "P", std::nullopt}, {"sensor:TC\x7f" "P", std::nullopt}, {"sensor:Té0", std::nullopt},
      {"sensor:", std::nullopt},
      {"fan:0", "fan:0"}, {"fan:7", "fan:7"}, {"fan:8", std::nullopt}, {"fan:-1", std::nullopt},
      {"fan:x", std::nullopt}, {"fan:", std::nullopt},
      // One leading sign and leading zeros are accepted; blanks and anything after the digits are not.
      {"fan:+3", "fan:3"}, {"fan:007", "fan:7"}, {"fan:-0", "fan:0"}, {"fan: 3", std::nullopt},
      {"fan:3 ", std::nullopt}, {"fan:+-3", std::nullopt}, {"fan:++3", std::nullopt}, {"fan:+", std::nullopt},
      {"fan:0x3", std::nullopt}, {"fan:3.0", std::nullopt}, {"fan:99999999999999999999", std::nullopt},
      {"fan:-9223372036854775808", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto display = ZQFanMenuDisplay::fromRawValue(row.text);
    // Ends the test on a mismatch, since the lines below read both values and rely on them being
    // present together.
    ASSERT_EQ(display.has_value(), row.raw.has_value());
    if (!display) continue;
    EXPECT_EQ(display->rawValue(), *row.raw);
    // The raw value is the canonical form: "fan:007" gives fan 7, which writes "fan:7", and that
    // must parse to an equal display.
    EXPECT_EQ(ZQFanMenuDisplay::fromRawValue(display->rawValue()), display);
  }
}

TEST(FanMenuDisplay, EqualityHashingAndJSONGoByTheRawValue) {
  EXPECT_EQ(ZQFanMenuDisplay::sensor("TC0P"), ZQFanMenuDisplay::sensor("TC0P"));
  EXPECT_NE(ZQFanMenuDisplay::fan(1), ZQFanMenuDisplay::fan(2));
  EXPECT_EQ(ZQFanMenuDisplay::fromRawValue("fan:+1"), ZQFanMenuDisplay::fan(1));
  // "fan:01" and fan(1) are equal, so they must hash alike too; otherwise the set would hold three
  // entries instead of two.
  const std::unordered_set<ZQFanMenuDisplay> set{ZQFanMenuDisplay::fan(1), *ZQFanMenuDisplay::fromRawValue("fan:01"),
                                                 ZQFanMenuDisplay::cpuTemperature};
  EXPECT_EQ(set.size(), 2u);

  EXPECT_EQ(ZQFanMenuDisplay::sensor("TC0P").toJSON(), ZQJson("sensor:TC0P"));
  EXPECT_EQ(ZQFanMenuDisplay::fromJSON(ZQJson("gpu")), ZQFanMenuDisplay::gpuTemperature);
  // Caught by hand because the message matters here as well as the type.
  try {
    ZQFanMenuDisplay::fromJSON(ZQJson("fan:9"));
    ADD_FAILURE() << "decoded an invalid display";
  } catch (const ZQDecodingError& error) {
    EXPECT_STREQ(error.what(), "Unknown menu bar reading");
  }
  // JSON that is not a string fails with the same error type as an unknown text.
  EXPECT_THROW(ZQFanMenuDisplay::fromJSON(ZQJson(3)), ZQDecodingError);

  EXPECT_EQ(rawValues({ZQFanMenuDisplay::overviewChoices().begin(), ZQFanMenuDisplay::overviewChoices().end()}),
            (std::vector<std::string>{"none", "cpu", "gpu", "fans"}));
  EXPECT_FALSE(ZQFanMenuDisplay::iconOnly.monitorsReadings());
  for (const auto& display : {ZQFanMenuDisplay::cpuTemperature, ZQFanMenuDisplay::gpuTemperature,
                              ZQFanMenuDisplay::fanSpeeds, ZQFanMenuDisplay::fan(0), ZQFanMenuDisplay::sensor("TC0P")})
    EXPECT_TRUE(display.monitorsReadings()) << display.rawValue();
}

TEST(FanMenuDisplay, TitlesNameMissingFansAndSensorsFromTheirPayload) {
  ScopedLocalization scope(std::nullopt);
  ZQFanSnapshot snapshot = sample();
  snapshot.fans[0].name = "左风扇";
  // Fan ids count from 0 and titles from 1, so the missing fan 1 is called 风扇 2. A fan that is
  // present goes by its name.
  EXPECT_EQ(ZQFanMenuDisplay::fan(0).title(snapshot), "左风扇转速");
  EXPECT_EQ(ZQFanMenuDisplay::fan(1).title(snapshot), "风扇 2转速");
  // Only normalized lists are limited to 0-7; one built in code must not overflow when numbered.
  EXPECT_EQ(ZQFanMenuDisplay::fan(INT64_MAX).title(snapshot), "风扇 9,223,372,036,854,775,807转速");
  EXPECT_EQ(ZQFanMenuDisplay::sensor("TC0P").title(snapshot), "TC0P");
  // The prefix marks a sensor that the snapshot lacks; one that is present shows without it.
  EXPECT_EQ(ZQFanMenuDisplay::sensor("TX9Z").title(snapshot), "传感器 · TX9Z");
  EXPECT_EQ(ZQFanMenuDisplay::cpuTemperature.title(snapshot), "CPU 温度");
  EXPECT_EQ(ZQFanMenuDisplay::iconOnly.title(snapshot), "仅显示图标");
}

TEST(FanMenuReadout, ValuesShowOnlyForAFreshSample) {
  ScopedLocalization scope(std::nullopt);
  struct Row {
    double age;
    bool fresh;
    double freshFor;  // seconds left
  };
  // A sample is fresh for 10 seconds, so at age 4 there are 6 left and at exactly 10 none. A
  // sample up to one second in the future still counts, with the time left capped at 10 rather
  // than 11.
  const Row rows[] = {{0, true, 10},     {4, true, 6},     {9.9, true, 0.1},  {10, false, 0},
                      {-1, true, 10},    {-1.5, false, 0}, {std::numeric_limits<double>::quiet_NaN(), false, 0},
                      {std::numeric_limits<double>::infinity(), false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.age);
    const ZQFanSnapshot snapshot = sample(row.age);
    EXPECT_EQ(readout(ZQFanMenuDisplay::cpuTemperature, snapshot).lines,
              std::vector<std::string>{row.fresh ? "52°C" : "—°C"});
    EXPECT_EQ(readout(ZQFanMenuDisplay::fan(0), snapshot).lines,
              std::vector<std::string>{row.fresh ? "2000 rpm" : "— rpm"});
    EXPECT_EQ(ZQFanMenuDisplay::fanSpeeds.animationRPM(snapshot, ZQDate{kNow}), row.fresh ? 2000 : 0);
    // Near 800,000,000 neighbouring doubles lie about 1.2e-7 apart, so an age of 9.9 cannot be
    // subtracted exactly and the result needs a tolerance.
    EXPECT_NEAR(ZQFanMenuDisplay::freshFor(snapshot, ZQDate{kNow}), row.freshFor, 1e-6);
  }
}

TEST(FanMenuReadout, TemperaturesAndSpeedsOutOfRangeShowPlaceholders) {
  ScopedLocalization scope(std::nullopt);
  struct Row {
    std::vector<double> cpu;
    bool fahrenheit;
    std::string line;
  };
  // A temperature counts above 0 and up to 130 °C. Readings outside that are passed over before
  // the highest is taken, so 131, 0 and 60 give 60. Halves round to the even number: 52.5 gives 52
  // and 53.5 gives 54.
  const Row temperatures[] = {
      {{0}, false, "—°C"},      {{131}, false, "—°C"},        {{130}, false, "130°C"},
      {{131, 0, 60}, false, "60°C"}, {{40}, true, "104°F"},   {{}, true, "—°F"},
      {{52.5}, false, "52°C"},  {{53.5}, false, "54°C"},      {{std::nan("")}, false, "—°C"},
  };
  for (const auto& row : temperatures) {
    SCOPED_TRACE(row.line);
    ZQFanSnapshot snapshot = sample();
    // Replaces the sample's own CPU sensor, so the row alone supplies the CPU readings. The GPU's
    // 70 °C must not show up among them, not even when the row is empty.
    snapshot.temperatures = {testSensor("TG0P", ZQThermalGroup::gpu, 70)};
    for (double celsius : row.cpu) snapshot.temperatures.push_back(testSensor("TC0P", ZQThermalGroup::cpu, celsius));
    EXPECT_EQ(readout(ZQFanMenuDisplay::cpuTemperature, snapshot, row.fahrenheit).lines,
              std::vector<std::string>{row.line});
  }

  struct SpeedRow {
    std::optional<double> rpm;
    std::string line;
  };
  // Speeds count from 0 to 30000 inclusive. Negative zero must not show its sign, and 1234.5
  // rounds to the even 1234.
  const SpeedRow speeds[] = {{30000, "30000 rpm"}, {30001, "— rpm"}, {-1, "— rpm"},       {-0.0, "0 rpm"},
                             {std::nullopt, "— rpm"}, {1234.5, "1234 rpm"}, {std::nan(""), "— rpm"}};
  for (const auto& row : speeds) {
    SCOPED_TRACE(row.line);
    ZQFanSnapshot snapshot = sample();
    snapshot.fans = {testFan(0, row.rpm)};
    EXPECT_EQ(readout(ZQFanMenuDisplay::fan(0), snapshot).lines, std::vector<std::string>{row.line});
  }
  // A fan or sensor the snapshot lacks reads as missing.
  EXPECT_EQ(readout(ZQFanMenuDisplay::fan(5), sample()).lines, std::vector<std::string>{"— rpm"});
  EXPECT_EQ(readout(ZQFanMenuDisplay::sensor("TX9Z"), sample()).lines, std::vector<std::string>{"—°C"});
}

TEST(FanMenuReadout, FanSpeedsLayoutForZeroToFiveFans) {
  ScopedLocalization scope(std::nullopt);
  using Lines = std::vector<std::string>;
  // Indexed by the number of fans. Up to two fans get a line each; from three on there are two
  // lines, the first taking the larger half, so five fans split into three and two.
  const std::vector<Lines> expected = {
      {"无风扇"},
      {"1000 rpm"},
      {"1000 rpm", "1100 rpm"},
      {"1000 rpm · 1100 rpm", "1200 rpm"},
      {"1000 rpm · 1100 rpm", "1200 rpm · 1300 rpm"},
      {"1000 rpm · 1100 rpm · 1200 rpm", "1300 rpm · 1400 rpm"},
  };
  for (std::size_t count = 0; count < expected.size(); ++count) {
    SCOPED_TRACE(count);
    ZQFanSnapshot snapshot = sample();
    snapshot.fans.clear();
    // The counter is signed so that a count of zero starts it at -1 and the loop adds nothing.
    for (std::int64_t id = static_cast<std::int64_t>(count) - 1; id >= 0; --id)  // reverse order: sorted by id
      snapshot.fans.push_back(testFan(id, 1000 + 100 * static_cast<double>(id)));
    snapshot.fanCount = static_cast<std::int64_t>(count);
    EXPECT_EQ(readout(ZQFanMenuDisplay::fanSpeeds, snapshot).lines, expected[count]);
  }

  // The tooltip gives every fan a line of its own with its title. A fan without a speed keeps its
  // place there and in the menu bar, so the other value does not move up.
  ZQFanSnapshot two = sample();
  two.fans = {testFan(1, 1100), testFan(0, std::nullopt)};
  EXPECT_EQ(readout(ZQFanMenuDisplay::fanSpeeds, two),
            (ZQFanMenuReadout{{"— rpm", "1100 rpm"}, "Ventora · 风扇转速\n风扇 1：— rpm\n风扇 2：1100 rpm"}));

  ZQFanSnapshot none = sample();
  none.fans.clear();
  none.fanCount = 0;
  EXPECT_EQ(readout(ZQFanMenuDisplay::fanSpeeds, none), (ZQFanMenuReadout{{"无风扇"}, "Ventora · 风扇转速 无风扇"}));
  // 无风扇 needs a count known to be zero in a fresh sample. With the count unknown, or with the
  // sample 10 seconds old, having no fans proves nothing and the placeholder shows.
  none.fanCount.reset();
  EXPECT_EQ(readout(ZQFanMenuDisplay::fanSpeeds, none).lines, Lines{"— rpm"});
  none.fanCount = 0;
  none.sampledAt = ZQDate{kNow - 10};
  EXPECT_EQ(readout(ZQFanMenuDisplay::fanSpeeds, none).lines, Lines{"— rpm"});
}

TEST(FanMenuReadout, TooltipsAndCarouselLabels) {
  ScopedLocalization scope(std::nullopt);
  ZQFanSnapshot snapshot = sample();
  snapshot.fans[0].name = "左风扇";
  // `plain` is the readout of a display shown alone; `labelled` holds its lines in the carousel,
  // where each value must say what it belongs to.
  struct Row {
    ZQFanMenuDisplay display;
    ZQFanMenuReadout plain;
    std::vector<std::string> labelled;
  };
  // Carousel labels are shorter than titles: a missing sensor goes by its bare key, and a fan
  // loses the 转速 that its title ends with. fanSpeeds gets no label at all.
  const Row rows[] = {
      {ZQFanMenuDisplay::sensor("TC0P"), {{"52°C"}, "Ventora · TC0P 52°C"}, {"TC0P 52°C"}},
      {ZQFanMenuDisplay::sensor("TX9Z"), {{"—°C"}, "Ventora · 传感器 · TX9Z —°C"}, {"TX9Z —°C"}},
      {ZQFanMenuDisplay::fan(0), {{"2000 rpm"}, "Ventora · 左风扇转速 2000 rpm"}, {"左风扇 2000 rpm"}},
      {ZQFanMenuDisplay::fan(3), {{"— rpm"}, "Ventora · 风扇 4转速 — rpm"}, {"风扇 4 — rpm"}},
      {ZQFanMenuDisplay::cpuTemperature, {{"52°C"}, "Ventora · CPU 温度最高读数 52°C"}, {"CPU 52°C"}},
      {ZQFanMenuDisplay::gpuTemperature, {{"—°C"}, "Ventora · GPU 温度最高读数 —°C"}, {"GPU —°C"}},
      {ZQFanMenuDisplay::fanSpeeds, {{"2000 rpm"}, "Ventora · 风扇转速\n左风扇：2000 rpm"}, {"2000 rpm"}},
      {ZQFanMenuDisplay::iconOnly, {{}, "Ventora · 风扇与温度"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.display.rawValue());
    EXPECT_EQ(readout(row.display, snapshot), row.plain);
    EXPECT_EQ(row.display.carouselReadout(snapshot, false, ZQDate{kNow}),
              (ZQFanMenuReadout{row.labelled, row.plain.toolTip}));
  }
}

TEST(FanMenuReadout, TooltipsAreTranslatedAndLinesIgnoreTheLocale) {
  // The source string is the key of each translation. The title is translated by itself before it
  // fills the first %@, so both entries are needed for the German tooltip.
  ScopedLocalization scope(std::string(R"({"version":1,"translations":{
      "Ventora · %@最高读数 %@":{"de":"Ventora · Höchster Wert %@: %@"},
      "CPU 温度":{"de":"CPU-Temperatur"}}})"),
                           ZQFanLanguage::german);
  ZQFanSnapshot snapshot = sample();
  snapshot.fans = {testFan(0, 12345.6)};
  EXPECT_EQ(readout(ZQFanMenuDisplay::cpuTemperature, snapshot).toolTip, "Ventora · Höchster Wert CPU-Temperatur: 52°C");
  // German would group the digits as 12.346; the line keeps them plain, rounded from 12345.6.
  EXPECT_EQ(readout(ZQFanMenuDisplay::fan(0), snapshot).lines, std::vector<std::string>{"12346 rpm"});
}

TEST(FanMenuReadout, AnimationSpeedFollowsTheDisplaysFans) {
  ZQFanSnapshot snapshot = sample();
  // Fan 1 is just over the limit and fan 3 has no speed. Displays not tied to a fan take the
  // fastest valid one, 2400, while a fan's own display uses that fan alone and gives 0 when its
  // speed is unusable or the fan is missing.
  snapshot.fans = {testFan(0, 1800), testFan(1, 30001), testFan(2, 2400), testFan(3, std::nullopt)};
  const ZQDate now{kNow};
  EXPECT_EQ(ZQFanMenuDisplay::cpuTemperature.animationRPM(snapshot, now), 2400);
  EXPECT_EQ(ZQFanMenuDisplay::iconOnly.animationRPM(snapshot, now), 2400);
  EXPECT_EQ(ZQFanMenuDisplay::fan(0).animationRPM(snapshot, now), 1800);
  EXPECT_EQ(ZQFanMenuDisplay::fan(1).animationRPM(snapshot, now), 0);
  EXPECT_EQ(ZQFanMenuDisplay::fan(3).animationRPM(snapshot, now), 0);
  EXPECT_EQ(ZQFanMenuDisplay::fan(7).animationRPM(snapshot, now), 0);
}
