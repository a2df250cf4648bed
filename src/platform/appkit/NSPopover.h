#pragma once
// The menu-bar popover: a frameless tool window that shows one content view in a rounded bubble with
// an arrow pointing at the status item.
//
// `show(anchor)` places it against `anchor` (the status item's rectangle in screen coordinates):
// below it with the arrow on top when it fits on the anchor's screen, otherwise above it with the
// arrow underneath (a tray at the bottom of the screen); horizontally centred on the anchor and kept
// on the screen, the arrow following the anchor's centre as far as the rounded corners allow.
//
// It closes itself (hides; the content and its state live on) on a mouse press outside it, on Escape
// that the content does not take, when another window that does not belong to it becomes active and
// when the application loses the focus. Windows that belong to it do not close it: its content's
// popups (picker lists) and dialogs (the quit confirmation), any window whose parent or transient
// parent chain leads to the popover. Nor does a press on its toggle (`setToggle`, the status item's
// button): the click that press begins opens or closes the popover itself, so one click on the
// status item closes an open popover and the next opens it again.
//
// Its window title (what assistive technology names it by) is its content's window title, followed.
//
// The bubble's colour is resolved each time the popover paints (by default the palette's window
// colour), so it follows the appearance however late that is known; `setBackgroundColor` with a
// function lets the host match the colour its content paints.
//
// `shownChanged` is emitted after it is shown and after it is hidden, once per change; hosts turn it
// into the content's visibility value so that nothing animates while the popover is closed.
//
// Main thread only.

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

#include "NSArrowedPanel.h"

class NSPopover : public NSArrowedPanel {
  Q_OBJECT
 public:
  static constexpr int cornerRadius = 12;
  // An arrow 10 high and 22 wide, its tip on the window's edge and its base 1 into the bubble; right
  // against the anchor, 6 from the screen's sides, the tip clear of the rounded corners; above the
  // anchor when only there it fits.
  static constexpr Metrics popoverMetrics{10, 11, 0, 1, 0, 6, cornerRadius + 11, true};

  // Where a popover whose content measures `content` goes against `anchor` on a screen whose
  // available area is `screen`.
  static Placement placement(const QRect& anchor, const QSize& content, const QRect& screen) {
    return NSArrowedPanel::placement(popoverMetrics, anchor, content, screen);
  }

  // Takes ownership of `content`; its size hint gives the bubble's size.
  explicit NSPopover(QWidget* content, QWidget* parent = nullptr);
  ~NSPopover() override;

  QWidget* content() const { return content_; }
  void setContentSize(const QSize& size);
  // The bubble's colour: one colour, or a function asked for it (with the popover) at every paint.
  using ColorResolver = std::function<QColor(const QWidget& popover)>;
  void setBackgroundColor(const QColor& color);
  void setBackgroundColor(ColorResolver resolver);
  QColor backgroundColor() const;

  // Shows the popover against `anchor` (screen coordinates) and activates it.
  void show(const QRect& anchor);
  // Places it against `anchor` without showing it.
  void place(const QRect& anchor);
  bool isShown() const { return shown_; }

  // Whether `window` is the popover or one of its popups and dialogs.
  bool owns(const QWidget* window) const;

  // The control whose click opens and closes the popover; a press on it (or within it) leaves the
  // popover to that click. None by default.
  void setToggle(QWidget* toggle) { toggle_ = toggle; }

 signals:
  void shownChanged(bool shown);

 protected:
  QPainterPath bodyShape(const QRectF& body) const override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutContent();
  void closeUnlessOwned(QWidget* active);

  QWidget* content_;
  QPointer<QWidget> toggle_;
  QSize contentSize_;
  QRect anchor_;
  ColorResolver background_;
  bool shown_ = false;
  bool filtering_ = false;
};
