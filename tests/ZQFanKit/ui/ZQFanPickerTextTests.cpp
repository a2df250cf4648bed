/*
 * Checks the scrolling label of a picker at three levels: the pure marquee arithmetic, the label
 * widget, and the label inside a real picker. The widget tests put the label in a small window and
 * give it a clock they set by hand. They move the clock, call tick() and read the offset, so no
 * test waits for real time to pass. Elapsed time counts from the label's recorded start, which is
 * why many tests check that start as well as the offset.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <memory>

#include "ToolTestSupport.h"
#include "ZQFanPickerText.h"
#include "ZQToolEnvironment.h"
#include "ZQToolPicker.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// With overflow 36 a cycle is 1.2 s pause, 2 s glide, 1.2 s pause, 2 s back. At 2.2 s the glide is
// half done, giving 18; at 5.4 s the way back is half done, again 18; 8.6 s is 2.2 s into the
// second cycle. With overflow 9, 1.9 s is 0.7 s into a 1.4 s glide, giving 4.5.
TEST(FanPickerMarquee, OffsetFollowsPauseGlidePauseGlideBack) {
  struct Case {
    double elapsed, textWidth, viewportWidth, expected;
  };
  // Overflow 36: travel 2 s, cycle 6.4 s. Overflow 9: travel 1.4 s (the minimum), cycle 5.2 s.
  const Case cases[] = {
      {0, 136, 100, 0},     {1.19, 136, 100, 0}, {1.2, 136, 100, 0},  {2.2, 136, 100, 18},
      {3.2, 136, 100, 36},  {4.0, 136, 100, 36}, {4.39, 136, 100, 36}, {5.4, 136, 100, 18},
      {6.4, 136, 100, 0},   {8.6, 136, 100, 18}, {1.9, 109, 100, 4.5}, {2.6, 109, 100, 9},
      {5.2, 109, 100, 0},   {2.2, 100.5, 100, 0}, {2.2, 80, 100, 0},   {-1, 136, 100, 0},
      {nan, 136, 100, 0},   {inf, 136, 100, 0},  {2.2, nan, 100, 0},  {2.2, 136, 0, 0},
      {2.2, 136, inf, 0},   {2.2, 136, -5, 0},
  };
  // A NaN result fails this comparison too, so the rows with NaN or infinite input also prove that
  // neither leaks into the offset.
  for (const Case& c : cases)
    EXPECT_NEAR(ZQFanPickerMarquee::offset(c.elapsed, c.textWidth, c.viewportWidth), c.expected, 1e-9)
        << "elapsed " << c.elapsed << " text " << c.textWidth << " viewport " << c.viewportWidth;
}

TEST(FanPickerMarquee, WantsToScrollOnlyActiveOverflowingTextWithAWidth) {
  EXPECT_TRUE(ZQFanPickerMarquee::wantsToScroll(true, 100, 150));
  // The overflow must exceed half a pixel: 0.51 scrolls, 0.5 does not. The viewport width comes
  // before the text width in this call, the reverse of offset().
  EXPECT_TRUE(ZQFanPickerMarquee::wantsToScroll(true, 100, 100.51));
  EXPECT_FALSE(ZQFanPickerMarquee::wantsToScroll(false, 100, 150));
  EXPECT_FALSE(ZQFanPickerMarquee::wantsToScroll(true, 0, 150));
  EXPECT_FALSE(ZQFanPickerMarquee::wantsToScroll(true, 100, 100.5));
}

// Left to right, x is minus the offset. Right to left, the text's right edge starts at the
// viewport's right edge and moves right: 100 - 60 = 40 at rest, and 100 - 136 + 10 = -26 when
// scrolled by 10.
TEST(FanPickerMarquee, TextStartsAtTheLeadingEdge) {
  EXPECT_EQ(ZQFanPickerMarquee::drawX(0, 100, 60, false), 0);
  EXPECT_EQ(ZQFanPickerMarquee::drawX(0, 100, 60, true), 40);
  EXPECT_EQ(ZQFanPickerMarquee::drawX(10, 100, 136, false), -10);
  EXPECT_EQ(ZQFanPickerMarquee::drawX(10, 100, 136, true), -26);
}

const QString longText = "A rather long sensor name that never fits in a narrow picker";

// The label's clock reads `now` through `this`, so a fixture must stay where it was built. `now`
// is declared before the window, so it outlives the label that the window owns.
struct Fixture {
  double now = 100;
  QWidget window;
  ZQFanPickerText* text;
  Fixture(const QString& content = longText, int width = 120) {
    text = new ZQFanPickerText(&window, [this] { return now; });
    text->setGeometry(0, 0, width, ZQFanPickerTextView::height);
    window.resize(width, 40);
    text->setText(content);
    ZQToolTest::settle(&window);
  }
};

TEST(FanPickerText, ScrollsOverflowingTextOnTheInjectedClock) {
  Fixture f;
  ASSERT_GT(f.text->textWidth(), 120);
  EXPECT_TRUE(f.text->timerRunning());
  ASSERT_TRUE(f.text->startedAt());
  EXPECT_EQ(*f.text->startedAt(), 100);
  // One second is still within the opening pause of 1.2 s, so the offset stays 0.
  f.now = 101;
  f.text->tick();
  EXPECT_EQ(f.text->offset(), 0);
  f.now = 100 + 1.2 + 0.5;
  f.text->tick();
  // The overflow is the upper bound of the offset. Half a second into a glide that takes at least
  // 1.4 s, the text must lie strictly between both ends.
  const double o = f.text->textWidth() - 120;
  EXPECT_NEAR(f.text->offset(), ZQFanPickerMarquee::offset(1.7, f.text->textWidth(), 120), 1e-9);
  EXPECT_GT(f.text->offset(), 0);
  EXPECT_LT(f.text->offset(), o);
  EXPECT_NEAR(f.text->textX(), -f.text->offset(), 1e-9);
}

TEST(FanPickerText, TextThatFitsStartsNoTimerAndSitsAtItsLeadingEdge) {
  Fixture f("Fan", 120);
  EXPECT_FALSE(f.text->timerRunning());
  EXPECT_EQ(f.text->textX(), 0);
  f.text->setLayoutDirection(Qt::RightToLeft);
  EXPECT_TRUE(f.text->rightToLeft());
  EXPECT_EQ(f.text->textX(), 120 - f.text->textWidth());
  EXPECT_FALSE(f.text->timerRunning());
}

TEST(FanPickerText, EveryStopSnapsBackAndStartsNoTimer) {
  struct Stop {
    const char* name;
    std::function<void(Fixture&)> stop;
  };
  // Two of the stops are set on the window rather than on the label, so they also check that the
  // label follows the environment of its ancestor.
  const Stop stops[] = {
      {"inactive", [](Fixture& f) { f.text->setActive(false); }},
      {"reduce motion", [](Fixture& f) { ZQToolEnvironment::setReduceMotion(&f.window, true); }},
      {"not visible", [](Fixture& f) { ZQToolEnvironment::setVisible(&f.window, false); }},
      {"hidden", [](Fixture& f) { f.text->hide(); }},
  };
  for (const Stop& s : stops) {
    Fixture f;
    // 2.2 s after the start the text is in mid-glide, so the offset has something to snap back
    // from.
    f.now = 102.2;
    f.text->tick();
    ASSERT_GT(f.text->offset(), 0) << s.name;
    s.stop(f);
    EXPECT_FALSE(f.text->timerRunning()) << s.name;
    EXPECT_EQ(f.text->offset(), 0) << s.name;
    EXPECT_FALSE(f.text->startedAt()) << s.name;
  }
}

TEST(FanPickerText, ANewTextOrWidthRestartsTheCycleButActiveOnlyStartsOrStops) {
  Fixture f;
  f.now = 102.2;
  f.text->tick();
  // The same text with another active value stops, then starts a new cycle from now.
  f.text->setActive(false);
  f.text->setActive(true);
  EXPECT_TRUE(f.text->timerRunning());
  EXPECT_EQ(*f.text->startedAt(), 102.2);
  // The clock moves on first, so a restart caused by repeating the same active value would show as
  // a start of 103.
  f.now = 103;
  f.text->setActive(true);
  EXPECT_EQ(*f.text->startedAt(), 102.2);
  f.now = 104;
  f.text->tick();
  ASSERT_GT(f.text->offset(), 0);
  f.text->setText(longText + " and more");
  EXPECT_EQ(f.text->offset(), 0);
  EXPECT_EQ(*f.text->startedAt(), 104);
  // 1.5 s into the new cycle is past the pause, so the resize below has a non-zero offset to
  // reset.
  f.now = 105.5;
  f.text->tick();
  ASSERT_GT(f.text->offset(), 0);
  f.text->resize(110, ZQFanPickerTextView::height);
  EXPECT_EQ(f.text->offset(), 0);
  EXPECT_EQ(*f.text->startedAt(), 105.5);
}

TEST(FanPickerText, AHiddenWindowStopsItAndShowingItAgainStartsFromTheStart) {
  Fixture f;
  f.now = 102.2;
  f.text->tick();
  f.window.hide();
  QApplication::processEvents();
  EXPECT_FALSE(f.text->timerRunning());
  EXPECT_EQ(f.text->offset(), 0);
  // The jump to 200 tells a new cycle from a resumed one, which would keep 102.2 as its start.
  f.now = 200;
  ZQToolTest::settle(&f.window);
  EXPECT_TRUE(f.text->timerRunning());
  EXPECT_EQ(*f.text->startedAt(), 200);
}

TEST(FanPickerText, SizesToItsTextAnd17High) {
  // The text's width at 12 px in the interface font, rounded up to a whole pixel: Lato's digits are
  // 6.953 px each, an ideograph (Noto CJK) is one em, "Fan speeds" is 58.09 px.
  struct Case {
    QString text;
    int width;
  };
  // Ten digits make 69.53, rounded up to 70; four ideographs of 12 make 48. Empty text has no
  // width but keeps the full height.
  const Case cases[] = {{"Fan speeds", 59}, {"0123456789", 70}, {"风扇转速", 48}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    ZQFanPickerText text(nullptr, [] { return 0.0; });
    text.setText(c.text);
    EXPECT_EQ(text.textWidth(), c.width);
    EXPECT_EQ(text.sizeHint(), QSize(c.width, 17)) << text.sizeHint().width() << " x " << text.sizeHint().height();
    EXPECT_EQ(text.minimumSizeHint().height(), 17);
  }
}

TEST(FanPickerText, ThePickerLabelScrollsOnlyWhileThePickersListIsClosed) {
  QWidget panel;
  auto* column = new QVBoxLayout(&panel);
  std::string selection = "b";
  auto* picker = new ZQToolPicker<std::string>(
      "Sensor", ZQToolBinding<std::string>{[&] { return selection; }, [&](const std::string& v) { selection = v; }},
      {{"Short", "a"}, {longText, "b"}}, 120, zqFanSharedPickerLabel);
  column->addWidget(picker);
  ZQToolTest::settle(&panel);
  auto* text = picker->findChild<ZQFanPickerText*>("pickerText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), longText);
  EXPECT_TRUE(text->timerRunning());
  picker->setExpanded(true);
  EXPECT_FALSE(text->timerRunning());
  picker->setExpanded(false);
  QApplication::processEvents();
  EXPECT_TRUE(text->timerRunning());
  // The selected value stays "b" and only its title changes, so the label must follow the options
  // and not just the selection.
  picker->setOptions({{"Short", "a"}, {"Renamed", "b"}});
  EXPECT_EQ(text->text(), "Renamed");
}

}  // namespace
