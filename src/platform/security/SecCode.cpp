#include "SecCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "SecSeal.h"
#include "SecVerdict.h"
#include "ZQFileDescriptor.h"
#include "ZQFileIO.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;

namespace {

struct CheckedImage {
  SecStatus status;
  SecSigningInformation information;
};

// The check itself, for the executable open at `exe` whose path the kernel reports as `exePath`,
// run by `user`.
CheckedImage checkRunningImage(int exe, const struct stat& exeInfo, const std::string& exePath, uid_t user) {
  if (exePath.ends_with(" (deleted)")) return {SecStatus::executableModified, {}};
  const SecExecutableVerdict verdict = SecCheckExecutable(exe, exeInfo, exePath, user);
  CheckedImage check{verdict.status, {}};
  if (verdict.directory) check.information = verdict.directory->information;
  check.information.executable = exePath;
  return check;
}

// A file the loader may map into a checked process: it and every folder above it are owned by root
// and writable by nobody else, none of them a symbolic link; `device` and `inode` are the mapped
// file's, so the path names what is mapped.
bool isSystemFile(const std::string& path, dev_t device, ino_t inode) {
  const auto guarded = [](const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; };
  struct stat info {};
  if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_dev != device || info.st_ino != inode || !guarded(info))
    return false;
  for (fs::path folder = fs::path(path).parent_path();; folder = folder.parent_path()) {
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !guarded(info)) return false;
    if (folder == folder.root_path()) return true;
  }
}

// Verdicts on the files found mapped, per path and version; a file's place and modes are root's to
// change, so a verdict stands for as long as the file is that version.
class SystemFiles {
 public:
  bool contains(const std::string& path, dev_t device, ino_t inode) {
    const Key key{path, device, inode};
    {
      std::lock_guard lock(mutex_);
      if (const auto found = verdicts_.find(key); found != verdicts_.end()) return found->second;
    }
    const bool verdict = isSystemFile(path, device, inode);
    std::lock_guard lock(mutex_);
    if (verdicts_.size() >= maximumVerdicts) verdicts_.clear();
    verdicts_.emplace(key, verdict);
    return verdict;
  }

 private:
  static constexpr std::size_t maximumVerdicts = 4096;
  using Key = std::tuple<std::string, dev_t, ino_t>;
  std::mutex mutex_;
  std::map<Key, bool> verdicts_;
};

SystemFiles& systemFiles() {
  static SystemFiles files;
  return files;
}

// Whether the loader was told to load code of its own choosing into every process: a preload list
// that is not a system file, or that names one that is not.
bool systemPreloadIsSafe() {
  constexpr const char* list = "/etc/ld.so.preload";
  struct stat info {};
  if (::lstat(list, &info) != 0) return errno == ENOENT;
  if (!systemFiles().contains(list, info.st_dev, info.st_ino)) return false;
  const auto text = ZQReadFile(list, 64 * 1024);
  if (!text) return false;
  std::size_t at = 0;
  while ((at = text->find_first_not_of(" \t\n:", at)) != std::string::npos) {
    const std::size_t end = std::min(text->find_first_of(" \t\n:", at), text->size());
    const std::string entry = text->substr(at, end - at);
    at = end;
    if (::stat(entry.c_str(), &info) != 0) continue;  // the loader skips what is not there
    std::error_code error;
    const fs::path real = fs::canonical(entry, error);
    if (error || !systemFiles().contains(real.string(), info.st_dev, info.st_ino)) return false;
  }
  return true;
}

// Whether process `pid`, running the executable `exe`, runs only code its seal or the system vouches
// for: no preload asked of the loader (LD_PRELOAD, LD_AUDIT, or a preload list naming files that are
// not system files), and every file mapped executable is the executable itself or a system file.
// Anonymous executable memory is not a file the loader mapped and is not looked at. What cannot be
// read fails.
bool runsOnlyVouchedCode(pid_t pid, const struct stat& exe) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const auto environment = ZQReadFile(folder + "/environ", 1024 * 1024);
  if (!environment) return false;
  for (std::size_t at = 0; at < environment->size();) {
    const std::size_t end = std::min(environment->find('\0', at), environment->size());
    const std::string_view variable(environment->data() + at, end - at);
    at = end + 1;
    for (const std::string_view name : {"LD_PRELOAD=", "LD_AUDIT="})
      if (variable.starts_with(name) && variable.find_first_not_of(" \t:", name.size()) != std::string_view::npos) return false;
  }
  if (!systemPreloadIsSafe()) return false;

  const auto maps = ZQReadFile(folder + "/maps", 16 * 1024 * 1024);
  if (!maps) return false;
  for (std::size_t at = 0; at < maps->size();) {
    const std::size_t end = std::min(maps->find('\n', at), maps->size());
    const std::string_view line(maps->data() + at, end - at);
    at = end + 1;
    // address perms offset major:minor inode path
    const std::size_t perms = line.find(' ');
    if (perms == std::string_view::npos || perms + 4 >= line.size() || line[perms + 3] != 'x') continue;
    const std::size_t path = line.find('/');
    if (path == std::string_view::npos) continue;  // anonymous, [vdso] and the like
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    const std::string fields(line.substr(perms + 1, path - perms - 1));
    if (std::sscanf(fields.c_str(), "%*s %*s %x:%x %llu", &major, &minor, &inode) != 3) return false;
    const dev_t device = makedev(major, minor);
    if (device == exe.st_dev && inode == exe.st_ino) continue;
    const std::string file(line.substr(path));
    if (!systemFiles().contains(file, device, static_cast<ino_t>(inode))) return false;  // " (deleted)" names nothing
  }
  return true;
}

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
  struct stat processInfo {};
  if (error || ::stat(("/proc/" + std::to_string(pid)).c_str(), &processInfo) != 0) return SecStatus::noSuchProcess;

  CheckedImage check = checkRunningImage(exe.get(), exeInfo, exePath.string(), processInfo.st_uid);
  // The executable matching its seal says nothing of what else runs in the process.
  if (check.status == SecStatus::success && !runsOnlyVouchedCode(pid, exeInfo)) check.status = SecStatus::executableModified;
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
