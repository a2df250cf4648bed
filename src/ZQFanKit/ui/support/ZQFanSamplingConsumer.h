#pragma once
// Registers a window view with the fan service as a sampling consumer while it is on screen.
//
// Attached to the view (it is the view's child and ends with it), it calls, for its consumer id:
//   - when the view appears (a show that the application makes: the window shown, the page switched
//     to it): first `appeared` (the dashboard copies the mode in force into its plan there), then
//     observe(id, visible) with the zqToolVisible value the view resolves;
//   - when that visible value changes while the view is shown: observe(id, new value); a value
//     announced again unchanged calls nothing;
//   - when the view disappears (hidden by the application, its page switched away, its window
//     closed) and when it is destroyed while shown: observe(id, false).
// Minimising and restoring the window reach the view as spontaneous hide and show events from the
// window system; they are not appearances (the window's visibility value tells the service instead).
//
// The service must outlive the view. Main thread only.

#include <QObject>

#include <functional>
#include <string>

class QWidget;
class ZQFanService;

class ZQFanSamplingConsumer : public QObject {
 public:
  ZQFanSamplingConsumer(QWidget* view, ZQFanService& fans, std::string id, std::function<void()> appeared = {});
  ~ZQFanSamplingConsumer() override;

  bool shown() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* view_;
  ZQFanService& fans_;
  std::string id_;
  std::function<void()> appeared_;
  bool shown_ = false;
};

// Runs `sync` on every new sample of `fans` while `view` resolves zqToolVisible true. A hidden panel
// (the closed popover, the hidden window) does not follow samples: it catches up once, when it is
// visible again; or, with `visibilityChanged`, that runs on every change of zqToolVisible in place of
// the catch-up and draws the view itself. The connection ends with the view.
void zqFanFollowSamples(QWidget* view, ZQFanService& fans, std::function<void()> sync,
                        std::function<void(bool visible)> visibilityChanged = {});
