#pragma once
// Errors the fan service makes from texts: a failure carried back from its sampling worker, and a
// reply that holds an error text. Their message is exactly the text; it is shown as a lookup key,
// never used as a format.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "ZQFanError.h"

// An error known only by its message.
class ZQFanMessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply's error text, with the domain and code that say which message it answered.
class ZQFanReplyError : public ZQFanMessageError {
 public:
  static constexpr std::string_view helperDomain = "ZQFan";  // applyCode, restoreCode
  static constexpr std::string_view bridgeDomain = "Ventora";  // reportCode, controlServiceCode
  static constexpr int applyCode = 1;
  static constexpr int restoreCode = 2;
  static constexpr int reportCode = 1;
  static constexpr int controlServiceCode = 2;

  ZQFanReplyError(std::string_view domain, int code, const std::string& text)
      : ZQFanMessageError(text), domain_(domain), code_(code) {}
  std::string_view domain() const { return domain_; }
  int code() const { return code_; }

 private:
  std::string_view domain_;
  int code_;
};

// A call that got no answer within its time: the other side may hang. Also a lost connection.
class ZQFanCallTimedOut : public ZQFanError {
 public:
  ZQFanCallTimedOut() : ZQFanError(ZQFanError::controlConnection) {}
};

// A hosted pass or connection that was called off: nobody failed, so nothing is shown for it.
class ZQFanCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// The message of a failure as people see it (ZQErrorMessage of what it holds).
std::string ZQFanFailureMessage(const std::exception_ptr& failure);

// Awaits `task` and gives its failure instead of throwing it; none when it succeeded. Bind the result
// to a variable before awaiting it: g++ 12 destroys a coroutine argument made inside a co_await
// expression twice.
struct ZQFanFailure {
  std::exception_ptr error;
  explicit operator bool() const { return error != nullptr; }
};
template <class T>
QCoro::Task<ZQFanFailure> ZQFanFailureOf(QCoro::Task<T> task) {
  try {
    co_await task;
  } catch (...) {
    co_return ZQFanFailure{std::current_exception()};
  }
  co_return ZQFanFailure{};
}
