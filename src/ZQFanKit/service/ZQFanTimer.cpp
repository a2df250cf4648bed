/*
 * Runs one callback at a time from a Qt timer, with each start replacing both the callback and the
 * schedule.
 */
#include "ZQFanTimer.h"

#include <QTimer>

namespace {
class QtFanTimer final : public ZQFanTimer {
 public:
  QtFanTimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // A copy, so that `fire` may replace itself through start().
      if (auto fire = fire_) fire();
    });
  }

  void start(std::chrono::milliseconds interval, bool repeating, std::function<void()> fire) override {
    fire_ = std::move(fire);
    timer_.setSingleShot(!repeating);
    // Starting a QTimer that is already running restarts it, so the old interval does not fire
    // once more.
    timer_.start(interval);
  }

  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};
}  // namespace

std::unique_ptr<ZQFanTimer> ZQMakeFanTimer() { return std::make_unique<QtFanTimer>(); }
