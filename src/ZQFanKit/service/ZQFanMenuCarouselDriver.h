#pragma once
// Rotates the menu-bar item on the main thread: one ZQFanMenuCarousel whose switches a timer brings
// about when they fall due. The owner passes it the stored selection whenever that may have changed
// and redraws on `changed`. Main thread only.

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

#include "ZQFanMenuCarousel.h"
#include "ZQFanTimer.h"

class ZQFanMenuCarouselDriver final : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<double()>;  // seconds on a monotonic clock

  explicit ZQFanMenuCarouselDriver(std::unique_ptr<ZQFanTimer> timer = ZQMakeFanTimer(), Clock clock = nullptr,
                                   QObject* parent = nullptr);

  const ZQFanMenuCarousel& carousel() const { return carousel_; }
  ZQFanMenuDisplay current() const { return carousel_.current(); }

  // Adopts the selection; an unchanged one keeps the rotation's rhythm.
  void setSelections(const std::vector<ZQFanMenuDisplay>& selections);

 signals:
  // The selection or the shown display changed.
  void changed();

 private:
  void schedule();
  void tick();

  ZQFanMenuCarousel carousel_;
  std::unique_ptr<ZQFanTimer> timer_;
  Clock clock_;
};
