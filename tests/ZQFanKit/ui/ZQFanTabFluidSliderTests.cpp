/*
 * Checks how the blob behind the selected tab is drawn and animated, from its outline up to the
 * widget that places it. A frame and the row's measures give a path; a move is sampled into
 * keyframe paths, which the view interpolates on a clock while its model path already rests at the
 * target. Updates either start a move or settle at once, depending on what changed. The fixture
 * supplies the clock, so moves are stepped by setting a number, though the view's timer still
 * needs the event loop to notice that a move has ended.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

#include "ToolTestSupport.h"
#include "ZQFanKeyframeAnimation.h"
#include "ZQFanPaintCounter.h"
#include "ZQFanTabFluidSlider.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

QPointF point(const QPainterPath& path, int element) { return path.elementAt(element); }

// Element indices of the outline: move, then nine cubics (three elements each) and two lines.
constexpr int topLeftStart = 0, topWaist = 3, topRightEnd = 6, rightArcEnd = 9, rightLineEnd = 10;

TEST(ZQFanTabFluidPath, RestingOutlineIsTheSlotWithCircularCorners) {
  // 200 wide with four slots and gaps of 3: slots of 47.75; slot 1 starts at 50.75.
  const QPainterPath p = ZQFanTabFluidSliderView::path(ZQFanTabFluidFrame::resting(1), {200, 30}, 4, 3, 9);
  const double x0 = 50.75;
  EXPECT_EQ(p.boundingRect(), QRectF(x0, 0, 47.75, 30));
  // The top edge is straight from 9 to 38.75 within the slot: every point of its two curves lies on y = 0.
  for (int i = topLeftStart; i <= topRightEnd; ++i) {
    EXPECT_DOUBLE_EQ(point(p, i).y(), 0) << i;
    EXPECT_GE(point(p, i).x(), x0 + 9 - 1e-9) << i;
    EXPECT_LE(point(p, i).x(), x0 + 38.75 + 1e-9) << i;
  }
  EXPECT_DOUBLE_EQ(point(p, topLeftStart).x(), x0 + 9);
  EXPECT_DOUBLE_EQ(point(p, topRightEnd).x(), x0 + 38.75);
  // A corner of radius 9, then the straight right end from 9 to 21.
  EXPECT_EQ(point(p, rightArcEnd), QPointF(x0 + 47.75, 9));
  // The straight part of the end stops one radius above the bottom: 30 - 9 = 21.
  EXPECT_EQ(point(p, rightLineEnd), QPointF(x0 + 47.75, 21));
}

TEST(ZQFanTabFluidPath, TheNeckRoundsTheEndsAndPinchesTheWaist) {
  const ZQFanTabFluidFrame peak{1, 0, 1, 0};
  const QPainterPath p = ZQFanTabFluidSliderView::path(peak, {200, 30}, 4, 3, 9);
  const double x0 = 50.75;
  EXPECT_NEAR(point(p, topLeftStart).x(), x0 + 10.7, 1e-9);  // radius 9 + 1.7
  // At full neck the middle of the top edge dips by 4.5 percent of the height, here 1.35.
  EXPECT_NEAR(point(p, topWaist).y(), 0.045 * 30, 1e-9);
  EXPECT_NEAR(point(p, topWaist).x(), x0 + 47.75 / 2, 1e-9);
  // The radius never exceeds half the height.
  const QPainterPath flat = ZQFanTabFluidSliderView::path(peak, {200, 12}, 4, 3, 9);
  // With a height of 12 the radius 9 + 1.7 = 10.7 is cut to 6; anything larger would make the
  // corners of one end overlap.
  EXPECT_NEAR(point(flat, topLeftStart).x(), x0 + 6, 1e-9);
}

TEST(ZQFanTabFluidPath, DegenerateInputDrawsNothing) {
  struct Case {
    const char* what;
    ZQFanTabFluidFrame frame;
    QSizeF size;
    int count;
    double spacing;
  };
  // In the first case the three gaps of 3 use up the whole width of 9, so the slots would be 0
  // wide. The values that are not finite must give an empty path instead of spreading into its
  // points.
  const Case cases[] = {
      {"no width left for the slots", {0, 0, 0, 0}, {9, 30}, 4, 3},
      {"no height", {0, 0, 0, 0}, {200, 0}, 4, 3},
      {"no slots", {0, 0, 0, 0}, {200, 30}, 0, 3},
      {"width not a number", {0, 0, 0, 0}, {nan, 30}, 4, 3},
      {"index not a number", {nan, 0, 0, 0}, {200, 30}, 4, 3},
      {"infinite stretch", {0, INFINITY, 0, 0}, {200, 30}, 4, 3},
      {"spacing not a number", {0, 0, 0, 0}, {200, 30}, 4, nan},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(ZQFanTabFluidSliderView::path(c.frame, c.size, c.count, c.spacing, 9).isEmpty()) << c.what;
}

TEST(ZQFanKeyframePathAnimation, InterpolatesLinearlyBetweenEvenlySpacedKeyframes) {
  auto line = [](double x) {
    QPainterPath p;
    p.moveTo(x, 0);
    p.lineTo(x + 10, 5);
    return p;
  };
  QPainterPath other;
  other.addEllipse(QRectF(0, 0, 4, 4));
  // Three keyframes over 2 s from time 5 make two segments of 1 s. At 6.5 the second is half done:
  // 10 + (30 - 10) / 2 = 20.
  const ZQFanKeyframePathAnimation animation{{line(0), line(10), line(30)}, 5, 2};
  struct Case {
    double time, x;
  };
  // Times before the start hold the first path and times after the end hold the last. A NaN time
  // gives the last path too, whereas a transition's frame stays at its origin.
  for (const Case& c : {Case{-INFINITY, 0}, Case{4, 0}, Case{5, 0}, Case{5.5, 5}, Case{6, 10}, Case{6.5, 20},
                        Case{7, 30}, Case{100, 30}, Case{nan, 30}}) {
    EXPECT_DOUBLE_EQ(animation.pathAt(c.time).elementAt(0).x, c.x) << c.time;
    EXPECT_DOUBLE_EQ(animation.pathAt(c.time).elementAt(1).x, c.x + 10) << c.time;
  }
  EXPECT_FALSE(animation.finished(6.99));
  EXPECT_TRUE(animation.finished(7));
  // Neighbours of different structure snap to the nearer one instead of mixing elements.
  const ZQFanKeyframePathAnimation mixed{{line(0), other}, 0, 1};
  // 0.4 is nearer to the first keyframe and 0.6 to the second. An ellipse has other elements than
  // a line, so there is nothing to pair up between them.
  EXPECT_EQ(mixed.pathAt(0.4), line(0));
  EXPECT_EQ(mixed.pathAt(0.6), other);
  EXPECT_TRUE(ZQFanKeyframePathAnimation{}.pathAt(1).isEmpty());
  // Times that are not numbers end the animation rather than freezing it.
  EXPECT_TRUE((ZQFanKeyframePathAnimation{{line(0), line(10)}, 0, nan}.finished(0.5)));
  EXPECT_TRUE((ZQFanKeyframePathAnimation{{line(0), line(10)}, nan, 1}.finished(0.5)));
  EXPECT_EQ((ZQFanKeyframePathAnimation{{line(0), line(10)}, 0, nan}.pathAt(0.5)), line(10));
}

// A slider view 200 x 30 inside a shown host, on a clock the test steps.
class SliderFixture : public ::testing::Test {
 protected:
  // Some tests call this again in a loop to get a fresh view. Assigning the new host deletes the
  // old one together with its child view, so pointers to the earlier view must not be kept.
  void SetUp() override {
    host = std::make_unique<QWidget>();
    host->resize(240, 60);
    // The clock reads the fixture's member at each call, so assigning to now moves the view's
    // time.
    view = new ZQFanTabFluidSliderView(host.get(), [this] { return now; });
    const int m = ZQFanTabFluidSliderView::shadowMargin;
    // The widget is larger than the row by the shadow margin on each side, which leaves 200 x 30
    // for the slots.
    view->setGeometry(10 - m, 10 - m, 200 + 2 * m, 30 + 2 * m);
    ZQToolTest::settle(host.get());
  }

  ZQFanTabFluidSlider update(int index) const { return {index, 4, false, 3, 9, {}, false, false}; }
  // The view's own path() works from what the view currently holds, so this expectation follows a
  // resize or a changed count.
  QPainterPath resting(double slot) const { return view->path(ZQFanTabFluidFrame::resting(slot)); }

  double now = 100;
  std::unique_ptr<QWidget> host;
  ZQFanTabFluidSliderView* view = nullptr;
};

TEST_F(SliderFixture, FirstUpdateSettlesAndANewTabStartsOneMove) {
  // The first update has no earlier tab to move from, so it settles directly in the slot.
  update(0).update(*view);
  EXPECT_FALSE(view->animation());
  EXPECT_EQ(view->modelPath(), resting(0));
  EXPECT_FALSE(view->isTicking());

  now = 101;
  update(3).update(*view);
  ASSERT_TRUE(view->animation());
  // This refers to the view's running animation, so it may be read only until the move ends below.
  const ZQFanKeyframePathAnimation& move = *view->animation();
  // 49 keyframes span 48 equal steps over the 0.52 s.
  EXPECT_EQ(move.values.size(), 49u);
  EXPECT_DOUBLE_EQ(move.beginTime, 101);
  EXPECT_DOUBLE_EQ(move.duration, 0.52);
  EXPECT_EQ(move.values.front(), resting(0));
  EXPECT_EQ(move.values.back(), resting(3));
  EXPECT_EQ(view->modelPath(), resting(3));  // rests at the target once the move is over
  EXPECT_TRUE(view->isTicking());

  // Mid-move the view shows the keyframes' interpolation, never the model path.
  now = 101 + 0.26;
  EXPECT_EQ(view->presentationPath(), move.pathAt(now));
  EXPECT_NE(view->presentationPath(), view->modelPath());

  // After the end the timer stops by itself and the blob rests on the target.
  now = 101.6;
  // The move ends at 101.52, which the clock has already passed, but a real timer tick has to run
  // before the view notices. Waiting runs the event loop for that.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isTicking(); }, 2000));
  EXPECT_FALSE(view->animation());
  EXPECT_EQ(view->presentationPath(), resting(3));
}

TEST_F(SliderFixture, ANewTargetMidMoveStartsFromTheCurrentShape) {
  update(0).update(*view);
  now = 101;
  update(3).update(*view);
  // The shape is taken at 101.1 before the second update replaces the transition. The new move has
  // to start from this frame, deformation included, or the blob would jump when the target changes
  // midway.
  const ZQFanTabFluidFrame shape = view->transition()->frame(101.1);
  now = 101.1;
  update(1).update(*view);
  ASSERT_TRUE(view->transition());
  EXPECT_EQ(view->transition()->from, shape);
  EXPECT_EQ(view->animation()->values.front(), view->path(shape));
}

TEST_F(SliderFixture, EveryReasonToJumpSettlesInsteadOfMoving) {
  struct Case {
    const char* what;
    std::function<void(ZQFanTabFluidSlider&, ZQFanTabFluidSliderView&)> change;
  };
  const Case cases[] = {
      {"reduce motion", [](ZQFanTabFluidSlider& u, ZQFanTabFluidSliderView&) { u.reduceMotion = true; }},
      {"not shown", [](ZQFanTabFluidSlider&, ZQFanTabFluidSliderView& v) { v.window()->hide(); }},
      {"count changed", [](ZQFanTabFluidSlider& u, ZQFanTabFluidSliderView&) { u.count = 5; }},
      {"spacing changed", [](ZQFanTabFluidSlider& u, ZQFanTabFluidSliderView&) { u.spacing = 4; }},
      {"corner radius changed", [](ZQFanTabFluidSlider& u, ZQFanTabFluidSliderView&) { u.cornerRadius = 8; }},
      {"direction changed", [](ZQFanTabFluidSlider& u, ZQFanTabFluidSliderView&) { u.rightToLeft = true; }},
      {"no size", [](ZQFanTabFluidSlider&, ZQFanTabFluidSliderView& v) { v.resize(8, 8); }},
      {"clock not a number", [this](ZQFanTabFluidSlider&, ZQFanTabFluidSliderView&) { now = nan; }},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh view, because the earlier ones hide it, resize it or leave other
    // settings behind. The clock is reset as well, since the last case sets it to NaN.
    SetUp();
    now = 100;
    update(0).update(*view);
    ZQFanTabFluidSlider next = update(2);
    now += 1;
    // The change comes after the settled baseline and before the update to slot 2. Without it that
    // update would start a move, so the missing animation is due to this one change.
    c.change(next, *view);
    next.update(*view);
    EXPECT_FALSE(view->animation()) << c.what;
    EXPECT_FALSE(view->isTicking()) << c.what;
    EXPECT_EQ(view->selectedIndex(), 2) << c.what;
    // The expected path comes from the view after the update, so it already includes a changed
    // count, spacing, radius or size.
    EXPECT_EQ(view->modelPath(), view->path(ZQFanTabFluidFrame::resting(2))) << c.what;
  }
}

TEST_F(SliderFixture, TheSameTargetLeavesARunningMoveAloneUntilItsEnd) {
  update(0).update(*view);
  now = 101;
  update(2).update(*view);
  now = 101.3;
  update(2).update(*view);
  ASSERT_TRUE(view->animation());
  // A restart would have moved the begin time to 101.3 and made the blob arrive late.
  EXPECT_DOUBLE_EQ(view->animation()->beginTime, 101);

  now = 101.52;
  update(2).update(*view);
  // At 101 + 0.52 the update itself clears the finished move, without waiting for a timer tick.
  EXPECT_FALSE(view->animation());
  EXPECT_FALSE(view->transition());
}

TEST_F(SliderFixture, ResizingOrHidingEndsAMoveAtRest) {
  for (bool hide : {false, true}) {
    SetUp();
    update(0).update(*view);
    now = 101;
    update(2).update(*view);
    ASSERT_TRUE(view->isTicking());
    // Extra width changes the slot width, so keyframes built for the old size no longer fit. The
    // expected outline below is computed at the new size.
    if (hide) view->hide(); else view->resize(view->width() + 20, view->height());
    EXPECT_FALSE(view->animation()) << hide;
    EXPECT_FALSE(view->isTicking()) << hide;
    EXPECT_EQ(view->modelPath(), resting(2)) << hide;
  }
}

TEST_F(SliderFixture, AnUpdateThatChangesNothingRepaintsNothingAndTheShadowIsBlurredOncePerShape) {
  const ZQFanTabFluidSlider shadowed{1, 4, false, 3, 9, {}, true, false};
  shadowed.update(*view);
  QApplication::processEvents();
  ASSERT_EQ(view->shadowRenders(), 1);
  ZQFanPaintCounter counter;
  view->installEventFilter(&counter);
  // Events run after each update, so a repaint it requested would be counted by itself instead of
  // merging with the next one.
  for (int i = 0; i < 5; ++i) {
    shadowed.update(*view);
    QApplication::processEvents();
  }
  EXPECT_EQ(counter.paints, 0);
  // A repaint of the same shape (the window asks for one) reuses the blurred shadow.
  view->repaint();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_EQ(view->shadowRenders(), 1);
  // A change of what is drawn repaints; a new shape blurs again.
  ZQFanTabFluidSlider{1, 4, false, 3, 9, {}, false, false}.update(*view);
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 2);
  // The shape changes by settling in slot 2, not by a move, so one paint and one blur can be
  // expected exactly. The total of two blurs also shows that switching the shadow off in the step
  // before needed none.
  ZQFanTabFluidSlider{2, 4, true, 3, 9, {}, true, false}.update(*view);
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 3);
  EXPECT_EQ(view->shadowRenders(), 2);
  view->removeEventFilter(&counter);
}

TEST_F(SliderFixture, OutOfRangeInputIsHeldToTheSlots) {
  ZQFanTabFluidSlider u = update(7);
  u.update(*view);
  EXPECT_EQ(view->selectedIndex(), 3);
  u.index = -2;
  u.count = 0;
  u.update(*view);
  // A count of 0 is treated as one slot, and the index -2 is held to that slot.
  EXPECT_EQ(view->selectedIndex(), 0);
  EXPECT_EQ(view->modelPath().boundingRect().width(), 200);  // one slot over the whole width
}

TEST(ZQFanTabFluidSelection, MirrorsRightToLeftAndDropsIndicesOutsideTheRow) {
  struct Case {
    int index, count;
    Qt::LayoutDirection direction;
    std::optional<int> slot;
  };
  // Right to left the slot is count - 1 - index, so 0 of 4 becomes 3. An index outside the row
  // gives no slot, while the slider view holds it to the nearest one.
  for (const Case& c : {Case{0, 4, Qt::LeftToRight, 0}, Case{2, 4, Qt::LeftToRight, 2}, Case{0, 4, Qt::RightToLeft, 3},
                        Case{3, 4, Qt::RightToLeft, 0}, Case{-1, 4, Qt::LeftToRight, std::nullopt},
                        Case{4, 4, Qt::RightToLeft, std::nullopt}, Case{0, 0, Qt::LeftToRight, std::nullopt}}) {
    EXPECT_EQ(ZQFanTabFluidSelection::drawingSlot(c.index, c.count, c.direction), c.slot) << c.index << "/" << c.count;
  }
}

TEST(ZQFanTabFluidSelection, ShowsNoBlobOutsideTheRowAndTakesNoClicks) {
  QWidget host;
  host.resize(220, 50);
  ZQFanTabFluidSelection selection(&host);
  ZQToolTest::settle(&host);
  // Index 9 lies outside the four tabs, so the view is hidden. A valid index brings it back.
  selection.apply({10, 10, 200, 30}, {9, 4, 3, 9, {}, false, false});
  EXPECT_TRUE(selection.view()->isHidden());
  selection.apply({10, 10, 200, 30}, {1, 4, 3, 9, {}, false, false});
  EXPECT_FALSE(selection.view()->isHidden());
  EXPECT_TRUE(selection.view()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // The outline is relative to the row, not to the host: slot 1 starts at 47.75 + 3 = 50.75,
  // without the row's offset of 10.
  EXPECT_EQ(selection.view()->modelPath().boundingRect(), QRectF(50.75, 0, 47.75, 30));
}

TEST(ZQFanTabFluidPath, TaperThinsTheEndItPointsToAndFattensTheOther) {
  // Height 30: a taper a thins its end by 0.07 * 30 * |a| on each long edge and fattens the other by
  // 0.012 * 30 * |a|; a stretch s insets both ends by 0.15 * 30 * s first. Taper is held to -1...1.
  struct Case {
    const char* what;
    double stretch, taper;
    double left, right;  // the insets of the top edge at the left and right ends
  };
  // A negative inset lies outside the slot's height: -0.18 puts that end of the top edge above y =
  // 0. The taper of 3 gives the values for 1, that is 0.07 * 30 = 2.1 and 0.012 * 30 = 0.36.
  const Case cases[] = {
      {"toward higher slots", 0, 0.5, -0.18, 1.05},
      {"toward lower slots", 0, -0.5, 1.05, -0.18},
      {"stretched, toward higher slots", 0.2, 0.5, 0.9 - 0.18, 0.9 + 1.05},
      {"stretched, toward lower slots", 0.2, -0.5, 0.9 + 1.05, 0.9 - 0.18},
      {"beyond the range", 0, 3, -0.36, 2.1},
      {"beyond the range, negative", 0, -3, 2.1, -0.36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPainterPath p = ZQFanTabFluidSliderView::path({1, c.stretch, 0, c.taper}, {200, 30}, 4, 3, 9);
    EXPECT_NEAR(point(p, topLeftStart).y(), c.left, 1e-9);
    EXPECT_NEAR(point(p, topRightEnd).y(), c.right, 1e-9);
    // The bottom edge mirrors the top one.
    EXPECT_NEAR(point(p, rightLineEnd).y() + point(p, rightArcEnd).y(), 30, 1e-9);
  }
}

}  // namespace
