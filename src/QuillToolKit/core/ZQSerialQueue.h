#pragma once
// A serial work queue: one thread runs the submitted blocks one at a time, in submission order.
// `async` may be called from any thread, also from a block on the queue. Destroying the queue runs
// the blocks already submitted and then ends the thread; when the last reference to the queue's owner
// is dropped by a block on the queue itself, the thread is released and ends on its own.

#include <functional>
#include <memory>
#include <string>
#include <thread>

class ZQSerialQueue {
 public:
  explicit ZQSerialQueue(std::string label);
  ~ZQSerialQueue();
  ZQSerialQueue(const ZQSerialQueue&) = delete;
  ZQSerialQueue& operator=(const ZQSerialQueue&) = delete;

  void async(std::function<void()> block);
  const std::string& label() const { return label_; }
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct State;
  std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};
