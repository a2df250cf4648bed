/*
 * Turns a printf-like format and typed arguments into a log message and delivers it to a single
 * destination. While a capture object exists, entries go into its memory; otherwise they go to the
 * systemd journal, and to standard error when the journal cannot take them. Captures form a chain
 * through previous_, whose head is process-wide, so a capture also receives what other threads
 * log. One mutex guards that head and each capture's own mutex guards its entries; a write takes
 * them in that order.
 */
#include "OSLog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <systemd/sd-journal.h>

namespace {

// A function-local static is built on first use, so logging also works from the initializers of
// other static objects.
std::mutex& captureMutex() {
  static std::mutex mutex;
  return mutex;
}
OSLogCapture* currentCapture = nullptr;  // guarded by captureMutex()

// The directive holds only the percent sign, flags, width and precision. The value's real type
// picks the C type and the length modifier is added to match, so a wrong size in the caller's
// format cannot misread the argument. Text given to a numeric conversion is returned unpadded.
std::string printfOne(const std::string& directive, const OSLogArgument* argument, char conversion) {
  char buffer[512];
  int length = -1;
  switch (conversion) {
    case 'd':
    case 'i': {
      // A double is cut toward zero here: 2.9 under %d prints 2.
      long long value = 0;
      if (const auto* i = std::get_if<std::int64_t>(argument)) value = *i;
      else if (const auto* u = std::get_if<std::uint64_t>(argument)) value = static_cast<long long>(*u);
      else if (const auto* d = std::get_if<double>(argument)) value = static_cast<long long>(*d);
      else return std::get<std::string>(*argument);
      length = std::snprintf(buffer, sizeof buffer, (directive + "lld").c_str(), value);
      break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      // Negative integers wrap at 64 bits, so -1 under %x prints ffffffffffffffff.
      unsigned long long value = 0;
      if (const auto* i = std::get_if<std::int64_t>(argument)) value = static_cast<unsigned long long>(*i);
      else if (const auto* u = std::get_if<std::uint64_t>(argument)) value = *u;
      else if (const auto* d = std::get_if<double>(argument)) value = static_cast<unsigned long long>(*d);
      else return std::get<std::string>(*argument);
      length = std::snprintf(buffer, sizeof buffer, (directive + "ll" + conversion).c_str(), value);
      break;
    }
    case 'f':
    case 'e':
    case 'g': {
      double value = 0;
      if (const auto* i = std::get_if<std::int64_t>(argument)) value = double(*i);
      else if (const auto* u = std::get_if<std::uint64_t>(argument)) value = double(*u);
      else if (const auto* d = std::get_if<double>(argument)) value = *d;
      else return std::get<std::string>(*argument);
      length = std::snprintf(buffer, sizeof buffer, (directive + conversion).c_str(), value);
      break;
    }
    default: {  // 's' and '@'
      std::string text;
      if (const auto* s = std::get_if<std::string>(argument)) text = *s;
      else if (const auto* i = std::get_if<std::int64_t>(argument)) text = std::to_string(*i);
      else if (const auto* u = std::get_if<std::uint64_t>(argument)) text = std::to_string(*u);
      else text = std::to_string(std::get<double>(*argument));
      // Without flags, width or precision the text is returned whole, with no buffer limit.
      if (directive == "%") return text;
      std::vector<char> wide(text.size() + 512);
      length = std::snprintf(wide.data(), wide.size(), (directive + "s").c_str(), text.c_str());
      return length < 0 ? text : std::string(wide.data(), std::min<std::size_t>(length, wide.size() - 1));
    }
  }
  if (length < 0) return {};
  // snprintf returns the length it wanted, not what it stored: %600d reports 600, but only 511
  // characters are in the buffer.
  return std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
}

void writeToStandardError(const OSLogEntry& entry) {
  std::string line = "[" + entry.subsystem + ":" + entry.category + "] ";
  if (entry.type == OSLogType::error) line += "error: ";
  line += entry.message;
  line += '\n';
  const char* data = line.data();
  // A write may take only part of the line, so the loop resumes after the bytes written. Other
  // errors than an interruption drop the rest.
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

bool writeToJournal(const OSLogEntry& entry) {
  // The journal library drops lines silently when no journal runs, so look for its socket first.
  struct stat info {};
  if (::stat("/run/systemd/journal/socket", &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  const int priority = entry.type == OSLogType::error ? LOG_ERR : LOG_NOTICE;
  // The message is passed as an argument, never as the format, because it may contain percent
  // signs of its own.
  return sd_journal_send("MESSAGE=%s", entry.message.c_str(), "PRIORITY=%d", priority, "SYSLOG_IDENTIFIER=%s",
                         program_invocation_short_name, "ZQ_SUBSYSTEM=%s", entry.subsystem.c_str(),
                         "ZQ_CATEGORY=%s", entry.category.c_str(), nullptr) >= 0;
}

}  // namespace

// For example, "%{public}5.2f" with 3.14159 skips the braces, collects the directive "%5.2" and
// yields " 3.14".
std::string OSLogFormat(std::string_view format, const std::vector<OSLogArgument>& arguments) {
  static const OSLogArgument missing = std::string("<missing>");
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    if (j < format.size() && format[j] == '%') {
      out += '%';
      i = j + 1;
      continue;
    }
    if (j < format.size() && format[j] == '{') {
      const std::size_t close = format.find('}', j);
      if (close == std::string_view::npos) {  // not a marker: print the rest as it stands
        out.append(format.substr(i));
        break;
      }
      j = close + 1;
    }
    std::string directive = "%";
    while (j < format.size() && std::strchr("-+ #0", format[j])) directive += format[j++];
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) directive += format[j++];
    if (j < format.size() && format[j] == '.') {
      directive += format[j++];
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) directive += format[j++];
    }
    while (j < format.size() && std::strchr("hlqjzt", format[j])) ++j;  // sizes come from the argument
    if (j >= format.size() || !std::strchr("diuxXofegs@", format[j])) {
      // No argument is consumed, and the character at j is copied as plain text in the next round.
      // A '*' width ends here too.
      out.append(format.substr(i, j - i));  // unknown conversion: shown literally
      i = j;
      continue;
    }
    // "%d %d" with the single argument 7 gives "7 <missing>"; surplus arguments are ignored.
    const OSLogArgument* argument = next < arguments.size() ? &arguments[next] : &missing;
    ++next;
    out += argument == &missing ? "<missing>" : printfOne(directive, argument, format[j]);
    i = j + 1;
  }
  return out;
}

void OSLogWrite(const OSLog& log, OSLogType type, std::string_view format, std::vector<OSLogArgument> arguments) {
  OSLogEntry entry{log.subsystem(), log.category(), type, OSLogFormat(format, arguments)};
  {
    // Held during the append, so the capture's destructor, which needs the same lock, cannot
    // finish meanwhile. It is released before the slower journal or terminal output.
    std::lock_guard lock(captureMutex());
    if (currentCapture) {
      currentCapture->append(std::move(entry));
      return;
    }
  }
  if (!writeToJournal(entry)) writeToStandardError(entry);
}

OSLogCapture::OSLogCapture() {
  std::lock_guard lock(captureMutex());
  previous_ = currentCapture;
  currentCapture = this;
}

OSLogCapture::~OSLogCapture() {
  std::lock_guard lock(captureMutex());
  // Captures must end in reverse order of creation, since only the current one hands back to its
  // predecessor.
  if (currentCapture == this) currentCapture = previous_;
}

void OSLogCapture::append(OSLogEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep logging.
std::vector<OSLogEntry> OSLogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> OSLogCapture::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& entry : entries_) result.push_back(entry.message);
  return result;
}
