/*
 * Runs calls after a delay on the Qt event loop and lets a token drop them early. Each clock has
 * its own queue ordered by deadline and one timerfd armed for the earliest; when that expires, due
 * calls leave the queue, the timer is re-armed and then they run. Queues and tokens take no lock,
 * so one thread must use them.
 */
#include "ZQFanScheduler.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include <QSocketNotifier>

#include "ZQDate.h"
#include "ZQFileDescriptor.h"
#include "ZQFanReplyGate.h"

void ZQFanCancellation::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  // Moved out first, so a callback that releases a registration does not alter the map being
  // walked.
  auto callbacks = std::move(callbacks_);
  callbacks_.clear();
  for (auto& [id, callback] : callbacks) callback();
}

ZQFanCancellation::Registration ZQFanCancellation::onCancel(std::shared_ptr<ZQFanCancellation> self,
                                                            std::function<void()> callback) {
  // The callback may therefore run before onCancel returns, and the empty registration has nothing
  // to remove.
  if (cancelled_) {
    callback();
    return {};
  }
  const std::uint64_t id = nextId_++;
  callbacks_.emplace(id, std::move(callback));
  return Registration(self, id);
}

ZQFanCancellation::Registration::Registration(Registration&& other) noexcept
    : token_(std::move(other.token_)), id_(std::exchange(other.id_, 0)) {}

ZQFanCancellation::Registration& ZQFanCancellation::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The callback held so far is dropped first; once token_ and id_ are replaced, nothing could
    // remove it.
    if (auto token = token_.lock()) token->callbacks_.erase(id_);
    token_ = std::move(other.token_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ZQFanCancellation::Registration::~Registration() {
  if (auto token = token_.lock()) token->callbacks_.erase(id_);
  token_.reset();
}

void ZQFanScheduler::afterUnlessCancelled(Duration delay, std::shared_ptr<ZQFanCancellation> token,
                                          std::function<void()> fire, Clock clock) {
  if (token->cancelled()) return;
  // The call still comes due after a cancellation and then does nothing; SystemScheduler overrides
  // this to remove it at once.
  after(delay, [token, fire = std::move(fire)] {
    if (!token->cancelled()) fire();
  }, clock);
}

QCoro::Task<bool> ZQFanScheduler::sleep(Duration delay, std::shared_ptr<ZQFanCancellation> token) {
  if (token && token->cancelled()) co_return false;
  auto gate = ZQFanReplyGate<bool>::make();
  ZQFanCancellation::Registration registration;
  // Nothing is scheduled until the co_await below runs this lambda. Its references stay valid
  // because the coroutine is suspended by then; the inner callbacks copy the gate, since they may
  // outlive this frame.
  auto slept = gate->wait([&] {
    if (token) {
      // Registered first: a cancellation drops the timer's call, and the sleep ends on this one.
      registration = token->onCancel(token, [gate] { gate->resolve(false); });
      afterUnlessCancelled(delay, token, [gate] { gate->resolve(true); });
    } else {
      after(delay, [gate] { gate->resolve(true); });
    }
  });
  co_return co_await slept;
}

namespace {

// Deadlines in seconds on one clock, one timerfd armed for the earliest.
class ClockTimer {
 public:
  // `now` must read the same clock as `clock`: deadlines computed from it are handed to the
  // timerfd as absolute times.
  ClockTimer(clockid_t clock, double (*now)()) : fd_(::timerfd_create(clock, TFD_NONBLOCK | TFD_CLOEXEC)), now_(now) {
    if (!fd_) throw std::runtime_error("cannot create the service's timer");
    notifier_ = std::make_unique<QSocketNotifier>(fd_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { fireDue(); });
  }
  // The notifier lets go of the descriptor before it is closed.
  ~ClockTimer() { notifier_.reset(); }
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  void after(ZQFanScheduler::Duration delay, std::function<void()> fire,
             const std::shared_ptr<ZQFanCancellation>& token = nullptr) {
    const auto entry = queue_.emplace(now_() + std::chrono::duration<double>(delay).count(), Entry{std::move(fire), {}});
    // A cancelled call leaves the queue at once, so the timer is re-armed for what is still due.
    if (token) entry->second.registration = token->onCancel(token, [this, entry] {
      // Erasing the entry also destroys its registration, but this callback survives to call
      // arm(), because cancel() has moved it into a local map.
      queue_.erase(entry);
      arm();
    });
    arm();
  }

 private:
  void arm() {
    itimerspec spec{};
    if (!queue_.empty()) {
      const double deadline = std::max(queue_.begin()->first, 1e-9);  // zero would disarm
      // A deadline of 12.25 becomes 12 s and 250000000 ns; one already past expires at once.
      spec.it_value.tv_sec = static_cast<time_t>(std::floor(deadline));
      spec.it_value.tv_nsec = static_cast<long>((deadline - std::floor(deadline)) * 1e9);
    }
    ::timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  void fireDue() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto n = ::read(fd_.get(), &expirations, sizeof expirations);
    const double now = now_();
    std::vector<std::function<void()>> due;
    // With now at 10.0, deadlines 9.5 and 10.0 are taken and 10.2 stays. Erasing releases the
    // registration, so a later cancel cannot erase the same entry twice.
    while (!queue_.empty() && queue_.begin()->first <= now) {
      due.push_back(std::move(queue_.begin()->second.fire));
      queue_.erase(queue_.begin());
    }
    arm();
    for (auto& fire : due) fire();  // may schedule more; the timer is already re-armed
  }

  ZQFileDescriptor fd_;
  double (*now_)();
  std::unique_ptr<QSocketNotifier> notifier_;
  struct Entry {
    std::function<void()> fire;
    ZQFanCancellation::Registration registration;  // for a call that a token may drop
  };
  std::multimap<double, Entry> queue_;
};

class SystemScheduler final : public ZQFanScheduler {
 public:
  void after(Duration delay, std::function<void()> fire, Clock clock = Clock::continuous) override {
    (clock == Clock::awake ? awake_ : continuous_).after(delay, std::move(fire));
  }
  void afterUnlessCancelled(Duration delay, std::shared_ptr<ZQFanCancellation> token, std::function<void()> fire,
                            Clock clock = Clock::continuous) override {
    // Also protects ClockTimer::after: a cancelled token would run the callback inside onCancel
    // and erase the entry before its registration is assigned.
    if (token->cancelled()) return;
    (clock == Clock::awake ? awake_ : continuous_).after(delay, std::move(fire), token);
  }

 private:
  // CLOCK_BOOTTIME counts time spent suspended and CLOCK_MONOTONIC does not. For a 60 s delay with
  // a 40 s suspend after 10 s, the first is due 10 s after waking, the second 50 s.
  ClockTimer continuous_{CLOCK_BOOTTIME, ZQContinuousClockNow};
  ClockTimer awake_{CLOCK_MONOTONIC, ZQSystemUptime};
};

}  // namespace

std::shared_ptr<ZQFanScheduler> ZQMakeContinuousScheduler() { return std::make_shared<SystemScheduler>(); }
