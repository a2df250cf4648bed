/*
 * Exercises the dispatch classes with real threads, timers and signals. Work runs on the queue's
 * thread while the test thread observes it through atomics, promises and sync(). Because items run
 * in order, a sync() also acts as a barrier: whatever was submitted earlier has finished when it
 * returns. Several tests depend on that to read counters at a settled moment. Timers and signal
 * sources deliver nothing here until resume() is called.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Dispatch.h"
#include "ZQTestSupport.h"

using namespace std::chrono_literals;

TEST(DispatchQueue, RunsItemsInOrderOnItsOwnThreadAndSyncWaits) {
  DispatchQueue queue("test.order");
  std::vector<int> seen;
  std::atomic<bool> onQueue{true};
  queue.async([] { throw std::runtime_error("an item's own failure"); });  // the queue goes on
  for (int i = 0; i < 100; ++i)
    queue.async([&, i] {
      onQueue = onQueue && queue.isCurrent();
      seen.push_back(i);
    });
  int last = -1;
  // Runs behind the hundred items, so it sees the last one, 99. Waiting for it is also what lets
  // seen do without a lock.
  queue.sync([&] { last = seen.back(); });
  EXPECT_EQ(last, 99);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
  // A waited-for item's failure reaches the one waiting instead of leaving it waiting.
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("the caller's to hear"); }), std::runtime_error);
}

TEST(DispatchQueue, DroppingTheQueueRunsWhatWasSubmitted) {
  std::atomic<int> ran{0};
  std::promise<void> gate;
  // Declared outside the block because leaving the block makes this thread wait in the queue's
  // destructor; another thread has to open the gate meanwhile, and is joined afterwards.
  std::thread opener;
  {
    DispatchQueue queue("test.drain");
    auto opened = gate.get_future().share();
    // The shared future is captured by value: the local one is destroyed before the queue, while
    // this item may still be waiting on it.
    queue.async([opened] { opened.wait(); });
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    opener = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      gate.set_value();
    });
  }
  opener.join();
  EXPECT_EQ(ran, 10);
}

TEST(DispatchSourceTimer, FiresOnTheQueueRepeatedlyAndCoalescesMissedFires) {
  DispatchQueue queue("test.timer");
  std::atomic<int> fires{0};
  std::atomic<bool> onQueue{true};
  DispatchSourceTimer timer(queue, 0.05, 0.05, [&] {
    onQueue = onQueue && queue.isCurrent();
    ++fires;
  });
  timer.resume();
  ASSERT_TRUE(ZQTest::eventually([&] { return fires >= 3; }, 10)) << "the timer fired " << fires << " times";
  EXPECT_TRUE(onQueue);

  // Keep the queue busy for about ten intervals: the missed fires collapse into one, which does come.
  int before = 0;
  // Reading the count on the queue means no handler is halfway through. 550 ms of sleep then spans
  // eleven intervals of 50 ms.
  queue.sync([&] {
    before = fires;
    std::this_thread::sleep_for(550ms);
  });
  ASSERT_TRUE(ZQTest::eventually([&] { return fires > before; }, 10)) << "the missed fires were dropped";
  int after = 0;
  queue.sync([&] { after = fires; });
  // Two are allowed: the collapsed fire, and a regular one that may come before the count is read.
  EXPECT_LE(after - before, 2) << "the missed fires ran one by one";

  timer.cancel();
  // A fire queued before the cancel runs ahead of this item and is counted in before, so the next
  // 150 ms, three intervals, must add none.
  queue.sync([&] { before = fires; });
  std::this_thread::sleep_for(150ms);
  queue.sync([&] { after = fires; });
  EXPECT_EQ(after, before);
}

TEST(DispatchSourceTimer, AHandlerThatThrowsEndsThatFireOnly) {
  DispatchQueue queue("test.timer.throw");
  std::atomic<int> fires{0};
  DispatchSourceTimer timer(queue, 0.01, 0.01, [&] {
    ++fires;
    throw std::runtime_error("one fire's failure");
  });
  timer.resume();
  EXPECT_TRUE(ZQTest::eventually([&] { return fires >= 3; }, 10)) << "the timer fired " << fires << " times";
}

TEST(DispatchSourceTimer, OutlivingItsQueueIsSafe) {
  // Held by pointer so that it can be destroyed first; as plain locals, the timer would go before
  // the queue.
  auto queue = std::make_unique<DispatchQueue>("test.timer.order");
  std::atomic<int> fires{0};
  DispatchSourceTimer timer(*queue, 0.01, 0.01, [&] { ++fires; });
  timer.resume();
  ASSERT_TRUE(ZQTest::eventually([&] { return fires >= 1; }, 10)) << "the timer never fired";
  queue.reset();  // must not hang on the armed timer
  const int seen = fires;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fires, seen);
}

TEST(DispatchSourceSignal, DeliversTheSignalOnTheQueueInsteadOfItsDefaultAction) {
  DispatchQueue queue("test.signal");
  std::promise<bool> delivered;
  DispatchSourceSignal source(queue, SIGUSR1, [&] { delivered.set_value(queue.isCurrent()); });
  source.resume();
  // Must follow resume(), which is what replaces the default action.
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);  // the default action would end this test program
  auto future = delivered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  source.cancel();
  // With a null new action, sigaction only reports the current one, which cancel() must have put
  // back.
  struct sigaction action {};
  ::sigaction(SIGUSR1, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
}
