#pragma once
// One line of picker text in the 12-pt system font that, when it does not fit, scrolls slowly to its
// end and back (a marquee): pause 1.2 s, glide, pause 1.2 s, glide back, for as long as it may.
//
// `ZQFanPickerMarquee` holds the pure rules: the offset at a time of the cycle, whether to scroll, and
// where the text is drawn. `ZQFanPickerTextView` draws the text and runs the marquee with a 33-ms
// timer that exists only while scrolling is allowed: the caller allows it, the view has a width, the
// text overflows by more than half a point, and the view is shown in an exposed window (the nearest
// Qt has to a window that is not covered). Any change of text, direction or width restarts the cycle
// at offset 0; a stop snaps the text back to its start. `ZQFanPickerText` adds the environment: it
// scrolls only while active, `zqToolVisible` and not under reduce motion, in its layout direction.
//
// Time comes from an injected monotonic clock in seconds (system uptime by default); the timer only
// schedules ticks. The views take no clicks (they decorate a button). Main thread only.

#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWindow;

// Seconds on a monotonic clock that stops during sleep.
using ZQFanUptimeFn = std::function<double()>;
double zqFanSystemUptime();

struct ZQFanPickerMarquee {
  static constexpr double pause = 1.2;
  static constexpr double speed = 18;          // points per second
  static constexpr double minimumTravel = 1.4;  // seconds
  static constexpr double overflowThreshold = 0.5;

  // The offset in points, 0 to the overflow; 0 for a non-finite or negative time, a non-finite text
  // width, or a viewport that is not finite or not above 0.
  static double offset(double elapsed, double textWidth, double viewportWidth);

  struct Conditions {
    bool active = false;
    double boundsWidth = 0;
    double textWidth = 0;
    bool shown = false;          // neither hidden nor inside a hidden ancestor
    bool hasWindow = false;
    bool windowVisible = false;
    bool windowExposed = false;  // not covered
  };
  static bool shouldAnimate(const Conditions& c);

  // The x at which the text starts: -offset left to right, offset + (bounds - text) right to left.
  static double drawX(double offset, double boundsWidth, double textWidth, bool rightToLeft);
};

class ZQFanPickerTextView : public QWidget {
 public:
  static constexpr int height = 17;
  static constexpr int tickMilliseconds = 33;

  explicit ZQFanPickerTextView(QWidget* parent = nullptr, ZQFanUptimeFn uptime = zqFanSystemUptime);
  ~ZQFanPickerTextView() override;

  using QWidget::update;
  void update(const QString& text, bool active, bool rightToLeft);
  // Stops the marquee and returns the text to its start.
  void shutdown();
  // Starts or stops the marquee to match shouldAnimate().
  void reconcile();
  bool shouldAnimate() const;
  // One timer tick (tests call it directly instead of waiting).
  void tick();

  const QString& text() const { return text_; }
  bool active() const { return active_; }
  bool rightToLeft() const { return rightToLeft_; }
  bool timerRunning() const { return timer_ != nullptr; }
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
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildReading();
  void watchWindow();
  void restartCycle();

  ZQFanUptimeFn uptime_;
  QString text_;
  QTextLayout reading_;
  double textWidth_ = 0;
  double textHeight_ = 0;
  bool active_ = false;
  bool rightToLeft_ = false;
  std::optional<double> startedAt_;
  QTimer* timer_ = nullptr;
  QPointer<QWidget> watchedWindow_;
  QPointer<QWindow> watchedHandle_;
  double viewportWidth_ = 0;
  double offset_ = 0;
};

// The view with the environment folded in: scrolling needs `active`, `zqToolVisible` and no reduce
// motion (ZQToolEnvironment::reduceMotion); the direction is the
// widget's layout direction. It follows changes of all three by itself.
class ZQFanPickerText : public ZQFanPickerTextView {
 public:
  explicit ZQFanPickerText(QWidget* parent = nullptr, ZQFanUptimeFn uptime = zqFanSystemUptime);

  void setText(const QString& text);
  void setActive(bool active);
  bool callerActive() const { return callerActive_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void sync();
  bool callerActive_ = true;
};

class ZQToolPickerLabel;
// The label every tool picker of the fan views shows: a ZQFanPickerText of the picker's title at the
// full width of the title area and 17 high, scrolling only while the picker's list is closed.
ZQToolPickerLabel* zqFanSharedPickerLabel();
