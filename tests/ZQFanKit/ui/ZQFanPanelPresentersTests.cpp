// The panels' rules without widgets, by tables, in the source language.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "ZQFanCurveEditorModel.h"
#include "ZQFanMenuDisplay.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanStringTable.h"
#include "ZQFanTestSupport.h"

namespace {

using namespace ZQFanPanelPresenters;
using Mode = ZQFanMode;
// Three different kinds of missing number: `none` is an absent optional, while `nan` and `inf` are
// present but unusable. A check of `has_value` alone would let the last two through.
const double nan = std::nan("");
const double inf = std::numeric_limits<double>::infinity();
const std::optional<double> none;

// The tables spell out Simplified Chinese texts, so this scope must be in place before a presenter
// is called. Tests that change the language change it for themselves only, as each test has its
// own fixture.
class PanelPresenters : public ::testing::Test {
 protected:
  ScopedLocalization localization{std::string(ZQFanLocalization::embeddedCatalog()), ZQFanLanguage::simplifiedChinese};
};

std::string u(const QString& text) { return text.toStdString(); }
// A registration status as the tables write it.
ZQFanHelperStatus helper(std::int64_t status) { return static_cast<ZQFanHelperStatus>(status); }

// No limit has a default here, so each case states both. The id 3 is the key that the stored
// percentages are looked up by further down.
ZQFanReading fan(std::optional<double> rpm, std::optional<double> minimum, std::optional<double> maximum) {
  ZQFanReading reading;
  reading.id = 3;
  reading.rpm = rpm;
  reading.minimum = minimum;
  reading.maximum = maximum;
  return reading;
}

// Without a name the sensor gets a general one that contains neither its key nor a space. The
// search test depends on this: such a sensor can be found by its key but not by a space.
ZQTemperatureReading sensor(std::string id, ZQThermalGroup group, double celsius, std::string name = {}) {
  return {std::move(id), name.empty() ? "传感器" : std::move(name), group, celsius};
}

// Checks the split into numbers and the text made from it side by side, so a wrong text can be
// traced to one or the other.
TEST_F(PanelPresenters, UptimeSplitsMinutesIntoHoursOrDaysAndRefusesWhatHasNoInteger) {
  // In the parts, false means hours and minutes, true means days and hours.
  struct Case { double seconds; std::optional<UptimeParts> parts; const char* text; };
  // Seconds are cut off, never rounded up: 3599 gives 59 minutes. 180000 seconds are 3000 minutes,
  // two days of 1440 with 120 minutes left, so 2 days 2 hours. The unit changes at exactly 86400.
  // Negative time counts as zero, while a value that is not finite or fits no integer has no parts
  // and shows a dash.
  for (const Case& c : {Case{0, UptimeParts{false, 0, 0}, "0 小时 0 分钟"}, Case{-500, UptimeParts{false, 0, 0}, "0 小时 0 分钟"},
                        Case{59.9, UptimeParts{false, 0, 0}, "0 小时 0 分钟"}, Case{3599, UptimeParts{false, 0, 59}, "0 小时 59 分钟"},
                        Case{3600, UptimeParts{false, 1, 0}, "1 小时 0 分钟"}, Case{86399, UptimeParts{false, 23, 59}, "23 小时 59 分钟"},
                        Case{86400, UptimeParts{true, 1, 0}, "1 天 0 小时"}, Case{90060, UptimeParts{true, 1, 1}, "1 天 1 小时"},
                        Case{180000, UptimeParts{true, 2, 2}, "2 天 2 小时"}, Case{nan, std::nullopt, "—"},
                        Case{inf, std::nullopt, "—"}, Case{1e300, std::nullopt, "—"}}) {
    EXPECT_EQ(uptimeParts(c.seconds), c.parts) << c.seconds;
    EXPECT_EQ(u(uptimeText(c.seconds)), c.text) << c.seconds;
  }
  EXPECT_EQ(u(uptimeLine(90060)), "已开机 1 天 1 小时");
}

// Covers one speed against one maximum in four forms: the number, the percentage, the bar's length
// and the value read out for accessibility.
TEST_F(PanelPresenters, FanReadingsGiveSpeedPercentBarAndLimitTexts) {
  struct Case {
    std::optional<double> rpm, maximum;
    const char* speed;
    const char* percent;
    // The bar's length is not rounded, unlike the percentage text beside it.
    double bar;
    const char* accessible;
  };
  // 1234.5 of 6000 is 20.575 percent: the text says 21% and the bar keeps the fraction. The share
  // is held between 0 and 100, but the speed text is not, so 7000 and -20 appear as they are.
  // Without a usable maximum only the speed remains. In the last row the speed fits no integer and
  // shows a dash, yet its share can still be held at 100.
  const std::vector<Case> cases = {
      {1234.5, 6000, "1235", "21%", 1234.5 / 60, "21%"},
      {none, 6000, "—", "—", 0, "未读取"},
      {3000, 6000, "3000", "50%", 50, "50%"},
      {7000, 6000, "7000", "100%", 100, "100%"},
      {-20, 6000, "-20", "0%", 0, "0%"},
      {1000, 6000, "1000", "17%", 1000.0 / 60, "17%"},
      {3000, 0, "3000", "—", 0, "未读取"},
      {3000, none, "3000", "—", 0, "未读取"},
      {nan, 6000, "—", "—", 0, "未读取"},
      {inf, 6000, "—", "—", 0, "未读取"},
      {3000, nan, "3000", "—", 0, "未读取"},
      {1e30, 6000, "—", "100%", 100, "100%"},  // a speed beyond any integer
  };
  for (const Case& c : cases) {
    // Names the row in a failure; -1 stands for an absent value.
    const std::string at = std::to_string(c.rpm.value_or(-1)) + "/" + std::to_string(c.maximum.value_or(-1));
    EXPECT_EQ(u(speedText(c.rpm)), c.speed) << at;
    EXPECT_EQ(u(percentText(c.rpm, c.maximum)), c.percent) << at;
    // Compared with a tolerance of a few last binary digits, since the share comes from a
    // division.
    EXPECT_DOUBLE_EQ(barPercent(c.rpm, c.maximum), c.bar) << at;
    EXPECT_EQ(u(barAccessibleValue(c.rpm, c.maximum)), c.accessible) << at;
  }
  EXPECT_EQ(speedText(none), dash);

  // Limits are cut to whole numbers, so 1199.9 gives 1,199, whereas a speed is rounded and 1234.5
  // gives 1235. They also have grouped thousands, which the speed text lacks, and a missing
  // maximum drops its unit along with the number.
  EXPECT_EQ(u(minimumText(1199.9)), "最低 1,199");
  EXPECT_EQ(u(minimumText(none)), "最低 —");
  EXPECT_EQ(u(minimumText(nan)), "最低 —");
  EXPECT_EQ(u(maximumText(6000.7)), "最高 6,000 RPM");
  EXPECT_EQ(u(maximumText(none)), "最高 —");
  EXPECT_EQ(u(maximumText(-inf)), "最高 —");
}

// The same limits are put through both panels' slider rules, so each must agree with
// `usableLimits` as soon as its own condition on the mode is met.
TEST_F(PanelPresenters, UsableLimitsDecideBetweenSliderAndBarInEachPanel) {
  struct Case { std::optional<double> minimum, maximum; bool usable; };
  // Both limits must be present and finite, the minimum not negative and below the maximum; equal
  // limits leave no range to move in. A maximum of 30000 is accepted and one of 40000 refused. A
  // minimum of zero is fine.
  for (const Case& c : {Case{1200, 6000, true}, Case{0, 30000, true}, Case{1200, 40000, false}, Case{6000, 6000, false},
                        Case{-1, 6000, false}, Case{none, 6000, false}, Case{1200, none, false}, Case{nan, 6000, false},
                        Case{1200, inf, false}}) {
    // Absent limits print as -7, which keeps them apart from the real minimum of -1 in the table.
    EXPECT_EQ(usableLimits(c.minimum, c.maximum), c.usable) << c.minimum.value_or(-7) << " " << c.maximum.value_or(-7);
    const ZQFanReading reading = fan(2000, c.minimum, c.maximum);
    // The popover needs manual chosen and in force; the window only its plan.
    EXPECT_EQ(popoverShowsSlider(Mode::manual, Mode::manual, reading), c.usable);
    // One of the two modes being manual is not enough for the popover, whichever of them it is.
    EXPECT_FALSE(popoverShowsSlider(Mode::manual, Mode::system, reading));
    EXPECT_FALSE(popoverShowsSlider(Mode::system, Mode::manual, reading));
    EXPECT_EQ(windowShowsSlider(Mode::manual, reading), c.usable);
    EXPECT_FALSE(windowShowsSlider(Mode::custom, reading));
  }
  // Status 1 while not busy is the one combination that enables the slider; the loop tries busy
  // and the three other statuses.
  EXPECT_TRUE(sliderEnabled(false, helper(1)));
  for (auto [busy, status] : {std::pair{true, 1}, {false, 0}, {false, 2}, {false, 3}})
    EXPECT_FALSE(sliderEnabled(busy, helper(status)));
}

TEST_F(PanelPresenters, SliderValueAndTargetFollowTheStoredPercentage) {
  const ZQFanReading reading = fan(2000, 1200, 6000);  // minimum percentage 20
  // Fan 9 is in neither entry, so it gets 50. Fan 3 has 5, which is returned as stored although it
  // lies below the fan's minimum of 20: raising it is left to `sliderValue`.
  const std::map<std::int64_t, double> stored{{3, 5}, {4, 80}};
  EXPECT_EQ(storedPercent(stored, 3), 5);
  EXPECT_EQ(storedPercent(stored, 9), 50);
  struct Case { double stored; double slider; const char* target; };
  // The slider value is raised to the minimum percentage but not capped, so 150 stays 150; the
  // target is held at both ends, so 5 gives 1200 RPM and 150 gives 6000. A stored value that is
  // not a number puts the slider at the minimum and the target at 0.
  for (const Case& c : {Case{50, 50, "目标 3,000 RPM"}, Case{5, 20, "目标 1,200 RPM"}, Case{150, 150, "目标 6,000 RPM"},
                        Case{nan, 20, "目标 0 RPM"}, Case{20, 20, "目标 1,200 RPM"}}) {
    EXPECT_EQ(sliderValue(c.stored, reading.minimumPercent()), c.slider) << c.stored;
    EXPECT_EQ(u(targetText(reading, c.stored)), c.target) << c.stored;
  }
  // With a limit missing the target is 0, not half of the maximum that is known.
  EXPECT_EQ(u(targetText(fan(2000, none, 6000), 50)), "目标 0 RPM");
}

TEST_F(PanelPresenters, TabEnablementDiffersBetweenPopoverAndWindow) {
  // An absent count and a count of zero lead to different tabs, so the table names them apart.
  const std::optional<std::int64_t> absent, noFans = 0, two = 2;
  struct Case {
    bool busy, canControl;
    std::int64_t status;
    std::optional<std::int64_t> count;
    const char* menu;    // system, maximum, manual, custom
    const char* window;
    // Defaults to false so that only the rows about a lost registration need to state it.
    bool registrationLost = false;
  };
  // Each digit is one tab, 1 for enabled. The window's column changes only with busy and a zero
  // count. In the popover a lost registration opens maximum and manual again although the status
  // is 0, but not when control is unavailable, and being busy outranks it.
  const std::vector<Case> cases = {
      {false, true, 1, two, "1111", "1111"},
      {true, true, 1, two, "0000", "0000"},
      {false, true, 1, noFans, "1000", "1000"},
      {false, false, 1, absent, "1001", "1111"},   // no sample yet
      {false, true, 2, two, "1001", "1111"},       // awaiting approval
      {false, true, 0, absent, "1001", "1111"},
      {false, false, 1, two, "1001", "1111"},
      // The system lost the registration: a tap leads to the offer to enable it again.
      {false, true, 0, two, "1111", "1111", true},
      {false, false, 0, two, "1001", "1111", true},
      {true, true, 0, two, "0000", "0000", true},
  };
  for (const Case& c : cases) {
    std::string menu, window;
    // The digits are appended in the order of `allCases()`, so the strings in the table hold only
    // while that order is system, maximum, manual, custom.
    for (Mode mode : ZQFanMode::allCases()) {
      menu += popoverModeEnabled(mode, c.busy, c.canControl, helper(c.status), c.count, c.registrationLost) ? '1' : '0';
      window += windowModeEnabled(mode, c.busy, c.count) ? '1' : '0';
    }
    EXPECT_EQ(menu, c.menu) << c.busy << c.canControl << c.status;
    EXPECT_EQ(window, c.window) << c.busy << c.canControl << c.status;
  }
  // Applying a curve needs all three: not busy, able to control, and status 1. Each combination in
  // the loop breaks exactly one of them.
  EXPECT_TRUE(applyCurveEnabled(false, true, helper(1)));
  for (auto [busy, can, status] : {std::tuple{true, true, 1}, {false, false, 1}, {false, true, 2}})
    EXPECT_FALSE(applyCurveEnabled(busy, can, helper(status)));
}

TEST_F(PanelPresenters, StatusLinesErrorsAndStateRows) {
  ZQFanReading forced = fan(2000, 1200, 6000);
  // A fan under manual control while the mode is system means that something else is driving it.
  // One such fan among several is enough for that status line; with maximum in force the same flag
  // is expected and changes nothing.
  forced.manual = true;
  EXPECT_EQ(u(windowStatusLine(Mode::maximum, {forced})), "正在使用最大调速");
  EXPECT_EQ(u(windowStatusLine(Mode::system, {fan(1, 1, 2), forced})), "未接管 · 外部程序正在调速");
  EXPECT_EQ(u(windowStatusLine(Mode::system, {fan(1, 1, 2)})), "系统自动调速");
  EXPECT_EQ(u(windowModesAccessibleName(Mode::manual)), "调速方案，当前执行手动模式");
  EXPECT_EQ(u(curveStatusText(Mode::custom)), "当前曲线正在执行");
  EXPECT_EQ(u(curveStatusText(Mode::maximum)), "保存后点击应用生效");

  // The arguments are in order of precedence, and the first one present wins.
  const std::optional<std::string> store = "s", service = "v", sample = "x", nothing;
  EXPECT_EQ(firstError(store, service, sample), "s");
  EXPECT_EQ(firstError(nothing, service, sample), "v");
  EXPECT_EQ(firstError(nothing, nothing, sample), "x");
  EXPECT_EQ(firstError(nothing, nothing, nothing), std::nullopt);

  // A count of zero decides the row whether or not there is an error. An unknown count means
  // loading only while there is no error, so a failed first sample does not look like endless
  // waiting.
  EXPECT_EQ(stateRow(0, false), StateRow::noFans);
  EXPECT_EQ(stateRow(0, true), StateRow::noFans);
  EXPECT_EQ(stateRow(std::nullopt, false), StateRow::loading);
  EXPECT_EQ(stateRow(std::nullopt, true), StateRow::none);
  EXPECT_EQ(stateRow(2, false), StateRow::none);
}

TEST_F(PanelPresenters, ReceivedErrorsFollowTheInterfaceLanguage) {
  localization.engine().setLanguage(ZQFanLanguage::english);
  // The English wording is taken from the catalog instead of being typed here, so a new
  // translation does not break the test. `errorText` then has to recognise it and give the Chinese
  // for it.
  const std::string english = ZQFanLocalization::string("退出后将停止温度监测，并交还系统调速。");
  localization.engine().setLanguage(ZQFanLanguage::simplifiedChinese);
  EXPECT_EQ(u(errorText(english)), "退出后将停止温度监测，并交还系统调速。");
  // A text the catalog does not know comes back unchanged, with its markup and its percent
  // sequence neither interpreted nor filled in.
  EXPECT_EQ(errorText("<img src=x> 50%@"), QStringLiteral("<img src=x> 50%@"));
}

// Wording depends on the status alone and visibility on status and count, which is why hidden rows
// still have their words checked.
TEST_F(PanelPresenters, HelperWordingAndVisibilityByStatus) {
  struct Case {
    std::int64_t status;
    std::optional<std::int64_t> count;
    const char* menuTitle;
    const char* menuButton;
    const char* cardTitle;
    const char* cardButton;
    bool shown;  // both the dashboard's prompt and the window's card
  };
  // Status 2 has wording of its own, and the others share theirs. The prompt and the card appear
  // for any status in the table but 1, unless the count is zero; an unknown count does not hide
  // them.
  const std::vector<Case> cases = {
      {0, std::nullopt, "开启转速调节", "启用", "启用风扇调速", "启用控制", true},
      {3, 2, "开启转速调节", "启用", "启用风扇调速", "启用控制", true},
      {2, 2, "等待允许风扇控制", "去允许", "等待系统允许风扇控制", "打开系统设置", true},
      {1, 2, "开启转速调节", "启用", "启用风扇调速", "启用控制", false},
      {0, 0, "开启转速调节", "启用", "启用风扇调速", "启用控制", false},
      {2, 0, "等待允许风扇控制", "去允许", "等待系统允许风扇控制", "打开系统设置", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u(popoverHelperWording(helper(c.status)).title), c.menuTitle) << c.status;
    EXPECT_EQ(u(popoverHelperWording(helper(c.status)).button), c.menuButton) << c.status;
    EXPECT_EQ(u(helperCardWording(helper(c.status)).title), c.cardTitle) << c.status;
    EXPECT_EQ(u(helperCardWording(helper(c.status)).button), c.cardButton) << c.status;
    EXPECT_EQ(popoverShowsHelperPrompt(helper(c.status), c.count), c.shown) << c.status;
    EXPECT_EQ(helperCardVisible(helper(c.status), c.count), c.shown) << c.status;
  }
  EXPECT_EQ(u(popoverHelperWording(helper(2)).detail), "在系统登录项中允许 Ventora。");
  EXPECT_EQ(u(helperCardWording(helper(0)).detail), "温度和转速可直接查看；调速需要允许控制服务。");
  EXPECT_EQ(u(popoverHelperAccessibleName()), "启用风扇控制服务");
  // A registration the system lost: the same offer, saying why.
  const char* lost = "风扇控制服务已不再在系统中注册，需要重新启用。";
  // The flag for a lost registration replaces only the detail; the button keeps the words of the
  // ordinary offer.
  EXPECT_EQ(u(popoverHelperWording(helper(0), true).detail), lost);
  EXPECT_EQ(u(popoverHelperWording(helper(0), true).button), "启用");
  EXPECT_EQ(u(helperCardWording(helper(0), true).detail), lost);
  EXPECT_EQ(u(helperCardWording(helper(0), true).button), "启用控制");
}

TEST_F(PanelPresenters, SensorSearchKeepsOrderAndIgnoresCaseWithoutTrimming) {
  // The groups are mixed and the CPU does not come first, so order kept by the filter and order
  // imposed by the grouping give different results.
  const std::vector<ZQTemperatureReading> readings = {
      sensor("TW0P", ZQThermalGroup::other, 40, "Wi Fi"), sensor("TC0P", ZQThermalGroup::cpu, 50),
      sensor("TB1T", ZQThermalGroup::battery, 31, "电池 · TB1T"), sensor("TC1C", ZQThermalGroup::cpu, 55, "CPU 核心 · TC1C")};
  const auto ids = [&](const QString& search) {
    std::string result;
    for (const auto& r : filterTemperatures(readings, search)) result += r.id + " ";
    return result;
  };
  EXPECT_EQ(ids(""), "TW0P TC0P TB1T TC1C ");
  EXPECT_EQ(ids("tc0"), "TC0P ");
  EXPECT_EQ(ids(QString::fromUtf8("核心")), "TC1C ");  // a word of the display name
  EXPECT_EQ(ids(" "), "TW0P TB1T TC1C ");             // a space is a search: names with a space
  EXPECT_EQ(ids("zz"), "");

  const auto groups = groupTemperatures(readings);
  // Stops the test before the list is indexed.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].group, ZQThermalGroup::cpu);
  EXPECT_EQ(groups[0].readings.front().id, "TC0P");  // sampling order within the group
  EXPECT_EQ(groups[1].group, ZQThermalGroup::battery);
  EXPECT_EQ(groups[2].group, ZQThermalGroup::other);

  // The summary gives one value per group, the highest: 31 and 35.5 for the battery become 35.5.
  // The CPU reading is left out even though it is the hottest of all.
  const auto summary = collapsedSummary({sensor("TB0T", ZQThermalGroup::battery, 31), sensor("TC0P", ZQThermalGroup::cpu, 70),
                                         sensor("TB1T", ZQThermalGroup::battery, 35.5), sensor("TW0P", ZQThermalGroup::wireless, 44)});
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0], std::make_pair(ZQThermalGroup(ZQThermalGroup::battery), 35.5));
  EXPECT_EQ(summary[1], std::make_pair(ZQThermalGroup(ZQThermalGroup::wireless), 44.0));
}

TEST_F(PanelPresenters, TemperatureTextsAndColourInBothUnits) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  // Copied into a string because the next call to `setlocale` may overwrite the text that `before`
  // points to.
  const std::string saved = before ? before : "C";
  // German writes a decimal comma, so a number formatted through the C locale would come out as
  // 84,9 and fail. If the system lacks this locale, the call changes nothing and the checks run in
  // the locale that was set before.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  struct Case { double celsius; bool fahrenheit; const char* text; bool hot; const char* tile; const char* summary; };
  // Heat is judged in Celsius before any conversion or rounding: 85 is hot and 84.9 is not,
  // although both tiles say 185 in Fahrenheit. 1e308 overflows in the conversion and shows a dash,
  // yet it still counts as hot. Not a number is never hot.
  for (const Case& c : {Case{85, true, "185.0 °F", true, "185", "185°"}, Case{84.9, true, "184.8 °F", false, "185", "185°"},
                        Case{84.9, false, "84.9 °C", false, "85", "85°"}, Case{36.6, false, "36.6 °C", false, "37", "37°"},
                        Case{50, true, "122.0 °F", false, "122", "122°"}, Case{nan, false, "—", false, "—", "—"},
                        Case{1e308, true, "—", true, "—", "—"}}) {
    EXPECT_EQ(u(temperatureText(c.celsius, c.fahrenheit)), c.text) << c.celsius;
    EXPECT_EQ(temperatureHot(c.celsius), c.hot) << c.celsius;
    EXPECT_EQ(u(tileValue(c.celsius, c.fahrenheit)), c.tile) << c.celsius;
    EXPECT_EQ(u(summaryValue(c.celsius, c.fahrenheit)), c.summary) << c.celsius;
  }
  // The locale belongs to the whole process, so it is put back before the remaining checks and the
  // tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(tileValue(std::nullopt, true), dash);
  EXPECT_EQ(unitText(true), QStringLiteral("°F"));
  EXPECT_EQ(u(windowTemperaturesEmptyText("")), "尚未读取到可用温度传感器。");
  EXPECT_EQ(u(windowTemperaturesEmptyText("x")), "没有匹配的传感器。");
}

// One rule of digits per language, the same for every number the interface shows: the catalog's
// formats (through the language's locale), the fixed formats, the string table's percentage and the
// menu-bar readout. Each language's numbers are written in one set of digits only; the catalog's own
// translations write Western digits in every language (Arabic's "3 ثوانٍ"), so every language does.
TEST_F(PanelPresenters, EveryNumberOfALanguageIsWrittenInItsOneSetOfDigits) {
  struct Rule {
    ZQFanLanguage language;
    char32_t zero;  // the language's digits are zero .. zero + 9
  };
  const Rule rules[] = {
      {ZQFanLanguage::simplifiedChinese, U'0'}, {ZQFanLanguage::traditionalChinese, U'0'}, {ZQFanLanguage::english, U'0'},
      {ZQFanLanguage::japanese, U'0'},          {ZQFanLanguage::korean, U'0'},             {ZQFanLanguage::french, U'0'},
      {ZQFanLanguage::german, U'0'},            {ZQFanLanguage::spanish, U'0'},            {ZQFanLanguage::brazilianPortuguese, U'0'},
      {ZQFanLanguage::italian, U'0'},           {ZQFanLanguage::russian, U'0'},            {ZQFanLanguage::arabic, U'0'},
      {ZQFanLanguage::hebrew, U'0'},            {ZQFanLanguage::hindi, U'0'},              {ZQFanLanguage::dutch, U'0'},
      {ZQFanLanguage::danish, U'0'},            {ZQFanLanguage::czech, U'0'},              {ZQFanLanguage::polish, U'0'},
  };
  // One is subtracted for the choice that follows the system. A language added without a rule
  // stops the test here instead of going unchecked.
  ASSERT_EQ(std::size(rules), ZQFanLanguage::allCases().size() - 1) << "every language but the system's has its rule";
  ZQFanSnapshot snapshot;
  // The same moment is passed to `readout` below, so the sample has no age and the result does not
  // depend on how long the test takes.
  snapshot.sampledAt = ZQDate::now();
  snapshot.fanCount = 1;
  snapshot.fans = {fan(1200, 1200, 6000)};
  snapshot.temperatures = {sensor("TC0P", ZQThermalGroup::cpu, 52.25)};
  const ZQFanReading reading = fan(1234.5, 1200, 6000);
  for (const Rule& rule : rules) {
    SCOPED_TRACE(std::string(rule.language.rawValue()));
    localization.engine().setLanguage(rule.language);
    // Built anew after each change of language, since the texts are looked up at the call. Every
    // input is a usable number, as a dash would contain no digit to check.
    std::vector<QString> texts = {
        minimumText(1200), maximumText(6000), speedText(1234.5), percentText(1200, 6000), zqFanPercentText(20),
        targetText(reading, 40), uptimeLine(90060), temperatureText(52.25, false), tileValue(52.25, true),
        summaryValue(52.25, false), ZQFanCurveEditorModel::temperatureText(60, false),
        ZQFanCurveEditorModel::valueText(ZQFanCurve{}, ZQFanCurveEditorModel::Slider::lowerPercent, false),
    };
    // Both readouts come as lines of UTF-8 and join the same list, so the menu bar is held to the
    // same digits as the panels.
    for (const ZQFanMenuDisplay& display : {ZQFanMenuDisplay::cpuTemperature, ZQFanMenuDisplay::fanSpeeds})
      for (const std::string& line : display.readout(snapshot, false, snapshot.sampledAt).lines) texts.push_back(QString::fromStdString(line));
    for (const QString& text : texts) {
      bool digits = false;
      // Whole code points are needed here: digits of some scripts lie outside the 16-bit range and
      // would be split into two units in a `QString`. `QChar::isDigit` accepts the decimal digits
      // of any script, so foreign ones are caught, not skipped.
      for (const char32_t c : text.toUcs4()) {
        if (!QChar::isDigit(c)) continue;
        digits = true;
        EXPECT_TRUE(c >= rule.zero && c <= rule.zero + 9) << "\"" << text.toStdString() << "\" has the digit U+" << std::hex
                                                         << unsigned(c);
      }
      // Without this, a text that lost its number altogether would pass, because the loop would
      // find nothing to object to.
      EXPECT_TRUE(digits) << "\"" << text.toStdString() << "\" shows no number";
    }
  }
}

}  // namespace
