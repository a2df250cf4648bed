#pragma once
// A one-shot meeting point between a main-thread coroutine and whoever answers it: a reply block, a
// transport error handler, a time-out or a worker thread. The first outcome wins; later ones find the
// gate closed and are dropped. The waiting coroutine is always resumed on the main thread, through the
// event loop, never on the thread that delivered the outcome and never inside the resolving call.
//
// Threading: `resolve` and `fail` may be called from any thread; `wait` is awaited on the main thread.
// Needs a QCoreApplication.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include <QCoreApplication>
#include <QMetaObject>

template <class T>
class ZQFanReplyGate {
 public:
  static std::shared_ptr<ZQFanReplyGate> make() { return std::make_shared<ZQFanReplyGate>(); }

  // False when another outcome came first.
  bool resolve(T value) { return settle(Outcome(std::in_place_index<1>, std::move(value))); }
  bool fail(std::exception_ptr error) { return settle(Outcome(std::in_place_index<2>, std::move(error))); }
  template <class E>
  bool fail(E error) {
    return fail(std::make_exception_ptr(std::move(error)));
  }

  // Awaitable: suspends the caller, then runs `start` (which sends whatever will resolve the gate).
  // Gives the value or throws the error.
  auto wait(std::function<void()> start) {
    struct Awaiter {
      ZQFanReplyGate* gate;
      std::function<void()> start;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> handle) {
        bool settled;
        {
          std::lock_guard lock(gate->mutex_);
          settled = gate->settled_;
          if (!settled) gate->continuation_ = handle;
        }
        if (settled) {
          post(handle);
          return;
        }
        start();
      }
      T await_resume() {
        if (gate->outcome_.index() == 2) std::rethrow_exception(std::get<2>(gate->outcome_));
        return std::move(std::get<1>(gate->outcome_));
      }
    };
    return Awaiter{this, std::move(start)};
  }

 private:
  using Outcome = std::variant<std::monostate, T, std::exception_ptr>;

  bool settle(Outcome outcome) {
    std::coroutine_handle<> continuation;
    {
      std::lock_guard lock(mutex_);
      if (settled_) return false;
      settled_ = true;
      outcome_ = std::move(outcome);
      continuation = std::exchange(continuation_, nullptr);
    }
    if (continuation) post(continuation);
    return true;
  }

  static void post(std::coroutine_handle<> continuation) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [continuation] { continuation.resume(); },
                              Qt::QueuedConnection);
  }

  std::mutex mutex_;
  std::coroutine_handle<> continuation_;
  Outcome outcome_;
  bool settled_ = false;
};
