#pragma once
// What the menu-bar display picker shows, as plain functions of the selection, the sample, the unit,
// the search text and the date: the button's summary and detail, the footer's count, and the list of
// rows and group titles. No widgets; texts go through ZQFanLocalization (the effective language).
//
// Search text is matched literally: the trimmed query is a plain substring, compared without regard
// to case; no character of it has a special meaning. Sensors sort by key with digit runs compared by
// value and case ignored (TC1C before TC10); keys that compare equal keep the sample's order.
//
// Main thread (the localization lookups are thread-safe, the collator is built per call).

#include <QLocale>
#include <QString>

#include <vector>

#include "ZQDate.h"
#include "ZQFanMenuDisplay.h"
#include "ZQFanModels.h"
#include "ZQFanTextFunction.h"

namespace ZQFanMenuDisplayPickerModel {

using Selection = std::vector<ZQFanMenuDisplay>;

QString summary(const Selection& selection, const ZQFanSnapshot& snapshot);
QString selectionDetail(const Selection& selection, const ZQFanSnapshot& snapshot);
QString countText(const Selection& selection);

QString query(const QString& search);
// An empty query matches everything.
bool matches(const QString& candidate, const QString& query);

std::vector<ZQFanReading> matchingFans(const ZQFanSnapshot& snapshot, const QString& query);
std::vector<ZQTemperatureReading> matchingSensors(const ZQFanSnapshot& snapshot, const QString& query,
                                                  const QLocale& locale);

// Whether a row for `display` is ticked: the icon-only row exactly when nothing is chosen.
bool selected(const ZQFanMenuDisplay& display, const Selection& selection);

struct Item {
  enum class Kind { row, groupTitle, noResult };
  Kind kind = Kind::row;
  ZQFanMenuDisplay display = ZQFanMenuDisplay::iconOnly;  // rows only
  QString title;
  QString detail;
  bool selected = false;
  friend bool operator==(const Item&, const Item&) = default;
};

// The list in order: visible overview rows, the fan group, the sensor groups, the no-result text.
std::vector<Item> listItems(const Selection& selection, const ZQFanSnapshot& snapshot, bool fahrenheit,
                            const QString& search, ZQDate now, const QLocale& locale);

// The picker's texts in the interface language: its name for assistive technology, the search field's
// placeholder and name, the popover's "完成"; and, for the selection, sample, unit, search and date the
// picker holds, its summary, detail, count and list (`items` orders the sensors in the language's
// locale).
struct Texts {
  QString name;
  QString searchPlaceholder;
  QString searchName;
  QString done;
  ZQFanTextFunction<QString(const Selection&, const ZQFanSnapshot&)> summary;
  ZQFanTextFunction<QString(const Selection&, const ZQFanSnapshot&)> detail;
  ZQFanTextFunction<QString(const Selection&)> count;
  ZQFanTextFunction<std::vector<Item>(const Selection&, const ZQFanSnapshot&, bool fahrenheit, const QString& search,
                                      ZQDate now)>
      items;
  friend bool operator==(const Texts&, const Texts&) = default;
};
Texts texts();

// The popover's size for a button `width` wide.
QSize popoverSize(double width);

// How a row shares `room` between its title and its detail, which `gap` separates when there is a
// detail: both keep their natural widths when they fit; otherwise the detail keeps at least half of
// what is left (less when it needs less) and the title takes the rest.
struct RowWidths {
  int title;
  int detail;
  friend bool operator==(const RowWidths&, const RowWidths&) = default;
};
RowWidths rowWidths(int room, int gap, int titleNatural, int detailNatural);

}  // namespace ZQFanMenuDisplayPickerModel
