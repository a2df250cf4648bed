#include "SecCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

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
