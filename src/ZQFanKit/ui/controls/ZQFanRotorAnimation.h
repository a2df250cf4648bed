#pragma once
// A view that draws a turning artwork from its cached frames at the rotor angle of a fan speed.
//
// The view keeps one ZQFanRotorMotion for as long as it lives, so the angle stays continuous across
// speed changes. While the view may move (ZQFanMotion.h: shown and exposed, its panel visible, no
// reduced motion, awake) and the rotor turns (`animates`, and rpm finite and above 0) it takes frames
// from the frame source at most 60 times a second, and repaints on a frame only when the angle has
// reached another of the artwork's steps (ZQFanRotorFrames): a frame that would show the same image
// costs no painting. When it may no longer move it freezes at its angle; when it may again it ramps up
// from rest. Every angle comes from the injected media clock; frames only schedule repaints.
//
// A frame repaints the rotor's own pixels only: the view keeps what lies beneath it (ZQFanBackdrop),
// so nothing of the card or panel under it repaints with it; and of its pixels only those a step of
// its artwork can change (ZQFanRotorFrames::turningArea), so fewer go to the screen.
//
// Main thread only. `frames` must outlive the view.

#include <QWidget>

#include <memory>

#include "ZQFanMediaClock.h"
#include "ZQFanMotion.h"
#include "ZQFanRotorMotion.h"

class ZQFanBackdrop;
class ZQFanRotorFrames;

class ZQFanRotorAnimation : public QWidget {
 public:
  static constexpr double framesPerSecond = 60;

  // Starts at rest (no speed, not animating).
  explicit ZQFanRotorAnimation(ZQFanRotorFrames& frames, QWidget* parent = nullptr,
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
  const ZQFanBackdrop& backdrop() const { return *backdrop_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateMotion();
  // Repaints when the step the angle now draws is not the one on screen.
  void repaintIfMoved();
  bool paused() const;

  double rpm_ = 0;
  bool animates_ = false;
  ZQFanRotorFrames& frames_;
  ZQFanMediaClock clock_;
  ZQFanRotorMotion motion_;
  int drawnStep_ = -1;  // none painted yet
  ZQFanBackdrop* backdrop_;  // a child
  std::unique_ptr<ZQFanAnimator> animator_;
};
