#include "ZQFanFrameSource.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {
constexpr double fastestRate = 60;
constexpr double slowestRate = 1;
}  // namespace

ZQFanFrameSource::ZQFanFrameSource(ZQFanMediaClock clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : ZQFanMediaTime) {
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(clock_()); });
}

ZQFanFrameSource::~ZQFanFrameSource() {
  for (ZQFanFrameSubscription* subscription : subscriptions_)
    if (subscription) subscription->source_ = nullptr;
}

ZQFanFrameSource& ZQFanFrameSource::shared() {
  static QPointer<ZQFanFrameSource> source;
  if (!source) source = new ZQFanFrameSource(ZQFanMediaTime, QCoreApplication::instance());
  return *source;
}

int ZQFanFrameSource::activeCount() const {
  return int(std::count_if(subscriptions_.begin(), subscriptions_.end(), [](auto* s) { return s && s->active_; }));
}

void ZQFanFrameSource::tick(double now) {
  // Half a timer interval of slack: a tick that comes a little early still serves a slower subscriber.
  // A tick that ends a sleep serves the rests that end about now.
  const double slack = sleeping_ ? 0.005 : timer_.interval() / 2000.0;
  // A frame may end or start subscriptions: serve those present at the start that are still here (an
  // ended one leaves an empty place until the tick is over).
  const std::size_t present = subscriptions_.size();
  ++ticking_;
  for (std::size_t index = 0; index < present; ++index) {
    ZQFanFrameSubscription* subscription = subscriptions_[index];
    if (!subscription || !subscription->active_ || now + slack < subscription->due_) continue;
    subscription->resting_ = false;
    subscription->due_ = now + subscription->period_;
    if (subscription->frame_) subscription->frame_();
  }
  if (--ticking_ == 0) std::erase(subscriptions_, nullptr);
  // A rest may have ended or begun: the timer may tick for nobody, or sleep through a frame.
  if (sleeping_ || std::any_of(subscriptions_.begin(), subscriptions_.end(), [](auto* s) { return s && s->resting_; }))
    reschedule();
}

void ZQFanFrameSource::attach(ZQFanFrameSubscription* subscription) { subscriptions_.push_back(subscription); }

void ZQFanFrameSource::detach(ZQFanFrameSubscription* subscription) {
  if (ticking_) std::replace(subscriptions_.begin(), subscriptions_.end(), subscription, static_cast<ZQFanFrameSubscription*>(nullptr));
  else std::erase(subscriptions_, subscription);
  reschedule();
}

void ZQFanFrameSource::reschedule() {
  double period = 0;
  double wake = 0;  // the end of the first rest, while every active subscription rests
  bool resting = false;
  for (const ZQFanFrameSubscription* subscription : subscriptions_) {
    if (!subscription || !subscription->active_) continue;
    if (subscription->resting_) {
      wake = resting ? std::min(wake, subscription->due_) : subscription->due_;
      resting = true;
    } else if (period == 0 || subscription->period_ < period) {
      period = subscription->period_;
    }
  }
  if (period == 0 && resting) {
    const int milliseconds = std::max(1, int(std::ceil((wake - clock_()) * 1000 - 1e-6)));
    sleeping_ = true;
    // Early, it would wake twice.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(milliseconds);
    return;
  }
  sleeping_ = false;
  if (period == 0) {
    timer_.stop();
    return;
  }
  const int milliseconds = std::max(1, int(std::floor(period * 1000)));
  const Qt::TimerType type = period >= 1 / 30.0 - 1e-9 ? Qt::CoarseTimer : Qt::PreciseTimer;
  if (timer_.isActive() && timer_.interval() == milliseconds && timer_.timerType() == type) return;
  timer_.setTimerType(type);
  timer_.start(milliseconds);
}

ZQFanFrameSubscription::ZQFanFrameSubscription(double framesPerSecond, std::function<void()> frame,
                                               ZQFanFrameSource& source)
    : source_(&source),
      period_(1 / std::clamp(std::isfinite(framesPerSecond) ? framesPerSecond : fastestRate, slowestRate, fastestRate)),
      frame_(std::move(frame)) {
  source_->attach(this);
}

ZQFanFrameSubscription::~ZQFanFrameSubscription() {
  if (source_) source_->detach(this);
}

void ZQFanFrameSubscription::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  resting_ = false;
  due_ = 0;
  if (source_) source_->reschedule();
}

void ZQFanFrameSubscription::restFor(double seconds) {
  if (!source_) return;
  const bool rest = active_ && std::isfinite(seconds) && seconds > 0;
  if (!rest && !resting_) return;
  resting_ = rest;
  due_ = rest ? source_->clock_() + seconds : 0;
  // Inside a tick the source looks again once the tick is over.
  if (!source_->ticking_) source_->reschedule();
}
