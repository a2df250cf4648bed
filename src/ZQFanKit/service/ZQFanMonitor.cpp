/*
 * Reads the fan hardware on one worker thread, one job at a time, and hands the answers to
 * coroutines. Each request makes a reply gate and queues two functions that resolve it: one does
 * the read, the other answers as cancelled. `stop` calls the second for waiting and running jobs,
 * so callers need not wait for a slow read. The destructor stops, ends the worker and joins it.
 */
#include "ZQFanMonitor.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "ZQFanError.h"
#include "ZQFanHardware.h"
#include "ZQFanReplyGate.h"
#include "ZQFanServiceErrors.h"
#include "ZQSMCClient.h"

namespace {

class HardwareReader final : public ZQFanReader {
 public:
  HardwareReader() : hardware_(std::make_shared<ZQSMCClient>(false), false) {}
  ZQFanSnapshot snapshot() override { return hardware_.snapshot(); }
  void verifySystemControl() override { hardware_.verifySystemControl(); }

 private:
  ZQFanHardware hardware_;
};

}  // namespace

std::unique_ptr<ZQFanReader> ZQFanMonitor::openHardware() { return std::make_unique<HardwareReader>(); }

// Shared by the monitor and its worker; the mutex guards all the fields below.
struct ZQFanMonitor::Queue {
  struct Job {
    std::function<void()> run, abandon;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::function<void()> abandonRunning;  // of the job the worker runs now
  bool stopped = false;  // jobs are answered as stopped
  bool ending = false;   // the worker thread returns
};

ZQFanMonitor::ZQFanMonitor(ReaderFactory openReader)
    : openReader_(std::move(openReader)), queue_(std::make_shared<Queue>()) {
  thread_ = std::thread([queue = queue_] {
    // Named, so that what sampling costs shows apart in the process's threads.
    ::pthread_setname_np(::pthread_self(), samplingThreadName);
    for (;;) {
      std::function<void()> run;
      {
        std::unique_lock lock(queue->mutex);
        queue->wake.wait(lock, [&] { return queue->ending || !queue->jobs.empty(); });
        // Checked before the jobs. The destructor calls `stop` first, so by now the list is empty
        // and its callers are answered.
        if (queue->ending) return;
        run = std::move(queue->jobs.front().run);
        // Moved under the same lock as the removal from the list, so `stop` finds the job either
        // waiting or running and cannot miss it.
        queue->abandonRunning = std::move(queue->jobs.front().abandon);
        queue->jobs.pop_front();
      }
      // Runs without the lock, so a slow read holds up neither `enqueue` nor `stop`.
      run();
      std::lock_guard lock(queue->mutex);
      queue->abandonRunning = nullptr;
    }
  });
}

ZQFanMonitor::~ZQFanMonitor() {
  stop();
  {
    std::lock_guard lock(queue_->mutex);
    queue_->ending = true;
  }
  queue_->wake.notify_one();
  // Waits for a read in progress, because its job uses this object and its reader.
  thread_.join();
}

void ZQFanMonitor::stop() {
  std::vector<std::function<void()>> abandoned;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopped = true;
    for (auto& job : queue_->jobs) abandoned.push_back(std::move(job.abandon));
    queue_->jobs.clear();
    // The read in progress goes on; its answer comes second and is dropped by its gate.
    if (queue_->abandonRunning) abandoned.push_back(std::exchange(queue_->abandonRunning, nullptr));
  }
  // Called after the lock is released: whatever an answer sets off may call `enqueue` or `stop`,
  // which take the same mutex.
  for (auto& abandon : abandoned) abandon();
}

void ZQFanMonitor::enqueue(std::function<void()> run, std::function<void()> abandon) {
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->stopped) {
      queue_->jobs.push_back({std::move(run), std::move(abandon)});
      queue_->wake.notify_one();
      return;
    }
  }
  // Once stopped, a request is answered at once on the caller's thread.
  abandon();
}

// Called only from jobs on the worker, so `reader_` needs no lock. If opening throws, it stays
// empty and the next job tries again.
ZQFanReader& ZQFanMonitor::reader() {
  if (!reader_) reader_ = openReader_();
  return *reader_;
}

// A failed read or a stop comes back as a snapshot with only `error` filled in here, not as an
// exception.
QCoro::Task<ZQFanSnapshot> ZQFanMonitor::sample() {
  auto gate = ZQFanReplyGate<ZQFanSnapshot>::make();
  const auto fail = [gate](const std::exception_ptr& failure) {
    ZQFanSnapshot failed;
    failed.error = ZQFanFailureMessage(failure);
    gate->resolve(std::move(failed));
  };
  auto sampled = gate->wait([this, gate, fail] {
    enqueue(
        [this, gate, fail] {
          try {
            gate->resolve(reader().snapshot());
          } catch (...) {
            fail(std::current_exception());
          }
        },
        [fail] { fail(std::make_exception_ptr(ZQFanCancelled())); });
  });
  co_return co_await sampled;
}

QCoro::Task<> ZQFanMonitor::verifySystemControl() {
  auto gate = ZQFanReplyGate<std::optional<std::string>>::make();
  auto verified = gate->wait([this, gate] {
    enqueue(
        [this, gate] {
          try {
            reader().verifySystemControl();
            gate->resolve(std::nullopt);
          } catch (...) {
            gate->resolve(ZQFanFailureMessage(std::current_exception()));
          }
        },
        [gate] { gate->resolve(ZQFanFailureMessage(std::make_exception_ptr(ZQFanCancelled()))); });
  });
  // No text means success. A failure crosses threads as text, so the caller gets a
  // ZQFanMessageError whatever type was thrown on the worker.
  const std::optional<std::string> failure = co_await verified;
  if (failure) throw ZQFanMessageError(*failure);
}
