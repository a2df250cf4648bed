#pragma once
// The fan service's sampling worker: one serial thread that owns the read-only controller reader, so
// a slow controller never blocks the main thread and only one read runs at a time. The reader is
// opened on first use and kept; when opening fails nothing is kept and the next job tries again.
//
// Jobs return values to the main thread, never exceptions across threads. Threading: the operations
// are awaited on the main thread (resuming there); the reader is used only on the worker.

#include <functional>
#include <memory>
#include <thread>

#include "ZQFanServicePlatform.h"

// What the worker reads through: the fan hardware over a read-only controller client.
class ZQFanReader {
 public:
  virtual ~ZQFanReader() = default;
  virtual ZQFanSnapshot snapshot() = 0;  // never throws
  virtual void verifySystemControl() = 0;
};

class ZQFanMonitor final : public ZQFanSamplingWorker {
 public:
  // Runs on the worker; throws (ZQFanError::unavailable) when the controller cannot be opened.
  using ReaderFactory = std::function<std::unique_ptr<ZQFanReader>()>;
  // The machine's controller: ZQSMCClient(read-only) under ZQFanHardware (Intel variant).
  static std::unique_ptr<ZQFanReader> openHardware();

  // The worker thread's name (what /proc/PID/task/TID/comm shows).
  static constexpr const char* samplingThreadName = "ZQFanSampling";

  explicit ZQFanMonitor(ReaderFactory openReader = openHardware);
  // Stops, then joins the worker once the read in progress ends.
  ~ZQFanMonitor() override;
  ZQFanMonitor(const ZQFanMonitor&) = delete;
  ZQFanMonitor& operator=(const ZQFanMonitor&) = delete;

  QCoro::Task<ZQFanSnapshot> sample() override;
  QCoro::Task<> verifySystemControl() override;
  void stop() override;

 private:
  struct Queue;
  // `run` on the worker answers the job; `abandon` answers it as stopped, from the main thread.
  void enqueue(std::function<void()> run, std::function<void()> abandon);
  ZQFanReader& reader();  // worker only

  ReaderFactory openReader_;
  std::unique_ptr<ZQFanReader> reader_;  // worker only
  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};
