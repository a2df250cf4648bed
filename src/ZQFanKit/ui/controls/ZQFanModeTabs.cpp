/*
 * Shows the four fan modes as a row of tabs and reports which one was pressed. A click only calls
 * `select_`; the marked tab changes when the owner calls `setSelection`, so the row shows the
 * state it was last told. The style object supplies colours and slot geometry, each tab paints its
 * label, the row paints the track, and `blob_` is handed the selection shape. Changes to the
 * selection, size, direction, visibility or motion setting end in `applySelection`, which passes
 * the complete state to `blob_` again.
 */
#include "ZQFanModeTabs.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ZQToolAccessible.h"
#include "ZQToolEnvironment.h"
#include "ZQToolSurface.h"
#include "ZQToolTheme.h"

namespace {

// A mode that is not listed counts as the first, so the result can index `tabs_` without a check.
int tabIndex(ZQFanMode mode) {
  const auto& all = ZQFanMode::allCases();
  const auto found = std::find(all.begin(), all.end(), mode);
  return found == all.end() ? 0 : int(found - all.begin());
}

// One tab: the whole rounded tab takes clicks; it shows its selection but never toggles it itself.
// The arrow keys move the focus to the neighbouring tab that can be pressed; they choose nothing (a
// mode is a command to the fans, not a page to look at), Space or Return does.
class ZQFanModeTab : public QAbstractButton {
 public:
  ZQFanModeTab(ZQFanMode mode, const ZQFanModeTabsStyle& style, ZQFanModeTabs* tabs)
      : QAbstractButton(tabs), mode_(mode), style_(style), tabs_(tabs) {
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    // The raw value is read by pointer and length, so it does not need a terminating zero.
    setObjectName(QString("modeTab:%1").arg(QString::fromUtf8(mode.rawValue().data(), qsizetype(mode.rawValue().size()))));
    ZQToolAccessible::clickOnReturn(this);
  }

 protected:
  // QAbstractButton calls this on a click to flip a checkable button. Left empty, the checked
  // state stays as `setSelection` last set it, even if the owner declines the new mode.
  void nextCheckState() override {}
  void keyPressEvent(QKeyEvent* event) override {
    // In reading order: left goes back in a left-to-right row and forward in a right-to-left one.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int step = 0;
    switch (event->key()) {
      case Qt::Key_Left: step = rtl ? 1 : -1; break;
      case Qt::Key_Right: step = rtl ? -1 : 1; break;
      // Up and Down follow the order of the modes and are not mirrored, unlike Left and Right.
      case Qt::Key_Up: step = -1; break;
      case Qt::Key_Down: step = 1; break;
      default: return QAbstractButton::keyPressEvent(event);
    }
    tabs_->focusTab(mode_, step);
    // Accepted even when there is no tab to move to, so an arrow at the end of the row does not
    // scroll a view around it.
    event->accept();
  }
  bool hitButton(const QPoint& pos) const override {
    // Uses the same radius as the focus ring, so a press in the cut-off corners is not a click.
    return zqContinuousRoundedRect(QRectF(rect()), ZQFanModeTabsStyle::tabRadius).contains(QPointF(pos));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    style_.paintLabel(painter, QRectF(rect()), text(), style_.foreground(isChecked(), this));
    zqPaintFocusRing(painter, this, QRectF(rect()), ZQFanModeTabsStyle::tabRadius);
  }

 private:
  ZQFanMode mode_;
  ZQFanModeTabsStyle style_;
  ZQFanModeTabs* tabs_;
};

// A tab reads as a page tab, selected while its mode is the one shown; Press is a click.
class TabAccessible : public ZQToolAccessibleButton {
 public:
  explicit TabAccessible(ZQFanModeTab* tab) : ZQToolAccessibleButton(tab, QAccessible::PageTab) {}
  QAccessible::State state() const override {
    QAccessible::State s = ZQToolAccessibleButton::state();
    // The button is checkable internally, but a page tab is announced as selected. Reporting both
    // states would describe one fact twice.
    s.checkable = false;
    s.checked = false;
    s.selectable = true;
    s.selected = button()->isChecked();
    return s;
  }
};

// The row lists its four tabs; the selection shape behind them is decoration.
class TabsAccessible : public ZQToolAccessibleGroup {
 public:
  explicit TabsAccessible(ZQFanModeTabs* tabs) : ZQToolAccessibleGroup(tabs, QAccessible::PageTabList) {}
};

}  // namespace

QFont ZQFanModeTabsStyle::font() const { return ZQToolTheme::font(fontSize, QFont::DemiBold); }

// Must be changed together with `blobFill`, because a selected label lies on the blob: white on
// blue when embedded, blue on the card colour otherwise.
QColor ZQFanModeTabsStyle::foreground(bool selected, const QWidget* widget) const {
  if (!selected) return ZQToolTheme::secondary(widget);
  return kind_ == Kind::embedded ? QColor(Qt::white) : ZQToolTheme::blue();
}

QColor ZQFanModeTabsStyle::blobFill(const QWidget* widget) const {
  return kind_ == Kind::embedded ? ZQToolTheme::blue() : ZQToolTheme::card(widget);
}

QColor ZQFanModeTabsStyle::trackFill(const QWidget* widget) const {
  return kind_ == Kind::embedded ? zqToolSurfaceFill(ZQToolSurface::input, widget)
                                 : ZQToolTheme::primary(widget, trackOpacity);
}

// Result `i` belongs to mode `i`, whatever the direction; `drawingSlot` decides which slot on
// screen that tab takes.
std::array<QRect, 4> ZQFanModeTabsStyle::tabRects(const QRectF& row, Qt::LayoutDirection direction) const {
  const ZQFanTabFluidSlots grid{row.size(), 4, spacing()};
  const double w = grid.slotWidth();
  std::array<QRect, 4> rects;
  for (int i = 0; i < 4; ++i) {
    const int slot = *ZQFanTabFluidSelection::drawingSlot(i, 4, direction);
    const double left = row.x() + grid.slotStart(slot);
    // Both edges are rounded, not the left edge and the width, so rounding errors do not add up
    // along the row. A tab from 10.4 with width 50.3 runs from 10 to 61, where rounding the width
    // alone would end it at 60.
    const int x0 = int(std::lround(left)), x1 = int(std::lround(left + w));
    rects[i] = QRect(x0, int(std::lround(row.y())), std::max(x1 - x0, 0), int(std::lround(row.height())));
  }
  return rects;
}

void ZQFanModeTabsStyle::paintLabel(QPainter& painter, const QRectF& bounds, const QString& text,
                                    const QColor& color) const {
  if (bounds.isEmpty()) return;
  const QFont f = font();
  const QFontMetricsF metrics(f);
  const double natural = metrics.horizontalAdvance(text);
  // A label that is too wide is first made smaller: 120 in a space of 100 gives a scale of 0.83,
  // unless `minimumScale` is larger. The scale never exceeds 1.
  const double scale = natural > bounds.width() ? std::max(minimumScale, bounds.width() / natural) : 1.0;
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(f);
  painter.setPen(color);
  painter.translate(bounds.center());
  painter.scale(scale, scale);
  // The painter is scaled, so the rectangle is divided by the scale to cover the same area on
  // screen: at 0.8, a width of 100 becomes 125 here and is drawn as 100 again.
  const QRectF unscaled(-bounds.width() / 2 / scale, -bounds.height() / 2 / scale, bounds.width() / scale,
                        bounds.height() / scale);
  // Shortening is what remains for a label that is still too wide at `minimumScale`.
  const QString shown = metrics.elidedText(text, Qt::ElideRight, unscaled.width());
  // The direction comes from the label itself and not from the window, so a text in the other
  // direction keeps its own order and its ellipsis at its end.
  painter.setLayoutDirection(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  painter.drawText(unscaled, Qt::AlignCenter | Qt::TextSingleLine, shown);
  painter.restore();
}

void ZQFanModeTabsStyle::paintTrack(QPainter& painter, const QRectF& bounds, const QWidget* widget) const {
  const QColor fill = trackFill(widget);
  if (fill.alpha() == 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(zqContinuousRoundedRect(bounds, trackRadius), fill);
  painter.restore();
}

ZQFanModeTabs::ZQFanModeTabs(ZQFanMode selection, Style style, Motion motion, const Texts& texts,
                             std::function<bool(ZQFanMode)> isEnabled, std::function<void(ZQFanMode)> select,
                             QWidget* parent)
    : QWidget(parent), style_(style), selection_(selection), motionDisabled_(motion == Motion::jumps),
      isEnabled_(std::move(isEnabled)), select_(std::move(select)), blob_(this) {
  ZQToolAccessible::install<ZQFanModeTabs, TabsAccessible>();
  ZQToolAccessible::install<ZQFanModeTab, TabAccessible>();
  if (selectionView()) ZQToolAccessible::setDecorative(selectionView());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (int i = 0; i < 4; ++i) {
    const ZQFanMode mode = ZQFanMode::allCases()[i];
    auto* tab = new ZQFanModeTab(mode, style_, this);
    QObject::connect(tab, &QAbstractButton::clicked, this, [this, mode] {
      // The mode is captured by value, so the click does not depend on what is selected at that
      // moment.
      if (select_) select_(mode);
    });
    tabs_[i] = tab;
  }
  // `reducesMotion` depends on visibility and on the reduced-motion setting, so a change in either
  // has to reach `blob_` without waiting for a new selection.
  ZQToolEnvironmentWatcher::watchVisible(this, [this](bool) { applySelection(); });
  ZQToolEnvironmentWatcher::watchReduceMotion(this, [this](bool) { applySelection(); });
  setTexts(texts);
  // Needs all four tabs to exist, since it checks them, asks `isEnabled_` and places the blob.
  setSelection(selection);
}

QAbstractButton* ZQFanModeTabs::tab(ZQFanMode mode) const { return tabs_[tabIndex(mode)]; }

// Has no early return for an unchanged mode, so setting the same one again still refreshes which
// tabs are enabled.
void ZQFanModeTabs::setSelection(ZQFanMode mode) {
  selection_ = mode;
  for (int i = 0; i < 4; ++i) tabs_[i]->setChecked(i == tabIndex(mode));
  refreshEnabled();
  applySelection();
}

void ZQFanModeTabs::setMotionDisabled(bool disabled) {
  if (motionDisabled_ == disabled) return;
  motionDisabled_ = disabled;
  applySelection();
}

// Without an `isEnabled_` function, every tab is enabled. The function is asked only here, so the
// owner must call this, or `setSelection`, when its answer changes.
void ZQFanModeTabs::refreshEnabled() {
  // A tab pressed from the keyboard is disabled with the others while the service is busy: the row
  // keeps its focus meanwhile.
  for (int i = 0; i < 4; ++i)
    ZQToolAccessible::setEnabledKeepingFocus(tabs_[i], !isEnabled_ || isEnabled_(ZQFanMode::allCases()[i]), this);
}

void ZQFanModeTabs::keyPressEvent(QKeyEvent* event) {
  // While it keeps the focus for a tab, the row takes the arrows (a scroll view around would scroll).
  const int key = event->key();
  if (!ZQToolAccessible::holdsFocus(this) ||
      (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down))
    return QWidget::keyPressEvent(event);
  event->accept();
}

void ZQFanModeTabs::setTexts(const Texts& texts) {
  for (int i = 0; i < 4; ++i) {
    tabs_[i]->setText(texts[i].title);
    tabs_[i]->setAccessibleName(texts[i].accessibleName);
  }
  // The size hint follows the widest title, so the surrounding layout has to ask for it again.
  updateGeometry();
}

void ZQFanModeTabs::focusTab(ZQFanMode from, int step) {
  // `step` must be 1 or -1. Disabled tabs are passed over: from the first tab with step 1, a
  // disabled second tab leads to the third. The search stops at the ends without wrapping round,
  // and the focus then stays where it was.
  for (int i = tabIndex(from) + step; i >= 0 && i < 4; i += step) {
    if (tabs_[i]->isEnabled()) {
      tabs_[i]->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

bool ZQFanModeTabs::reducesMotion() const {
  // One of the three is enough. A row that is not visible counts as reduced, so a selection set
  // meanwhile is passed on as not to be animated.
  return ZQToolEnvironment::reduceMotion(this) || motionDisabled_ || !ZQToolEnvironment::visible(this);
}

void ZQFanModeTabs::setMediaClock(ZQFanMediaClock clock) {
  if (selectionView()) selectionView()->setMediaClock(std::move(clock));
}

QSize ZQFanModeTabs::sizeHint() const {
  const QFontMetricsF metrics(style_.font());
  double widest = 0;
  for (const QAbstractButton* tab : tabs_) widest = std::max(widest, metrics.horizontalAdvance(tab->text()));
  // Slots have equal width, so the widest title sets the size of all four: 40.2 is rounded up to
  // 41, plus 16 gives 57, and four of them take 228 before spacing and padding.
  const double tabWidth = std::ceil(widest) + 16;
  return {int(std::ceil(4 * tabWidth + 3 * style_.spacing() + 2 * style_.padding)),
          int(style_.tabHeight() + 2 * style_.padding)};
}

QSize ZQFanModeTabs::minimumSizeHint() const {
  // Allows 24 per tab, less than many titles need; `paintLabel` then shrinks and shortens them.
  return {int(4 * 24 + 3 * style_.spacing() + 2 * style_.padding), sizeHint().height()};
}

void ZQFanModeTabs::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style_.paintTrack(painter, QRectF(rect()), this);
}

void ZQFanModeTabs::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutTabs();
}

void ZQFanModeTabs::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::LayoutDirectionChange: layoutTabs(); break;
    default: break;
  }
}

// Tab rectangles exist only as computed here, so both a new size and a change of direction have to
// come through this method. The blob follows at once, or it would stay behind the old place of its
// tab.
void ZQFanModeTabs::layoutTabs() {
  const std::array<QRect, 4> rects = style_.tabRects(QRectF(rect()).adjusted(style_.padding, style_.padding,
                                                                             -style_.padding, -style_.padding),
                                                     layoutDirection());
  for (int i = 0; i < 4; ++i) tabs_[i]->setGeometry(rects[i]);
  applySelection();
}

void ZQFanModeTabs::applySelection() {
  const double p = style_.padding;
  // Inset by the same padding as in `layoutTabs`, which keeps the blob and the tabs on one grid.
  const QRect row = QRectF(rect()).adjusted(p, p, -p, -p).toRect();
  // Copied so that the fill function given to `blob_` holds its own style and does not refer back
  // to this row. It asks for the colour per widget when called, so no fixed colour is stored here.
  const ZQFanModeTabsStyle style = style_;
  blob_.apply(row, {tabIndex(selection_), 4, style_.spacing(), ZQFanModeTabsStyle::tabRadius,
                    [style](const QWidget* w) { return style.blobFill(w); }, style_.shadow(), reducesMotion()});
}
