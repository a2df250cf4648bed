#pragma once
// The rotation of the menu-bar item among the selected displays, one every 3 seconds, and the two list
// rules every holder of a display list follows. A plain value with no clock of its own: the caller
// passes times in seconds on one clock of its choice and decides how often to call `advance`. A call
// that comes late switches once and restarts the rhythm from that call; it never skips displays.
//
// States: empty (the icon alone), single (one display, no rotation), rotating (two or more; a switch is
// due at `nextSwitch`, which exists exactly in this state).

#include <cstddef>
#include <optional>
#include <vector>

#include "ZQFanMenuDisplay.h"

class ZQFanMenuCarousel {
 public:
  static constexpr double interval = 3.0;

  const std::vector<ZQFanMenuDisplay>& selections() const { return selections_; }
  // The display shown now; the icon alone when nothing is selected.
  ZQFanMenuDisplay current() const;
  std::size_t position() const { return index_; }
  bool isRotating() const { return selections_.size() > 1; }
  std::optional<double> nextSwitch() const { return nextSwitch_; }

  // Adopts the normalized list; false, changing nothing, when it equals the current selection (so an
  // unchanged selection never restarts the rotation). The shown display stays shown when it is still
  // selected, else the first one is shown. A non-finite `at` schedules the next switch at 3.
  bool update(const std::vector<ZQFanMenuDisplay>& selections, double at);
  // Switches to the next display when the switch is due at `at`; true when it switched.
  bool advance(double at);

  // The list without the icon alone, without displays whose raw value does not parse back, and without
  // repeats (the first one is kept), in its order. The empty list means the icon alone.
  static std::vector<ZQFanMenuDisplay> normalized(const std::vector<ZQFanMenuDisplay>& displays);
  // The normalized list with `display` switched off when present, else appended; the icon alone clears
  // the list. The display itself is not checked: the next normalization drops it if it is invalid.
  static std::vector<ZQFanMenuDisplay> toggling(const ZQFanMenuDisplay& display,
                                                const std::vector<ZQFanMenuDisplay>& displays);

 private:
  std::vector<ZQFanMenuDisplay> selections_;
  std::size_t index_ = 0;
  std::optional<double> nextSwitch_;
};
