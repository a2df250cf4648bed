#pragma once
// The rules of the popover and the window panels, as plain functions of published state: every text,
// number, colour choice and enabled state that the panels show. Widgets only wire these up.
//
// Texts come back in the effective interface language (through ZQFanLocalization) unless a function
// says it returns a fixed text. A value that is absent, not finite or beyond a 64-bit integer never
// reaches an integer conversion: the text shows "—" instead.
//
// Pure functions; main thread (they read the process's localization).

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanHelperStatus.h"
#include "ZQFanMenuDisplayPickerModel.h"
#include "ZQFanModels.h"
#include "ZQFanTextFunction.h"

namespace ZQFanPanelPresenters {

inline const QString dash = QStringLiteral("—");

// --- Uptime --------------------------------------------------------------------------------------

// Whole minutes of `seconds` (toward zero, a negative count as 0), split into hours and minutes below
// 1440 minutes and into days and hours from then on. None when the seconds are not finite or the
// minutes do not fit a 64-bit integer.
struct UptimeParts {
  bool days = false;
  std::int64_t first = 0;   // hours, or days
  std::int64_t second = 0;  // minutes of the hour, or hours of the day
  friend bool operator==(const UptimeParts&, const UptimeParts&) = default;
};
std::optional<UptimeParts> uptimeParts(double seconds);
// "%d 小时 %d 分钟" or "%d 天 %d 小时" filled in; "—" without parts.
QString uptimeText(double seconds);
// "已开机 %@" with the uptime text.
QString uptimeLine(double seconds);

// --- Fans ----------------------------------------------------------------------------------------

// Both limits present and finite with 0 <= minimum < maximum <= 30000.
bool usableLimits(const std::optional<double>& minimum, const std::optional<double>& maximum);
// The percentage shown for a fan: 0 for a negative share, else min(share, 100) rounded half away from
// zero; none without a finite speed or a maximum above 0.
std::optional<std::int64_t> percentNumber(const std::optional<double>& rpm, const std::optional<double>& maximum);
// The percentage as "42%" (fixed text), or "—".
QString percentText(const std::optional<double>& rpm, const std::optional<double>& maximum);
// The bar's fill in percent, 0 to 100, unrounded; 0 whenever there is no number to show.
double barPercent(const std::optional<double>& rpm, const std::optional<double>& maximum);
// The popover bar's accessibility value: the percentage text, or "未读取".
QString barAccessibleValue(const std::optional<double>& rpm, const std::optional<double>& maximum);
// The speed rounded half away from zero, as a fixed text; "—" when absent or not convertible.
QString speedText(const std::optional<double>& rpm);
// "最低 %d" / "最低 —" and "最高 %d RPM" / "最高 —", with the integer part of the limit.
QString minimumText(const std::optional<double>& minimum);
QString maximumText(const std::optional<double>& maximum);

// The stored manual percentage of a fan: its entry, or 50.
double storedPercent(const std::map<std::int64_t, double>& percentages, std::int64_t fan);
// The slider position for a stored percentage: the stored value when it is a number not below the
// fan's minimum percentage, else that minimum. No upper cap (the slider's range does that). The popover
// and the window use the same rule.
double sliderValue(double stored, double minimumPercent);
// "目标 %d RPM" with the target speed of the stored percentage (0 when the fan has none).
QString targetText(const ZQFanReading& fan, double stored);

// What one fan's card says of `fan`: its name, the speed and its unit, the share of the maximum as the
// badge shows it (the string table's "%lld%") and as text (percentText), the limits, the names of the
// slider ("%@目标转速百分比") and of the bar ("%@实际转速占比") for assistive technology, the bar's value
// as the popover gives it (barAccessibleValue) and as the bar's own share in the string table's form;
// and the target text of a stored manual percentage, which follows the slider while it is dragged.
struct FanCardTexts {
  QString name;
  QString speed;
  QString unit;
  QString percentBadge;
  QString percent;
  QString minimum;
  QString maximum;
  QString sliderName;
  QString barName;
  QString barValue;
  QString barShare;
  ZQFanTextFunction<QString(double stored)> target;
  friend bool operator==(const FanCardTexts&, const FanCardTexts&) = default;
};
FanCardTexts fanCardTexts(const ZQFanReading& fan);

// Whether a fan card offers the manual slider instead of the bar. The popover needs manual chosen in
// the popover and in force in the service; the window needs only its plan.
bool popoverShowsSlider(ZQFanMode selected, ZQFanMode inForce, const ZQFanReading& fan);
bool windowShowsSlider(ZQFanMode plan, const ZQFanReading& fan);
// The slider reacts only while the service is idle and the control service is enabled.
bool sliderEnabled(bool busy, ZQFanHelperStatus helperStatus);

// --- Modes ---------------------------------------------------------------------------------------

// Popover tabs: none while busy; system always; custom unless the Mac has no fans; maximum and manual
// only with `canControl`, the control service enabled (or its registration lost, so that a tap leads to
// the offer to enable it again) and fans possible (an absent count counts).
bool popoverModeEnabled(ZQFanMode mode, bool busy, bool canControl, ZQFanHelperStatus helperStatus,
                     const std::optional<std::int64_t>& fanCount, bool registrationLost = false);
// Window tabs: none while busy; otherwise system always, the others unless the Mac has no fans.
bool windowModeEnabled(ZQFanMode mode, bool busy, const std::optional<std::int64_t>& fanCount);
// A mode tab's title and its name for assistive technology ("%@风扇方案"), for each mode in
// ZQFanMode::allCases() order.
struct ModeTabText {
  QString title;
  QString accessibleName;
  friend bool operator==(const ModeTabText&, const ModeTabText&) = default;
};
std::array<ModeTabText, 4> modeTabTexts();

// --- Preferences --------------------------------------------------------------------------------

// The preference controls' texts: the language and unit pickers' labels, the animation switch's name,
// each language's title in ZQFanLanguage::allCases() order, the two units' titles, and the menu-bar
// display picker's texts.
struct PreferenceTexts {
  QString languageLabel;
  QString unitLabel;
  QString animationName;
  std::vector<QString> languageTitles;
  QString celsius;
  QString fahrenheit;
  ZQFanMenuDisplayPickerModel::Texts displays;
  friend bool operator==(const PreferenceTexts&, const PreferenceTexts&) = default;
};
PreferenceTexts preferenceTexts();
// "应用曲线": idle, controllable and the control service enabled.
bool applyCurveEnabled(bool busy, bool canControl, ZQFanHelperStatus helperStatus);
// The popover's curve status: "当前曲线正在执行" in custom mode, else "保存后点击应用生效".
QString curveStatusText(ZQFanMode inForce);
// The window heading's status line: the mode in force when it is not system, else whether another
// program drives a fan, else the system's own control.
QString windowStatusLine(ZQFanMode inForce, const std::vector<ZQFanReading>& fans);
// The window tab row's accessibility label, naming the mode in force.
QString windowModesAccessibleName(ZQFanMode inForce);

// --- Errors and state rows ----------------------------------------------------------------------

// The one error a dashboard shows: the store's, else the service's, else the sample's.
std::optional<std::string> firstError(const std::optional<std::string>& store, const std::optional<std::string>& service,
                                      const std::optional<std::string>& snapshot);
// An error text as shown: through the catalog's source lookup, so a stored or received message
// follows the current language.
QString errorText(const std::string& error);

enum class StateRow { none, noFans, loading };
// No fans when the count is 0; loading when there is no count and no sample error; else nothing.
StateRow stateRow(const std::optional<std::int64_t>& fanCount, bool snapshotHasError);

// --- Control service ----------------------------------------------------------------------------

struct HelperWording {
  QString title;
  QString detail;
  QString button;
};
// The popover prompt's wording: approval wording only while approval is required. While the system has
// lost the registration (ZQFanService::helperRegistrationLost), the detail says so.
HelperWording popoverHelperWording(ZQFanHelperStatus helperStatus, bool registrationLost = false);
// The popover prompt button's accessibility name, the same in both wordings.
QString popoverHelperAccessibleName();
// The popover dashboard shows its prompt unless the service is enabled or the Mac has no fans.
bool popoverShowsHelperPrompt(ZQFanHelperStatus helperStatus, const std::optional<std::int64_t>& fanCount);
// The window's helper card: its wording, and whether it shows at all (not enabled, fans possible).
HelperWording helperCardWording(ZQFanHelperStatus helperStatus, bool registrationLost = false);
bool helperCardVisible(ZQFanHelperStatus helperStatus, const std::optional<std::int64_t>& fanCount);

// --- Temperatures -------------------------------------------------------------------------------

// The readings whose display name or key contains `search` (untrimmed), ignoring case under the
// system locale (the user's, not the interface language's); all of them for an empty search. Keeps
// the snapshot's order.
std::vector<ZQTemperatureReading> filterTemperatures(const std::vector<ZQTemperatureReading>& readings,
                                                     const QString& search);
struct TemperatureGroup {
  ZQThermalGroup group;
  std::vector<ZQTemperatureReading> readings;
};
// The readings grouped in group order, each group in the given order; empty groups left out.
std::vector<TemperatureGroup> groupTemperatures(const std::vector<ZQTemperatureReading>& readings);
// One line of a sensor list: a group's title, or a reading's name, its value and whether it is hot.
struct TemperatureEntry {
  bool title = false;
  QString name;
  QString value;
  bool hot = false;
  friend bool operator==(const TemperatureEntry&, const TemperatureEntry&) = default;
};
// Titles and rows of the groups of `readings`, as a list shows them.
std::vector<TemperatureEntry> temperatureEntries(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit);
// The popover's collapsed summary: the hottest reading of battery, storage and wireless, in that
// order, for the groups that have one.
std::vector<std::pair<ZQThermalGroup, double>> collapsedSummary(const std::vector<ZQTemperatureReading>& readings);

// "%.1f °C" or, with `fahrenheit`, the converted value and "°F" (fixed text); "—" when not finite.
QString temperatureText(double celsius, bool fahrenheit);
// Shown in orange: 85 °C or more, whatever the unit shown.
bool temperatureHot(double celsius);
// The fixed unit text.
QString unitText(bool fahrenheit);
// A popover tile's number: "%.0f" of the value in the chosen unit, or "—".
QString tileValue(const std::optional<double>& celsius, bool fahrenheit);
// A window heading summary: "%.0f°" of the value in the chosen unit, or "—".
QString summaryValue(const std::optional<double>& celsius, bool fahrenheit);
// The window card's text when its list is empty: no match for a search, else no sensors yet.
QString windowTemperaturesEmptyText(const QString& search);

}  // namespace ZQFanPanelPresenters
