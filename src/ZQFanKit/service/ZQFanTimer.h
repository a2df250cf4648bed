#pragma once
// The timer the service's main-thread objects schedule their work with. They take it as a
// constructor argument so tests can drive them on fake time; the default runs on the Qt event loop of
// the thread that creates it.

#include <chrono>
#include <functional>
#include <memory>

class ZQFanTimer {
 public:
  virtual ~ZQFanTimer() = default;
  // Calls `fire` once `interval` has passed, and then every `interval` when `repeating`, until stop(),
  // the next start() or destruction. `fire` is never called from inside start() and may call start()
  // or stop() itself.
  virtual void start(std::chrono::milliseconds interval, bool repeating, std::function<void()> fire) = 0;
  virtual void stop() = 0;
};

// A QTimer on the calling thread's event loop (precise, so a switch due in 3 s does not come early).
std::unique_ptr<ZQFanTimer> ZQMakeFanTimer();
