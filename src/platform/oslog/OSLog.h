#pragma once
// The unified log, as the helper uses it: a log object names a subsystem and a category, and each line
// has a level. Lines go to the journal (with the subsystem and category as fields of their own), else
// to standard error; a test installs an OSLogCapture and reads the lines back instead.
//
// Formats are printf-like with typed arguments: %d %i %u %x %X %s %@ %f %% with flags, width and
// precision, each conversion optionally marked {public} or {private} ("%{public}d"); the markers only
// say what may be shown and are never printed. A conversion without an argument prints "<missing>";
// arguments beyond the conversions are ignored. Nothing here throws.
//
// Threading: any thread. One line is written with one call, so concurrent lines never interleave.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

enum class OSLogType { defaultLevel, error };

class OSLog {
 public:
  OSLog(std::string subsystem, std::string category) : subsystem_(std::move(subsystem)), category_(std::move(category)) {}
  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

// One argument of a log format.
using OSLogArgument = std::variant<std::int64_t, std::uint64_t, double, std::string>;

struct OSLogEntry {
  std::string subsystem;
  std::string category;
  OSLogType type = OSLogType::defaultLevel;
  std::string message;  // formatted, markers removed
};

// The formatted message (exposed for tests and for callers that need the text itself).
std::string OSLogFormat(std::string_view format, const std::vector<OSLogArgument>& arguments);

// Writes one formatted line.
void OSLogWrite(const OSLog& log, OSLogType type, std::string_view format, std::vector<OSLogArgument> arguments);

namespace oslog_detail {
template <class T>
OSLogArgument argument(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return std::int64_t(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return std::int64_t(value);
  } else if constexpr (std::is_integral_v<T>) {
    return std::uint64_t(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return double(value);
  } else {
    return std::string(std::string_view(value));
  }
}
}  // namespace oslog_detail

template <class... Arguments>
void os_log_with_type(const OSLog& log, OSLogType type, std::string_view format, const Arguments&... arguments) {
  OSLogWrite(log, type, format, {oslog_detail::argument(arguments)...});
}

template <class... Arguments>
void os_log(const OSLog& log, std::string_view format, const Arguments&... arguments) {
  os_log_with_type(log, OSLogType::defaultLevel, format, arguments...);
}

template <class... Arguments>
void os_log_error(const OSLog& log, std::string_view format, const Arguments&... arguments) {
  os_log_with_type(log, OSLogType::error, format, arguments...);
}

// While an OSLogCapture lives, every line of the process is kept in it instead of being written out.
// Captures nest; the newest one receives the lines.
class OSLogCapture {
 public:
  OSLogCapture();
  ~OSLogCapture();
  OSLogCapture(const OSLogCapture&) = delete;
  OSLogCapture& operator=(const OSLogCapture&) = delete;

  std::vector<OSLogEntry> entries() const;
  // The messages alone, in order.
  std::vector<std::string> messages() const;

 private:
  friend void OSLogWrite(const OSLog&, OSLogType, std::string_view, std::vector<OSLogArgument>);
  void append(OSLogEntry entry);
  mutable std::mutex mutex_;
  std::vector<OSLogEntry> entries_;
  OSLogCapture* previous_ = nullptr;
};
