/*
 * Steps the driver through a rotation with a fake timer and a hand-set clock, so a switch can
 * happen only when the test moves `now` and fires the timer itself.
 */
#include <gtest/gtest.h>

#include "ZQFanMenuCarouselDriver.h"
#include "ZQFanServiceTestSupport.h"

TEST(FanMenuCarouselDriver, SwitchesWhenTheTimerBringsTheDueTime) {
  auto [timer, state] = FakeTimer::make();
  double now = 100;
  // The driver reads `now` by reference, so the value assigned before each fireNow() decides
  // whether a switch is due.
  ZQFanMenuCarouselDriver driver(std::move(timer), [&] { return now; });
  int changes = 0;
  QObject::connect(&driver, &ZQFanMenuCarouselDriver::changed, [&] { ++changes; });

  driver.setSelections(displays({"cpu", "fans"}));
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(state->active);
  EXPECT_FALSE(state->repeating);
  EXPECT_EQ(state->interval, std::chrono::milliseconds(3000));

  now = 102.5;  // a timer that wakes early switches nothing and waits for the rest
  state->fireNow();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(state->interval, std::chrono::milliseconds(500));

  now = 103;
  state->fireNow();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(driver.current(), ZQFanMenuDisplay::fanSpeeds);
  EXPECT_EQ(state->interval, std::chrono::milliseconds(3000));

  now = 110;  // late: one switch, and the rhythm restarts from now
  state->fireNow();
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(driver.current(), ZQFanMenuDisplay::cpuTemperature);
  EXPECT_EQ(state->interval, std::chrono::milliseconds(3000));

  // The start count shows that the timer was left alone; an unchanged interval would not tell.
  const int starts = state->starts;
  now = 111;
  driver.setSelections(displays({"cpu", "fans", "none"}));  // the same selection
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(state->starts, starts);

  // A single reading has nothing to rotate to, so the timer stops although the change is
  // signalled.
  driver.setSelections(displays({"gpu"}));
  EXPECT_EQ(changes, 4);
  EXPECT_FALSE(state->active);
  EXPECT_EQ(driver.current(), ZQFanMenuDisplay::gpuTemperature);
}
