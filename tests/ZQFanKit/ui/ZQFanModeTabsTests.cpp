/*
 * Drives ZQFanModeTabs as a real caller would, checking its layout and colours, how it reports
 * presses, when its blob glides, and its right-to-left and accessibility behaviour. Each test
 * builds a Caller, which supplies the enabled rule, the press handler and a hand-moved clock, and
 * gets the tabs from make(). Presses flow out through the handler, while the selection flows in
 * through setSelection(), so neither implies the other. Blob checks compare the selection view's
 * model path with the geometry of the tab it should cover.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

#include "ToolTestSupport.h"
#include "ZQFanModeTabs.h"
#include "ZQToolEnvironment.h"
#include "ZQToolTheme.h"

namespace {

using Style = ZQFanModeTabs::Style;

// The caller side of the tabs: it owns the mode, decides which tabs are enabled and records presses.
struct Caller {
  // Presses in the order they arrived; a repeated press is a further entry.
  std::vector<ZQFanMode> pressed;
  std::function<bool(ZQFanMode)> enabled = [](ZQFanMode) { return true; };
  // Media time handed to the tabs. It moves only when a test changes it, so no check depends on
  // real elapsed time.
  double now = 50;

  // The callbacks and the clock capture this, so the Caller must outlive the tabs; each test
  // declares it first. They read the members at call time, which lets a test replace enabled or
  // advance now after the tabs are built.
  std::unique_ptr<ZQFanModeTabs> make(ZQFanMode selection, Style style,
                                      ZQFanModeTabs::Motion motion = ZQFanModeTabs::Motion::glides, int width = 208) {
    auto tabs = std::make_unique<ZQFanModeTabs>(
        selection, style, motion, ZQFanPanelPresenters::modeTabTexts(), [this](ZQFanMode m) { return enabled(m); },
        [this](ZQFanMode m) { pressed.push_back(m); });
    tabs->setMediaClock([this] { return now; });
    tabs->resize(width, tabs->sizeHint().height());
    ZQToolTest::settle(tabs.get());
    return tabs;
  }
};

// Moves the blob's path by the view's position and its bounds origin, which puts it in the same
// coordinates as the tabs' geometry.
QRectF blobRect(const ZQFanModeTabs& tabs) {
  const ZQFanTabFluidSliderView* view = tabs.selectionView();
  return view->modelPath().boundingRect().translated(view->geometry().topLeft() + view->bounds().topLeft());
}

void expectBlobUnder(const ZQFanModeTabs& tabs, ZQFanMode mode) {
  const QRectF blob = blobRect(tabs);
  const QRect tab = tabs.tab(mode)->geometry();
  EXPECT_NEAR(blob.left(), tab.left(), 0.5) << mode.rawValue();
  // QRect::right() is left + width - 1 while QRectF::right() is left + width, so the edge is
  // computed by hand. For a tab at 4 with width 50, QRect::right() would give 53 where the blob
  // ends at 54.
  EXPECT_NEAR(blob.right(), tab.left() + tab.width(), 0.5) << mode.rawValue();
  EXPECT_NEAR(blob.top(), tab.top(), 0.5) << mode.rawValue();
  EXPECT_NEAR(blob.height(), tab.height(), 0.5) << mode.rawValue();
}

TEST(ZQFanModeTabs, EachStyleDrawsItsTabsTrackAndBlob) {
  struct Case {
    Style style;
    ZQFanMode selection;
    int tabHeight, spacing;
    bool shadow;
  };
  for (bool dark : {false, true}) {
    for (const Case& c : {Case{Style::menu, ZQFanMode::maximum, 32, 3, true},
                          Case{Style::embedded, ZQFanMode::custom, 34, 4, false}}) {
      Caller caller;
      auto tabs = caller.make(c.selection, c.style);
      tabs->setPalette(ZQToolTest::palette(dark));
      const ZQFanModeTabsStyle& style = tabs->tabsStyle();
      // Four pixels of padding lie above and below the tabs: a menu tab of 32 gives a height of
      // 40, with the tab at y 4.
      EXPECT_EQ(tabs->height(), c.tabHeight + 8);
      EXPECT_EQ(style.spacing(), c.spacing);
      for (ZQFanMode mode : ZQFanMode::allCases()) {
        const QAbstractButton* tab = tabs->tab(mode);
        EXPECT_EQ(tab->height(), c.tabHeight);
        EXPECT_EQ(tab->y(), 4);
        EXPECT_EQ(tab->isChecked(), mode == c.selection);
        const QColor expected = mode != c.selection      ? ZQToolTheme::secondary(tab)
                                : c.style == Style::menu ? ZQToolTheme::blue()
                                                         : QColor(Qt::white);
        EXPECT_EQ(style.foreground(tab->isChecked(), tab), expected);
      }
      // Neighbouring tabs keep the style's spacing (within a pixel of rounding).
      EXPECT_NEAR(tabs->tab(ZQFanMode::maximum)->x() - tabs->tab(ZQFanMode::system)->geometry().right() - 1,
                  c.spacing, 1);
      expectBlobUnder(*tabs, c.selection);
      const ZQFanTabFluidSliderView* blob = tabs->selectionView();
      EXPECT_EQ(blob->fillColor(), c.style == Style::menu ? ZQToolTheme::card(tabs.get()) : ZQToolTheme::blue());
      EXPECT_EQ(blob->currentShadowOpacity(), c.shadow ? 0.06 : 0);
      const QColor track = style.trackFill(tabs.get());
      if (c.style == Style::menu)
        EXPECT_EQ(track, ZQToolTheme::primary(tabs.get(), 0.055));
      else
        EXPECT_EQ(track, ZQToolTheme::background(tabs.get()));
      // The track shows in the corner padding, outside the blob and the tabs.
      const QImage image = ZQToolTest::render(tabs.get(), Qt::white);
      EXPECT_TRUE(ZQToolTest::near(image.pixelColor(tabs->width() / 2, 2), ZQToolTest::over(track, Qt::white)));
    }
  }
}

TEST(ZQFanModeTabs, PressesReportTheModeButNeverChangeTheSelection) {
  Caller caller;
  caller.enabled = [](ZQFanMode m) { return m != ZQFanMode::custom; };
  auto tabs = caller.make(ZQFanMode::system, Style::menu);
  for (ZQFanMode mode : ZQFanMode::allCases()) QTest::mouseClick(tabs->tab(mode), Qt::LeftButton);
  // The selected tab reports again; the disabled one does not react.
  EXPECT_EQ(caller.pressed, (std::vector<ZQFanMode>{ZQFanMode::system, ZQFanMode::maximum, ZQFanMode::manual}));
  EXPECT_FALSE(tabs->tab(ZQFanMode::custom)->isEnabled());
  EXPECT_EQ(tabs->selection(), ZQFanMode::system);
  for (ZQFanMode mode : ZQFanMode::allCases()) EXPECT_EQ(tabs->tab(mode)->isChecked(), mode == ZQFanMode::system);
  expectBlobUnder(*tabs, ZQFanMode::system);
  EXPECT_FALSE(tabs->selectionView()->animation());

  // The caller's rule is asked again when it says so, and on a new selection.
  caller.enabled = [](ZQFanMode m) { return m == ZQFanMode::custom; };
  // Replacing the rule does not notify the tabs, so they must be told to ask it again.
  tabs->refreshEnabled();
  EXPECT_TRUE(tabs->tab(ZQFanMode::custom)->isEnabled());
  EXPECT_FALSE(tabs->tab(ZQFanMode::system)->isEnabled());
  caller.enabled = [](ZQFanMode) { return false; };
  // No refreshEnabled() is needed here. The selection may also land on a mode that the rule
  // disables: manual ends up both checked and disabled.
  tabs->setSelection(ZQFanMode::manual);
  for (ZQFanMode mode : ZQFanMode::allCases()) {
    EXPECT_FALSE(tabs->tab(mode)->isEnabled());
    EXPECT_EQ(tabs->tab(mode)->isChecked(), mode == ZQFanMode::manual);
  }
}

TEST(ZQFanModeTabs, TheBlobGlidesOnlyWhileMotionIsAllowed) {
  struct Case {
    const char* what;
    std::function<void(ZQFanModeTabs&)> setUp;
    bool moves;
  };
  const Case cases[] = {
      {"motion allowed", [](ZQFanModeTabs&) {}, true},
      {"reduce motion", [](ZQFanModeTabs& t) { ZQToolEnvironment::setReduceMotion(&t, true); }, false},
      {"motion disabled by the caller", [](ZQFanModeTabs& t) { t.setMotionDisabled(true); }, false},
      {"panel not visible", [](ZQFanModeTabs& t) { ZQToolEnvironment::setVisible(&t, false); }, false},
  };
  for (const Case& c : cases) {
    Caller caller;
    auto tabs = caller.make(ZQFanMode::system, Style::embedded);
    // The condition has to be in place before setSelection(), which is where the tabs choose
    // between a glide and a jump.
    c.setUp(*tabs);
    caller.now += 1;
    tabs->setSelection(ZQFanMode::custom);
    EXPECT_EQ(bool(tabs->selectionView()->animation()), c.moves) << c.what;
    EXPECT_EQ(tabs->selectionView()->isTicking(), c.moves) << c.what;
    if (c.moves) {
      EXPECT_DOUBLE_EQ(tabs->selectionView()->animation()->duration, 0.52);
    }
    // This holds even in the gliding case, because the model path takes its final place at once
    // and only the animation lags behind.
    expectBlobUnder(*tabs, ZQFanMode::custom);
  }
}

TEST(ZQFanModeTabs, AMoveStopsWhenThePanelHidesOrMotionIsReduced) {
  for (bool reduce : {false, true}) {
    Caller caller;
    auto tabs = caller.make(ZQFanMode::system, Style::menu);
    caller.now += 1;
    tabs->setSelection(ZQFanMode::manual);
    // An assertion that ends the test, since the check for a stopped move below would also pass on
    // tabs that had never started one.
    ASSERT_TRUE(tabs->selectionView()->isTicking());
    if (reduce) ZQToolEnvironment::setReduceMotion(tabs.get(), true); else ZQToolEnvironment::setVisible(tabs.get(), false);
    EXPECT_FALSE(tabs->selectionView()->isTicking()) << reduce;
    expectBlobUnder(*tabs, ZQFanMode::manual);
  }
}

TEST(ZQFanModeTabs, RightToLeftStartsWithSystemAtTheRightEnd) {
  Caller caller;
  auto tabs = caller.make(ZQFanMode::system, Style::menu);
  tabs->setLayoutDirection(Qt::RightToLeft);
  // Lets pending layout work run, so that the geometry read next is the mirrored one.
  QApplication::processEvents();
  // With a width of 208 and four pixels of padding, the last pixel column of the tab is 203, which
  // is 208 - 5.
  EXPECT_EQ(tabs->tab(ZQFanMode::system)->geometry().right(), tabs->width() - 5);
  EXPECT_LT(tabs->tab(ZQFanMode::custom)->x(), tabs->tab(ZQFanMode::manual)->x());
  expectBlobUnder(*tabs, ZQFanMode::system);
  // Changing direction is a jump, not a glide across the row.
  EXPECT_FALSE(tabs->selectionView()->animation());
}

TEST(ZQFanModeTabs, TabsAreNamedAndLabelledForAccessibility) {
  Caller caller;
  auto tabs = caller.make(ZQFanMode::manual, Style::menu);
  // The lookup by object name returns null if no such child exists, so the assertion below must
  // come before the pointer is used.
  QAbstractButton* manual = tabs->findChild<QAbstractButton*>("modeTab:manual");
  ASSERT_EQ(manual, tabs->tab(ZQFanMode::manual));
  const QString title = QString::fromStdString(ZQFanMode(ZQFanMode::manual).title());
  EXPECT_EQ(manual->text(), title);
  EXPECT_TRUE(manual->accessibleName().contains(title));
  // The accessible name has to say more than the visible title, not just repeat it.
  EXPECT_NE(manual->accessibleName(), title);
  EXPECT_TRUE(manual->isChecked());
}

}  // namespace
