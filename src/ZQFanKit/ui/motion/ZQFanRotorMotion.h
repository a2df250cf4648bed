#pragma once
// The angle model of every spinning fan icon.
//
// A fan speed becomes a visual speed of rpm / 12 degrees per second, kept within 40...360 (0 when the
// icon may not turn). A change of speed ramps over `transitionDuration` seconds along a smoothstep
// curve from the speed of that instant; a stop takes effect at once. The angle is computed in closed
// form from the anchor, so nothing accumulates from frame to frame and the frame rate does not matter.
// Time is system uptime in seconds; a time that is not finite or earlier than the anchor counts as the
// anchor time, so the model never runs backwards.
//
// A plain value without shared state; pure functions, any thread.

struct ZQFanRotorMotion {
  double anchorAngle = 0;         // degrees at anchorTime
  double anchorTime = 0;          // seconds of uptime
  double initialVelocity = 0;     // degrees per second at anchorTime
  double targetVelocity = 0;      // degrees per second after the ramp; 0 stands still
  double transitionDuration = 0.3;

  // The visual speed for `rpm`: rpm / 12 within 40...360 when `animates` and rpm is finite and above
  // 0; otherwise 0.
  static double targetFor(double rpm, bool animates);

  // Moves towards the target of (rpm, animates) from time `at`. A target equal to the current one
  // changes nothing, so a ramp in progress continues undisturbed.
  void update(double rpm, bool animates, double at);
  // Degrees in [0, 360) at time `at`.
  double angle(double at) const;
  // Degrees per second at time `at`.
  double velocity(double at) const;
  // Halts at once at the angle reached at `now` (a rotor that leaves the screen); a rotor at rest
  // is left as it is.
  void freeze(double now);

  friend bool operator==(const ZQFanRotorMotion&, const ZQFanRotorMotion&) = default;

 private:
  double elapsed(double at) const;
  double anchorFor(double at) const;
};
