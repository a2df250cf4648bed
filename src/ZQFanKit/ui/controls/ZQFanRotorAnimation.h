#pragma once
// A view that redraws its content with the rotor angle of a fan speed.
//
// The caller paints the content for an angle in degrees; the view keeps one ZQFanRotorMotion for as
// long as it lives, so the angle stays continuous across speed changes. While the view may move
// (ZQFanMotion.h: shown and exposed, its panel visible, no reduced motion, awake) and the rotor turns
// (`animates`, and rpm finite and above 0) it takes frames from the frame source at most 60 times a
// second. When it may no longer move it freezes at its angle; when it may again it ramps up from
// rest. Every angle comes from the injected media clock; frames only schedule repaints.
//
// Main thread only.

#include <QWidget>

#include <functional>
#include <memory>

#include "ZQFanMediaClock.h"
#include "ZQFanMotion.h"
#include "ZQFanRotorMotion.h"

class ZQFanRotorAnimation : public QWidget {
 public:
  static constexpr double framesPerSecond = 60;

  using Content = std::function<void(QPainter& painter, const QRectF& bounds, double angleDegrees)>;

  ZQFanRotorAnimation(double rpm, bool animates, Content content, QWidget* parent = nullptr,
                      ZQFanMediaClock clock = ZQFanMediaTime);

  double rpm() const { return rpm_; }
  bool animates() const { return animates_; }
  // Each applies to the motion only when the value really changes, and only while the view may move
  // (it applies the values it has when it may again).
  void setRpm(double rpm);
  void setAnimates(bool animates);

  const ZQFanRotorMotion& motion() const { return motion_; }
  double angle() const { return motion_.angle(clock_()); }
  // Whether the view receives frames.
  bool isRunning() const { return animator_->isRunning(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void updateMotion();
  bool paused() const;

  double rpm_;
  bool animates_;
  Content content_;
  ZQFanMediaClock clock_;
  ZQFanRotorMotion motion_;
  std::unique_ptr<ZQFanAnimator> animator_;
};
