#pragma once
// What a dashboard shows, as one plain value: the popover's dashboard and the window's dashboard both
// compute it with `zqFanPageModel` from the sources they follow and draw it, so a rule that maps the
// service, the store and the language to what the user sees exists once. Where the two pages follow
// different rules (which tab is chosen and when), the page names its rule (`ZQFanTabRule`, kept with the
// page's choice in ZQFanPageSources.h); nothing else about the model depends on which page draws it.
//
// Texts come back looked up in the effective interface language. Pure functions; main thread (they
// read the process's localization).

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanHelperStatus.h"
#include "ZQFanModels.h"
#include "ZQFanPageSources.h"
#include "ZQFanPanelPresenters.h"

// What a prompt for the control service shows: the helper's registration, whether a command runs, the
// sample's fan count.
struct ZQFanHelperState {
  ZQFanHelperStatus status = ZQFanHelperStatus::notRegistered;
  bool busy = false;
  std::optional<std::int64_t> fanCount;
  bool registrationLost = false;  // ZQFanService::helperRegistrationLost
  friend bool operator==(const ZQFanHelperState&, const ZQFanHelperState&) = default;
};

// What the page decided for one fan's card: whether the slider shows instead of the bar, the stored
// manual percentage, whether the slider takes input, and whether the rotor turns.
struct ZQFanFanCardFlags {
  bool manual = false;
  double stored = 0;
  bool sliderEnabled = false;
  bool animates = false;
  friend bool operator==(const ZQFanFanCardFlags&, const ZQFanFanCardFlags&) = default;
};

// One fan's card: its reading, what the page decided for it, and what it says in the language.
struct ZQFanFanCardModel {
  ZQFanReading reading;
  ZQFanFanCardFlags flags;
  ZQFanPanelPresenters::FanCardTexts texts;
  friend bool operator==(const ZQFanFanCardModel&, const ZQFanFanCardModel&) = default;
};

struct ZQFanPageModel {
  // The tabs: the mode shown as chosen, which tabs can be pressed (in ZQFanMode::allCases() order),
  // and the row's accessibility label naming the mode in force.
  ZQFanMode choice = ZQFanMode::system;
  std::array<bool, 4> tabsEnabled{};
  QString tabsAccessibleName;
  bool tabEnabled(ZQFanMode mode) const;

  // The heading: the hottest CPU and GPU as a tile's number and as a summary, the unit, the window's
  // status line, the uptime line.
  bool fahrenheit = false;
  std::optional<double> hottestCPU;
  std::optional<double> hottestGPU;
  QString statusLine;
  QString uptimeLine;

  // The one error shown (the store's, the service's, the sample's) and its text; whether the latest
  // sample failed.
  std::optional<std::string> error;
  QString errorText;
  bool sampleFailed = false;

  ZQFanPanelPresenters::StateRow stateRow = ZQFanPanelPresenters::StateRow::none;
  std::vector<ZQFanFanCardModel> fans;

  // The prompt for the control service, and whether a dashboard shows it.
  ZQFanHelperState helper;
  bool helperShown = false;

  // The curve card shows while custom is chosen; its apply button takes presses when `applyEnabled`.
  bool curveShown = false;
  bool applyEnabled = false;

  std::vector<ZQTemperatureReading> temperatures;

  friend bool operator==(const ZQFanPageModel&, const ZQFanPageModel&) = default;
};

ZQFanPageModel zqFanPageModel(const ZQFanPageSources& sources, ZQFanTabRule rule);

// What a sensor list (the popover's sensor card, the window's temperature card) shows of `readings` for
// `search`: its heading, the count, the search field's placeholder and clear-button name, and the
// titles and rows of the groups of the readings that match (`matches` false when none does).
struct ZQFanSensorListModel {
  QString title;
  QString count;
  QString searchPlaceholder;
  QString clearSearch;
  std::vector<ZQFanPanelPresenters::TemperatureEntry> rows;
  bool matches = false;
  friend bool operator==(const ZQFanSensorListModel&, const ZQFanSensorListModel&) = default;
};
ZQFanSensorListModel zqFanSensorList(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit,
                                     const QString& search);

// What a sensor list draws from: the readings and unit its page handed it last, kept for the list's own
// redraws (a flip, a search), and its search.
struct ZQFanSensorListSource {
  std::vector<ZQTemperatureReading> readings;
  bool fahrenheit = false;
  QString search;

  ZQFanSensorListModel list() const { return zqFanSensorList(readings, fahrenheit, search); }
};
