#pragma once
// The content of the menu-bar status item: a small spinning fan icon and the readout lines beside it.
//
// The application puts the view inside the status item's NSStatusBarButton, feeds it a readout, a fan
// speed and how long that speed stays valid, sizes the item with `preferredWidth`, and calls
// `shutdown` when the item goes away. The view always fills the widget it is placed in, whatever size
// that is given and whenever it is given it, so the text laid out for the item's length is drawn. The view draws only inside such a button: text and icon take
// the button's appearance and the colour of its state (label, emphasized, disabled), and every click
// passes through to the button. Below 2x the readout's light strokes are drawn with their coverage
// raised, so that they reach that colour as the icon does instead of a pale grey.
//
// The icon turns (at 30 frames a second, from the frame source, only then) while animation is allowed,
// the speed is above 0, it has not expired, and the icon may move (ZQFanMotion.h): the machine and its
// screens are awake, the workspace does not ask for reduced motion, the view has a window that is
// visible and exposed, and neither the view nor any view it sits in is hidden. The view is the root of
// the status item: it passes the workspace's reduce motion and sleep down to the icon. A speed that is not finite, negative or above
// 30000 rpm counts as 0; a validity that is not finite or negative expires at once.
//
// Main thread only. The view follows the workspace's sleep, wake and accessibility notifications and
// the occlusion of its own window until `shutdown` or its end.

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "ZQFanMenuDisplay.h"
#include "ZQFanMediaClock.h"
#include "ZQFanRotorMotion.h"
#include "ZQFanStatusGeometry.h"

class NSWorkspace;
class ZQFanStatusRotorView;
class ZQFanWorkspaceFollower;

class ZQFanStatusContentView final : public QWidget {
 public:
  // Made with a parent, the view shows with it. `workspace` (the shared one when null) must outlive
  // the view.
  explicit ZQFanStatusContentView(QWidget* parent = nullptr, ZQFanMediaClock clock = ZQFanMediaTime,
                                  NSWorkspace* workspace = nullptr);
  ~ZQFanStatusContentView() override;

  const QStringList& lines() const { return lines_; }
  // The length the status item should have.
  double preferredWidth() const { return geometry_.width; }
  static double preferredWidth(const ZQFanMenuReadout& readout);

  // Shows the readout's lines (the tool tip is the application's) and drives the icon with `rpm`,
  // `animates` and a validity of `validFor` seconds from now. Equal lines leave the text alone.
  void update(const ZQFanMenuReadout& readout, double rpm, bool animates, double validFor);
  using QWidget::update;
  // Stops the icon at its angle and stops following the workspace and the window.
  void shutdown();

  // The icon's state, for the application's diagnostics and for tests.
  bool isAnimating() const;
  // Called each time the icon starts or stops turning.
  void setAnimatingChanged(std::function<void(bool animating)> changed);
  double iconAngle() const;
  QRect iconFrame() const;
  int observerCount() const;
  // The key of the icon as last rendered, and how many times it was rendered.
  QString artworkKey() const;
  int artworkRenders() const;
  // Icon frames shown by a copy on the X server rather than by Qt's painting.
  long long serverFrames() const;

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void fillParent();
  void layoutIcon();

  QPointer<ZQFanWorkspaceFollower> workspace_;
  ZQFanStatusRotorView* rotor_;
  ZQFanStatusGeometry geometry_;
  QStringList lines_;
  // The text runs for the current size and lines, and the rectangle they cover.
  std::vector<ZQFanStatusGeometry::Row> rows_;
  QRect textFrame_;
};
