#include "ZQSerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

struct ZQSerialQueue::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> blocks;
  bool ending = false;
};

ZQSerialQueue::ZQSerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
  // The thread holds the state, not the queue, so it may outlive a queue destroyed by its own block.
  thread_ = std::thread([state = state_, name = label_.substr(label_.size() > 15 ? label_.size() - 15 : 0)] {
    pthread_setname_np(pthread_self(), name.c_str());
    std::unique_lock guard(state->lock);
    for (;;) {
      state->wake.wait(guard, [&] { return state->ending || !state->blocks.empty(); });
      if (state->blocks.empty()) return;
      std::function<void()> block = std::move(state->blocks.front());
      state->blocks.pop_front();
      guard.unlock();
      block();
      block = nullptr;  // captured references are released here, off the lock
      guard.lock();
    }
  });
}

ZQSerialQueue::~ZQSerialQueue() {
  {
    std::lock_guard guard(state_->lock);
    state_->ending = true;
  }
  state_->wake.notify_one();
  if (isCurrent()) thread_.detach();
  else thread_.join();
}

void ZQSerialQueue::async(std::function<void()> block) {
  {
    std::lock_guard guard(state_->lock);
    state_->blocks.push_back(std::move(block));
  }
  state_->wake.notify_one();
}
