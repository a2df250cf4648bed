/*
 * Runs the carousel on a timer: a new selection or a tick changes the carousel, then the timer is
 * set for the next due time, then `changed` is emitted.
 */
#include "ZQFanMenuCarouselDriver.h"

#include <algorithm>
#include <cmath>

#include "ZQDate.h"

ZQFanMenuCarouselDriver::ZQFanMenuCarouselDriver(std::unique_ptr<ZQFanTimer> timer, Clock clock, QObject* parent)
    : QObject(parent), timer_(std::move(timer)), clock_(clock ? std::move(clock) : Clock(ZQSystemUptime)) {}

void ZQFanMenuCarouselDriver::setSelections(const std::vector<ZQFanMenuDisplay>& selections) {
  if (!carousel_.update(selections, clock_())) return;
  schedule();
  emit changed();
}

void ZQFanMenuCarouselDriver::schedule() {
  const auto due = carousel_.nextSwitch();
  if (!due) {
    timer_->stop();
    return;
  }
  // Whole milliseconds, rounded up and at least one, so an early wake-up cannot spin.
  const double wait = std::ceil((*due - clock_()) * 1000);
  // A wait of 2999.4 ms becomes 3000. Waits are capped at an hour; if the switch is not yet due
  // then, `tick` just schedules the rest.
  const auto interval = std::chrono::milliseconds(wait >= 1 ? static_cast<long long>(std::min(wait, 3.6e6)) : 1);
  timer_->start(interval, false, [this] { tick(); });
}

void ZQFanMenuCarouselDriver::tick() {
  const bool switched = carousel_.advance(clock_());
  schedule();
  if (switched) emit changed();
}
