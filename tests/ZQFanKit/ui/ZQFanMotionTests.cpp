// The frame source, the one rule for whether a view may move, and the workspace reaching it.

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <vector>

#include "NSWorkspace.h"
#include "ToolTestSupport.h"
#include "ZQFanFrameSource.h"
#include "ZQFanMotion.h"
#include "ZQToolEnvironment.h"

namespace {

TEST(ZQFanFrameSource, EachSubscriberGetsItsOwnRateFromOneTimerThatRunsOnlyWhileOneIsActive) {
  ZQFanFrameSource source([] { return 0.0; });
  int fast = 0, slow = 0, spinner = 0;
  ZQFanFrameSubscription rotor(60, [&] { ++fast; }, source);
  ZQFanFrameSubscription status(30, [&] { ++slow; }, source);
  ZQFanFrameSubscription steps(12.5, [&] { ++spinner; }, source);
  EXPECT_FALSE(source.isRunning());

  status.setActive(true);
  EXPECT_TRUE(source.isRunning());
  EXPECT_EQ(source.interval(), 33);
  rotor.setActive(true);
  steps.setActive(true);
  EXPECT_EQ(source.interval(), 16);  // the fastest subscriber sets the pace

  // One second of 60-Hz ticks, each a little late or early as timers are.
  for (int i = 0; i < 60; ++i) source.tick(1 + i / 60.0 + (i % 2 ? 0.002 : -0.002));
  EXPECT_EQ(fast, 60);
  EXPECT_NEAR(slow, 30, 1);
  EXPECT_NEAR(spinner, 13, 1);

  // An inactive subscriber gets nothing; the pace follows the ones left, and none left stops it.
  rotor.setActive(false);
  EXPECT_EQ(source.interval(), 33);
  source.tick(3);
  EXPECT_EQ(fast, 60);
  status.setActive(false);
  steps.setActive(false);
  EXPECT_FALSE(source.isRunning());
  EXPECT_EQ(source.activeCount(), 0);
}

TEST(ZQFanFrameSource, AFrameMayEndAnotherSubscriptionAndTheSourceStopsWithTheLast) {
  ZQFanFrameSource source([] { return 0.0; });
  std::unique_ptr<ZQFanFrameSubscription> second;
  ZQFanFrameSubscription first(60, [&] { second.reset(); }, source);
  second = std::make_unique<ZQFanFrameSubscription>(60, [] { FAIL() << "an ended subscription got a frame"; }, source);
  first.setActive(true);
  second->setActive(true);
  source.tick(1);
  EXPECT_FALSE(second);
  first.setActive(false);
  EXPECT_FALSE(source.isRunning());
}

TEST(ZQFanFrameSource, ARestingSubscriptionGetsNoFrameAndTheTimerSleepsWhileEveryActiveOneRests) {
  double now = 10;
  ZQFanFrameSource source([&] { return now; });
  int icon = 0, rotor = 0;
  double restInFrame = 0;
  ZQFanFrameSubscription status(30, [&] { ++icon; status.restFor(restInFrame); }, source);
  ZQFanFrameSubscription panel(60, [&] { ++rotor; }, source);
  status.setActive(true);
  status.restFor(1);
  EXPECT_TRUE(source.isSleeping());
  EXPECT_EQ(source.interval(), 1000);
  now = 10.5;
  source.tick(now);  // early: nobody is served, the sleep goes on to the end
  EXPECT_EQ(icon, 0);
  EXPECT_TRUE(source.isSleeping());
  EXPECT_EQ(source.interval(), 500);

  // Another subscriber wakes the timer at its own pace; the resting one still waits for its end.
  panel.setActive(true);
  EXPECT_FALSE(source.isSleeping());
  EXPECT_EQ(source.interval(), 16);
  for (now = 10.5; now < 10.98; now += 1 / 60.0) source.tick(now);
  EXPECT_EQ(icon, 0);
  EXPECT_GT(rotor, 20);
  panel.setActive(false);
  EXPECT_TRUE(source.isSleeping());

  // The rest over, frames come at the subscriber's rate; a frame may start a new rest.
  now = 11;
  source.tick(now);
  EXPECT_EQ(icon, 1);
  EXPECT_FALSE(status.isResting());
  EXPECT_EQ(source.interval(), 33);
  restInFrame = 2;
  now = 11.04;
  source.tick(now);
  EXPECT_EQ(icon, 2);
  EXPECT_TRUE(status.isResting());
  EXPECT_EQ(source.interval(), 2000);

  // Ending the rest, or stopping, wakes it.
  status.restFor(0);
  EXPECT_FALSE(status.isResting());
  EXPECT_EQ(source.interval(), 33);
  status.restFor(5);
  status.setActive(false);
  status.setActive(true);
  EXPECT_FALSE(status.isResting());
  EXPECT_FALSE(source.isSleeping());
  status.setActive(false);
  status.restFor(5);  // an inactive subscription does not rest
  EXPECT_FALSE(status.isResting());
  EXPECT_FALSE(source.isRunning());
}

TEST(ZQFanMotionState, EveryConditionMustHold) {
  const ZQFanMotionState all{true, true, true, true, true, false, false};
  EXPECT_TRUE(all.mayMove());
  const std::vector<std::pair<const char*, void (*)(ZQFanMotionState&)>> without = {
      {"not wanted", [](ZQFanMotionState& s) { s.wanted = false; }},
      {"hidden", [](ZQFanMotionState& s) { s.shown = false; }},
      {"window hidden", [](ZQFanMotionState& s) { s.windowVisible = false; }},
      {"not exposed", [](ZQFanMotionState& s) { s.exposed = false; }},
      {"panel not visible", [](ZQFanMotionState& s) { s.panelVisible = false; }},
      {"reduce motion", [](ZQFanMotionState& s) { s.reduceMotion = true; }},
      {"asleep", [](ZQFanMotionState& s) { s.asleep = true; }},
  };
  for (const auto& [name, change] : without) {
    ZQFanMotionState state = all;
    change(state);
    EXPECT_FALSE(state.mayMove()) << name;
  }
}

// A view under a root that follows a workspace of its own (no bus: the test delivers everything).
TEST(ZQFanAnimator, TheWorkspaceReachesAViewThroughItsRootAndOnlyAMovingViewTakesFrames) {
  NSWorkspace workspace;
  QWidget root;
  root.resize(40, 40);
  zqFanFollowWorkspace(&root, workspace);
  auto* view = new QWidget(&root);
  bool wish = true;
  int frames = 0, changes = 0;
  auto animator = std::make_unique<ZQFanAnimator>(view, 30, [&] { return wish; }, [&] { ++frames; }, [&] { ++changes; });
  EXPECT_FALSE(animator->isRunning());  // not on screen
  ZQToolTest::settle(&root);
  ASSERT_TRUE(animator->isRunning());
  EXPECT_TRUE(ZQFanFrameSource::shared().isRunning());

  struct Case {
    const char* name;
    std::function<void()> stop, restart;
  };
  const std::vector<Case> cases = {
      {"reduce motion", [&] { workspace.setReduceMotionOverride(true); },
       [&] { workspace.setReduceMotionOverride(false); }},
      {"machine asleep", [&] { workspace.prepareForSleep(true); }, [&] { workspace.prepareForSleep(false); }},
      {"screens asleep", [&] { workspace.screenSaverActiveChanged(true); },
       [&] { workspace.screenSaverActiveChanged(false); }},
      {"panel not visible", [&] { ZQToolEnvironment::setVisible(&root, false); },
       [&] { ZQToolEnvironment::setVisible(&root, true); }},
      {"view hidden", [&] { view->hide(); }, [&] { view->show(); }},
  };
  for (const Case& c : cases) {
    const int before = changes;
    c.stop();
    EXPECT_FALSE(animator->isRunning()) << c.name;
    EXPECT_FALSE(animator->allowed()) << c.name;
    EXPECT_EQ(changes, before + 1) << c.name;
    c.restart();
    QApplication::processEvents();
    EXPECT_TRUE(animator->isRunning()) << c.name;
  }

  // The view's own wish is read again before each frame: a wish that ended takes no frame.
  wish = false;
  const int before = frames;
  ZQFanFrameSource::shared().tick(1e9);
  EXPECT_EQ(frames, before);
  EXPECT_FALSE(animator->isRunning());
  EXPECT_TRUE(animator->allowed());
}

}  // namespace
