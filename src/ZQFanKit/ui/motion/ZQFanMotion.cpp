/*
 * Gathers what decides whether a view may move and keeps its frame subscription in step with the
 * answer. The workspace follower writes reduced motion and sleep into the environment of a root
 * widget, and ZQFanMotionState::of reads them back for a view, together with its visibility and
 * its window's exposure. For the animator, widget events and occlusion notices are only prompts:
 * they lead to reconcile, which reads the whole state anew and carries nothing over from the
 * event.
 */
#include "ZQFanMotion.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

#include "NSWindowOcclusion.h"
#include "NSWorkspace.h"
#include "ZQToolEnvironment.h"

namespace {

const QByteArray asleepKey = "ZQFanAsleepKey";

}  // namespace

ZQFanMotionState ZQFanMotionState::of(const QWidget* view, bool wanted) {
  ZQFanMotionState state;
  state.wanted = wanted;
  if (!view) return state;
  const QWidget* top = view->window();
  // A window that has no native handle yet counts as neither visible nor exposed.
  const QWindow* handle = top->windowHandle();
  // A child is visible only while it and every view it sits in are, up to a visible window.
  state.shown = view->isVisible();
  state.windowVisible = handle && top->isVisible();
  state.exposed = handle && handle->isExposed();
  state.panelVisible = ZQToolEnvironment::visible(view);
  state.reduceMotion = ZQToolEnvironment::reduceMotion(view);
  state.asleep = ZQFanMotion::asleep(view);
  return state;
}

namespace ZQFanMotion {
bool asleep(const QWidget* widget) { return ZQToolEnvironment::value(widget, asleepKey, false).toBool(); }
void setAsleep(QWidget* subtree, bool asleep) { ZQToolEnvironment::setValue(subtree, asleepKey, asleep); }
}  // namespace ZQFanMotion

ZQFanWorkspaceFollower::ZQFanWorkspaceFollower(QWidget* root, NSWorkspace& workspace) : QObject(root) {
  ZQToolEnvironment::setReduceMotion(root, workspace.accessibilityDisplayShouldReduceMotion());
  // The callbacks hold the root weakly, so a notice that comes after its end does nothing.
  QPointer<QWidget> weak(root);
  NSWorkspace* source = &workspace;
  auto observe = [&](std::string_view name, std::function<void(QWidget*)> apply) {
    observers_.push_back(workspace.notificationCenter().addObserver(std::string(name), [weak, apply] {
      if (weak) apply(weak);
    }));
  };
  auto asleep = [](bool value) {
    return [value](QWidget* widget) {
      // The machine and its screens announce sleep separately but share one flag: the second of
      // two like notices finds it set and writes nothing.
      if (ZQFanMotion::asleep(widget) != value) ZQFanMotion::setAsleep(widget, value);
    };
  };
  observe(NSWorkspace::willSleepNotification, asleep(true));
  observe(NSWorkspace::screensDidSleepNotification, asleep(true));
  observe(NSWorkspace::didWakeNotification, asleep(false));
  observe(NSWorkspace::screensDidWakeNotification, asleep(false));
  observe(NSWorkspace::accessibilityDisplayOptionsDidChangeNotification, [source](QWidget* widget) {
    const bool reduce = source->accessibilityDisplayShouldReduceMotion();
    if (ZQToolEnvironment::reduceMotion(widget) != reduce) ZQToolEnvironment::setReduceMotion(widget, reduce);
  });
}

void zqFanFollowWorkspace(QWidget* root, NSWorkspace& workspace) {
  if (root) new ZQFanWorkspaceFollower(root, workspace);
}

ZQFanAnimator::ZQFanAnimator(QWidget* view, double framesPerSecond, std::function<bool()> wish,
                             std::function<void()> frame, std::function<void()> changed)
    : view_(view), wish_(std::move(wish)), frame_(std::move(frame)), changed_(std::move(changed)),
      subscription_(framesPerSecond, [this] {
        // A wish may end without any event to tell of it. That frame is then dropped, and
        // reconcile ends the subscription.
        if (wish_ && !wish_()) {
          reconcile();
          return;
        }
        if (frame_) frame_();
      }) {
  view_->installEventFilter(this);
  // A notice without a window reconciles too; one that names another window is passed over.
  occlusion_ = QObject::connect(&NSWindowOcclusionCenter::defaultCenter(), &NSWindowOcclusionCenter::didChangeOcclusionState,
                                this, [this](QWindow* window) {
                                  // The center reads the exposure before it announces it.
                                  if (!window || (watchedWindow_ && window == watchedWindow_->windowHandle())) reconcile();
                                });
  watchWindow();
  // Only allowed_ is read here. The subscription stays inactive until the first reconcile, and
  // neither the wish nor changed_ runs while the owner is still being built.
  allowed_ = ZQFanMotionState::of(view_, true).mayMove();
}

void ZQFanAnimator::reconcile() {
  watchWindow();
  const bool allowed = ZQFanMotionState::of(view_, true).mayMove();
  const bool may = allowed && (!wish_ || wish_());
  subscription_.setActive(may);
  // Both are compared because allowed can turn while the wish is off: may then stays false, yet
  // changed_ still has to run.
  if (allowed == allowed_ && may == mayMove_) return;
  // Stored before changed_ runs, so that a reconcile called from within it finds nothing new and
  // does not call it again.
  allowed_ = allowed;
  mayMove_ = may;
  if (changed_) changed_();
}

void ZQFanAnimator::stopFollowingOcclusion() {
  // Clearing the connection is what makes followsOcclusion answer false.
  QObject::disconnect(occlusion_);
  occlusion_ = {};
}

// A window marks itself visible, and exposure settles, only after the event is handled: look again
// once it has.
void ZQFanAnimator::reconcileLater() {
  // Events that arrive before the queued call runs share that one call.
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(this, [this] {
    pending_ = false;
    reconcile();
  }, Qt::QueuedConnection);
}

// The top-level widget stands in for the window whose occlusion the view follows: its showing, hiding
// and state changes, with the exposure the occlusion center announces, reconcile the view.
void ZQFanAnimator::watchWindow() {
  QWidget* top = view_->window();
  if (top == watchedWindow_) return;
  // When the view is its own window, its filter is the one from the constructor and has to stay,
  // or the view's own events would be lost.
  if (watchedWindow_ && watchedWindow_ != view_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = top;
  if (top != view_) top->installEventFilter(this);
}

bool ZQFanAnimator::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == view_) {
    if (type == QEvent::Hide || type == QEvent::ParentChange || type == ZQToolEnvironment::changedEvent()) {
      reconcile();
    } else if (type == QEvent::Show) {
      reconcile();
      reconcileLater();
    }
  }
  // Not an else: a view that is its own window passes both tests, so its hiding reconciles at once
  // and again later.
  if (watched == watchedWindow_) {
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange) reconcileLater();
  }
  return QObject::eventFilter(watched, event);
}
