#pragma once
// Whether a view may move, decided in one place, and the driver every animated view moves with.
//
// A view may move while all of these hold: it has something to move and its caller allows it (the
// animation preference, a running move, text that overflows: `wanted`), it and every view it sits in
// are shown, its window is visible and exposed, its panel is visible (zqToolVisible), the desktop does
// not ask for reduced motion, and the machine and its screens are awake. The last two come from the
// workspace: every root passes them down its widget tree with `zqFanFollowWorkspace`, the status item
// included. A view that may not move shows its end state (a move jumps to its end, a rotor stands).
//
// `ZQFanAnimator` puts the rule to work for one view: it follows what the rule reads (showing and
// hiding, its window's exposure, the environment) and keeps the view's frame subscription active
// exactly while the view may move. It tells the view when the rule's answer for everything but the
// view's own wish turns (`allowed`): there a rotor freezes or ramps up again, a move jumps to its end.
// The view owns no timer.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

#include "ZQFanFrameSource.h"
#include "ZQNotificationCenter.h"

class NSWorkspace;
class QWidget;
class QWindow;

struct ZQFanMotionState {
  bool wanted = false;
  bool shown = false;
  bool windowVisible = false;
  bool exposed = false;
  bool panelVisible = true;
  bool reduceMotion = false;
  bool asleep = false;

  bool mayMove() const {
    return wanted && shown && windowVisible && exposed && panelVisible && !reduceMotion && !asleep;
  }
  // The state of `view` in its widget tree now, with the view's own wish.
  static ZQFanMotionState of(const QWidget* view, bool wanted);
};

namespace ZQFanMotion {
// The machine or its screens sleep, as the root passed it down (false without a root that says so).
bool asleep(const QWidget* widget);
void setAsleep(QWidget* subtree, bool asleep);
}  // namespace ZQFanMotion

// Passes the workspace's reduce motion and sleep down `root`'s tree, now and on every change, until it
// ends (it is a child of the root). `workspace` must outlive it.
class ZQFanWorkspaceFollower final : public QObject {
 public:
  ZQFanWorkspaceFollower(QWidget* root, NSWorkspace& workspace);
  int observerCount() const { return int(observers_.size()); }

 private:
  std::vector<ZQNotificationCenter::Observer> observers_;
};

// The same for a root that follows the workspace for as long as it lives.
void zqFanFollowWorkspace(QWidget* root, NSWorkspace& workspace);

// The owner keeps it as its last member, so it ends before anything its functions read.
class ZQFanAnimator final : public QObject {
 public:
  // `wish` is the view's own wish (it has something to move and its caller allows it), read at every
  // reconcile and before every frame; `frame` runs on every frame while the view may move; `changed`
  // runs when `allowed` or `mayMove` turns, after the subscription followed.
  ZQFanAnimator(QWidget* view, double framesPerSecond, std::function<bool()> wish, std::function<void()> frame,
                std::function<void()> changed = {});

  // Whether the view may move as far as everything but its own wish goes.
  bool allowed() const { return allowed_; }
  // Whether it may move: allowed and wished, as of the last reconcile.
  bool mayMove() const { return mayMove_; }
  // Whether the view receives frames (also while it rests).
  bool isRunning() const { return subscription_.isActive(); }
  // Gets no frame for the next `seconds` while it keeps running (0 ends the rest): the view's coming
  // frames are taken care of. Stopping and starting end a rest.
  void restFor(double seconds) { subscription_.restFor(seconds); }
  bool isResting() const { return subscription_.isResting(); }
  // Reads the rule and the wish again (a view calls it when something its wish reads changed).
  void reconcile();
  // Stops following the window's occlusion (the view keeps following its own showing and hiding).
  void stopFollowingOcclusion();
  bool followsOcclusion() const { return bool(occlusion_); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindow();
  void reconcileLater();

  QWidget* view_;
  std::function<bool()> wish_;
  std::function<void()> frame_;
  std::function<void()> changed_;
  ZQFanFrameSubscription subscription_;
  QMetaObject::Connection occlusion_;
  QPointer<QWidget> watchedWindow_;
  bool allowed_ = false;
  bool mayMove_ = false;
  bool pending_ = false;
};
