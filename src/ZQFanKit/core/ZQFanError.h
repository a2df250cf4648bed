#pragma once
// The one error vocabulary of fan control. Each case has exactly one message, a Simplified Chinese
// source text translated when it is read, in the reading process's effective language. Errors cross
// processes only as their message text; the receiver passes it through
// ZQFanLocalization::localizedSource, which recognises catalog texts and a filled-in firmware message
// in any language.

#include <exception>
#include <string>
#include <string_view>

// An error whose message is shown to people.
class ZQLocalizedError {
 public:
  virtual ~ZQLocalizedError() = default;
  // The message, in the current effective language.
  virtual std::string errorDescription() const = 0;
};

class ZQFanError : public std::exception, public ZQLocalizedError {
 public:
  enum Kind {
    firmware,
    unavailable,
    invalidRequest,
    missingSensor,
    overheated,
    permission,
    conflict,
    signing,
    controlConnection,
    takeoverRecord,  // the helper could not note a take-over, so it forced nothing more
  };

  // A payload-free case (`firmware` with an empty key when given here).
  ZQFanError(Kind kind);  // NOLINT: cases convert implicitly, as enum cases do
  // The controller refused or did not keep a value written to `key`.
  static ZQFanError makeFirmware(std::string key);

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }

  std::string errorDescription() const override;
  // The message as it read when the error was made (std::exception needs a stable pointer).
  const char* what() const noexcept override { return snapshot_.c_str(); }

  // The catalog source text of a case: the message, or the template for `firmware`.
  static std::string_view sourceText(Kind kind);

  friend bool operator==(const ZQFanError& a, const ZQFanError& b) { return a.kind_ == b.kind_ && a.key_ == b.key_; }

 private:
  ZQFanError(Kind kind, std::string key);
  Kind kind_;
  std::string key_;
  std::string snapshot_;
};

// The message of any exception as people should see it: the localized description of our own errors,
// what() of anything else.
std::string ZQErrorMessage(const std::exception& error);
