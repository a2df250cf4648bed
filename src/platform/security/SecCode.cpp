#include "SecCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "SecSeal.h"
#include "ZQFileDescriptor.h"
#include "ZQFileIO.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;

namespace {

// Identifies one version of a file: a rewrite or replacement changes at least one member.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0, changed = 0;  // nanoseconds

  static FileKey of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size,
            info.st_mtim.tv_sec * 1'000'000'000ll + info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec * 1'000'000'000ll + info.st_ctim.tv_nsec};
  }
  auto tie() const { return std::tie(device, inode, size, modified, changed); }
  friend bool operator<(const FileKey& a, const FileKey& b) { return a.tie() < b.tie(); }
};

struct CachedCheck {
  SecStatus status;
  SecSigningInformation information;
};

class CheckCache {
 public:
  std::optional<CachedCheck> find(const std::pair<FileKey, FileKey>& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void insert(const std::pair<FileKey, FileKey>& key, CachedCheck check) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= capacity) entries_.clear();  // a handful of peers at a time; rebuilding is cheap
    entries_.insert_or_assign(key, std::move(check));
  }

 private:
  static constexpr std::size_t capacity = 256;
  std::mutex mutex_;
  std::map<std::pair<FileKey, FileKey>, CachedCheck> entries_;
};

CheckCache& cache() {
  static CheckCache instance;
  return instance;
}

// The check itself, for the executable open at `exe` whose path the kernel reports as `exePath`.
CachedCheck checkRunningImage(int exe, const struct stat& exeInfo, const std::string& exePath) {
  if (exePath.ends_with(" (deleted)")) return {SecStatus::executableModified, {}};
  if (static_cast<std::uint64_t>(exeInfo.st_size) > ZQRunningImageMaximumBytes)
    return {SecStatus::executableTooLarge, {}};
  const fs::path sealPath = SecSealPath(exePath);
  if (sealPath.empty()) return {SecStatus::notSigned, {}};
  ZQFileDescriptor seal(::open(sealPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat sealInfo {};
  if (!seal || ::fstat(seal.get(), &sealInfo) != 0 || !S_ISREG(sealInfo.st_mode))
    return {SecStatus::notSigned, {}};

  const auto key = std::make_pair(FileKey::of(exeInfo), FileKey::of(sealInfo));
  if (auto cached = cache().find(key)) {
    if (cached->information.executable == exePath) return *cached;
  }
  CachedCheck check{SecStatus::malformedSeal, {}};
  SecCodeDirectory directory;
  if (const auto text = ZQReadOpenFile(seal.get(), SecSealMaximumSize))
    check.status = SecSealParse(*text, exePath, true, directory);
  if (check.status == SecStatus::success) {
    const auto digest = ZQSHA256OfDescriptor(exe);
    if (!digest || *digest != directory.executableHash) check.status = SecStatus::executableModified;
  }
  check.information = std::move(directory.information);
  check.information.executable = exePath;
  cache().insert(key, check);
  return check;
}

}  // namespace

namespace {

struct ProcessStatus {
  char state;
  std::uint64_t startTime;
};

std::optional<ProcessStatus> processStatus(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto stat = ZQReadFile("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
  if (!stat) return std::nullopt;
  // The command name may hold blanks and parentheses; the fields after its last ')' are fixed.
  std::size_t position = stat->rfind(')');
  if (position == std::string::npos || position + 2 >= stat->size()) return std::nullopt;
  const char state = (*stat)[position + 2];
  // After ')' come the state (field 3) ... and the start time (field 22), each after a blank.
  for (int field = 3; field <= 22; ++field) {
    position = stat->find(' ', position + 1);
    if (position == std::string::npos) return std::nullopt;
  }
  std::uint64_t value = 0;
  std::size_t i = position + 1;
  if (i >= stat->size() || !std::isdigit(static_cast<unsigned char>((*stat)[i]))) return std::nullopt;
  for (; i < stat->size() && std::isdigit(static_cast<unsigned char>((*stat)[i])); ++i)
    value = value * 10 + static_cast<std::uint64_t>((*stat)[i] - '0');
  return ProcessStatus{state, value};
}

}  // namespace

std::optional<std::uint64_t> ZQProcessStartTime(pid_t pid) {
  const auto status = processStatus(pid);
  if (!status) return std::nullopt;
  return status->startTime;
}

bool ZQProcessIsRunning(pid_t pid, std::uint64_t startTime) {
  const auto status = processStatus(pid);
  return status && status->startTime == startTime && status->state != 'Z' && status->state != 'X';
}

SecStatus SecCodeCopyGuestInformation(pid_t pid, std::optional<std::uint64_t> expectedStartTime,
                                      SecSigningInformation& information) {
  const auto started = ZQProcessStartTime(pid);
  if (!started || (expectedStartTime && *started != *expectedStartTime)) return SecStatus::noSuchProcess;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ZQFileDescriptor exe(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat exeInfo {};
  if (!exe || ::fstat(exe.get(), &exeInfo) != 0) return SecStatus::noSuchProcess;
  std::error_code error;
  const fs::path exePath = fs::read_symlink(link, error);
  if (error) return SecStatus::noSuchProcess;

  CachedCheck check = checkRunningImage(exe.get(), exeInfo, exePath.string());
  // The same process still runs: what we opened was its image, not a successor's.
  if (ZQProcessStartTime(pid) != started) return SecStatus::noSuchProcess;
  if (check.status == SecStatus::success) information = std::move(check.information);
  return check.status;
}

SecStatus SecCodeCheckValidity(pid_t pid, const SecRequirement& requirement,
                               std::optional<std::uint64_t> expectedStartTime, SecSigningInformation* information) {
  SecSigningInformation found;
  const SecStatus status = SecCodeCopyGuestInformation(pid, expectedStartTime, found);
  if (status != SecStatus::success) return status;
  if (!requirement.isSatisfiedBy(found)) return SecStatus::requirementFailed;
  if (information) *information = std::move(found);
  return SecStatus::success;
}

bool ZQSecCodeCheckPid(pid_t pid, std::string_view requirementText, std::optional<std::uint64_t> expectedStartTime) {
  const auto requirement = SecRequirementCreateWithString(requirementText);
  return requirement && SecCodeCheckValidity(pid, *requirement, expectedStartTime) == SecStatus::success;
}

std::optional<SecStaticCode> SecCodeCopySelf() {
  const fs::path executable = ZQPlatform::executablePath();
  if (executable.empty()) return std::nullopt;
  return SecStaticCodeCreateWithPath(executable);
}
