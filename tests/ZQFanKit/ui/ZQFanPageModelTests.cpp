// The one page model both dashboards draw, by tables of sources: what each rule decides, and that the
// two pages differ only where their tab rule says so.

#include <gtest/gtest.h>

#include "ZQFanPageModel.h"
#include "ZQFanTestSupport.h"

namespace {

using Mode = ZQFanMode;
using Rule = ZQFanTabRule;
using Status = ZQFanHelperStatus;
using Row = ZQFanPanelPresenters::StateRow;

// Google Test builds a new fixture object for each test, so a test that switches the language
// through `localization.engine()` gets its own scope, and the next one starts in Simplified
// Chinese again. The Chinese literals below rely on that.
class PageModel : public ::testing::Test {
 protected:
  ScopedLocalization localization{std::string(ZQFanLocalization::embeddedCatalog()), ZQFanLanguage::simplifiedChinese};
};

// The default limits can place a slider: 1200 of 6000 RPM puts its lower end at 20 percent. Pass
// `std::nullopt` for a limit to get a fan that cannot have one.
ZQFanReading fan(std::int64_t id, std::optional<double> minimum = 1200, std::optional<double> maximum = 6000) {
  ZQFanReading reading;
  reading.id = id;
  reading.name = "风扇";
  reading.rpm = 2400;
  reading.minimum = minimum;
  reading.maximum = maximum;
  return reading;
}

// Two controllable fans, the control service enabled and idle, nothing chosen but system.
ZQFanPageSources sources() {
  // `choice` and `inForce` are left at their defaults, which the cases rely on being system; a
  // case that needs another mode sets it on its own copy.
  ZQFanPageSources s;
  s.snapshot.fans = {fan(1), fan(2)};
  // The count is a separate optional, not derived from the list. Cases below set it to zero or
  // reset it while the two fans stay in `fans`, so a rule that reads the count is told apart from
  // one that reads the list.
  s.snapshot.fanCount = 2;
  s.canControl = true;
  s.helperStatus = Status::enabled;
  // Only fan 2 has a stored percentage. Fan 1 is left out on purpose of the map, so its card shows
  // the fallback of 50.
  s.manualPercentages = {{2, 70}};
  s.mayMove = true;
  return s;
}

// Gives UTF-8, the encoding the expected literals are compared in.
std::string u(const QString& text) { return text.toStdString(); }

// Replays each row's steps on a fresh choice and checks two things: where the choice ends, and
// that the flag a step returns agrees with whether the choice really moved.
TEST_F(PageModel, TheChoiceWaitsForTheServiceOnlyUnderTheRuleThatSaysSo) {
  // Each row: a rule, then steps from a choice of system with system in force.
  enum class Step { press, answer, publish, appear };
  struct Case {
    const char* name;
    Rule rule;
    std::vector<std::pair<Step, Mode>> steps;
    Mode choice;
    // What the last press returned; later answers, publications and appearances do not alter it.
    // The first value says that the choice moved at once, the second that the service has to be
    // asked. Custom is {true, false} under both rules.
    ZQFanTabPress lastPress;
  };
  // The same steps separate the rules. After a press of custom, publishing maximum moves the
  // popover's choice to maximum but leaves the window's at custom. Publishing system, which was
  // already in force, moves neither, so an unapplied custom choice survives a repeated
  // publication. An appearance overrides the choice under both rules.
  const Case cases[] = {
      {"popover: a press waits", Rule::waitsForService, {{Step::press, Mode::maximum}}, Mode::system, {false, true}},
      {"popover: the answer shows the mode in force", Rule::waitsForService,
       {{Step::press, Mode::maximum}, {Step::answer, Mode::maximum}}, Mode::maximum, {false, true}},
      {"popover: a refusal shows system", Rule::waitsForService, {{Step::press, Mode::manual}, {Step::answer, Mode::system}},
       Mode::system, {false, true}},
      {"popover: custom moves at once and asks nothing", Rule::waitsForService, {{Step::press, Mode::custom}}, Mode::custom,
       {true, false}},
      {"popover: an unchanged mode keeps an unapplied custom choice", Rule::waitsForService,
       {{Step::press, Mode::custom}, {Step::publish, Mode::system}}, Mode::custom, {true, false}},
      {"popover: a real change replaces it", Rule::waitsForService,
       {{Step::press, Mode::custom}, {Step::publish, Mode::maximum}}, Mode::maximum, {true, false}},
      {"window: a press moves at once", Rule::movesAtOnce, {{Step::press, Mode::maximum}}, Mode::maximum, {true, true}},
      {"window: a refusal keeps the plan", Rule::movesAtOnce, {{Step::press, Mode::manual}, {Step::answer, Mode::system}},
       Mode::manual, {true, true}},
      {"window: custom asks nothing", Rule::movesAtOnce, {{Step::press, Mode::custom}}, Mode::custom, {true, false}},
      {"window: a change of the mode keeps the plan", Rule::movesAtOnce,
       {{Step::press, Mode::custom}, {Step::publish, Mode::maximum}}, Mode::custom, {true, false}},
      {"either: an appearance takes the mode in force", Rule::movesAtOnce,
       {{Step::press, Mode::custom}, {Step::appear, Mode::maximum}}, Mode::maximum, {true, false}},
      {"either: an appearance takes the mode in force", Rule::waitsForService,
       {{Step::press, Mode::custom}, {Step::appear, Mode::manual}}, Mode::manual, {true, false}},
  };
  for (const Case& c : cases) {
    ZQFanTabChoice choice(c.rule, Mode::system);
    EXPECT_EQ(choice.choice(), Mode::system) << c.name;
    ZQFanTabPress press;
    for (const auto& [step, mode] : c.steps) {
      // Taken before every step, as the returned flag is about this step alone and not about the
      // whole row.
      const Mode before = choice.choice();
      bool changed = false;
      switch (step) {
        // A press returns a `ZQFanTabPress` and no flag of change, so the flag is worked out from
        // the choice here. The other three steps return their own, and those are what the
        // comparison after the switch puts to the test.
        case Step::press: press = choice.press(mode); changed = choice.choice() != before; break;
        case Step::answer: changed = choice.answered(mode); break;
        case Step::publish: changed = choice.published(mode); break;
        case Step::appear: changed = choice.appear(mode); break;
      }
      EXPECT_EQ(changed, choice.choice() != before) << c.name;
    }
    EXPECT_EQ(choice.choice(), c.choice) << c.name;
    EXPECT_EQ(press, c.lastPress) << c.name;
  }
}

// Runs both rules over the same sources. Being busy or having no fans restricts the tabs under
// either rule; the control service's state matters only to the rule that waits for it.
TEST_F(PageModel, TabsOfferMaximumAndManualOnlyUnderTheRuleThatWaitsForAServiceThatCanControl) {
  // Tabs in order: system, maximum, manual, custom.
  struct Case { const char* name; void (*change)(ZQFanPageSources&); std::array<bool, 4> waits, moves; };
  // A count of zero leaves only system, while a count not yet known leaves all four tabs on:
  // missing is not treated as none. With control unavailable or approval pending, the waiting rule
  // still offers system and custom, since neither needs the service to take over a fan at the
  // press.
  const Case cases[] = {
      {"idle and enabled", [](ZQFanPageSources&) {}, {true, true, true, true}, {true, true, true, true}},
      {"busy", [](ZQFanPageSources& s) { s.busy = true; }, {false, false, false, false}, {false, false, false, false}},
      {"cannot control", [](ZQFanPageSources& s) { s.canControl = false; }, {true, false, false, true}, {true, true, true, true}},
      {"needs approval", [](ZQFanPageSources& s) { s.helperStatus = Status::requiresApproval; }, {true, false, false, true},
       {true, true, true, true}},
      {"no fans", [](ZQFanPageSources& s) { s.snapshot.fanCount = 0; }, {true, false, false, false}, {true, false, false, false}},
      {"no count yet", [](ZQFanPageSources& s) { s.snapshot.fanCount.reset(); }, {true, true, true, true}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    // Each case changes its sources in place, so it must start from a new set or the changes would
    // add up from row to row.
    ZQFanPageSources s = sources();
    c.change(s);
    EXPECT_EQ(zqFanPageModel(s, Rule::waitsForService).tabsEnabled, c.waits) << c.name;
    EXPECT_EQ(zqFanPageModel(s, Rule::movesAtOnce).tabsEnabled, c.moves) << c.name;
  }
}

// Checks the card flags for both fans, so one row covers a fan with a stored percentage and one
// without.
TEST_F(PageModel, FanCardsGetTheSliderStoredPercentAndMotionTheRulesDecide) {
  struct Case {
    const char* name;
    Rule rule;
    Mode choice, inForce;
    bool busy, mayMove, animation;
    // The expected flags. The percentage is not a column because no row changes it: it stays 50
    // for fan 1 and 70 for fan 2 whatever the mode.
    bool manual, sliderEnabled, animates;
  };
  // With manual chosen but system in force, the popover shows no slider and the window does,
  // because the popover wants both to be manual. Being busy keeps the slider in place and only
  // disables it. Motion needs `mayMove` and the animation preference together: the last two rows
  // each switch off one of them.
  const Case cases[] = {
      {"manual chosen and in force", Rule::waitsForService, Mode::manual, Mode::manual, false, true, true, true, true, true},
      {"manual chosen, not yet in force (popover)", Rule::waitsForService, Mode::manual, Mode::system, false, true, true,
       false, true, true},
      {"manual chosen, not yet in force (window)", Rule::movesAtOnce, Mode::manual, Mode::system, false, true, true, true,
       true, true},
      {"manual in force, custom chosen", Rule::waitsForService, Mode::custom, Mode::manual, false, true, true, false, true,
       true},
      {"busy", Rule::movesAtOnce, Mode::manual, Mode::manual, true, true, true, true, false, true},
      {"may not move", Rule::waitsForService, Mode::system, Mode::system, false, false, true, false, true, false},
      {"animation off", Rule::movesAtOnce, Mode::system, Mode::system, false, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    ZQFanPageSources s = sources();
    s.choice = c.choice;
    s.inForce = c.inForce;
    s.busy = c.busy;
    s.mayMove = c.mayMove;
    s.preferences.animationEnabled = c.animation;
    const ZQFanPageModel model = zqFanPageModel(s, c.rule);
    // Stops the test here, since the next checks index the list and would read past its end if a
    // card were missing.
    ASSERT_EQ(model.fans.size(), 2u) << c.name;
    // Compares the whole card, so the reading and its texts must be those of fan 1, not just the
    // flags.
    EXPECT_EQ(model.fans[0],
              (ZQFanFanCardModel{fan(1), {c.manual, 50, c.sliderEnabled, c.animates}, ZQFanPanelPresenters::fanCardTexts(fan(1))}))
        << c.name;
    EXPECT_EQ(model.fans[1].flags, (ZQFanFanCardFlags{c.manual, 70, c.sliderEnabled, c.animates})) << c.name;
  }
  // A fan whose limits cannot place a slider keeps its bar under either rule.
  ZQFanPageSources s = sources();
  // Manual is both chosen and in force, which meets the condition of either rule. Only the missing
  // minimum can then turn the slider off.
  s.choice = s.inForce = Mode::manual;
  s.snapshot.fans = {fan(1, std::nullopt)};
  for (Rule rule : {Rule::waitsForService, Rule::movesAtOnce}) EXPECT_FALSE(zqFanPageModel(s, rule).fans.at(0).flags.manual);
}

// Every expectation in a row is checked under both rules, so a value that began to depend on the
// tab rule would fail here.
TEST_F(PageModel, StateRowErrorPromptAndCurveCardFollowTheirSources) {
  struct Case {
    const char* name;
    void (*change)(ZQFanPageSources&);
    Row row;
    std::optional<std::string> error;
    // Independent of each other: in the first row the curve card is hidden and applying is still
    // enabled, as it depends on the service and on being busy, not on the choice.
    bool helperShown, curveShown, applyEnabled;
  };
  // An unknown count gives the loading row only until a sample fails; then the row goes away and
  // the error stands instead. The helper prompt shows for a service that is not enabled, also
  // while the count is unknown, but not when the count is zero. A pending approval disables
  // applying just as a missing registration does.
  const Case cases[] = {
      {"all well", [](ZQFanPageSources&) {}, Row::none, std::nullopt, false, false, true},
      {"no count, no error", [](ZQFanPageSources& s) { s.snapshot.fanCount.reset(); }, Row::loading, std::nullopt, false,
       false, true},
      {"no count, sample failed",
       [](ZQFanPageSources& s) {
         s.snapshot.fanCount.reset();
         s.snapshot.error = "读取失败";
       },
       Row::none, "读取失败", false, false, true},
      {"no fans, service not enabled",
       [](ZQFanPageSources& s) {
         s.snapshot.fanCount = 0;
         s.helperStatus = Status::notRegistered;
       },
       Row::noFans, std::nullopt, false, false, false},
      {"service not enabled", [](ZQFanPageSources& s) { s.helperStatus = Status::notRegistered; }, Row::none, std::nullopt,
       true, false, false},
      {"service awaiting approval", [](ZQFanPageSources& s) { s.helperStatus = Status::requiresApproval; }, Row::none,
       std::nullopt, true, false, false},
      {"no count, service not enabled",
       [](ZQFanPageSources& s) {
         s.snapshot.fanCount.reset();
         s.helperStatus = Status::notRegistered;
       },
       Row::loading, std::nullopt, true, false, false},
      {"store before service before sample",
       [](ZQFanPageSources& s) {
         // All three errors are set at once, so only the order of precedence decides which one is
         // shown. The next case drops the first to check the remaining pair.
         s.storeError = "存储";
         s.serviceError = "服务";
         s.snapshot.error = "样本";
       },
       Row::none, "存储", false, false, true},
      {"service before sample",
       [](ZQFanPageSources& s) {
         s.serviceError = "服务";
         s.snapshot.error = "样本";
       },
       Row::none, "服务", false, false, true},
      {"custom chosen, busy",
       [](ZQFanPageSources& s) {
         // Choosing custom shows the curve card; being busy blocks applying but does not hide the
         // card.
         s.choice = Mode::custom;
         s.busy = true;
       },
       Row::none, std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    ZQFanPageSources s = sources();
    c.change(s);
    for (Rule rule : {Rule::waitsForService, Rule::movesAtOnce}) {
      const ZQFanPageModel model = zqFanPageModel(s, rule);
      EXPECT_EQ(model.stateRow, c.row) << c.name;
      EXPECT_EQ(model.error, c.error) << c.name;
      // Only presence is compared, since the displayed text may be translated and need not equal
      // the raw error.
      EXPECT_EQ(model.errorText.isEmpty(), !c.error) << c.name;
      // Follows the sample's own error even when a store or service error takes the place of the
      // one displayed.
      EXPECT_EQ(model.sampleFailed, s.snapshot.error.has_value()) << c.name;
      EXPECT_EQ(model.helperShown, c.helperShown) << c.name;
      EXPECT_EQ(model.helper, (ZQFanHelperState{s.helperStatus, s.busy, s.snapshot.fanCount})) << c.name;
      EXPECT_EQ(model.curveShown, c.curveShown) << c.name;
      EXPECT_EQ(model.applyEnabled, c.applyEnabled) << c.name;
    }
  }
}

// Makes a model in each of two languages from the same sources, then shows that only the texts
// differ.
TEST_F(PageModel, HeadingTextsAreLookedUpInTheLanguageOfTheMomentTheModelIsMade) {
  ZQFanPageSources s = sources();
  s.inForce = Mode::maximum;
  // One day, one hour and one minute: 86400 + 3600 + 60. The minute is dropped once the line
  // counts days.
  s.snapshot.uptime = 90060;
  s.preferences.fahrenheit = true;
  s.snapshot.temperatures = {{"TC0P", "CPU 核心", ZQThermalGroup::cpu, 61.5}};
  const ZQFanPageModel chinese = zqFanPageModel(s, Rule::movesAtOnce);
  EXPECT_EQ(u(chinese.uptimeLine), "已开机 1 天 1 小时");
  EXPECT_EQ(chinese.statusLine, ZQFanPanelPresenters::windowStatusLine(Mode::maximum, s.snapshot.fans));
  EXPECT_EQ(chinese.tabsAccessibleName, ZQFanPanelPresenters::windowModesAccessibleName(Mode::maximum));
  // Still Celsius although Fahrenheit is preferred. The model carries the measured value with the
  // flag beside it and converts nothing, so whoever draws it has to convert.
  EXPECT_EQ(chinese.hottestCPU, 61.5);
  EXPECT_TRUE(chinese.fahrenheit);
  EXPECT_EQ(chinese.temperatures, s.snapshot.temperatures);

  // The first model keeps its Chinese texts after this, because they were looked up when it was
  // made. A page therefore needs a new model after a change of language.
  localization.engine().setLanguage(ZQFanLanguage::english);
  const ZQFanPageModel english = zqFanPageModel(s, Rule::movesAtOnce);
  EXPECT_NE(english.uptimeLine, chinese.uptimeLine);
  EXPECT_NE(english.statusLine, chinese.statusLine);
  // Apart from its texts, the model is the same.
  ZQFanPageModel relabelled = english;
  // Each text that depends on the language is copied back by hand. A new text field in the model
  // has to be added to these lines, or the final comparison fails.
  relabelled.uptimeLine = chinese.uptimeLine;
  relabelled.statusLine = chinese.statusLine;
  relabelled.tabsAccessibleName = chinese.tabsAccessibleName;
  for (std::size_t i = 0; i < relabelled.fans.size(); ++i) relabelled.fans[i].texts = chinese.fans[i].texts;
  EXPECT_EQ(relabelled, chinese);
}

// Fixes the full wording of a card in three languages, including the separators inside numbers.
TEST_F(PageModel, FanCardTextsAreLookedUpInTheLanguageAndTheTargetFollowsTheStoredPercent) {
  struct Case {
    ZQFanLanguage language;
    const char* name;
    const char* sliderName;
    const char* barName;
    const char* barValue;
    const char* minimum;
    const char* maximum;
    const char* target50;
    const char* target70;
  };
  // The targets are shares of the 6000 RPM maximum: 50 percent is 3000 and 70 percent is 4200.
  // German groups thousands with a dot, the other two with a comma.
  const Case cases[] = {
      {ZQFanLanguage::simplifiedChinese, "左风扇", "左风扇目标转速百分比", "左风扇实际转速占比", "未读取", "最低 1,200",
       "最高 6,000 RPM", "目标 3,000 RPM", "目标 4,200 RPM"},
      {ZQFanLanguage::english, "Left Fan", "Left Fan target speed percentage", "Left Fan actual speed percentage",
       "No reading", "Min 1,200", "Max 6,000 RPM", "Target 3,000 RPM", "Target 4,200 RPM"},
      {ZQFanLanguage::german, "Linker Lüfter", "Linker Lüfter – Zieldrehzahl in Prozent",
       "Linker Lüfter – tatsächliche Drehzahl in Prozent", "Kein Messwert", "Min. 1.200", "Max. 6.000 RPM",
       "Ziel 3.000 RPM", "Ziel 4.200 RPM"},
  };
  ZQFanPageSources s = sources();
  s.snapshot.fans = {fan(1)};
  s.snapshot.fans[0].name = "左风扇";
  // Without a speed the bar's value becomes the words for no reading; the limits and targets do
  // not need the speed and keep their numbers.
  s.snapshot.fans[0].rpm.reset();
  for (const Case& c : cases) {
    localization.engine().setLanguage(c.language);
    const ZQFanPageModel model = zqFanPageModel(s, Rule::waitsForService);
    ASSERT_EQ(model.fans.size(), 1u);
    const ZQFanPanelPresenters::FanCardTexts& texts = model.fans[0].texts;
    const std::string language(c.language.rawValue());
    EXPECT_EQ(u(texts.name), c.name) << language;
    EXPECT_EQ(u(texts.sliderName), c.sliderName) << language;
    EXPECT_EQ(u(texts.barName), c.barName) << language;
    EXPECT_EQ(u(texts.barValue), c.barValue) << language;
    EXPECT_EQ(u(texts.minimum), c.minimum) << language;
    EXPECT_EQ(u(texts.maximum), c.maximum) << language;
    // The target is asked for by percentage rather than held as a finished text, so one set of
    // texts serves both values.
    EXPECT_EQ(u(texts.target(50)), c.target50) << language;
    EXPECT_EQ(u(texts.target(70)), c.target70) << language;
  }
}

TEST_F(PageModel, ASensorListCountsEveryReadingAndListsTheGroupsOfThoseTheSearchMatches) {
  // The two battery readings stand on either side of the CPU one, so a list in sampling order
  // would fail: grouping has to bring them together and put the CPU first.
  const std::vector<ZQTemperatureReading> readings = {{"TB0T", "电池 1", ZQThermalGroup::battery, 31},
                                                      {"TC0P", "CPU 核心", ZQThermalGroup::cpu, 85},
                                                      {"TB1T", "电池 2", ZQThermalGroup::battery, 35.5}};
  struct Case {
    const char* name;
    std::vector<ZQTemperatureReading> readings;
    const char* search;
    bool fahrenheit;
    const char* count;
    std::vector<std::string> rows;  // "# " before a group's title; a reading's name, value and " !" when hot
    bool matches;
  };
  // The count stays 3 while a search narrows the rows, as it counts readings and not matches. The
  // search "tc0" finds the key TC0P whatever the case. 35.5 °C becomes 35.5 × 9 / 5 + 32 = 95.9
  // °F. Having no readings also counts as no match, even with an empty search.
  const Case cases[] = {
      {"every reading, grouped", readings, "", false, "3",
       {"# CPU", "CPU 核心 85.0 °C !", "# 电池", "电池 1 31.0 °C", "电池 2 35.5 °C"}, true},
      {"a search by key", readings, "tc0", false, "3", {"# CPU", "CPU 核心 85.0 °C !"}, true},
      {"in fahrenheit", readings, "tb1", true, "3", {"# 电池", "电池 2 95.9 °F"}, true},
      {"a search that matches none", readings, "zz", false, "3", {}, false},
      {"no readings", {}, "", false, "0", {}, false},
  };
  for (const Case& c : cases) {
    const ZQFanSensorListModel list = zqFanSensorList(c.readings, c.fahrenheit, QString::fromUtf8(c.search));
    std::vector<std::string> rows;
    // Flattens titles and readings into one list of strings, so a single comparison checks order,
    // grouping, values and the hot mark.
    for (const auto& entry : list.rows)
      rows.push_back(entry.title ? "# " + u(entry.name)
                                 : u(entry.name) + " " + u(entry.value) + (entry.hot ? " !" : ""));
    EXPECT_EQ(u(list.count), c.count) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(list.matches, c.matches) << c.name;
    EXPECT_EQ(u(list.title), "温度传感器") << c.name;
  }
}

}  // namespace
