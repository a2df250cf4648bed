#include "Dispatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include "ZQFileDescriptor.h"

namespace {
// Runs the work of a waiting caller: its failure goes back to the caller, who would otherwise wait
// for good.
void runInto(std::promise<void>& done, const std::function<void()>& work) {
  try {
    work();
    done.set_value();
  } catch (...) {
    done.set_exception(std::current_exception());
  }
}

// A source's handler that throws ends that one call; the source goes on firing.
void callHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
  }
}

// What the queue's teardown must stop: a source's pending asio wait would keep the thread alive.
struct DispatchSource {
  virtual ~DispatchSource() = default;
  virtual void teardownOnQueue() = 0;
};
}  // namespace

struct DispatchQueue::State {
  std::string label;
  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
  std::thread::id threadID;
  // Recursive: perform() may run work under it that registers a source.
  std::recursive_mutex mutex;
  bool accepting = true;  // false once the queue's thread has been told to end
  std::vector<std::weak_ptr<DispatchSource>> sources;  // guarded by mutex

  // Registers a source for teardown; false when the queue is ending (the source must not arm).
  bool attach(const std::shared_ptr<DispatchSource>& source) {
    std::lock_guard lock(mutex);
    if (accepting) sources.push_back(source);
    return accepting;
  }

  bool isCurrent() const { return std::this_thread::get_id() == threadID; }

  // Runs `work` where the queue's asio objects may be touched: on the queue, or inline when the queue
  // has ended (nothing runs there any more). Blocks until done.
  void perform(const std::function<void()>& work) {
    if (isCurrent()) return work();
    std::unique_lock lock(mutex);
    if (!accepting) return work();  // the teardown ran under this mutex: the queue touches nothing now
    std::promise<void> done;
    asio::post(context, [&] { runInto(done, work); });
    lock.unlock();
    done.get_future().get();
  }
};

DispatchQueue::DispatchQueue(std::string label) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  state_->guard.emplace(state_->context.get_executor());
  std::promise<void> started;
  state_->thread = std::thread([state = state_, &started] {
    state->threadID = std::this_thread::get_id();
    started.set_value();
    for (;;) {
      try {
        state->context.run();
        return;
      } catch (...) {
        // A work item that throws ends itself, not the queue: the queue's other work (for the helper,
        // handing the fans back) must go on.
      }
    }
  });
  started.get_future().wait();
}

DispatchQueue::~DispatchQueue() {
  // Items submitted so far still run; pending timer and signal waits do not keep the thread alive.
  asio::post(state_->context, [state = state_.get()] {
    std::lock_guard lock(state->mutex);
    state->accepting = false;
    for (auto& weak : state->sources)
      if (auto source = weak.lock()) source->teardownOnQueue();
    state->sources.clear();
  });
  state_->guard.reset();
  if (state_->isCurrent()) {
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

const std::string& DispatchQueue::label() const { return state_->label; }

void DispatchQueue::async(std::function<void()> work) { asio::post(state_->context, std::move(work)); }

void DispatchQueue::sync(const std::function<void()>& work) {
  assert(!isCurrent() && "DispatchQueue::sync called on its own queue");
  std::promise<void> done;
  asio::post(state_->context, [&] { runInto(done, work); });
  done.get_future().get();
}

bool DispatchQueue::isCurrent() const { return state_->isCurrent(); }

// MARK: - Timer

namespace {
using Clock = std::chrono::steady_clock;

Clock::duration seconds(double value) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}
}  // namespace

struct DispatchSourceTimer::State : DispatchSource, std::enable_shared_from_this<DispatchSourceTimer::State> {
  std::shared_ptr<DispatchQueue::State> queue;
  Clock::duration firstDeadline;
  Clock::duration interval;
  std::function<void()> handler;
  std::atomic<bool> cancelled{false};
  // Touched on the queue only.
  std::unique_ptr<asio::steady_timer> timer;
  Clock::time_point next;

  void teardownOnQueue() override { timer.reset(); }

  void arm() {
    timer->expires_at(next);
    timer->async_wait([weak = weak_from_this()](const std::error_code& error) {
      auto self = weak.lock();
      if (!self || error || self->cancelled) return;
      callHandler(self->handler);
      if (self->cancelled || !self->timer) return;
      // Fires missed while the queue was busy collapse into the one that just ran.
      const auto now = Clock::now();
      self->next += self->interval;
      if (self->next <= now && self->interval > Clock::duration::zero())
        self->next += ((now - self->next) / self->interval + 1) * self->interval;
      self->arm();
    });
  }
};

DispatchSourceTimer::DispatchSourceTimer(DispatchQueue& queue, double firstDeadline, double interval,
                                         std::function<void()> handler)
    : state_(std::make_shared<State>()) {
  state_->queue = queue.state_;
  state_->firstDeadline = seconds(firstDeadline);
  state_->interval = seconds(interval);
  state_->handler = std::move(handler);
}

DispatchSourceTimer::~DispatchSourceTimer() { cancel(); }

void DispatchSourceTimer::resume() {
  auto state = state_;
  const auto start = Clock::now();
  state->queue->perform([state, start] {
    if (state->timer || state->cancelled || !state->queue->attach(state)) return;
    state->timer = std::make_unique<asio::steady_timer>(state->queue->context);
    state->next = start + state->firstDeadline;
    state->arm();
  });
}

void DispatchSourceTimer::cancel() {
  state_->cancelled = true;
  auto state = state_;
  state->queue->perform([state] { state->timer.reset(); });
}

// MARK: - Signal

namespace {
// The write end of each signal's wake-up pipe, plus one (0: no source), read by the signal handler.
std::array<std::atomic<int>, NSIG> signalPipes{};

void wakeSignalSource(int signal) {
  const int saved = errno;
  if (signal > 0 && signal < NSIG) {
    const int fd = signalPipes[signal].load() - 1;
    if (fd >= 0) {
      const char byte = 1;
      [[maybe_unused]] const auto ignored = ::write(fd, &byte, 1);  // a full pipe already holds a wake-up
    }
  }
  errno = saved;
}
}  // namespace

struct DispatchSourceSignal::State : DispatchSource, std::enable_shared_from_this<DispatchSourceSignal::State> {
  std::shared_ptr<DispatchQueue::State> queue;
  int signal = 0;
  std::function<void()> handler;
  std::atomic<bool> cancelled{false};
  bool installed = false;
  struct sigaction previous {};
  ZQFileDescriptor writeEnd;
  // Touched on the queue only.
  std::unique_ptr<asio::posix::stream_descriptor> readEnd;
  std::array<char, 64> buffer{};

  void teardownOnQueue() override { readEnd.reset(); }

  void arm() {
    readEnd->async_read_some(asio::buffer(buffer), [weak = weak_from_this()](const std::error_code& error, std::size_t) {
      auto self = weak.lock();
      if (!self || error || self->cancelled) return;
      callHandler(self->handler);
      if (!self->cancelled && self->readEnd) self->arm();
    });
  }
};

DispatchSourceSignal::DispatchSourceSignal(DispatchQueue& queue, int signal, std::function<void()> handler)
    : state_(std::make_shared<State>()) {
  state_->queue = queue.state_;
  state_->signal = signal;
  state_->handler = std::move(handler);
}

DispatchSourceSignal::~DispatchSourceSignal() { cancel(); }

void DispatchSourceSignal::resume() {
  auto state = state_;
  if (state->installed || state->cancelled || state->signal <= 0 || state->signal >= NSIG) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  state->writeEnd.reset(fds[1]);
  state->queue->perform([state, readFD = fds[0]] {
    if (!state->queue->attach(state)) {
      ::close(readFD);
      return;
    }
    state->readEnd = std::make_unique<asio::posix::stream_descriptor>(state->queue->context, readFD);
    state->arm();
  });
  signalPipes[state->signal] = state->writeEnd.get() + 1;
  struct sigaction action {};
  action.sa_handler = wakeSignalSource;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // other threads' system calls must not fail with EINTR because of us
  ::sigaction(state->signal, &action, &state->previous);
  state->installed = true;
}

void DispatchSourceSignal::cancel() {
  auto state = state_;
  state->cancelled = true;
  if (state->installed) {
    ::sigaction(state->signal, &state->previous, nullptr);
    signalPipes[state->signal] = 0;
    state->installed = false;
  }
  state->queue->perform([state] { state->readEnd.reset(); });
  state->writeEnd.reset();
}

// MARK: - Main loop and exit

void dispatchMain() {
  for (;;) ::pause();
}

void ZQExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}
