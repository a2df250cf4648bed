#pragma once
// One line of picker text in the 12-pt system font that, when it does not fit, scrolls slowly to its
// end and back (a marquee): pause 1.2 s, glide, pause 1.2 s, glide back, for as long as it may.
//
// `ZQFanPickerMarquee` holds the pure rules: the offset at a time of the cycle, whether to scroll, and
// where the text is drawn. `ZQFanPickerTextView` draws the text and runs the marquee on 30 frames a
// second of the frame source, only while it wants to scroll (the caller allows it, the view has a
// width, the text overflows by more than half a point) and it may move (ZQFanMotion.h: shown in an
// exposed window, `zqToolVisible`, no reduced motion, awake). Any change of text, direction or width
// restarts the cycle at offset 0; a stop snaps the text back to its start. `ZQFanPickerText` scrolls
// only while its caller lets it, in its layout direction.
//
// Time comes from the injected media clock; frames only schedule ticks. The views take no clicks
// (they decorate a button). Main thread only.

#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ZQFanMediaClock.h"

class ZQFanAnimator;

struct ZQFanPickerMarquee {
  static constexpr double pause = 1.2;
  static constexpr double speed = 18;          // points per second
  static constexpr double minimumTravel = 1.4;  // seconds
  static constexpr double overflowThreshold = 0.5;

  // The offset in points, 0 to the overflow; 0 for a non-finite or negative time, a non-finite text
  // width, or a viewport that is not finite or not above 0.
  static double offset(double elapsed, double textWidth, double viewportWidth);

  // Whether the text wants to scroll: the caller allows it, there is a width, and the text overflows
  // it by more than `overflowThreshold`.
  static bool wantsToScroll(bool active, double boundsWidth, double textWidth);

  // The x at which the text starts: -offset left to right, offset + (bounds - text) right to left.
  static double drawX(double offset, double boundsWidth, double textWidth, bool rightToLeft);
};

class ZQFanPickerTextView : public QWidget {
 public:
  static constexpr int height = 17;
  static constexpr double framesPerSecond = 30;

  explicit ZQFanPickerTextView(QWidget* parent = nullptr, ZQFanMediaClock uptime = ZQFanMediaTime);
  ~ZQFanPickerTextView() override;

  using QWidget::update;
  void update(const QString& text, bool active, bool rightToLeft);
  // Stops the marquee and returns the text to its start.
  void shutdown();
  // Starts or stops the marquee to match whether it wants to scroll and may move.
  void reconcile();
  bool shouldAnimate() const;
  // One frame (tests call it directly instead of waiting).
  void tick();

  const QString& text() const { return text_; }
  bool active() const { return active_; }
  bool rightToLeft() const { return rightToLeft_; }
  bool timerRunning() const;
  double offset() const { return offset_; }
  std::optional<double> startedAt() const { return startedAt_; }
  // ceil of the text's natural width.
  double textWidth() const { return textWidth_; }
  double textX() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, height}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void rebuildReading();
  void restartCycle();
  void follow();

  ZQFanMediaClock uptime_;
  QString text_;
  QTextLayout reading_;
  double textWidth_ = 0;
  double textHeight_ = 0;
  bool active_ = false;
  bool rightToLeft_ = false;
  std::optional<double> startedAt_;
  double viewportWidth_ = 0;
  double offset_ = 0;
  std::unique_ptr<ZQFanAnimator> animator_;
};

// The view as the pickers use it: scrolling needs `active` (and what every moving view needs); the
// direction is the widget's layout direction, followed by itself.
class ZQFanPickerText : public ZQFanPickerTextView {
 public:
  explicit ZQFanPickerText(QWidget* parent = nullptr, ZQFanMediaClock uptime = ZQFanMediaTime);

  void setText(const QString& text);
  void setActive(bool active);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void sync();
  bool callerActive_ = true;
};

class ZQToolPickerLabel;
// The label every tool picker of the fan views shows: a ZQFanPickerText of the picker's title at the
// full width of the title area and 17 high, scrolling only while the picker's list is closed.
ZQToolPickerLabel* zqFanSharedPickerLabel();
