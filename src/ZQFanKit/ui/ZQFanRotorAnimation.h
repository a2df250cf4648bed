#pragma once
// A view that redraws its content with the rotor angle of a fan speed.
//
// The caller paints the content for an angle in degrees; the view keeps one ZQFanRotorMotion for as
// long as it lives, so the angle stays continuous across speed changes. While the view is shown and
// the rotor may move (`animates`, and rpm finite and above 0) a frame timer repaints it at most 60
// times a second; otherwise no timer runs. Leaving the screen freezes the rotor at its angle; coming
// back ramps it up again from rest. Every angle comes from the injected uptime clock, the timer only
// schedules repaints.
//
// Main thread only.

#include <QTimer>
#include <QWidget>

#include <functional>

#include "ZQFanMediaClock.h"
#include "ZQFanRotorMotion.h"

class ZQFanRotorAnimation : public QWidget {
 public:
  using Content = std::function<void(QPainter& painter, const QRectF& bounds, double angleDegrees)>;

  ZQFanRotorAnimation(double rpm, bool animates, Content content, QWidget* parent = nullptr,
                      ZQFanMediaClock clock = ZQFanMediaTime);

  double rpm() const { return rpm_; }
  bool animates() const { return animates_; }
  // Each applies to the motion only when the value really changes, and only on screen (showing the
  // view applies the values it has then).
  void setRpm(double rpm);
  void setAnimates(bool animates);

  const ZQFanRotorMotion& motion() const { return motion_; }
  double angle() const { return motion_.angle(clock_()); }
  // Whether the frame timer runs.
  bool isRunning() const { return frame_.isActive(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void updateMotion();
  void schedule();
  bool paused() const;

  double rpm_;
  bool animates_;
  Content content_;
  ZQFanMediaClock clock_;
  ZQFanRotorMotion motion_;
  bool onScreen_ = false;
  QTimer frame_;
};
