#pragma once
// Time for the fan service: delayed calls and cancellable sleeps, behind an interface so that tests
// run on fake time. Waits run on the continuous monotonic clock, which keeps counting while the machine
// sleeps; call time-outs run on the awake clock, which stops meanwhile, so that a call pending at
// sleep does not time out at once on wake.
//
// Threading: main thread only. `after` never calls `fire` inside the call; fired calls run on the main
// thread, in deadline order. A coroutine that awaits `sleep` resumes on the main thread through the
// event loop, never inline in `cancel` or in the timer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

// A one-way cancellation flag shared by a task and whoever may stop it.
class ZQFanCancellation {
 public:
  // Runs the callbacks registered so far, once; later registrations run at once.
  void cancel();
  bool cancelled() const { return cancelled_; }

  // Keeps `callback` registered while it lives.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    friend class ZQFanCancellation;
    Registration(std::weak_ptr<ZQFanCancellation> token, std::uint64_t id) : token_(std::move(token)), id_(id) {}
    std::weak_ptr<ZQFanCancellation> token_;
    std::uint64_t id_ = 0;
  };
  // Needs the token to be owned by a shared_ptr.
  [[nodiscard]] Registration onCancel(std::shared_ptr<ZQFanCancellation> self, std::function<void()> callback);

 private:
  bool cancelled_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

class ZQFanScheduler {
 public:
  using Duration = std::chrono::milliseconds;
  enum class Clock {
    continuous,  // counts time asleep (CLOCK_BOOTTIME)
    awake,       // stops while the machine sleeps (CLOCK_MONOTONIC)
  };
  virtual ~ZQFanScheduler() = default;

  // Calls `fire` on the main thread once `delay` has passed on `clock`. Not cancellable: a call that is
  // no longer wanted must find nothing to do.
  virtual void after(Duration delay, std::function<void()> fire, Clock clock = Clock::continuous) = 0;
  // The same, except that once `token` is cancelled the call is dropped: it never fires, and the real
  // scheduler no longer wakes up for it (a call's time-out that its reply made moot costs nothing).
  virtual void afterUnlessCancelled(Duration delay, std::shared_ptr<ZQFanCancellation> token, std::function<void()> fire,
                                    Clock clock = Clock::continuous);

  // Sleeps for `delay`: true when it slept out, false when `token` was (or gets) cancelled first.
  QCoro::Task<bool> sleep(Duration delay, std::shared_ptr<ZQFanCancellation> token = nullptr);
};

// The real scheduler: one timer per clock, watched by the thread's event loop.
std::shared_ptr<ZQFanScheduler> ZQMakeContinuousScheduler();
