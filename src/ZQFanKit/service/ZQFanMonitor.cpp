#include "ZQFanMonitor.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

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

struct ZQFanMonitor::Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

ZQFanMonitor::ZQFanMonitor(ReaderFactory openReader)
    : openReader_(std::move(openReader)), queue_(std::make_shared<Queue>()) {
  thread_ = std::thread([queue = queue_] {
    // Named, so that what sampling costs shows apart in the process's threads.
    ::pthread_setname_np(::pthread_self(), samplingThreadName);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(queue->mutex);
        queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
        if (queue->stopping) return;
        job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
      }
      job();
    }
  });
}

ZQFanMonitor::~ZQFanMonitor() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->jobs.clear();
  }
  queue_->wake.notify_one();
  thread_.join();
}

void ZQFanMonitor::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->wake.notify_one();
}

ZQFanReader& ZQFanMonitor::reader() {
  if (!reader_) reader_ = openReader_();
  return *reader_;
}

QCoro::Task<ZQFanSnapshot> ZQFanMonitor::sample() {
  auto gate = ZQFanReplyGate<ZQFanSnapshot>::make();
  auto sampled = gate->wait([this, gate] {
    enqueue([this, gate] {
      try {
        gate->resolve(reader().snapshot());
      } catch (...) {
        ZQFanSnapshot failed;
        failed.error = ZQFanFailureMessage(std::current_exception());
        gate->resolve(std::move(failed));
      }
    });
  });
  co_return co_await sampled;
}

QCoro::Task<> ZQFanMonitor::verifySystemControl() {
  auto gate = ZQFanReplyGate<std::optional<std::string>>::make();
  auto verified = gate->wait([this, gate] {
    enqueue([this, gate] {
      try {
        reader().verifySystemControl();
        gate->resolve(std::nullopt);
      } catch (...) {
        gate->resolve(ZQFanFailureMessage(std::current_exception()));
      }
    });
  });
  const std::optional<std::string> failure = co_await verified;
  if (failure) throw ZQFanMessageError(*failure);
}
