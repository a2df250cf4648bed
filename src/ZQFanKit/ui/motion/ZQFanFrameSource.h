#pragma once
// The one frame source of the interface: every animated view subscribes at the frame rate it needs
// and receives frames while its subscription is active.
//
// One timer serves every subscriber. It runs only while at least one subscription is active, at the
// interval of the fastest of them, and stops the moment none is. A subscriber slower than the timer
// gets a frame on the ticks at which its own interval has (about) elapsed, so a 30-fps status item
// beside a 60-fps rotor receives every other tick. A subscription that turns active gets its first
// frame on the next tick. Timers at 30 fps or slower are coarse (they may fire within 5 %, which lets
// the system batch wakeups); faster ones are precise.
//
// A subscription can rest for a while (`restFor`): it stays active but gets no frame until the rest is
// over, for a view whose coming frames are already taken care of. While every active subscription
// rests, the timer sleeps until the first rest ends instead of ticking.
//
// The source schedules frames only: views compute what they draw from the media clock. Tests deliver
// frames by hand with `tick(now)`, in seconds of that clock.
//
// Main thread only.

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

#include "ZQFanMediaClock.h"

class ZQFanFrameSubscription;

class ZQFanFrameSource final : public QObject {
 public:
  explicit ZQFanFrameSource(ZQFanMediaClock clock = ZQFanMediaTime, QObject* parent = nullptr);
  ~ZQFanFrameSource() override;

  // The interface's source, owned by the application object.
  static ZQFanFrameSource& shared();

  // Delivers a frame to every active subscription that is due at `now`.
  void tick(double now);

  bool isRunning() const { return timer_.isActive(); }
  // The timer's interval in milliseconds while it runs, 0 otherwise (while it sleeps: the time to the
  // end of the first rest).
  int interval() const { return timer_.isActive() ? timer_.interval() : 0; }
  // Whether the timer sleeps because every active subscription rests.
  bool isSleeping() const { return timer_.isActive() && sleeping_; }
  int activeCount() const;

 private:
  friend class ZQFanFrameSubscription;
  void attach(ZQFanFrameSubscription* subscription);
  void detach(ZQFanFrameSubscription* subscription);
  void reschedule();

  ZQFanMediaClock clock_;
  QTimer timer_;
  std::vector<ZQFanFrameSubscription*> subscriptions_;  // null where one ended during a tick
  int ticking_ = 0;  // ticks under way (a frame may run a nested event loop)
  bool sleeping_ = false;  // the timer runs to the end of a rest, not at a frame rate
};

// A view's place at the source: `frame` runs once per frame while the subscription is active. It ends
// with its owner; it must not outlive the source.
class ZQFanFrameSubscription {
 public:
  ZQFanFrameSubscription(double framesPerSecond, std::function<void()> frame,
                         ZQFanFrameSource& source = ZQFanFrameSource::shared());
  ~ZQFanFrameSubscription();
  ZQFanFrameSubscription(const ZQFanFrameSubscription&) = delete;
  ZQFanFrameSubscription& operator=(const ZQFanFrameSubscription&) = delete;

  // Starting or ending ends a rest too.
  void setActive(bool active);
  bool isActive() const { return active_; }
  // Gets no frame for the next `seconds` (of the source's clock) while it stays active; 0 ends a rest.
  void restFor(double seconds);
  bool isResting() const { return resting_; }
  // Seconds between two frames.
  double period() const { return period_; }

 private:
  friend class ZQFanFrameSource;
  ZQFanFrameSource* source_;
  double period_;
  std::function<void()> frame_;
  bool active_ = false;
  bool resting_ = false;  // due_ is the end of a rest
  double due_ = 0;
};
