// When the launch-daemon manager starts a daemon, on a clock the tests move: the keep-alive forms,
// the throttle, refused starts and their retries, and the normal end.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZQLaunchdSchedule.h"

namespace {

constexpr int throttle = 10;

enum class KeepAlive { no, always, afterSuccess, afterFailure };

ZQLaunchdJob job(KeepAlive keepAlive) {
  ZQLaunchdJob job;
  job.label = "com.quillmere.Ventora.control";
  job.throttleInterval = throttle;
  job.keepAliveAfterSuccess = keepAlive == KeepAlive::always || keepAlive == KeepAlive::afterSuccess;
  job.keepAliveAfterFailure = keepAlive == KeepAlive::always || keepAlive == KeepAlive::afterFailure;
  return job;
}

// The manager's use of one daemon's schedule, as its loop makes it: clients connect and go, runs end,
// the manager's checks pass or refuse, and every start due happens at its moment as time passes.
class Manager {
 public:
  explicit Manager(KeepAlive keepAlive, bool endedNormally = false) : schedule(job(keepAlive), [this] { return now; }, endedNormally) {}

  void startManager() {
    if (schedule.managerStarted()) until(now);
  }
  // A client connects; it waits until an instance takes it, or a refused start turns it away.
  void connect() {
    waiting = true;
    if (!running && !schedule.due() && schedule.demanded()) attempt();
  }
  void leave() { waiting = false; }
  void end(bool normally) {
    running = false;
    schedule.ended(normally, true, waiting);
  }
  // Time passes until `time`.
  void until(double time) {
    for (auto due = schedule.due(); due && *due <= time; due = schedule.due()) {
      now = std::max(now, *due);
      if (schedule.fire(waiting) && !running) attempt();
    }
    now = std::max(now, time);
  }

  double now = 0;
  ZQLaunchdSchedule schedule;
  bool allowed = true;  // whether the manager's checks let the program run
  bool running = false, waiting = false;
  std::vector<double> starts, refusals;

 private:
  void attempt() {
    if (allowed) {
      schedule.started();
      running = true;
      starts.push_back(now);
    } else {
      schedule.refused();
      refusals.push_back(now);
    }
    waiting = false;  // taken by the instance, or turned away
  }
};

using Times = std::vector<double>;

TEST(LaunchdSchedule, EachKeepAliveFormSaysWhichEndsStartTheDaemonAgainWithNobodyWaiting) {
  struct Case {
    KeepAlive keepAlive;
    bool normally;
    bool clientWaits;
    Times starts;  // after the first at 0 and an end at 3
  };
  const Case cases[] = {
      {KeepAlive::no, true, false, {0}},
      {KeepAlive::no, false, false, {0}},
      {KeepAlive::no, true, true, {0, 10}},
      {KeepAlive::always, true, false, {0, 10}},
      {KeepAlive::always, false, false, {0, 10}},
      {KeepAlive::afterSuccess, true, false, {0, 10}},
      {KeepAlive::afterSuccess, false, false, {0}},
      {KeepAlive::afterFailure, true, false, {0}},
      {KeepAlive::afterFailure, false, false, {0, 10}},
      {KeepAlive::afterFailure, true, true, {0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("keep alive ") + std::to_string(int(c.keepAlive)) + (c.normally ? ", ended normally" : ", crashed") +
                 (c.clientWaits ? ", a client waits" : ""));
    Manager manager(c.keepAlive);
    manager.connect();
    manager.until(3);
    if (c.clientWaits) manager.connect();
    manager.end(c.normally);
    manager.until(100);
    EXPECT_EQ(manager.starts, c.starts);
    EXPECT_EQ(manager.schedule.endedNormally(), c.starts.size() == 1 && c.normally);
  }
}

TEST(LaunchdSchedule, StartsComeAThrottleIntervalApartAndADemandTooSoonWaitsForAClient) {
  // A daemon that keeps crashing at once: once every interval, counted from the previous start.
  Manager crashing(KeepAlive::always);
  crashing.connect();
  for (double t : {0.5, 10.5, 20.5}) {
    crashing.until(t);
    crashing.end(false);
  }
  crashing.until(45);  // it runs from 30 to 45, longer than an interval: the next start is at once
  crashing.end(false);
  crashing.until(45);
  EXPECT_EQ(crashing.starts, (Times{0, 10, 20, 30, 45}));

  // A client that comes back too soon after a normal end waits for the interval; one that left by then
  // starts nothing.
  for (const bool stays : {true, false}) {
    SCOPED_TRACE(stays ? "the client stays" : "the client leaves");
    Manager manager(KeepAlive::no);
    manager.connect();
    manager.until(1);
    manager.end(true);
    manager.until(4);
    manager.connect();
    EXPECT_EQ(manager.schedule.due(), 10.0);
    manager.until(9);
    if (!stays) manager.leave();
    manager.until(100);
    EXPECT_EQ(manager.starts, stays ? Times({0, 10}) : Times({0}));
  }
}

// The helper's plist keeps it alive after a failure only. A helper that cannot finish a hand-back it
// found pending ends at once with a failure, run after run: each run starts a whole interval after the
// one before, with nobody connecting, until a run ends normally; a helper with nothing pending ends
// normally at once and is not started again.
TEST(LaunchdSchedule, ADaemonThatFailsAtOnceStartsEveryIntervalUntilARunEndsNormally) {
  struct Case {
    const char* what;
    int failures;  // runs that end with a failure, each 0.2 s after its start
    Times starts;
  };
  const Case cases[] = {
      {"nothing pending", 0, {0}},
      {"pending for three runs", 3, {0, 10, 20, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Manager manager(KeepAlive::afterFailure);
    manager.connect();
    for (int run = 0; run <= c.failures; ++run) {
      ASSERT_TRUE(manager.running);
      manager.until(manager.starts.back() + 0.2);
      manager.end(run == c.failures);
      manager.until(manager.now + throttle);
    }
    manager.until(100);
    EXPECT_EQ(manager.starts, c.starts);
    EXPECT_TRUE(manager.schedule.endedNormally());
  }
}

// While the last run asks to be kept alive, a refused start is tried again every interval, with
// nobody connecting, until the program may run; otherwise only a client tries again.
TEST(LaunchdSchedule, ARefusedStartIsTriedAgainEveryIntervalWhileTheLastRunAsksToBeKeptAlive) {
  struct Case {
    const char* what;
    KeepAlive keepAlive;
    bool normally;  // how the run that the refused starts follow ended
    Times refusals;
    Times starts;  // the program may run again from 35 on; a client comes at 49
  };
  const Case cases[] = {
      {"crashed, kept alive after a crash", KeepAlive::afterFailure, false, {10, 20, 30}, {0, 40}},
      {"crashed, always kept alive", KeepAlive::always, false, {10, 20, 30}, {0, 40}},
      {"ended normally, kept alive after a success", KeepAlive::afterSuccess, true, {10, 20, 30}, {0, 40}},
      {"ended normally, kept alive after a crash only", KeepAlive::afterFailure, true, {12}, {0, 49}},
      {"crashed, never kept alive", KeepAlive::no, false, {12}, {0, 49}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Manager manager(c.keepAlive);
    manager.connect();
    manager.until(1);
    manager.allowed = false;  // its bundle moved away, say
    manager.end(c.normally);
    manager.until(12);
    manager.connect();  // a client: turned away when the start is refused
    manager.until(35);
    manager.allowed = true;
    manager.until(49);
    EXPECT_EQ(manager.refusals, c.refusals);
    manager.connect();
    manager.until(100);
    EXPECT_EQ(manager.starts, c.starts);
  }
}

// A daemon kept alive after some end starts with the manager, whatever its last run left; a refusal
// then is retried as after that run's end.
TEST(LaunchdSchedule, ADaemonKeptAliveStartsWithTheManager) {
  struct Case {
    KeepAlive keepAlive;
    bool endedNormally;  // as the registry kept it
    bool allowed;
    Times starts, refusals;  // within 25 s
  };
  const Case cases[] = {
      {KeepAlive::no, false, true, {}, {}},
      {KeepAlive::always, true, true, {0}, {}},
      {KeepAlive::afterSuccess, false, true, {0}, {}},
      {KeepAlive::afterFailure, true, true, {0}, {}},
      {KeepAlive::afterFailure, false, false, {}, {0, 10, 20}},
      {KeepAlive::afterFailure, true, false, {}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("keep alive ") + std::to_string(int(c.keepAlive)) + (c.endedNormally ? ", ended normally" : ", crashed") +
                 (c.allowed ? "" : ", refused"));
    Manager manager(c.keepAlive, c.endedNormally);
    manager.allowed = c.allowed;
    manager.startManager();
    manager.until(25);
    EXPECT_EQ(manager.starts, c.starts);
    EXPECT_EQ(manager.refusals, c.refusals);
  }
}

TEST(LaunchdSchedule, ADaemonTheManagerStopsHasNothingMoreDue) {
  Manager manager(KeepAlive::always);
  manager.connect();
  manager.until(1);
  manager.schedule.stopped();
  manager.schedule.ended(false, false, true);  // stopped by the manager, with a client waiting
  EXPECT_FALSE(manager.schedule.due());
  EXPECT_FALSE(manager.schedule.endedNormally());

  // Stopped while a restart was due: that restart does not come.
  manager.schedule.ended(false, true, false);
  ASSERT_TRUE(manager.schedule.due());
  manager.schedule.stopped();
  EXPECT_FALSE(manager.schedule.due());
  manager.until(100);
  EXPECT_EQ(manager.starts, Times{0});
}

}  // namespace
