#pragma once
// The segmented control that picks the fan mode: one tab per mode (system, maximum, manual, custom,
// from the leading edge), the selected one marked by the selection blob gliding behind the labels.
//
// The control keeps no selection of its own. It shows the mode it is given (`setSelection`), asks
// `isEnabled` which tabs can be pressed (again on `refreshEnabled` and on every new selection), and
// calls `select` with a tab's mode on every press, also of the selected tab; it never changes what it
// shows until the caller passes a new mode, so it cannot claim a mode that is not in force.
//
// Styles: `menu` (popover) has spacing 3, tabs 32 high, a card-coloured blob with a faint shadow on a
// track of the primary colour at 0.055; `embedded` (window) has spacing 4, tabs 34 high, a blue blob
// with white selected text on the input surface. Both pad the tabs by 4 inside a track of corner radius
// 12; unselected text is secondary, and a disabled tab keeps the same colours.
//
// The blob moves only while motion is allowed: not while the environment's reduce-motion value is on,
// `motionDisabled` is set or the environment says the control is not visible (then it jumps). The tabs'
// titles and accessible names are given (ZQFanPanelPresenters::modeTabTexts), again with `setTexts` on
// every language change.
//
// Assistive technology reads a page tab list of four page tabs, the tab of the mode shown selected; a
// tab's Press is a click. Each tab is a Tab stop; the arrow keys move the focus to the nearest tab that
// can be pressed in their direction (mirrored right to left) without choosing it; Space or Return press
// the focused tab. A focused tab that becomes disabled (while the service is busy) gets the focus back
// when it is enabled again.
//
// Main thread only; `isEnabled` and `select` are called there. Tabs are named "modeTab:<raw value>".

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

#include <array>
#include <functional>

#include "ZQFanMediaClock.h"
#include "ZQFanModels.h"
#include "ZQFanPanelPresenters.h"
#include "ZQFanTabFluidSlider.h"

class ZQFanModeTabs;

// Metrics and painting of one style.
class ZQFanModeTabsStyle {
 public:
  static constexpr double padding = 4;
  static constexpr double trackRadius = 12;
  static constexpr double tabRadius = 9;
  static constexpr double fontSize = 12;
  static constexpr double minimumScale = 0.8;
  static constexpr double trackOpacity = 0.055;

  enum class Kind { menu, embedded };
  explicit ZQFanModeTabsStyle(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  double spacing() const { return kind_ == Kind::embedded ? 4 : 3; }
  double tabHeight() const { return kind_ == Kind::embedded ? 34 : 32; }
  bool shadow() const { return kind_ == Kind::menu; }
  QFont font() const;
  // Text of a tab, resolved for `widget`.
  QColor foreground(bool selected, const QWidget* widget) const;
  QColor blobFill(const QWidget* widget) const;
  // The track behind the tabs, for `widget` (clear for an embedded input surface).
  QColor trackFill(const QWidget* widget) const;

  // The rectangles of the four tabs in `row` from the leading edge: equal slots with gaps of
  // `spacing`, rounded to whole pixels, mirrored in right-to-left layouts.
  std::array<QRect, 4> tabRects(const QRectF& row, Qt::LayoutDirection direction) const;
  // Paints one tab's label: one line, shrunk down to 0.8 of its size, then elided.
  void paintLabel(QPainter& painter, const QRectF& bounds, const QString& text, const QColor& color) const;
  void paintTrack(QPainter& painter, const QRectF& bounds, const QWidget* widget) const;

 private:
  Kind kind_;
};

class ZQFanModeTabs : public QWidget {
 public:
  using Style = ZQFanModeTabsStyle::Kind;
  // How the blob follows a new selection at the caller's request: it glides (where motion is
  // allowed), or it jumps (`motionDisabled`).
  enum class Motion { glides, jumps };

  using Texts = std::array<ZQFanPanelPresenters::ModeTabText, 4>;

  ZQFanModeTabs(ZQFanMode selection, Style style, Motion motion, const Texts& texts,
                std::function<bool(ZQFanMode)> isEnabled, std::function<void(ZQFanMode)> select,
                QWidget* parent = nullptr);

  ZQFanMode selection() const { return selection_; }
  void setSelection(ZQFanMode mode);
  bool motionDisabled() const { return motionDisabled_; }
  void setMotionDisabled(bool disabled);
  // Asks `isEnabled` again for every tab.
  void refreshEnabled();
  // The tabs' titles and accessibility labels, in ZQFanMode::allCases() order.
  void setTexts(const Texts& texts);
  // Gives the focus to the first tab that can be pressed `step` tabs (and further in that direction)
  // from `from`'s, in the modes' order; none beyond the ends.
  void focusTab(ZQFanMode from, int step);

  const ZQFanModeTabsStyle& tabsStyle() const { return style_; }
  QAbstractButton* tab(ZQFanMode mode) const;
  ZQFanTabFluidSliderView* selectionView() const { return blob_.view(); }
  // Whether the blob jumps instead of moving now.
  bool reducesMotion() const;
  void setMediaClock(ZQFanMediaClock clock);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void layoutTabs();
  void applySelection();

  ZQFanModeTabsStyle style_;
  ZQFanMode selection_;
  bool motionDisabled_;
  std::function<bool(ZQFanMode)> isEnabled_;
  std::function<void(ZQFanMode)> select_;
  std::array<QAbstractButton*, 4> tabs_{};
  ZQFanTabFluidSelection blob_;
};
