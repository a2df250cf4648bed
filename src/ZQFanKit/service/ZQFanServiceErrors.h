#pragma once
// Errors the fan service makes from texts: a failure carried back from its sampling worker, and a
// reply that holds an error text. Their message is exactly the text; it is shown as a lookup key,
// never used as a format.

#include <stdexcept>
#include <string>
#include <string_view>

// An error known only by its message.
class ZQFanMessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply's error text, with the domain and code that say which message it answered.
class ZQFanReplyError : public ZQFanMessageError {
 public:
  static constexpr std::string_view helperDomain = "ZQFan";  // applyCode, restoreCode
  static constexpr std::string_view bridgeDomain = "Ventora";
  static constexpr int applyCode = 1;
  static constexpr int restoreCode = 2;

  ZQFanReplyError(std::string_view domain, int code, const std::string& text)
      : ZQFanMessageError(text), domain_(domain), code_(code) {}
  std::string_view domain() const { return domain_; }
  int code() const { return code_; }

 private:
  std::string_view domain_;
  int code_;
};
