#pragma once
// The motion of the mode tabs' selection blob: its shape state and one move between two tabs.
//
// A move glides the blob's centre to the target along a critically damped curve that arrives 0.4 s in;
// during the first 0.36 s the blob lengthens, pinches in the middle and thins its leading end; from
// 0.34 s to 0.52 s it squashes slightly; from its end on it rests on the target. A move may start from
// the shape of an unfinished one: the old deformation fades out as the glide progresses.
//
// Pure values; any thread.

struct ZQFanTabFluidFrame {
  double index = 0;    // centre, in slots from the left edge (fractions lie between slots)
  double stretch = 0;  // lengthening relative to a slot; negative makes the blob shorter and taller
  double neck = 0;     // pinch of the long edges and growth of the corners, used within 0...1
  double taper = 0;    // thinning of the right (> 0) or left (< 0) end, used within -1...1

  static ZQFanTabFluidFrame resting(double slot) { return {slot, 0, 0, 0}; }
  friend bool operator==(const ZQFanTabFluidFrame&, const ZQFanTabFluidFrame&) = default;
};

struct ZQFanTabFluidTransition {
  static constexpr double standardDuration = 0.52;

  ZQFanTabFluidFrame from;  // shape when the move started
  double to = 0;            // target slot (a whole number)
  double startedAt = 0;     // seconds on the media clock
  double duration = standardDuration;

  // The shape at `time` (same clock as `startedAt`): `from` up to the start (and for a time that is not
  // a number), the resting frame at `to` from the end on.
  ZQFanTabFluidFrame frame(double time) const;
};
