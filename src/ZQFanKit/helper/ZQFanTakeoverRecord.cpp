/*
 * Keeps a one-page JSON note on disk of the fans this process holds, and judges the note an
 * earlier process left there. Writing goes through write(): make and check the folder, build the
 * document with the writer's pid, start time and boot ID, pad it, then rewrite in place or replace
 * the file. leftBehind() goes the other way: open, examine, parse, compare the boot, then ask
 * whether the writer still runs. It has to be called before record(), clear() or reserve(),
 * because each of those overwrites the note it reads.
 */
#include "ZQFanTakeoverRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "OSLog.h"
#include "SecCode.h"
#include "ZQFileDescriptor.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;

namespace {

const OSLog& recordLog() {
  static const OSLog log("com.quillmere.Ventora", "FanControl");
  return log;
}

// The kernel draws this text anew at each boot, so equal texts mean the same boot. Only the part
// before the line end is kept.
std::string bootID() {
  const auto text = ZQReadFile("/proc/sys/kernel/random/boot_id", 256).value_or("");
  return text.substr(0, text.find('\n'));
}

// Why `info` may not be trusted as the note's folder or file; empty when it may.
std::string unsafeReason(const struct stat& info) {
  // Mode 0644 passes; 0664 and 0646 do not.
  if (info.st_uid != ::geteuid()) return "is not owned by uid " + std::to_string(::geteuid());
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by group or others";
  return {};
}

// Why the folder may not hold the note; empty when it may.
std::string unsafeFolder(const fs::path& folder) {
  struct stat info {};
  // lstat() looks at a symbolic link itself, so a link standing where the folder should be fails
  // the folder test below.
  if (::lstat(folder.c_str(), &info) != 0) return std::string("cannot be examined: ") + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "is not a folder";
  return unsafeReason(info);
}

// The reason goes to the log alone; callers see one error kind for every cause, which is what
// clear() and reserve() catch.
[[noreturn]] void failed(const fs::path& path, const std::string& reason) {
  os_log_error(recordLog(), "Fan take-over record %{public}s %{public}s", path.string(), reason);
  throw ZQFanError(ZQFanError::takeoverRecord);
}

// Rewrites the note in place when the file there is one of ours of exactly the note's size, so that
// no block has to be found; false when there is no such file or the rewrite failed.
bool rewriteInPlace(const fs::path& file, std::string_view text) {
  // Without O_CREAT and O_TRUNC the open neither makes a file nor gives up the blocks the old one
  // has.
  const ZQFileDescriptor fd(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  // The checks run on the open descriptor, so the file examined is the file written. A longer file
  // would keep old bytes behind the new document.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !unsafeReason(info).empty() ||
      static_cast<std::uintmax_t>(info.st_size) != text.size())
    return false;
  for (std::size_t written = 0; written < text.size();) {
    // A write may take fewer bytes than asked: after 1000 of 4096, the next pass writes 3096 at
    // offset 1000.
    const ssize_t n = ::pwrite(fd.get(), text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  // A failed sync counts as a failed rewrite, and write() then replaces the whole file instead.
  return ::fdatasync(fd.get()) == 0;
}

// Both ends are allowed: with 0 to 63, fan 63 passes and 64 throws. leftBehind() turns that throw
// into a damaged note, not a refused one.
std::int64_t integerIn(const ZQJson& value, std::int64_t low, std::int64_t high) {
  const std::int64_t number = ZQJSON::int64(value);
  if (number < low || number > high) throw ZQDecodingError("a number out of range");
  return number;
}

// The type is tested before the value is taken, so a negative number is an error and is not
// converted into a huge one.
std::uint64_t unsignedIn(const ZQJson& document, std::string_view key) {
  const ZQJson& value = ZQJSON::required(document, key);
  if (!value.is_number_unsigned()) throw ZQDecodingError(std::string(key) + " is not an unsigned integer");
  return value.get<std::uint64_t>();
}

}  // namespace

fs::path ZQFanTakeoverRecord::defaultPath() { return ZQPlatform::stateDirectory() / "fan-control" / "takeover.json"; }

ZQFanTakeoverRecord::ZQFanTakeoverRecord(fs::path file) : file_(std::move(file)) {}

void ZQFanTakeoverRecord::record(const ZQFanTakeover& takeover) { write(takeover); }

void ZQFanTakeoverRecord::write(const ZQFanTakeover& takeover) {
  const fs::path folder = file_.parent_path();
  if (!ZQCreateFolders(folder.parent_path(), 0755)) failed(folder.parent_path(), std::string("cannot be made: ") + std::strerror(errno));
  // Only a folder made here gets its mode set; an existing one keeps its own. EEXIST also covers a
  // file or link of that name, which unsafeFolder() then refuses.
  if (::mkdir(folder.c_str(), 0755) == 0) ::chmod(folder.c_str(), 0755);  // whatever the umask
  else if (errno != EEXIST) failed(folder, std::string("cannot be made: ") + std::strerror(errno));
  if (const auto reason = unsafeFolder(folder); !reason.empty()) failed(folder, reason);

  // A pid can be given to a later process, so a note without the start time could not tell its
  // writer from that one.
  const auto started = ZQProcessStartTime(::getpid());
  if (!started) failed(file_, "cannot name this process's start time");
  ZQJson fans = ZQJson::array();
  for (const auto fan : takeover.fans) fans.push_back(fan);
  const ZQJson document{{"pid", ::getpid()},        {"startTime", *started},           {"bootID", bootID()},
                        {"fans", fans},             {"priorMask", takeover.priorMask}, {"testMode", takeover.testMode}};
  std::string text = ZQJSON::dump(document) + "\n";
  // Tested before the padding, because resize() would cut a longer document short without an
  // error.
  if (text.size() > reservedSize) failed(file_, "would not fit its " + std::to_string(reservedSize) + " bytes");
  // JSON allows white space after the document, so the padded text still parses. A document of 150
  // bytes gets 3946 spaces.
  text.resize(reservedSize, ' ');
  if (rewriteInPlace(file_, text)) return;
  if (!ZQWriteFileAtomically(file_, text, 0600)) failed(file_, std::string("cannot be written: ") + std::strerror(errno));
}

// An empty note is tried first because it keeps the file's room; removal is the fallback. A file
// already missing counts as removed.
void ZQFanTakeoverRecord::clear() {
  try {
    write(ZQFanTakeover{});
    return;
  } catch (const ZQFanError&) {
    // Logged; a note that is gone names no fans either.
  }
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) failed(file_, std::string("cannot be removed: ") + std::strerror(errno));
  // Removal changes the folder and not the file, so the folder is what must be synced for it to
  // last.
  if (!ZQSyncFolder(file_.parent_path()) && errno != ENOENT)
    failed(file_.parent_path(), std::string("cannot be synced: ") + std::strerror(errno));
}

bool ZQFanTakeoverRecord::reserve() {
  try {
    write(ZQFanTakeover{});
    return true;
  } catch (const ZQFanError&) {
    return false;  // logged
  }
}

ZQFanTakeoverRecord::Left ZQFanTakeoverRecord::leftBehind() const {
  Left left;
  // Each call comes before the parsing, so a refused result carries no fans and no pid.
  const auto refuse = [&](const fs::path& path, const std::string& reason) {
    os_log_error(recordLog(), "Fan take-over record refused: %{public}s %{public}s", path.string(), reason);
    left.kind = Left::Kind::refused;
    return left;
  };

  // Not followed if a link, never waited on if a pipe, and examined on the descriptor that is read.
  const ZQFileDescriptor file(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.get();
  if (!file) {
    if (errno == ENOENT) return left;
    return refuse(file_, std::string("cannot be opened: ") + std::strerror(errno));
  }
  std::string text;
  const auto examine = [&]() -> std::string {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return "is not a regular file";
    if (auto reason = unsafeReason(info); !reason.empty()) return reason;
    if (info.st_size > static_cast<off_t>(maximumSize)) return "is too large";
    if (auto reason = unsafeFolder(file_.parent_path()); !reason.empty()) return "is in a folder that " + reason;
    // One byte more than the limit, so a file that grew after fstat() is noticed: 4097 bytes read
    // means too large.
    char buffer[maximumSize + 1];
    std::size_t length = 0;
    while (length < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      length += std::size_t(n);
    }
    if (length > maximumSize) return "is too large";
    text.assign(buffer, length);
    return {};
  };
  const std::string reason = examine();
  if (!reason.empty()) return refuse(file_, reason);

  std::uint64_t startTime = 0;
  std::string boot;
  try {
    const ZQJson document = ZQJSON::parse(text);
    left.pid = static_cast<pid_t>(integerIn(ZQJSON::required(document, "pid"), 1, 0x7FFFFFFF));
    startTime = unsignedIn(document, "startTime");
    boot = ZQJSON::requiredString(document, "bootID");
    const ZQJson& fans = ZQJSON::required(document, "fans");
    if (!fans.is_array()) throw ZQDecodingError("fans is not a list");
    for (const auto& fan : fans) left.takeover.fans.insert(integerIn(fan, 0, 63));
    left.takeover.priorMask = unsignedIn(document, "priorMask");
    left.takeover.testMode = ZQJSON::requiredBool(document, "testMode");
  } catch (const std::exception& error) {
    os_log_error(recordLog(), "Fan take-over record damaged: %{public}s does not parse: %{public}s", file_.string(),
                 error.what());
    // A fresh result, because `left` may already hold some fields read before the failure, and a
    // partial list of fans must not pass for the whole.
    return Left{Left::Kind::damaged, {}, 0};
  }
  // Compared before the pid is looked at: a pid and start time identify a process only within one
  // boot.
  if (boot != bootID()) {
    // Left in place for reserve() to rewrite: removing it could give up room a full disk has not got.
    os_log(recordLog(), "Fan take-over record from an earlier boot discarded: %{public}s", file_.string());
    return Left{};
  }
  // This is what clear() and reserve() write, so such a note stands for none even while its writer
  // runs.
  if (left.takeover.fans.empty() && !left.takeover.testMode) return Left{};
  left.kind = ZQProcessIsRunning(left.pid, startTime) ? Left::Kind::running : Left::Kind::gone;
  return left;
}
