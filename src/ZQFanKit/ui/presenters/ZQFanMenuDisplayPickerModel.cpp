/*
 * Builds the texts and the row list of the menu-bar display picker from the selection, the sample
 * and the search text. listItems() trims the search once, then uses the same query for the
 * overview choices, the fans and the sensors, and asks each display for its own title; overview
 * and fan rows also take their detail from the display's readout. An empty selection is how the
 * icon-only choice is stored, so the summary texts and the tick marks each treat it as a case of
 * its own. texts() bundles these functions with the current language for later calls.
 */
#include "ZQFanMenuDisplayPickerModel.h"

#include <QCollator>
#include <QSize>

#include <algorithm>
#include <cmath>

#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"

namespace ZQFanMenuDisplayPickerModel {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
using ZQFanViewKit::lookup;

// With firstOnly the loop stops after one line, so the separator is never used; fan rows pass an
// empty one for that reason. A readout without lines gives an empty string.
QString joinedLines(const ZQFanMenuReadout& readout, const char* separator, bool firstOnly) {
  QStringList lines;
  for (const std::string& line : readout.lines) {
    lines << qs(line);
    if (firstOnly) break;
  }
  return lines.join(QString::fromUtf8(separator));
}

}  // namespace

QString summary(const Selection& selection, const ZQFanSnapshot& snapshot) {
  if (selection.empty()) return lookup("仅显示图标");
  QStringList titles;
  for (const ZQFanMenuDisplay& display : selection) titles << qs(display.title(snapshot));
  return titles.join(lookup("、"));
}

QString selectionDetail(const Selection& selection, const ZQFanSnapshot& snapshot) {
  if (selection.empty()) return lookup("仅显示图标");
  if (selection.size() == 1) return summary(selection, snapshot);
  // Rotation is mentioned only from two displays up; a single one stays in the menu bar and shows
  // just its title.
  return qs(ZQFanLocalization::format("%@ · 每 3 秒轮播", {summary(selection, snapshot).toStdString()}));
}

QString countText(const Selection& selection) {
  if (selection.empty()) return lookup("仅显示图标");
  if (selection.size() == 1) return lookup("已选 1 项");
  return qs(ZQFanLocalization::format("已选 %d 项 · 每 3 秒轮播", {std::int64_t(selection.size())}));
}

QString query(const QString& search) { return search.trimmed(); }

bool matches(const QString& candidate, const QString& query) {
  return query.isEmpty() || candidate.contains(query, Qt::CaseInsensitive);
}

std::vector<ZQFanReading> matchingFans(const ZQFanSnapshot& snapshot, const QString& query) {
  const QString speeds = lookup("风扇转速");
  std::vector<ZQFanReading> result;
  // The localized word for fan speed is added to each name, so searching for that word lists every
  // fan even when the names don't contain it.
  for (const ZQFanReading& fan : snapshot.fans)
    if (matches(qs(fan.localizedName()) + ' ' + speeds, query)) result.push_back(fan);
  std::stable_sort(result.begin(), result.end(), [](const ZQFanReading& a, const ZQFanReading& b) { return a.id < b.id; });
  return result;
}

std::vector<ZQTemperatureReading> matchingSensors(const ZQFanSnapshot& snapshot, const QString& query,
                                                  const QLocale& locale) {
  std::vector<ZQTemperatureReading> result;
  // Name and id are joined with a space into one candidate, so a query can match either of them,
  // or run across the end of the name into the id.
  for (const ZQTemperatureReading& sensor : snapshot.temperatures)
    if (matches(qs(sensor.localizedName()) + ' ' + qs(sensor.id), query)) result.push_back(sensor);
  QCollator collator(locale);
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Sorting is by id, not by the displayed name. The stable sort is what keeps the sample's order
  // for ids the collator finds equal, such as two that differ only in case.
  std::stable_sort(result.begin(), result.end(), [&collator](const ZQTemperatureReading& a, const ZQTemperatureReading& b) {
    return collator.compare(qs(a.id), qs(b.id)) < 0;
  });
  return result;
}

bool selected(const ZQFanMenuDisplay& display, const Selection& selection) {
  // iconOnly is not looked up in the selection; it is ticked when the selection is empty.
  if (display == ZQFanMenuDisplay::iconOnly) return selection.empty();
  return std::find(selection.begin(), selection.end(), display) != selection.end();
}

std::vector<Item> listItems(const Selection& selection, const ZQFanSnapshot& snapshot, bool fahrenheit,
                            const QString& search, ZQDate now, const QLocale& locale) {
  const QString q = query(search);
  std::vector<Item> items;
  auto row = [&](const ZQFanMenuDisplay& display, QString detail) {
    items.push_back({Item::Kind::row, display, qs(display.title(snapshot)), std::move(detail), selected(display, selection)});
  };
  // A title has no display of its own and carries iconOnly as a filler, so readers must check kind
  // before they use display.
  auto groupTitle = [&](QString title) { items.push_back({Item::Kind::groupTitle, ZQFanMenuDisplay::iconOnly, std::move(title), {}, false}); };

  bool overviewVisible = false;
  for (const ZQFanMenuDisplay& choice : ZQFanMenuDisplay::overviewChoices()) {
    // Overview rows are matched by title alone; the readings shown as their detail are not
    // searched.
    if (!matches(qs(choice.title(snapshot)), q)) continue;
    overviewVisible = true;
    row(choice, joinedLines(choice.readout(snapshot, fahrenheit, now), " / ", false));
  }
  const auto fans = matchingFans(snapshot, q);
  if (!fans.empty()) {
    groupTitle(lookup("风扇"));
    for (const ZQFanReading& fan : fans) {
      const ZQFanMenuDisplay display = ZQFanMenuDisplay::fan(fan.id);
      row(display, joinedLines(display.readout(snapshot, fahrenheit, now), "", true));
    }
  }
  const auto sensors = matchingSensors(snapshot, q, locale);
  for (const ZQThermalGroup group : ZQThermalGroup::allCases()) {
    // The title is added just before the group's first matching sensor, so a group without matches
    // leaves no empty heading. Sensors keep the sorted order within their group.
    bool titled = false;
    for (const ZQTemperatureReading& sensor : sensors) {
      if (sensor.group != group) continue;
      if (!titled) groupTitle(qs(group.title()));
      titled = true;
      row(ZQFanMenuDisplay::sensor(sensor.id), qs(sensor.formatted(fahrenheit)));
    }
  }
  if (!search.isEmpty() && fans.empty() && sensors.empty() && !overviewVisible)
    items.push_back({Item::Kind::noResult, ZQFanMenuDisplay::iconOnly, lookup("没有找到对应传感器"), {}, false});
  return items;
}

Texts texts() {
  // The items function captures the locale by value here, so its sensor order stays tied to this
  // call until texts() is called again.
  const ZQFanLanguage language = ZQFanLocalization::effectiveLanguage();
  return {lookup("菜单栏显示"),
          lookup("搜索传感器名称或标识"),
          lookup("搜索菜单栏传感器"),
          lookup("完成"),
          {language, &summary},
          {language, &selectionDetail},
          {language, &countText},
          {language, [locale = ZQFanViewKit::locale()](const Selection& selection, const ZQFanSnapshot& snapshot,
                                                       bool fahrenheit, const QString& search, ZQDate now) {
             return listItems(selection, snapshot, fahrenheit, search, now, locale);
           }}};
}

QSize popoverSize(double width) {
  // A width that is not finite falls back to 290, and the cap of 100000 comes before the
  // conversion to int, which would be undefined for a value out of range. A width of 300.2 rounds
  // up to 301.
  const double w = std::isfinite(width) ? std::max(290.0, width) : 290.0;
  return {int(std::ceil(std::min(w, 1e5))), 354};
}

RowWidths rowWidths(int room, int gap, int titleNatural, int detailNatural) {
  const int available = std::max(0, room - (detailNatural > 0 ? gap : 0));
  // With room 200, gap 10, title 150 and detail 120, 190 is available: the title would leave 40,
  // half is 95, so the detail gets 95 and the title 95. With title 50 and detail 60 both fit: the
  // detail gets 60 and the title the remaining 130.
  const int detail = std::min(detailNatural, std::max(available - titleNatural, std::min(detailNatural, available / 2)));
  return {std::max(0, available - detail), detail};
}

}  // namespace ZQFanMenuDisplayPickerModel
