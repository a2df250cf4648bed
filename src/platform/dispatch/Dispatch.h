#pragma once
// Serial queues, timer and signal sources and the main loop, for the helper.
//
// DispatchQueue: one thread runs the queue's work items one at a time, in the order they were
// submitted. An item that throws ends there; the queue goes on with the next (a `sync` item's failure
// is rethrown to its caller). `async` may be called from any thread (the queue's own included); `sync`
// only from another thread (it would deadlock on its own). Dropping the last handle lets the items already
// submitted run, then ends the thread; work items that must not outlive an object hold it weakly.
//
// DispatchSourceTimer: calls its handler on the queue at a first deadline and then once per interval,
// with no leeway. Fires missed while the queue was busy are coalesced into one, never queued up. A
// handler that throws ends that fire only (as for the signal source below).
//
// DispatchSourceSignal: calls its handler on the queue when the process receives the signal. Once
// resumed, the signal's default action never runs again; one source per signal in a process.
//
// dispatchMain parks the calling thread for good; the process ends through ZQExitProcess, which
// flushes standard output and error and ends the process at once, without running static destructors
// while other threads still live.

#include <csignal>
#include <functional>
#include <memory>
#include <string>

namespace asio {
class io_context;
}

class DispatchQueue {
 public:
  explicit DispatchQueue(std::string label);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const;
  void async(std::function<void()> work);
  // Runs `work` on the queue and waits for it. Precondition: not called on this queue.
  void sync(const std::function<void()>& work);
  // Whether the calling thread is this queue's thread.
  bool isCurrent() const;

  struct State;

 private:
  friend class DispatchSourceTimer;
  friend class DispatchSourceSignal;
  std::shared_ptr<State> state_;
};

class DispatchSourceTimer {
 public:
  // Times in seconds. Nothing fires before `resume`.
  DispatchSourceTimer(DispatchQueue& queue, double firstDeadline, double interval, std::function<void()> handler);
  ~DispatchSourceTimer();  // cancels
  DispatchSourceTimer(const DispatchSourceTimer&) = delete;
  DispatchSourceTimer& operator=(const DispatchSourceTimer&) = delete;

  void resume();
  // No fire starts after this returns when called on the queue; from another thread a fire already
  // under way may still finish.
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class DispatchSourceSignal {
 public:
  DispatchSourceSignal(DispatchQueue& queue, int signal, std::function<void()> handler);
  ~DispatchSourceSignal();  // cancels; the signal's disposition is restored to its default
  DispatchSourceSignal(const DispatchSourceSignal&) = delete;
  DispatchSourceSignal& operator=(const DispatchSourceSignal&) = delete;

  // Installs the handler; from now on the signal wakes the queue instead of acting by default.
  void resume();
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

[[noreturn]] void dispatchMain();

[[noreturn]] void ZQExitProcess(int status);
