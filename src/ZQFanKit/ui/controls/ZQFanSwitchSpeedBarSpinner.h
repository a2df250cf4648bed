#pragma once
// The small controls the panels draw that Qt Widgets lacks: the switch, the speed bar (the popover's
// capsule and the window's linear bar) and the small indeterminate spinner.
//
// Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>


class ZQFanAnimator;

// A small on/off switch: a 30 x 18 capsule track, blue while on and the primary colour at 0.12 while
// off, with a white knob at the trailing end while on (mirrored right to left). Checkable; a click or
// Space or Return toggles it and emits `clicked` and `toggled`. Its accessible name is its text, which it
// never draws; assistive technology reads it as a check box whose Toggle is a click.
class ZQFanSwitch : public QAbstractButton {
 public:
  static constexpr QSize switchSize{30, 18};

  explicit ZQFanSwitch(const QString& accessibleName = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override { return switchSize; }
  QSize minimumSizeHint() const override { return switchSize; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// How a speed bar looks: the popover's 5-pt capsule (track primary at 0.06, fill a gradient from blue at
// 0.65 to blue along the reading direction) or the window's 6-pt linear bar (track primary at 0.1,
// plain blue fill). The fill starts at the leading edge.
class ZQFanSpeedBarStyle {
 public:
  static ZQFanSpeedBarStyle capsule() { return ZQFanSpeedBarStyle(5, 0.06, 0.65); }
  static ZQFanSpeedBarStyle linear() { return ZQFanSpeedBarStyle(6, 0.1, 1); }

  int height() const { return height_; }
  // The filled width for `percent` (0 to 100; anything else is clamped, NaN is 0) of `width`.
  static qreal fillWidth(qreal width, double percent);
  void paint(QPainter& painter, const QRectF& bounds, double percent, const QWidget* widget) const;

 private:
  ZQFanSpeedBarStyle(int height, qreal trackOpacity, qreal fillStartOpacity)
      : height_(height), trackOpacity_(trackOpacity), fillStartOpacity_(fillStartOpacity) {}
  int height_;
  qreal trackOpacity_;
  qreal fillStartOpacity_;
};

// A determinate bar of a fan's speed in percent, unrounded. Expands horizontally; fixed height.
// Assistive technology reads a progress bar whose value is the percentage, as the text of the property
// "accessibleValue" when the bar carries one (its card gives the share in the interface language, or
// the popover's "42%" or "未读取"), else as the bare rounded number and "%".
class ZQFanSpeedBar : public QWidget {
 public:
  explicit ZQFanSpeedBar(ZQFanSpeedBarStyle style, QWidget* parent = nullptr);

  double percent() const { return percent_; }
  void setPercent(double percent);

  QSize sizeHint() const override { return {120, style_.height()}; }
  QSize minimumSizeHint() const override { return {0, style_.height()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQFanSpeedBarStyle style_;
  double percent_ = 0;
};

// The small indeterminate progress indicator: 16 x 16, twelve spokes fading behind the leading one,
// which steps on every 80 ms (a frame rate of 12.5 from the frame source). It turns only while it may
// move (ZQFanMotion.h: shown, in an exposed window, zqToolVisible, no reduced motion, awake); it
// stands still otherwise and takes no frames.
class ZQFanSpinner : public QWidget {
 public:
  static constexpr int side = 16;
  static constexpr int spokes = 12;

  explicit ZQFanSpinner(QWidget* parent = nullptr);
  ~ZQFanSpinner() override;

  static constexpr double framesPerSecond = 12.5;

  bool animating() const;
  int step() const { return step_; }

  QSize sizeHint() const override { return {side, side}; }
  QSize minimumSizeHint() const override { return {side, side}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int step_ = 0;
  std::unique_ptr<ZQFanAnimator> animator_;
};
