/*
 * Checks the rotation rules as plain calculation: each call gets its time as a number, so no timer
 * or clock is involved. update() takes a list and sets the rhythm, advance() moves on when the
 * time has come, and nextSwitch() tells when that will be. The static list functions are checked
 * apart from any rotation.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ZQFanMenuCarousel.h"
#include "ZQFanServiceTestSupport.h"

TEST(FanMenuCarousel, UnchangedSelectionNeverRestartsTheRotation) {
  ZQFanMenuCarousel carousel;
  // The first list starts the rhythm at its own time: 100 + 3 = 103.
  EXPECT_TRUE(carousel.update(displays({"cpu", "fans"}), 100));
  EXPECT_EQ(carousel.nextSwitch(), 103);
  EXPECT_FALSE(carousel.update(displays({"cpu", "fans", "cpu", "none"}), 101));  // normalizes to the same
  EXPECT_EQ(carousel.nextSwitch(), 103);

  ZQFanMenuCarousel empty;
  // A list holding just iconOnly normalizes to an empty one, which is what a new carousel already
  // has, so nothing changed.
  EXPECT_FALSE(empty.update({ZQFanMenuDisplay::iconOnly}, 100));
  EXPECT_TRUE(empty.selections().empty());
  EXPECT_EQ(empty.current(), ZQFanMenuDisplay::iconOnly);
  EXPECT_FALSE(empty.isRotating());
  EXPECT_EQ(empty.nextSwitch(), std::nullopt);

  EXPECT_TRUE(empty.update(displays({"gpu"}), 100));
  EXPECT_EQ(empty.current(), ZQFanMenuDisplay::gpuTemperature);
  EXPECT_EQ(empty.nextSwitch(), std::nullopt);
  EXPECT_FALSE(empty.advance(1000));
}

TEST(FanMenuCarousel, KeepsAThreeSecondRhythmAndRestartsItAfterALateCall) {
  ZQFanMenuCarousel carousel;
  carousel.update(displays({"cpu", "fans"}), 100);
  EXPECT_FALSE(carousel.advance(102));
  EXPECT_EQ(carousel.current(), ZQFanMenuDisplay::cpuTemperature);
  EXPECT_TRUE(carousel.advance(103));
  EXPECT_EQ(carousel.current(), ZQFanMenuDisplay::fanSpeeds);
  EXPECT_EQ(carousel.nextSwitch(), 106);
  // Due at 106 and called at 110, more than a whole period late, so the next switch counts from
  // the call: 110 + 3 = 113.
  EXPECT_TRUE(carousel.advance(110));  // late: one switch, no catching up
  EXPECT_EQ(carousel.current(), ZQFanMenuDisplay::cpuTemperature);
  EXPECT_EQ(carousel.nextSwitch(), 113);
  // Only 1.5 seconds late for 113, so the next switch counts from the due time: 113 + 3 = 116.
  EXPECT_TRUE(carousel.advance(114.5));  // a little late: the rhythm holds
  EXPECT_EQ(carousel.nextSwitch(), 116);
  // A time that is no number switches nothing and leaves the due time as it was.
  EXPECT_FALSE(carousel.advance(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(carousel.nextSwitch(), 116);

  ZQFanMenuCarousel unclocked;
  // An infinite time counts as 0, which puts the first switch at 0 + 3.
  unclocked.update(displays({"cpu", "gpu"}), std::numeric_limits<double>::infinity());
  EXPECT_EQ(unclocked.nextSwitch(), 3);
}

TEST(FanMenuCarousel, TheShownDisplayStaysWhileStillSelected) {
  ZQFanMenuCarousel carousel;
  carousel.update(displays({"cpu", "gpu", "fans"}), 100);
  carousel.advance(103);
  ASSERT_EQ(carousel.current(), ZQFanMenuDisplay::gpuTemperature);

  // The shown gpu moves from position 1 to 3 and stays on display, but the changed list restarts
  // the rhythm: 104 + 3 = 107, not 106.
  EXPECT_TRUE(carousel.update(displays({"fan:1", "cpu", "fans", "gpu"}), 104));
  EXPECT_EQ(carousel.current(), ZQFanMenuDisplay::gpuTemperature);
  EXPECT_EQ(carousel.position(), 3u);
  EXPECT_EQ(carousel.nextSwitch(), 107);

  // Now gpu is gone from the list, so the first entry takes over.
  EXPECT_TRUE(carousel.update(displays({"fans", "cpu"}), 105));
  EXPECT_EQ(carousel.current(), ZQFanMenuDisplay::fanSpeeds);
  EXPECT_EQ(carousel.position(), 0u);

  EXPECT_TRUE(carousel.update({}, 106));
  EXPECT_EQ(carousel.current(), ZQFanMenuDisplay::iconOnly);
  EXPECT_EQ(carousel.position(), 0u);
  EXPECT_EQ(carousel.nextSwitch(), std::nullopt);
}

TEST(FanMenuCarousel, ListRules) {
  struct Row {
    ZQFanMenuDisplay display;
    std::vector<ZQFanMenuDisplay> list;
    std::vector<std::string> toggled;
  };
  // A display in the list is removed with all its copies, a missing one goes to the end, and
  // iconOnly clears the list.
  const Row toggles[] = {
      {ZQFanMenuDisplay::gpuTemperature, displays({"gpu", "cpu"}), {"cpu"}},
      {ZQFanMenuDisplay::gpuTemperature, displays({"fans", "cpu"}), {"fans", "cpu", "gpu"}},
      {ZQFanMenuDisplay::iconOnly, displays({"fans", "cpu"}), {}},
      {ZQFanMenuDisplay::cpuTemperature, displays({"cpu", "fans", "cpu"}), {"fans"}},
      {ZQFanMenuDisplay::cpuTemperature, {ZQFanMenuDisplay::iconOnly}, {"cpu"}},
      {ZQFanMenuDisplay::fan(9), displays({"cpu"}), {"cpu", "fan:9"}},  // left for the next holder to drop
  };
  for (const auto& row : toggles) {
    SCOPED_TRACE(row.display.rawValue());
    EXPECT_EQ(rawValues(ZQFanMenuCarousel::toggling(row.display, row.list)), row.toggled);
  }

  EXPECT_EQ(rawValues(ZQFanMenuCarousel::normalized({ZQFanMenuDisplay::fanSpeeds, ZQFanMenuDisplay::iconOnly,
                                                     ZQFanMenuDisplay::fanSpeeds, ZQFanMenuDisplay::fan(9)})),
            std::vector<std::string>{"fans"});
  // Lower-case tc0p and fan -1 are not valid and drop out; the rest keep the order of their first
  // appearance.
  EXPECT_EQ(rawValues(ZQFanMenuCarousel::normalized({ZQFanMenuDisplay::sensor("tc0p"), ZQFanMenuDisplay::fan(-1),
                                                     ZQFanMenuDisplay::fan(7), ZQFanMenuDisplay::sensor("TC0P"),
                                                     ZQFanMenuDisplay::fan(7), ZQFanMenuDisplay::gpuTemperature})),
            (std::vector<std::string>{"fan:7", "sensor:TC0P", "gpu"}));
}
