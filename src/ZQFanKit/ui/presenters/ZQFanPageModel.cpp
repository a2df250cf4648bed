/*
 * Gathers everything a dashboard draws into one value by passing the page's sources through the
 * presenter functions. The tab rule is turned into one flag that picks the popover's or the
 * window's test for tabs and for sliders; the other fields are computed the same way for both. The
 * sensor list is built separately from readings, unit and search, so it can be redrawn without
 * computing the page again.
 */
#include "ZQFanPageModel.h"

#include <algorithm>

#include "ZQFanViewKit.h"

using namespace ZQFanPanelPresenters;
using ZQFanViewKit::lookup;

namespace {

std::size_t modeIndex(ZQFanMode mode) {
  const auto& modes = ZQFanMode::allCases();
  // A mode that is not in the list gives the list's size, which is why tabEnabled() checks the
  // index before it reads the array.
  return std::size_t(std::find(modes.begin(), modes.end(), mode) - modes.begin());
}

}  // namespace

bool ZQFanPageModel::tabEnabled(ZQFanMode mode) const {
  const std::size_t index = modeIndex(mode);
  return index < tabsEnabled.size() && tabsEnabled[index];
}

ZQFanPageModel zqFanPageModel(const ZQFanPageSources& sources, ZQFanTabRule rule) {
  const ZQFanSnapshot& snapshot = sources.snapshot;
  const bool waits = rule == ZQFanTabRule::waitsForService;
  ZQFanPageModel model;

  model.choice = sources.choice;
  for (std::size_t i = 0; i < model.tabsEnabled.size(); ++i) {
    // Position i stands for the same mode here and in tabEnabled(), so both must use the order of
    // allCases(), which needs at least as many modes as there are tabs.
    const ZQFanMode mode = ZQFanMode::allCases()[i];
    model.tabsEnabled[i] = waits ? popoverModeEnabled(mode, sources.busy, sources.canControl, sources.helperStatus,
                                                      snapshot.fanCount, sources.registrationLost)
                                 : windowModeEnabled(mode, sources.busy, snapshot.fanCount);
  }
  model.tabsAccessibleName = windowModesAccessibleName(sources.inForce);

  model.fahrenheit = sources.preferences.fahrenheit;
  model.hottestCPU = snapshot.hottestCPU();
  model.hottestGPU = snapshot.hottestGPU();
  model.statusLine = windowStatusLine(sources.inForce, snapshot.fans);
  model.uptimeLine = uptimeLine(snapshot.uptime);

  model.error = firstError(sources.storeError, sources.serviceError, snapshot.error);
  // errorText stays empty when no source reports an error.
  if (model.error) model.errorText = errorText(*model.error);
  model.sampleFailed = snapshot.error.has_value();
  // Only the sample's own error counts here. A store or service error is shown as text but does
  // not end the loading state.
  model.stateRow = stateRow(snapshot.fanCount, model.sampleFailed);

  const bool slider = ZQFanPanelPresenters::sliderEnabled(sources.busy, sources.helperStatus);
  const bool animates = sources.mayMove && sources.preferences.animationEnabled;
  model.fans.reserve(snapshot.fans.size());
  for (const ZQFanReading& fan : snapshot.fans) {
    // The popover also looks at the mode in force, so its slider waits until manual control runs;
    // the window goes by the choice alone.
    const bool manual = waits ? popoverShowsSlider(sources.choice, sources.inForce, fan) : windowShowsSlider(sources.choice, fan);
    model.fans.push_back(
        {fan, {manual, storedPercent(sources.manualPercentages, fan.id), slider, animates}, fanCardTexts(fan)});
  }

  model.helper = {sources.helperStatus, sources.busy, snapshot.fanCount, sources.registrationLost};
  model.helperShown = popoverShowsHelperPrompt(sources.helperStatus, snapshot.fanCount);
  model.curveShown = sources.choice == ZQFanMode::custom;
  model.applyEnabled = applyCurveEnabled(sources.busy, sources.canControl, sources.helperStatus);
  model.temperatures = snapshot.temperatures;
  return model;
}

ZQFanSensorListModel zqFanSensorList(const std::vector<ZQTemperatureReading>& readings, bool fahrenheit,
                                     const QString& search) {
  // Only the rows are filtered. The count stays that of all readings: 20 sensors with 3 matches
  // still show 20.
  const auto matching = filterTemperatures(readings, search);
  return {.title = lookup("温度传感器"),
          .count = QString::number(readings.size()),
          .searchPlaceholder = lookup("搜索传感器"),
          .clearSearch = lookup("清除传感器搜索"),
          .rows = temperatureEntries(matching, fahrenheit),
          .matches = !matching.empty()};
}
