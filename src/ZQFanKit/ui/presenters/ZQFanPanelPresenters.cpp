/*
 * Holds the rules that turn fan readings, temperatures, modes and helper status into the texts,
 * percentages and yes-or-no decisions of the popover and the window. The functions keep no state
 * and take what they need as arguments, apart from the interface language and the system locale.
 * Numbers pass through a check first, so a missing or unusable reading ends as a dash, a fallback
 * text or a fixed default. Small helpers feed larger ones: percentNumber() serves the badge, the
 * label and the accessible value, and groupTemperatures() feeds the flat list in
 * temperatureEntries().
 */
#include "ZQFanPanelPresenters.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

#include "ZQFanLocalization.h"
#include "ZQFanStringTable.h"
#include "ZQFanViewKit.h"
#include "ZQFanViewNumbers.h"

namespace ZQFanPanelPresenters {
namespace {

using ZQFanViewKit::lookup;
using ZQFanViewKit::format;

bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

double toUnit(double celsius, bool fahrenheit) { return fahrenheit ? celsius * 9 / 5 + 32 : celsius; }

HelperWording wording(std::string_view title, std::string_view detail, std::string_view button) {
  return {lookup(title), lookup(detail), lookup(button)};
}

constexpr std::string_view registrationLostDetail = "风扇控制服务已不再在系统中注册，需要重新启用。";

}  // namespace

std::optional<UptimeParts> uptimeParts(double seconds) {
  // Seconds are cut to whole minutes and negative values count as 0. 90061 seconds are 1501
  // minutes, which is past the 1440 of a day, so the parts are 1 day and 61 / 60 = 1 hour; the odd
  // minute is dropped.
  const auto whole = ZQFanViewNumbers::truncated(seconds / 60);
  if (!whole) return std::nullopt;
  const std::int64_t minutes = std::max<std::int64_t>(*whole, 0);
  if (minutes < 1440) return UptimeParts{false, minutes / 60, minutes % 60};
  return UptimeParts{true, minutes / 1440, minutes % 1440 / 60};
}

QString uptimeText(double seconds) {
  const auto parts = uptimeParts(seconds);
  if (!parts) return dash;
  return format(parts->days ? "%d 天 %d 小时" : "%d 小时 %d 分钟", {parts->first, parts->second});
}

QString uptimeLine(double seconds) { return format("已开机 %@", {uptimeText(seconds).toStdString()}); }

bool usableLimits(const std::optional<double>& minimum, const std::optional<double>& maximum) {
  // The minimum may be 0 and the maximum exactly 30000, but equal limits are refused because they
  // leave no range to control. The sliders depend on this test.
  return finite(minimum) && finite(maximum) && *minimum >= 0 && *minimum < *maximum && *maximum <= 30000;
}

// Returns no number when the speed is missing or the maximum is not above 0, which also rules out
// dividing by zero. 1234 of 5000 RPM is 24.68 and gives 25; 5200 of 5000 is 104 and is held at
// 100.
std::optional<std::int64_t> percentNumber(const std::optional<double>& rpm, const std::optional<double>& maximum) {
  if (!finite(rpm) || !maximum || !(*maximum > 0)) return std::nullopt;
  const double share = *rpm / *maximum * 100;
  if (std::isnan(share)) return std::nullopt;
  if (share < 0) return 0;
  return ZQFanViewNumbers::rounded(std::min(share, 100.0));
}

QString percentText(const std::optional<double>& rpm, const std::optional<double>& maximum) {
  const auto number = percentNumber(rpm, maximum);
  return number ? QString::number(*number) + QLatin1Char('%') : dash;
}

// Same share as percentNumber(), but not rounded, so the bar can stand at 24.68. A missing reading
// gives 0 here, since a bar needs some length.
double barPercent(const std::optional<double>& rpm, const std::optional<double>& maximum) {
  if (!finite(rpm) || !maximum || !(*maximum > 0)) return 0;
  const double share = *rpm / *maximum * 100;
  if (!(share >= 0)) return 0;  // negative, or not a number
  return std::min(share, 100.0);
}

QString barAccessibleValue(const std::optional<double>& rpm, const std::optional<double>& maximum) {
  // An unread speed and a standing fan both draw an empty bar, so the spoken value has to tell
  // them apart.
  return percentNumber(rpm, maximum) ? percentText(rpm, maximum) : lookup("未读取");
}

QString speedText(const std::optional<double>& rpm) {
  const auto whole = rpm ? ZQFanViewNumbers::rounded(*rpm) : std::nullopt;
  return whole ? QString::number(*whole) : dash;
}

QString minimumText(const std::optional<double>& minimum) {
  // Limits are cut to whole numbers, while speedText() rounds: a limit of 1199.9 reads 1199, a
  // speed of 1199.9 reads 1200.
  const auto whole = minimum ? ZQFanViewNumbers::truncated(*minimum) : std::nullopt;
  return whole ? format("最低 %d", {*whole}) : lookup("最低 —");
}

QString maximumText(const std::optional<double>& maximum) {
  const auto whole = maximum ? ZQFanViewNumbers::truncated(*maximum) : std::nullopt;
  return whole ? format("最高 %d RPM", {*whole}) : lookup("最高 —");
}

double storedPercent(const std::map<std::int64_t, double>& percentages, std::int64_t fan) {
  const auto found = percentages.find(fan);
  // A fan without a stored percentage starts at 50.
  return found == percentages.end() ? 50 : found->second;
}

double sliderValue(double stored, double minimumPercent) {
  // Only the lower side is limited: 15 with a minimum of 20 gives 20, while a large value passes
  // unchanged.
  return stored >= minimumPercent ? stored : minimumPercent;  // NaN fails the comparison
}

QString targetText(const ZQFanReading& fan, double stored) {
  const auto target = fan.targetRPM(stored);
  const auto whole = target ? ZQFanViewNumbers::truncated(*target) : std::nullopt;
  // A fan for which no target can be worked out shows 0 RPM rather than a dash.
  return format("目标 %d RPM", {whole.value_or(0)});
}

FanCardTexts fanCardTexts(const ZQFanReading& fan) {
  const std::string name = fan.localizedName();
  const auto percent = percentNumber(fan.rpm, fan.maximum);
  const double bar = barPercent(fan.rpm, fan.maximum);
  // The target function captures its own copy of the reading, so it can be called with new slider
  // values after the caller's reading is gone. Its limits are therefore those of this sample until
  // the texts are built again.
  return {.name = QString::fromStdString(name),
          .speed = speedText(fan.rpm),
          .unit = ZQFanStringTable::text("RPM"),
          .percentBadge = percent ? zqFanPercentText(*percent) : dash,
          .percent = percentText(fan.rpm, fan.maximum),
          .minimum = minimumText(fan.minimum),
          .maximum = maximumText(fan.maximum),
          .sliderName = format("%@目标转速百分比", {name}),
          .barName = format("%@实际转速占比", {name}),
          .barValue = barAccessibleValue(fan.rpm, fan.maximum),
          // The bar's fill is within 0 to 100, so it always rounds to a whole number.
          .barShare = zqFanPercentText(ZQFanViewNumbers::rounded(bar).value_or(0)),
          .target = {ZQFanLocalization::effectiveLanguage(), [fan](double stored) { return targetText(fan, stored); }}};
}

bool popoverShowsSlider(ZQFanMode selected, ZQFanMode inForce, const ZQFanReading& fan) {
  // Choosing manual is not enough here: the slider appears once manual is also the mode in force.
  return selected == ZQFanMode::manual && inForce == ZQFanMode::manual && usableLimits(fan.minimum, fan.maximum);
}

bool windowShowsSlider(ZQFanMode plan, const ZQFanReading& fan) {
  return plan == ZQFanMode::manual && usableLimits(fan.minimum, fan.maximum);
}

bool sliderEnabled(bool busy, ZQFanHelperStatus helperStatus) {
  return !busy && helperStatus == ZQFanHelperStatus::enabled;
}

bool popoverModeEnabled(ZQFanMode mode, bool busy, bool canControl, ZQFanHelperStatus helperStatus,
                     const std::optional<std::int64_t>& fanCount, bool registrationLost) {
  if (busy) return false;
  // An unknown count is treated as if there were fans, so the tabs are not blocked before the
  // first sample; only a reported 0 blocks them.
  const bool fansPossible = !fanCount || *fanCount != 0;
  switch (mode) {
    case ZQFanMode::system: return true;
    case ZQFanMode::custom: return fansPossible;
    case ZQFanMode::maximum:
    case ZQFanMode::manual:
      // A lost registration keeps these tabs pressable although the helper is not enabled. Custom
      // needs neither control nor helper, so its curve can be opened and edited early, and system
      // stays available with no fans at all.
      return canControl && (helperStatus == ZQFanHelperStatus::enabled || registrationLost) && fansPossible;
  }
  return false;
}

bool windowModeEnabled(ZQFanMode mode, bool busy, const std::optional<std::int64_t>& fanCount) {
  // The window does not look at the helper: with fans present or not yet counted, every mode can
  // be pressed unless a command runs.
  return !busy && (mode == ZQFanMode::system || !fanCount || *fanCount != 0);
}

std::array<ModeTabText, 4> modeTabTexts() {
  std::array<ModeTabText, 4> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const ZQFanMode mode = ZQFanMode::allCases()[i];
    texts[i] = {QString::fromStdString(mode.title()), format("%@风扇方案", {mode.title()})};
  }
  return texts;
}

PreferenceTexts preferenceTexts() {
  PreferenceTexts texts{lookup("语言"), lookup("温度单位"), lookup("风扇动画"), {}, lookup("摄氏度 °C"), lookup("华氏度 °F"),
                        ZQFanMenuDisplayPickerModel::texts()};
  // Titles are appended in the order of allCases(), so a position in this list stands for the
  // language at the same position there.
  for (ZQFanLanguage language : ZQFanLanguage::allCases())
    texts.languageTitles.push_back(QString::fromStdString(language.title()));
  return texts;
}

bool applyCurveEnabled(bool busy, bool canControl, ZQFanHelperStatus helperStatus) {
  // Stricter than the custom tab, which can open the curve without the helper; applying it needs
  // control and an enabled helper.
  return !busy && canControl && helperStatus == ZQFanHelperStatus::enabled;
}

QString curveStatusText(ZQFanMode inForce) {
  return lookup(inForce == ZQFanMode::custom ? "当前曲线正在执行" : "保存后点击应用生效");
}

QString windowStatusLine(ZQFanMode inForce, const std::vector<ZQFanReading>& fans) {
  if (inForce != ZQFanMode::system) return format("正在使用%@调速", {inForce.title()});
  // The system mode is in force at this point, so a fan marked manual is being driven by something
  // else, and one such fan is enough to say so.
  if (std::any_of(fans.begin(), fans.end(), [](const ZQFanReading& fan) { return fan.manual; }))
    return lookup("未接管 · 外部程序正在调速");
  return lookup("系统自动调速");
}

QString windowModesAccessibleName(ZQFanMode inForce) { return format("调速方案，当前执行%@模式", {inForce.title()}); }

std::optional<std::string> firstError(const std::optional<std::string>& store, const std::optional<std::string>& service,
                                      const std::optional<std::string>& snapshot) {
  // The first error present wins, in the order store, service, sample; the others are not shown or
  // joined.
  if (store) return store;
  if (service) return service;
  return snapshot;
}

QString errorText(const std::string& error) { return QString::fromStdString(ZQFanLocalization::localizedSource(error)); }

StateRow stateRow(const std::optional<std::int64_t>& fanCount, bool snapshotHasError) {
  // A count of 0 wins even when the sample has an error. An unknown count means loading only while
  // there is no error; with one, the error text stands in for the state row.
  if (fanCount && *fanCount == 0) return StateRow::noFans;
  if (!fanCount && !snapshotHasError) return StateRow::loading;
  return StateRow::none;
}

HelperWording popoverHelperWording(ZQFanHelperStatus helperStatus, bool registrationLost) {
  // Waiting for approval is checked first, so the text about a lost registration appears only for
  // the other statuses.
  if (helperStatus == ZQFanHelperStatus::requiresApproval)
    return wording("等待允许风扇控制", "在系统登录项中允许 Ventora。", "去允许");
  return wording("开启转速调节", registrationLost ? registrationLostDetail : "允许控制服务后，即可手动调速。", "启用");
}

QString popoverHelperAccessibleName() { return lookup("启用风扇控制服务"); }

bool popoverShowsHelperPrompt(ZQFanHelperStatus helperStatus, const std::optional<std::int64_t>& fanCount) {
  // An unknown count still shows the prompt; a reported 0 hides it, as there would be nothing to
  // control.
  return helperStatus != ZQFanHelperStatus::enabled && !(fanCount && *fanCount == 0);
}

HelperWording helperCardWording(ZQFanHelperStatus helperStatus, bool registrationLost) {
  if (helperStatus == ZQFanHelperStatus::requiresApproval)
    return wording("等待系统允许风扇控制", "在系统设置的登录项中允许 Ventora，返回后即可调速。", "打开系统设置");
  return wording("启用风扇调速", registrationLost ? registrationLostDetail : "温度和转速可直接查看；调速需要允许控制服务。",
                 "启用控制");
}

bool helperCardVisible(ZQFanHelperStatus helperStatus, const std::optional<std::int64_t>& fanCount) {
  return popoverShowsHelperPrompt(helperStatus, fanCount);
}

std::vector<ZQTemperatureReading> filterTemperatures(const std::vector<ZQTemperatureReading>& readings,
                                                     const QString& search) {
  // The search is used as typed, without trimming, so a space in it has to occur in the name or
  // the id.
  if (search.isEmpty()) return readings;
  // The user's own locale decides case (a Turkish user's "i" and "İ"), not the interface language.
  const QLocale locale = QLocale::system();
  const QString needle = locale.toLower(search);
  const auto contains = [&](const std::string& text) {
    return locale.toLower(QString::fromStdString(text)).contains(needle);
  };
  std::vector<ZQTemperatureReading> kept;
  // A reading is kept if either its displayed name or its id matches, and the sample's order is
  // preserved.
  for (const auto& reading : readings)
    if (contains(reading.localizedName()) || contains(reading.id)) kept.push_back(reading);
  return kept;
}

std::vector<TemperatureGroup> groupTemperatures(const std::vector<ZQTemperatureReading>& readings) {
  std::vector<TemperatureGroup> groups;
  // The outer loop sets the group order and the inner one keeps the readings in their given order.
  // Groups without readings are left out, so a caller can print a title for each group it gets.
  for (ZQThermalGroup group : ZQThermalGroup::allCases()) {
    TemperatureGroup entry{group, {}};
    for (const auto& reading : readings)
      if (reading.group == group) entry.readings.push_back(reading);
    if (!entry.readings.empty()) groups.push_back(std::move(entry));
  }
  return groups;
}

std::vector<TemperatureEntry> temperatureEntries(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit) {
  std::vector<TemperatureEntry> entries;
  for (const auto& group : groupTemperatures(readings)) {
    // The list is flat: a title entry comes first and the rows up to the next title belong to it,
    // so entries must not be reordered afterwards.
    entries.push_back({true, QString::fromStdString(group.group.title()), {}, false});
    for (const auto& reading : group.readings)
      entries.push_back({false, QString::fromStdString(reading.localizedName()), temperatureText(reading.celsius, fahrenheit),
                         temperatureHot(reading.celsius)});
  }
  return entries;
}

std::vector<std::pair<ZQThermalGroup, double>> collapsedSummary(const std::vector<ZQTemperatureReading>& readings) {
  std::vector<std::pair<ZQThermalGroup, double>> rows;
  // Only these three groups are summed up, in this fixed order, each by its hottest reading. A
  // group without readings gets no row, so the result can hold fewer than three or be empty.
  for (ZQThermalGroup group : {ZQThermalGroup::battery, ZQThermalGroup::storage, ZQThermalGroup::wireless}) {
    std::optional<double> hottest;
    for (const auto& reading : readings)
      if (reading.group == group && (!hottest || reading.celsius > *hottest)) hottest = reading.celsius;
    if (hottest) rows.emplace_back(group, *hottest);
  }
  return rows;
}

QString temperatureText(double celsius, bool fahrenheit) {
  const double value = toUnit(celsius, fahrenheit);
  // Checked after the conversion, so a value that overflows on the way to Fahrenheit also shows as
  // a dash. 36.6 °C becomes 97.88 and shows as 97.9 °F.
  if (!std::isfinite(value)) return dash;
  return ZQFanViewNumbers::fixedText(value, 1) + QLatin1Char(' ') + unitText(fahrenheit);
}

// The limit is in Celsius whatever unit is displayed, so callers pass the unconverted reading: 85
// °C is hot even when shown as 185 °F. NaN is not hot.
bool temperatureHot(double celsius) { return celsius >= 85; }

QString unitText(bool fahrenheit) { return fahrenheit ? QStringLiteral("°F") : QStringLiteral("°C"); }

QString tileValue(const std::optional<double>& celsius, bool fahrenheit) {
  if (!celsius) return dash;
  const double value = toUnit(*celsius, fahrenheit);
  // The tile's number comes without a unit and without decimals; unitText() supplies the unit
  // separately.
  return std::isfinite(value) ? ZQFanViewNumbers::fixedText(value, 0) : dash;
}

QString summaryValue(const std::optional<double>& celsius, bool fahrenheit) {
  const QString number = tileValue(celsius, fahrenheit);
  // The dash is tested for so that a missing temperature doesn't get a degree sign.
  return number == dash ? dash : number + QStringLiteral("°");
}

QString windowTemperaturesEmptyText(const QString& search) {
  // An empty list has two causes: without a search no sensor was read, with one nothing matched.
  return lookup(search.isEmpty() ? "尚未读取到可用温度传感器。" : "没有匹配的传感器。");
}

}  // namespace ZQFanPanelPresenters
