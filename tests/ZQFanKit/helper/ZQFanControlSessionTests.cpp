/*
 * Drives a fan control session against a fake two-fan hardware layer, passing the time in seconds
 * to apply, tick and heartbeat as plain numbers so that nothing has to wait. A request enters
 * through apply; later ticks advance its ramp, repeat a held mode or let the watchdog release the
 * fans. The fake records the writes and releases that reach it and throws queued errors, and the
 * tests compare those records with the session's request, ramp and last error.
 */
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanControlSession.h"
#include "ZQFanHardwareFake.h"
#include "ZQFanLocalization.h"

namespace {

ZQFanControlRequest maximum() { return ZQFanControlRequest{ZQFanMode::maximum, {}, {}}; }
ZQFanControlRequest manual(double percent) { return ZQFanControlRequest{ZQFanMode::manual, {{0, percent}, {1, percent}}, {}}; }
ZQFanControlRequest custom() { return ZQFanControlRequest{ZQFanMode::custom, {}, {}}; }
ZQFanControlRequest systemMode() { return ZQFanControlRequest{ZQFanMode::system, {}, {}}; }

// lastError holds text rather than an error value, so expected kinds are compared by their
// description.
std::string text(ZQFanError::Kind kind) { return ZQFanError(kind).errorDescription(); }

// Member order matters: hardware must be initialised before session, whose constructor takes it.
// Sharing the pointer lets a test script the very fake that the session drives.
class Session : public ::testing::Test {
 protected:
  std::shared_ptr<ZQFanHardwareFake> hardware = std::make_shared<ZQFanHardwareFake>();
  ZQFanControlSession session{hardware};
};

}  // namespace

TEST_F(Session, MaximumRampsFromTheMeasuredSpeedThenHoldsOnceASecond) {
  session.apply(maximum(), 100);
  // Fan 0 (max 6000, rate 480/s) starts at its measured 1500; fan 1 (max 5000) at 1200.
  ASSERT_EQ(hardware->writes.size(), 1u);
  EXPECT_EQ(hardware->writes[0], (ZQFanHardwareFake::Targets{{0, 1500}, {1, 1200}}));
  ASSERT_TRUE(session.ramp());

  session.tick(100.2);  // under 0.25 s: nothing
  EXPECT_EQ(hardware->writes.size(), 1u);
  // A quarter second at 480/s adds 120 to fan 0's 1500; fan 1, at 400/s, gains 100 on its 1200.
  session.tick(100.25);
  ASSERT_EQ(hardware->writes.size(), 2u);
  EXPECT_EQ(hardware->writes[1], (ZQFanHardwareFake::Targets{{0, 1620}, {1, 1300}}));

  double now = 100.25;
  while (session.ramp()) {
    now += 0.25;
    session.tick(now);
    // Fan 1 needs (5000 - 1200) / 400 = 9.5 s, so the ramp ends at 109.5 and the hold is checked
    // at 110.5. Without these heartbeats that is more than ten seconds after the apply, and the
    // watchdog would release the fans instead.
    session.heartbeat(now);
    ASSERT_LT(now, 200);
  }
  EXPECT_EQ(hardware->writes.back(), (ZQFanHardwareFake::Targets{{0, 6000}, {1, 5000}}));
  EXPECT_EQ(hardware->reapplies, 0);

  const auto writes = hardware->writes.size();
  session.tick(now + 0.99);
  EXPECT_EQ(hardware->reapplies, 0);
  session.tick(now + 1.0);
  EXPECT_EQ(hardware->reapplies, 1);
  // A hold uses the fake's one-argument apply, which counts a reapply and then records a write
  // through the other overload. Ramp steps reach only the latter, so they leave reapplies at 0.
  EXPECT_EQ(hardware->writes.size(), writes + 1);
  EXPECT_EQ(session.request(), maximum());
  EXPECT_EQ(hardware->restores, 0);
}

TEST_F(Session, TheSameRequestContinuesItsRampAndAFinishedOneContinuesFromTheLastTarget) {
  session.apply(maximum(), 100);
  session.apply(maximum(), 100.5);  // same request, ramp running: advanced, not restarted
  // Half a second into the ramp: 1500 + 240 and 1200 + 200.
  EXPECT_EQ(hardware->writes.back(), (ZQFanHardwareFake::Targets{{0, 1740}, {1, 1400}}));

  // A different request while controlling: continuing control starts manual fans from their target.
  hardware->fans[0].manual = true;
  // Fan 1 is left non-manual, so it still starts from its measured 1200.
  hardware->fans[0].target = 3000;
  session.apply(manual(100), 101);
  EXPECT_EQ(hardware->writes.back(), (ZQFanHardwareFake::Targets{{0, 3000}, {1, 1200}}));

  // After the system had the fans, a new ramp starts from the measured speed again.
  session.restore();
  // The fake still reports fan 0 as manual with target 3000, so starting at 1500 shows that the
  // release, not the fan's flag, decides the starting point.
  session.apply(manual(100), 102);
  EXPECT_EQ(hardware->writes.back(), (ZQFanHardwareFake::Targets{{0, 1500}, {1, 1200}}));
}

TEST_F(Session, CustomNeverRampsAndReplacesARunningRamp) {
  session.apply(maximum(), 100);
  ASSERT_TRUE(session.ramp());
  session.apply(custom(), 100.1);
  EXPECT_FALSE(session.ramp());
  // 50 °C on the default curve (25 % up to 45 °C, 100 % at 80 °C): 35.71... % of each maximum.
  EXPECT_EQ(hardware->writes.back(), (ZQFanHardwareFake::Targets{{0, 2143}, {1, 1786}}));
  // The hold interval counts from the apply at 100.1: 0.5 s is too early, 1.0 s is due.
  session.tick(100.6);
  EXPECT_EQ(hardware->reapplies, 0);
  session.tick(101.1);
  EXPECT_EQ(hardware->reapplies, 1);
}

TEST_F(Session, TheWatchdogReleasesJustAfterTenSecondsWithoutAHeartbeat) {
  session.apply(custom(), 100);
  session.heartbeat(105);
  session.tick(115);  // exactly 10 s
  EXPECT_TRUE(session.request());
  EXPECT_EQ(hardware->restores, 0);
  session.tick(115.001);
  EXPECT_FALSE(session.request());
  EXPECT_EQ(hardware->restores, 1);
  EXPECT_EQ(session.lastError(), ZQFanLocalization::string("风扇控制连接中断，已交还系统调速。"));

  // After a restore the next tick releases again at once, then once a second.
  session.tick(115.002);
  EXPECT_EQ(hardware->restores, 2);
  // Only 0.998 s after the release at 115.002.
  session.tick(116.0);
  EXPECT_EQ(hardware->restores, 2);
  session.tick(116.002);
  EXPECT_EQ(hardware->restores, 3);

  // A failing release overwrites the interruption message with its own.
  session.apply(custom(), 200);
  hardware->restoreErrors.push_back(std::make_exception_ptr(ZQFanError::makeFirmware("FS! ")));
  session.tick(210.5);
  EXPECT_EQ(session.lastError(), ZQFanError::makeFirmware("FS! ").errorDescription());
}

TEST_F(Session, SystemModeClearsTheLastErrorButARestoreAloneDoesNot) {
  hardware->stale = true;
  EXPECT_THROW(session.apply(maximum(), 100), ZQFanError);
  EXPECT_EQ(session.lastError(), text(ZQFanError::unavailable));
  session.restore();
  EXPECT_EQ(session.lastError(), text(ZQFanError::unavailable));
  session.apply(systemMode(), 101);
  EXPECT_EQ(session.lastError(), std::nullopt);
  EXPECT_FALSE(session.request());
}

TEST_F(Session, AFailedApplyHandsTheFansBackAndRethrowsTheFirstError) {
  session.apply(maximum(), 100);
  // The second request's first write throws this error, and the hand-back that follows throws the
  // next one, which must not mask it.
  hardware->applyErrors.push_back(std::make_exception_ptr(ZQFanError::makeFirmware("F0Tg")));
  hardware->restoreErrors.push_back(std::make_exception_ptr(ZQFanError(ZQFanError::permission)));
  try {
    session.apply(manual(60), 101);
    FAIL();
  } catch (const ZQFanError& error) {
    EXPECT_EQ(error, ZQFanError::makeFirmware("F0Tg"));
  }
  EXPECT_FALSE(session.request());
  EXPECT_FALSE(session.ramp());
  EXPECT_EQ(session.lastError(), ZQFanError::makeFirmware("F0Tg").errorDescription());
  // The fake counts a release before throwing, so the failed one is included.
  EXPECT_EQ(hardware->restores, 1);
}

TEST_F(Session, AFailedStepEndsControlWithTheStepsMessage) {
  struct Case {
    const char* what;
    ZQFanControlRequest request;
    std::function<void(ZQFanHardwareFake&)> spoil;
    std::string message;
  };
  const Case cases[] = {
      {"ramp step refused", maximum(), [](ZQFanHardwareFake& h) { h.applyErrors.push_back(std::make_exception_ptr(ZQFanError(ZQFanError::conflict))); },
       text(ZQFanError::conflict)},
      {"hold on a stale sample", custom(), [](ZQFanHardwareFake& h) { h.stale = true; }, text(ZQFanError::unavailable)},
      {"hold on an overheated sample", custom(), [](ZQFanHardwareFake& h) { h.celsius = 95; }, text(ZQFanError::overheated)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto hardware = std::make_shared<ZQFanHardwareFake>();
    ZQFanControlSession session(hardware);
    session.apply(c.request, 100);
    // Spoiled only after apply has succeeded, so the failure falls on the tick.
    c.spoil(*hardware);
    // One second on, both a ramp step (0.25 s) and a hold (1 s) are due, so one time suits each
    // case.
    session.tick(101);
    EXPECT_FALSE(session.request());
    EXPECT_FALSE(session.ramp());
    EXPECT_EQ(session.lastError(), c.message);
    EXPECT_EQ(hardware->restores, 1);
  }
}
