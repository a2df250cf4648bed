// The sampling worker on its own thread, the reply gate between threads, and the continuous-clock
// scheduler on the real event loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "IOKitLib.h"
#include "ZQAppleSMCBackend.h"
#include "ZQFanError.h"
#include "ZQFanMonitor.h"
#include "ZQFanReplyGate.h"
#include "ZQFanScheduler.h"
#include "ZQFanServiceErrors.h"
#include "ZQVirtualSMC.h"

namespace {

using namespace std::chrono_literals;

// One application serves all tests of the process, made on the first call. argc and argv are
// static as well because QCoreApplication keeps referring to them for as long as it lives.
void application() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Runs the main thread's events by hand, which is what lets the waiting coroutines resume. The
// condition is checked before each pass and on this same thread; after ten seconds the result is
// false, so a lost answer fails the test instead of hanging it.
bool pumpUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A reader that notes where and how it is used.
struct Probe {
  // Atomic because the worker's thread changes them while the test reads them.
  std::atomic<int> opens{0}, failingOpens{0}, concurrent{0}, mostConcurrent{0};
  std::vector<std::thread::id> threads;  // of every read, written by the worker only
  // Its presence alone makes the check fail: the reader throws `conflict` whatever the text says.
  std::optional<std::string> verifyFailure;
};

class ProbeReader final : public ZQFanReader {
 public:
  explicit ProbeReader(Probe& probe) : probe_(probe) {}
  ZQFanSnapshot snapshot() override {
    enter();
    ZQFanSnapshot snapshot;
    snapshot.fanCount = 1;
    leave();
    return snapshot;
  }
  void verifySystemControl() override {
    enter();
    leave();
    if (probe_.verifyFailure) throw ZQFanError(ZQFanError::conflict);
  }

 private:
  // Every read passes through here first and through leave() last, so `concurrent` is the number
  // of reads under way.
  void enter() {
    probe_.threads.push_back(std::this_thread::get_id());
    probe_.mostConcurrent = std::max(probe_.mostConcurrent.load(), ++probe_.concurrent);
    // Keeps the read open for a moment, so that a second one running beside it would raise the
    // count to 2.
    std::this_thread::sleep_for(2ms);
  }
  void leave() { --probe_.concurrent; }
  Probe& probe_;
};

// The coroutine holds references to the worker and both vectors, so they must outlive it. It runs
// up to its first co_await within the call, which means the job is already handed over when the
// caller gets the task.
QCoro::Task<> takeSample(ZQFanSamplingWorker& worker, std::vector<ZQFanSnapshot>& out, std::vector<bool>& onMain) {
  auto sampled = worker.sample();
  out.push_back(co_await sampled);
  onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
}

// `done` is set last, on success and on failure alike, so the caller can pump until it holds and
// then read `failure`. An exception of another type would leave it false and let the wait run out.
QCoro::Task<> verify(ZQFanSamplingWorker& worker, std::optional<std::string>& failure, bool& done) {
  try {
    auto verified = worker.verifySystemControl();
    co_await verified;
  } catch (const ZQFanMessageError& error) {
    failure = error.what();
  }
  done = true;
}

TEST(SamplingWorker, ReadsOneAtATimeOnItsOwnThreadAndAnswersOnTheMainThread) {
  application();
  Probe probe;
  // Opens a reader for the worker, throwing while failures are left to hand out.
  ZQFanMonitor worker([&]() -> std::unique_ptr<ZQFanReader> {
    if (probe.failingOpens > 0) {
      --probe.failingOpens;
      throw ZQFanError(ZQFanError::unavailable);
    }
    ++probe.opens;
    return std::make_unique<ProbeReader>(probe);
  });
  // Set before the first job is queued. The reader is opened by a job, not by the constructor, so
  // this is early enough to make the first open fail.
  probe.failingOpens = 1;
  std::vector<ZQFanSnapshot> samples;
  std::vector<bool> onMain;
  std::vector<QCoro::Task<>> tasks;
  // All five jobs are queued before any event runs, which gives the worker the chance to overlap
  // them if it did not take them in turn.
  for (int i = 0; i < 5; ++i) tasks.push_back(takeSample(worker, samples, onMain));
  ASSERT_TRUE(pumpUntil([&] { return samples.size() == 5; }));

  // The first open failed: an empty sample with the message, and the next job opened it again.
  EXPECT_EQ(samples[0].error, ZQFanError(ZQFanError::unavailable).errorDescription());
  EXPECT_FALSE(samples[0].fanCount);
  for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_EQ(samples[i].fanCount, 1);
  EXPECT_EQ(probe.opens, 1);  // then kept
  EXPECT_EQ(probe.mostConcurrent, 1);
  EXPECT_EQ(onMain, std::vector<bool>(5, true));
  // One thread for all reads, and not the test's own.
  for (const auto& thread : probe.threads) {
    EXPECT_EQ(thread, probe.threads.front());
    EXPECT_NE(thread, std::this_thread::get_id());
  }

  std::optional<std::string> failure;
  bool done = false;
  auto ok = verify(worker, failure, done);
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_FALSE(failure);
  // Changed while no job is under way, since the worker reads it without a lock.
  probe.verifyFailure = "x";
  done = false;
  auto refused = verify(worker, failure, done);
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(failure, ZQFanError(ZQFanError::conflict).errorDescription());
}

// A reader whose reads wait until they are let go.
class BlockedReader final : public ZQFanReader {
 public:
  explicit BlockedReader(std::atomic<bool>& go, std::atomic<int>& reads) : go_(go), reads_(reads) {}
  ZQFanSnapshot snapshot() override {
    wait();
    ZQFanSnapshot snapshot;
    snapshot.fanCount = 1;
    return snapshot;
  }
  void verifySystemControl() override { wait(); }

 private:
  // The count goes up before the waiting starts, so a test that sees it knows the read is in
  // progress and stuck.
  void wait() {
    ++reads_;
    while (!go_) std::this_thread::sleep_for(1ms);
  }
  std::atomic<bool>& go_;
  std::atomic<int>& reads_;
};

// Stopping answers the read in progress, the jobs queued behind it and every later one at once,
// without waiting for the controller: nobody is left waiting on a worker that is going away.
TEST(SamplingWorker, StoppingAnswersEveryJobAtOnceWhileAReadIsStillInProgress) {
  application();
  // Both outlive the block below, because the reader still uses them until the worker has joined
  // at its end.
  std::atomic<bool> go{false};
  std::atomic<int> reads{0};
  {
    ZQFanMonitor worker([&] { return std::make_unique<BlockedReader>(go, reads); });
    std::vector<ZQFanSnapshot> samples;
    std::vector<bool> onMain;
    std::optional<std::string> failure;
    bool done = false;
    auto inProgress = takeSample(worker, samples, onMain);
    // Waits until the first read is really under way, so that stop() meets one job in progress and
    // two behind it.
    ASSERT_TRUE(pumpUntil([&] { return reads == 1; }));
    auto queued = takeSample(worker, samples, onMain);
    auto check = verify(worker, failure, done);

    worker.stop();
    ASSERT_TRUE(pumpUntil([&] { return samples.size() == 2 && done; }));
    for (const auto& sample : samples) {
      EXPECT_TRUE(sample.error);
      EXPECT_FALSE(sample.fanCount);
    }
    EXPECT_TRUE(failure);
    EXPECT_EQ(onMain, std::vector<bool>(2, true));

    auto later = takeSample(worker, samples, onMain);
    ASSERT_TRUE(pumpUntil([&] { return samples.size() == 3; }));
    EXPECT_TRUE(samples[2].error);
    EXPECT_EQ(reads, 1) << "only the read in progress ever reached the controller";
    go = true;  // the read ends; its answer is dropped and the worker joins
  }
  // Checked again after the join: had a queued job still been run once the first read ended, the
  // count would be higher.
  EXPECT_EQ(reads, 1);
}

TEST(SamplingWorker, SamplesTheMachinesControllerReadOnly) {
  application();
  // Puts a virtual controller behind the default reader, so the worker made without an opener
  // samples that one.
  ZQAppleSMCInstallBackend(std::make_shared<ZQAppleSMCInProcessBackend>(std::make_shared<ZQVirtualSMC>(), 501));
  {
    ZQFanMonitor worker;
    std::vector<ZQFanSnapshot> samples;
    std::vector<bool> onMain;
    auto task = takeSample(worker, samples, onMain);
    ASSERT_TRUE(pumpUntil([&] { return samples.size() == 1; }));
    EXPECT_FALSE(samples[0].error);
    EXPECT_FALSE(samples[0].fans.empty());
    EXPECT_FALSE(samples[0].temperatures.empty());
    std::optional<std::string> failure;
    bool done = false;
    auto verified = verify(worker, failure, done);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(failure);
  }
  // Comes after the block, when the worker is gone, and keeps the virtual controller out of later
  // tests.
  ZQAppleSMCInstallBackend(nullptr);
}

// Many threads race to settle one gate: exactly one outcome counts, and the waiting coroutine resumes
// once, on the main thread.
QCoro::Task<> awaitGate(std::shared_ptr<ZQFanReplyGate<int>> gate, std::function<void()> start, int& value,
                        int& resumptions, bool& onMain) {
  auto waiting = gate->wait(std::move(start));
  value = co_await waiting;
  ++resumptions;
  onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(ReplyGate, TheFirstOfManyOutcomesWinsAndResumesOnceOnTheMainThread) {
  application();
  // Repeated because the threads may finish in a different order each round.
  for (int round = 0; round < 20; ++round) {
    auto gate = ZQFanReplyGate<int>::make();
    int value = -1, resumptions = 0;
    bool onMain = false;
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    // wait() runs this function during the call, so the threads exist by the time the loop below
    // joins them.
    auto task = awaitGate(gate, [&] {
      for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { wins += gate->resolve(i) ? 1 : 0; });
    }, value, resumptions, onMain);
    // Once joined, every outcome has been offered, yet no event has run. A count still at zero
    // shows that resuming goes through the main thread's event loop.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(resumptions, 0) << "resumed on the replying thread";
    ASSERT_TRUE(pumpUntil([&] { return resumptions > 0; }));
    EXPECT_EQ(wins, 1);
    // Any of 0 to 7 may win; -1 would mean that no outcome arrived.
    EXPECT_GE(value, 0);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(gate->fail(std::runtime_error("late")));
    // Extra passes give a second resumption, if one were queued, the chance to show.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(resumptions, 1);
  }
}

// The token and the name are taken by value, since the coroutine goes on after the caller's
// temporaries are gone. The sleep yields true when its time ran out and false when the token was
// cancelled.
QCoro::Task<> sleepFor(ZQFanScheduler& scheduler, ZQFanScheduler::Duration delay,
                       std::shared_ptr<ZQFanCancellation> token, std::vector<std::string>& log, std::string name) {
  auto sleeping = scheduler.sleep(delay, std::move(token));
  const bool slept = co_await sleeping;
  log.push_back(name + (slept ? " slept" : " cancelled"));
}

TEST(ContinuousScheduler, FiresInDeadlineOrderAndCancelsSleeps) {
  application();
  auto scheduler = ZQMakeContinuousScheduler();
  std::vector<std::string> log;
  scheduler->after(40ms, [&] { log.push_back("40"); });
  scheduler->after(10ms, [&] { log.push_back("10"); });
  EXPECT_TRUE(log.empty());
  auto token = std::make_shared<ZQFanCancellation>();
  auto long_ = sleepFor(*scheduler, 1h, token, log, "long");
  auto short_ = sleepFor(*scheduler, 20ms, nullptr, log, "short");
  // Three entries are the two calls and the short sleep; the hour's sleep is still pending until
  // its token is cancelled.
  ASSERT_TRUE(pumpUntil([&] { return log.size() == 3; }));
  token->cancel();
  ASSERT_TRUE(pumpUntil([&] { return log.size() == 4; }));
  // Calls fire in deadline order. A sleep resumes through the event loop, so on a busy machine it may
  // come after a later deadline that fell due in the same pass.
  const auto at = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
  EXPECT_LT(at("10"), at("40")) << ::testing::PrintToString(log);
  EXPECT_LT(at("10"), at("short slept")) << ::testing::PrintToString(log);
  EXPECT_EQ(log.back(), "long cancelled");
  // With the token already cancelled the coroutine ends within the call, so the entry is there
  // without pumping.
  auto already = sleepFor(*scheduler, 1h, token, log, "again");
  EXPECT_EQ(log.back(), "again cancelled");
}

// The seconds left on every armed timer descriptor of this process that counts on `clock`.
std::vector<double> armedTimers(int clock) {
  // Linux describes a timer descriptor in fdinfo with its clock and the time left: "it_value:
  // (3599, 500000000)" reads as 3599.5 seconds. A disarmed one shows zero and is left out, as are
  // descriptors of other kinds, which have no clockid line.
  std::vector<double> left;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    std::string line;
    int clockId = -1;
    double seconds = 0;
    while (std::getline(info, line)) {
      long long sec = 0, nsec = 0;
      if (line.starts_with("clockid:")) clockId = std::stoi(line.substr(8));
      if (std::sscanf(line.c_str(), "it_value: (%lld, %lld)", &sec, &nsec) == 2) seconds = double(sec) + nsec * 1e-9;
    }
    if (clockId == clock && seconds > 0) left.push_back(seconds);
  }
  return left;
}

TEST(ContinuousScheduler, ACancelledCallNeitherFiresNorKeepsTheTimerArmed) {
  application();
  auto scheduler = ZQMakeContinuousScheduler();
  // Counts timers with more than 3000 seconds left, so the call due in an hour is seen and short
  // ones are not.
  const auto longOnes = [] {
    const auto left = armedTimers(CLOCK_MONOTONIC);
    return std::count_if(left.begin(), left.end(), [](double seconds) { return seconds > 3000; });
  };
  // The counts below are absolute, so they mean something only if no such timer was armed before.
  ASSERT_EQ(longOnes(), 0);
  std::vector<std::string> log;
  auto first = std::make_shared<ZQFanCancellation>();
  auto second = std::make_shared<ZQFanCancellation>();
  // The awake clock is used so that the timer appears under CLOCK_MONOTONIC, where longOnes()
  // looks.
  scheduler->afterUnlessCancelled(1h, first, [&] { log.push_back("hour"); }, ZQFanScheduler::Clock::awake);
  scheduler->afterUnlessCancelled(30ms, second, [&] { log.push_back("dropped"); }, ZQFanScheduler::Clock::awake);
  scheduler->after(60ms, [&] { log.push_back("kept"); }, ZQFanScheduler::Clock::awake);
  // Leaves the 60 ms call as the earliest, and that is the one the timer must be set for.
  second->cancel();
  EXPECT_EQ(longOnes(), 0) << "the earliest call due is armed";
  ASSERT_TRUE(pumpUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, std::vector<std::string>{"kept"});
  EXPECT_EQ(longOnes(), 1) << "the hour's call is what is left";
  // Disarmed by the cancelling itself: no event runs between this and the check.
  first->cancel();
  EXPECT_EQ(longOnes(), 0) << "nothing is left to wake up for";
  // A call for a token already cancelled is never queued.
  scheduler->afterUnlessCancelled(1h, first, [&] { log.push_back("late"); }, ZQFanScheduler::Clock::awake);
  EXPECT_EQ(longOnes(), 0);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(log, std::vector<std::string>{"kept"});
}

}  // namespace
