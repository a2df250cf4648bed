// The small controls, the adaptive grid and the popover window, offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "NSPopover.h"
#include "ToolTestSupport.h"
#include "ZQFanAdaptiveGridLayout.h"
#include "ZQFanMenuView.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanTestSupport.h"
#include "ZQToolEnvironment.h"
#include "ZQToolTheme.h"

namespace {

// Every test starts from the light application palette and Simplified Chinese texts. The palette
// belongs to the whole application and the last popover test switches it to the dark one, so the
// constructor sets it again for each test. The localization lasts as long as the fixture object.
class PanelControls : public ::testing::Test {
 protected:
  PanelControls() { QApplication::setPalette(ZQToolTest::palette(false)); }
  ScopedLocalization localization{std::string(ZQFanLocalization::embeddedCatalog()), ZQFanLanguage::simplifiedChinese};
};

TEST_F(PanelControls, SwitchTogglesAndShowsItsStateInColour) {
  ZQFanSwitch toggle(QString::fromUtf8("风扇动画"));
  ZQToolTest::settle(&toggle);
  EXPECT_EQ(toggle.size(), ZQFanSwitch::switchSize);
  EXPECT_EQ(toggle.accessibleName(), QString::fromUtf8("风扇动画"));
  int toggles = 0;
  QObject::connect(&toggle, &QAbstractButton::toggled, [&] { ++toggles; });
  const QPoint trackEnd(4, 9);  // inside the track, beside the knob while off
  EXPECT_FALSE(ZQToolTest::near(ZQToolTest::render(&toggle, Qt::white).pixelColor(trackEnd), ZQToolTheme::blue(), 8));
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle.isChecked());
  // The state is checked in the rendered pixels as well as in the checked flag, so a switch that
  // toggles but draws the same track fails here.
  EXPECT_TRUE(ZQToolTest::near(ZQToolTest::render(&toggle, Qt::white).pixelColor(trackEnd), ZQToolTheme::blue(), 8));
  QTest::keyClick(&toggle, Qt::Key_Space);
  EXPECT_FALSE(toggle.isChecked());
  // One toggle comes from the click and one from the space key; a signal sent twice for one press
  // would break the count.
  EXPECT_EQ(toggles, 2);
}

TEST_F(PanelControls, SpeedBarFillsFromTheLeadingEdgeUnrounded) {
  // The width is 200 * percent / 100, held to 0...200: 16.6667 gives 33.3334, which rounding to
  // whole pixels would turn into 33. A negative percentage and NaN give an empty bar, and 150
  // gives a full one.
  for (auto [percent, width] : {std::pair{16.6667, 33.3334}, {0.0, 0.0}, {-5.0, 0.0}, {150.0, 200.0}, {std::nan(""), 0.0}})
    EXPECT_NEAR(ZQFanSpeedBarStyle::fillWidth(200, percent), width, 1e-9) << percent;

  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    ZQFanSpeedBar bar(ZQFanSpeedBarStyle::linear());
    bar.setLayoutDirection(direction);
    bar.resize(200, bar.sizeHint().height());
    bar.setPercent(25);
    ZQToolTest::settle(&bar);
    const QImage image = ZQToolTest::render(&bar, Qt::white);
    const int y = image.height() / 2;
    // At 25 percent the fill is 50 wide: 0 to 50 left to right, 150 to 200 right to left.
    // Positions 25 and 175 therefore lie in the middle of the fill in one direction and deep in
    // the empty part in the other, well away from the end of the fill.
    const int leading = direction == Qt::LeftToRight ? 25 : 175;
    const int trailing = direction == Qt::LeftToRight ? 175 : 25;
    EXPECT_TRUE(ZQToolTest::near(image.pixelColor(leading, y), ZQToolTheme::blue(), 6)) << direction;
    EXPECT_FALSE(ZQToolTest::near(image.pixelColor(trailing, y), ZQToolTheme::blue(), 40)) << direction;
  }
  EXPECT_EQ(ZQFanSpeedBarStyle::capsule().height(), 5);
}

TEST_F(PanelControls, SpinnerTurnsOnlyWhileShownAndVisibleInItsPanel) {
  QWidget panel;
  auto* spinner = new ZQFanSpinner(&panel);
  EXPECT_FALSE(spinner->animating());
  ZQToolTest::settle(&panel);
  EXPECT_TRUE(spinner->animating());
  const int before = spinner->step();
  // Steps advance with real time, so the test runs the event loop until the step differs, for at
  // most 2000 ms, instead of expecting a particular step.
  EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->step() != before; }, 2000));
  // Visibility changes on the panel here, through ZQToolEnvironment, and not on the spinner, which
  // has to stop and start again by following its panel.
  ZQToolEnvironment::setVisible(&panel, false);
  EXPECT_FALSE(spinner->animating());
  ZQToolEnvironment::setVisible(&panel, true);
  EXPECT_TRUE(spinner->animating());
  spinner->hide();
  EXPECT_FALSE(spinner->animating());
}

TEST_F(PanelControls, QuitAlertCancelsOrQuitsOnce) {
  QWidget panel;
  ZQToolTest::settle(&panel);
  int quits = 0, dismissals = 0;
  // The quit action is passed in as a callback, so the test can count its calls instead of ending
  // the application.
  ZQFanQuitAlert alert(&panel, [&] { ++quits; });
  QObject::connect(&alert, &ZQFanQuitAlert::dismissed, [&] { ++dismissals; });

  alert.open();
  ASSERT_TRUE(alert.box());
  EXPECT_EQ(alert.box()->title(), QString::fromUtf8("确认退出 Ventora？"));
  EXPECT_EQ(alert.box()->message(), QString::fromUtf8("退出后将停止温度监测，并交还系统调速。"));
  EXPECT_EQ(alert.box()->role(alert.quitButton()), ZQToolAlert::Role::destructive);
  EXPECT_EQ(alert.quitButton()->text(), QString::fromUtf8("退出 Ventora"));
  EXPECT_EQ(alert.cancelButton()->text(), QString::fromUtf8("取消"));
  // Focus starts on the cancel button, so a key that presses the focused button right after
  // opening does not quit.
  EXPECT_EQ(alert.box()->focusWidget(), alert.cancelButton());
  alert.cancelButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(dismissals, 1);

  alert.open();
  alert.open();  // one alert at a time
  alert.quitButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(quits, 1);
  // The total includes the earlier cancel. Quitting adds exactly one dismissal, although open was
  // called twice before it.
  EXPECT_EQ(dismissals, 2);
  EXPECT_FALSE(alert.isOpen());
}

// A cell of fixed height that stretches to the width it is given.
QWidget* cell(int height) {
  auto* widget = new QWidget;
  // The minimum is far below the 275 of a grid column, so the cell's own width does not decide how
  // many columns fit.
  widget->setMinimumWidth(50);
  widget->setFixedHeight(height);
  widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return widget;
}

TEST_F(PanelControls, GridColumnsFollowTheWidthWithoutOverlap) {
  struct Case { int width; int columns; };
  // n columns need n * 275 + (n - 1) * 14: 564 for two and 853 for three, so 563 and 852 fall one
  // short. A width of 100, too narrow even for one column, still gives one.
  for (const Case& c : {Case{100, 1}, Case{275, 1}, Case{563, 1}, Case{564, 2}, Case{852, 2}, Case{853, 3}, Case{900, 3}})
    EXPECT_EQ(ZQFanAdaptiveGridLayout::columns(c.width, 275, 14), c.columns) << c.width;

  QWidget host;
  auto* grid = new ZQFanAdaptiveGridLayout(275, 14, &host);
  for (int height : {100, 140, 100, 100, 80}) grid->addWidget(cell(height));
  // Each row is as high as its tallest cell. Two columns make the rows (100, 140), (100, 100) and
  // (80); three make (100, 140, 100) and (100, 80); one column stacks all five, 520 in total, with
  // four gaps.
  for (auto [width, columns, height] : {std::tuple{564, 2, 140 + 14 + 100 + 14 + 80}, {900, 3, 140 + 14 + 100}, {400, 1, 520 + 4 * 14}}) {
    // The host gets exactly the height the grid asks for, so a cell placed too low fails the
    // containment check below.
    host.resize(width, grid->heightForWidth(width));
    grid->setGeometry(host.rect());
    EXPECT_EQ(grid->columnCount(), columns) << width;
    EXPECT_EQ(grid->heightForWidth(width), height) << width;
    for (int i = 0; i < grid->count(); ++i) {
      const QRect a = grid->itemAt(i)->geometry();
      EXPECT_TRUE(host.rect().contains(a)) << width << " cell " << i;
      for (int j = i + 1; j < grid->count(); ++j) EXPECT_FALSE(a.intersects(grid->itemAt(j)->geometry())) << width;
    }
  }
  // Equal columns fill the width; a shorter cell sits centred in its row.
  host.resize(564, 300);
  grid->setGeometry(host.rect());
  // The columns are (564 - 14) / 2 = 275 wide, so the second starts at 275 + 14 = 289. The first
  // row is 140 high, which puts the 100 high cell at (140 - 100) / 2 = 20.
  EXPECT_EQ(grid->itemAt(0)->geometry(), QRect(0, 20, 275, 100));
  EXPECT_EQ(grid->itemAt(1)->geometry(), QRect(289, 0, 275, 140));
  host.setLayoutDirection(Qt::RightToLeft);
  grid->setGeometry(host.rect());
  EXPECT_EQ(grid->itemAt(0)->geometry().left(), 289);  // the first cell is at the leading edge
  // A hidden cell takes no place.
  grid->itemAt(0)->widget()->hide();
  // The remaining cells close up into the rows (140, 100) and (100, 80).
  EXPECT_EQ(grid->heightForWidth(564), 140 + 14 + 100);
}

TEST_F(PanelControls, GridGrowsInsideAScrollViewAsColumnsDrop) {
  QScrollArea scroll;
  scroll.setWidgetResizable(true);
  scroll.setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* gridHost = new QWidget;
  auto* grid = new ZQFanAdaptiveGridLayout(275, 14, gridHost);
  for (int i = 0; i < 4; ++i) grid->addWidget(cell(100));
  column->addWidget(gridHost);
  column->addStretch(1);
  scroll.setWidget(content);
  // A vertical scroll bar would take width from the grid and could change its columns. Without the
  // bar and the frame, the content gets the full 600 and then 400.
  scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll.resize(600, 150);
  ZQToolTest::settle(&scroll);
  // 600 holds two columns, so four cells make two rows: 100 + 14 + 100.
  EXPECT_EQ(gridHost->height(), 214);
  scroll.resize(400, 150);
  ZQToolTest::settle(&scroll);
  // 400 is below the 564 that two columns need, so the cells stack to 442. The new height has to
  // travel from the grid through the outer column layout to the scrolled content.
  EXPECT_EQ(gridHost->height(), 4 * 100 + 3 * 14);
}

TEST_F(PanelControls, PopoverPlacementKeepsToTheScreenAndPointsAtTheAnchor) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize content(360, 500);
  struct Case { QRect anchor; QRect frame; qreal arrowX; NSPopover::Edge edge; };
  // The frame is the content plus 10 for the arrow, centred on the anchor and kept 6 from the
  // screen's sides. In the second case the anchor's centre is 1895 and the frame stops at 1920 - 6
  // - 360 = 1554; the arrow would be at 341 but is held to 360 - 23 = 337. In the third it would
  // be at 25 - 6 = 19 and is held to 23. In the last the frame ends at the anchor's top, 540 + 510
  // = 1050.
  const std::vector<Case> cases = {
      {QRect(900, 0, 40, 24), QRect(740, 24, 360, 510), 180, NSPopover::Edge::top},     // strip, centred
      {QRect(1880, 0, 30, 24), QRect(1554, 24, 360, 510), 337, NSPopover::Edge::top},  // near the screen edge
      {QRect(10, 0, 30, 24), QRect(6, 24, 360, 510), 23, NSPopover::Edge::top},         // arrow kept off the corner
      {QRect(1700, 1050, 24, 24), QRect(1532, 540, 360, 510), 180, NSPopover::Edge::bottom},  // tray at the bottom
  };
  for (const Case& c : cases) {
    const auto placed = NSPopover::placement(c.anchor, content, screen);
    EXPECT_EQ(placed.frame, c.frame) << c.anchor.x();
    EXPECT_EQ(placed.edge, c.edge) << c.anchor.x();
    EXPECT_EQ(placed.arrowX, c.arrowX) << c.anchor.x();
    EXPECT_TRUE(screen.contains(placed.frame)) << c.anchor.x();
  }
}

TEST_F(PanelControls, PopoverClosesOnOutsidePressEscapeAndLostFocusButNotForItsOwnDialogs) {
  auto* content = new QWidget;
  content->resize(300, 200);
  auto* field = new QLabel(QStringLiteral("content"), content);
  NSPopover popover(content);
  popover.setContentSize({300, 200});
  std::vector<bool> shown;
  QObject::connect(&popover, &NSPopover::shownChanged, [&](bool value) { shown.push_back(value); });
  // This ties the content's visibility in ZQToolEnvironment to the popover, and already applies
  // the closed state before the first show.
  zqFollowPopoverVisibility(popover, content);
  EXPECT_FALSE(ZQToolEnvironment::visible(content));
  QWidget elsewhere;
  elsewhere.resize(100, 100);
  ZQToolTest::settle(&elsewhere);

  // A failed ASSERT in here leaves the lambda but not the test, so the checks after the call still
  // run.
  const auto open = [&] {
    popover.show(QRect(400, 0, 30, 24));
    QApplication::processEvents();
    ASSERT_TRUE(popover.isShown());
  };
  open();
  EXPECT_TRUE(ZQToolEnvironment::visible(content));
  EXPECT_EQ(content->geometry().top(), NSPopover::popoverMetrics.arrowHeight);

  // Its own dialog and a press inside keep it open.
  QMessageBox* dialog = new QMessageBox(content);
  // The dialog deletes itself on closing, so the pointer must not be used after close().
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, unlike exec(), so the test can go on while the dialog is up.
  dialog->open();
  QApplication::processEvents();
  dialog->activateWindow();
  QApplication::setActiveWindow(dialog);
  QTest::mouseClick(dialog, Qt::LeftButton);
  QTest::mouseClick(field, Qt::LeftButton);
  EXPECT_TRUE(popover.isShown());
  dialog->close();
  QApplication::processEvents();

  QTest::mouseClick(&elsewhere, Qt::LeftButton);
  EXPECT_FALSE(popover.isShown());
  EXPECT_FALSE(ZQToolEnvironment::visible(content));

  open();
  QTest::keyClick(&popover, Qt::Key_Escape);
  EXPECT_FALSE(popover.isShown());

  open();
  // The signal is emitted by hand to imitate the application losing focus.
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(popover.isShown());
  // There is one pair for each opening and closing. The dialog and the press inside add no entry,
  // so the popover did not close and reopen unseen.
  EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false, true, false}));
}

// The frame takes its colour when it paints, so it follows an appearance the desktop tells late; its
// outline, which a union of paths makes, is built again only when the popover is placed anew.
TEST_F(PanelControls, PopoverFrameTakesItsColourAtEveryPaintAndKeepsItsOutlineUntilItIsPlacedAnew) {
  auto* content = new QWidget;
  content->resize(300, 200);
  NSPopover popover(content);
  popover.setContentSize({300, 200});
  popover.setBackgroundColor([](const QWidget& frame) { return ZQToolTheme::background(&frame); });
  popover.show(QRect(400, 0, 30, 24));
  QApplication::processEvents();
  EXPECT_FALSE(popover.isShaped()) << "the offscreen platform composes translucent windows";
  const auto pixel = [&](qreal x, int y) { return popover.grab().toImage().pixelColor(int(x), y); };
  const qreal first = popover.arrowX();
  // Row 6 lies within the arrow's 10 rows above the content, so the frame's own colour shows
  // there.
  EXPECT_TRUE(ZQToolTest::near(pixel(first, 6), ZQToolTheme::background(ZQToolTheme::Appearance::light)));
  const int builds = popover.outlineBuilds();
  for (int i = 0; i < 3; ++i) popover.repaint();

  QApplication::setPalette(ZQToolTest::palette(true));
  QApplication::processEvents();  // Qt hands a new application palette on through the event loop
  EXPECT_TRUE(ZQToolTest::near(pixel(first, 6), ZQToolTheme::background(ZQToolTheme::Appearance::dark)))
      << pixel(first, 6).name().toStdString();
  EXPECT_EQ(popover.outlineBuilds(), builds) << "repaints and a new appearance reuse the outline";

  // An anchor near the screen's edge: the popover stops at the edge and its arrow moves to the anchor.
  const QRect screen = popover.screen()->availableGeometry();
  popover.place(QRect(screen.right() - 50, 0, 30, 24));
  // The anchor is 30 wide, so its centre is right - 50 + 15 = right - 35; subtracting the
  // popover's x gives the position within the popover.
  EXPECT_EQ(popover.arrowX(), screen.right() - 35 - popover.x());
  EXPECT_NE(popover.arrowX(), first);
  EXPECT_TRUE(ZQToolTest::near(pixel(popover.arrowX(), 6), ZQToolTheme::background(ZQToolTheme::Appearance::dark)));
  EXPECT_EQ(pixel(first, 3).alpha(), 0) << "nothing is left where the arrow was";
  EXPECT_EQ(popover.outlineBuilds(), builds + 1);
}

}  // namespace
