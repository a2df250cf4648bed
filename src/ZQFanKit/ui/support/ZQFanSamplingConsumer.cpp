/*
 * Reports to the fan service whether a view is on screen, and redraws views on new samples. The
 * consumer combines show and hide events from an event filter with a watched visibility value;
 * `shown_` joins them, so a visibility change after hiding cannot register the view again. The
 * free function at the end works without a consumer and remembers whether a sample was missed.
 */
#include "ZQFanSamplingConsumer.h"

#include <QEvent>
#include <QWidget>

#include <memory>

#include "ZQFanService.h"
#include "ZQToolEnvironment.h"

ZQFanSamplingConsumer::ZQFanSamplingConsumer(QWidget* view, ZQFanService& fans, std::string id,
                                             std::function<void()> appeared)
    : QObject(view), view_(view), fans_(fans), id_(std::move(id)), appeared_(std::move(appeared)) {
  view_->installEventFilter(this);
  // The watcher already compares with the last value it saw, so a value announced again is not a
  // change.
  ZQToolEnvironmentWatcher::watchVisible(view_, [this](bool visible) {
    if (shown_) fans_.observe(id_, visible);
  });
  // A view that is already showing sends no new show event, so its appearance is handled here in
  // the same order as in the filter.
  if (view_->isVisible()) {
    shown_ = true;
    if (appeared_) appeared_();
    fans_.observe(id_, ZQToolEnvironment::visible(view_));
  }
}

ZQFanSamplingConsumer::~ZQFanSamplingConsumer() {
  if (shown_) fans_.observe(id_, false);
}

bool ZQFanSamplingConsumer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || event->spontaneous()) return false;
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    if (appeared_) appeared_();
    fans_.observe(id_, ZQToolEnvironment::visible(view_));
  } else if (event->type() == QEvent::Hide && shown_) {
    shown_ = false;
    fans_.observe(id_, false);
  }
  // Returning false lets the view still receive the event.
  return false;
}

void zqFanFollowSamples(QWidget* view, ZQFanService& fans, std::function<void()> sync,
                        std::function<void(bool visible)> visibilityChanged) {
  // Both closures share this flag: the sample handler sets it and the visibility handler clears
  // it. Several samples missed while hidden thus lead to one catch-up.
  auto stale = std::make_shared<bool>(false);
  QObject::connect(&fans, &ZQFanService::snapshotChanged, view, [view, stale, sync] {
    if (!ZQToolEnvironment::visible(view)) {
      *stale = true;
      return;
    }
    *stale = false;
    sync();
  });
  ZQToolEnvironmentWatcher::watchVisible(view, [stale, sync, visibilityChanged](bool visible) {
    // The callback draws the view itself, so the flag is cleared and no second redraw follows.
    if (visibilityChanged) {
      *stale = false;
      visibilityChanged(visible);
      return;
    }
    if (!visible || !*stale) return;
    *stale = false;
    sync();
  });
}
