/*
 * Keeps a normalized list of displays, the index of the one shown and the time of the next switch.
 * `update` replaces the list and restarts the wait, and `advance` moves the index round the list
 * once that time has come. The index stays below the list's size, or 0 when the list is empty.
 */
#include "ZQFanMenuCarousel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

ZQFanMenuDisplay ZQFanMenuCarousel::current() const {
  return selections_.empty() ? ZQFanMenuDisplay::iconOnly : selections_[index_];
}

bool ZQFanMenuCarousel::update(const std::vector<ZQFanMenuDisplay>& selections, double at) {
  std::vector<ZQFanMenuDisplay> next = normalized(selections);
  if (next == selections_) return false;
  // Taken before the list is replaced, because `current` reads the old list through the old index.
  const ZQFanMenuDisplay shown = current();
  selections_ = std::move(next);
  const auto found = std::find(selections_.begin(), selections_.end(), shown);
  index_ = found == selections_.end() ? 0 : static_cast<std::size_t>(found - selections_.begin());
  if (selections_.size() > 1)
    nextSwitch_ = std::isfinite(at) ? at + interval : interval;
  else
    nextSwitch_.reset();
  return true;
}

bool ZQFanMenuCarousel::advance(double at) {
  if (!std::isfinite(at) || selections_.size() < 2 || !nextSwitch_ || at < *nextSwitch_) return false;
  index_ = (index_ + 1) % selections_.size();
  const double following = *nextSwitch_ + interval;
  // Due at 3 and called at 4, the next switch is at 6, so small delays do not add up. Called at 7,
  // it is at 10.
  nextSwitch_ = at < following ? following : at + interval;
  return true;
}

std::vector<ZQFanMenuDisplay> ZQFanMenuCarousel::normalized(const std::vector<ZQFanMenuDisplay>& displays) {
  std::vector<ZQFanMenuDisplay> result;
  std::unordered_set<std::string> kept;
  for (const auto& display : displays) {
    std::string raw = display.rawValue();
    if (raw == "none" || !ZQFanMenuDisplay::fromRawValue(raw)) continue;
    if (kept.insert(std::move(raw)).second) result.push_back(display);
  }
  return result;
}

std::vector<ZQFanMenuDisplay> ZQFanMenuCarousel::toggling(const ZQFanMenuDisplay& display,
                                                          const std::vector<ZQFanMenuDisplay>& displays) {
  if (display == ZQFanMenuDisplay::iconOnly) return {};
  std::vector<ZQFanMenuDisplay> result = normalized(displays);
  const auto found = std::find(result.begin(), result.end(), display);
  // The normalized list holds no repeats, so erasing one entry switches the display off.
  if (found != result.end())
    result.erase(found);
  else
    result.push_back(display);
  return result;
}
