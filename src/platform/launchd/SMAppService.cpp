#include "SMAppService.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "ZQBundle.h"
#include "ZQFileWatch.h"
#include "ZQLaunchdRegistry.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

// Long enough for the manager to hash a large bundle; unregistering also waits for the daemon to stop.
constexpr double registerTimeout = 30;
constexpr double unregisterTimeout = 3600 + 30;  // the longest exit time-out a plist may ask for

// The caller's bundle, resolved again only when its information may have changed: the status is read
// at every sample, and resolving reads the executable's link, the bundle's Info.plist and every folder
// on the bundle's path. The file system's change notification serves as a flag read without waiting:
// a change of the Info.plist or of the bundle's own entry in its folder (moved, renamed, replaced)
// resolves it afresh. Without the notification it is resolved every time.
std::optional<fs::path> callerBundle() {
  static std::mutex mutex;
  static std::optional<ZQFileWatch> watch;
  static std::optional<fs::path> bundle;
  static bool known = false;
  std::lock_guard lock(mutex);
  if (known && watch->take().empty()) return bundle;
  known = false;
  // Watched before it is read, so that no change falls between the two: the bundle is the folder three
  // levels above the executable (<bundle>/Contents/MacOS/<program>).
  const fs::path executable = ZQPlatform::executablePath();
  const fs::path candidate = executable.parent_path().parent_path().parent_path();
  try {
    watch.emplace();
    const int info = watch->add(candidate / "Contents" / "Info.plist");
    const int entry = watch->add(candidate);
    known = watch->watching(info) && watch->watching(entry);
  } catch (const std::system_error&) {
    watch.reset();
  }
  const auto found = ZQBundle::containing(executable);
  bundle.reset();
  std::error_code error;
  if (found)
    if (fs::path path = fs::canonical(found->bundlePath(), error); !error) bundle = std::move(path);
  // Without a bundle there is nothing to watch, and looking again is cheap.
  known = known && bundle;
  return bundle;
}

std::optional<SMAppServiceError> send(const ZQJson& request, double timeout, ZQJson* answer = nullptr) {
  const auto reply = ZQLaunchdSendRequest(request, timeout);
  if (!reply) return SMAppServiceError{SMAppServiceErrorInternalFailure, reply.error().message};
  if (const ZQJson* error = ZQJSON::optional(*reply, "error")) {
    try {
      return SMAppServiceError{static_cast<int>(ZQJSON::requiredInt64(*error, "code")),
                               ZQJSON::requiredString(*error, "message")};
    } catch (const ZQDecodingError&) {
      return SMAppServiceError{SMAppServiceErrorInternalFailure, "The launch-daemon manager failed."};
    }
  }
  if (answer) *answer = *reply;
  return std::nullopt;
}

fs::path findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, end)) / name;
    if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return {};
}

// A bundle moved away runs from a place nothing was registered from, while the manager still knows the
// daemon it registered from the old place: found by the label the bundle's plist names.
const ZQLaunchdRecord* recordUnderLabel(const ZQLaunchdRegistry& registry, const fs::path& bundle,
                                        const std::string& plistName) {
  const auto job = ZQLaunchdJob::load(bundle, plistName);
  if (!job) return nullptr;
  const auto found = registry.services.find(job->label);
  if (found == registry.services.end() || found->second.job.plistName != plistName) return nullptr;
  return &found->second;
}

}  // namespace

SMAppService::Status SMAppService::status() const {
  const auto bundle = callerBundle();
  std::error_code error;
  if (!bundle) return Status::notFound;
  const fs::path plist = ZQLaunchdPlistPath(*bundle, plistName_);
  if (plist.empty() || !fs::is_regular_file(plist, error)) return Status::notFound;
  const auto registry = ZQLaunchdRegistry::load();
  const ZQLaunchdRecord* record = registry ? registry->find(*bundle, plistName_) : nullptr;
  if (!record) return Status::notRegistered;
  return record->state == ZQLaunchdState::enabled ? Status::enabled : Status::requiresApproval;
}

std::optional<ZQLaunchdRefusal> SMAppService::startRefusal() const {
  const auto bundle = callerBundle();
  const auto registry = bundle ? ZQLaunchdRegistry::load() : std::nullopt;
  if (!registry) return std::nullopt;
  if (const ZQLaunchdRecord* record = registry->find(*bundle, plistName_)) return record->refusal;
  // The manager still tries the place a moved bundle was registered from. Only why it was refused is
  // read; nothing is started or allowed on it.
  const ZQLaunchdRecord* record = recordUnderLabel(*registry, *bundle, plistName_);
  return record ? record->refusal : std::nullopt;
}

bool SMAppService::registeredElsewhere() const {
  const auto bundle = callerBundle();
  const auto registry = bundle ? ZQLaunchdRegistry::load() : std::nullopt;
  return registry && !registry->find(*bundle, plistName_) && recordUnderLabel(*registry, *bundle, plistName_);
}

std::optional<SMAppServiceError> SMAppService::registerAndReturnError() const {
  return send({{"op", "register"}, {"plist", plistName_}}, registerTimeout);
}

void SMAppService::unregisterWithCompletionHandler(std::function<void(std::optional<SMAppServiceError>)> handler) const {
  ZQJson request = {{"op", "unregister"}, {"plist", plistName_}};
  std::thread([request = std::move(request), handler = std::move(handler)] {
    auto error = send(request, unregisterTimeout);
    if (handler) handler(std::move(error));
  }).detach();
}

std::optional<std::string> SMAppService::openSystemSettingsLoginItems() {
  const auto bundle = callerBundle();
  const std::string target = bundle ? bundle->string() : std::string("<application bundle>");
  const fs::path pkexec = findOnPath("pkexec");
  const fs::path launchctl = findOnPath("zq-launchctl");
  if (bundle && !pkexec.empty() && !launchctl.empty()) {
    // Double fork, so the prompt outlives nobody's wait and leaves no zombie behind.
    const pid_t child = ::fork();
    if (child == 0) {
      if (::fork() == 0) {
        const char* argv[] = {pkexec.c_str(), launchctl.c_str(), "approve", "--bundle", target.c_str(), nullptr};
        ::execve(pkexec.c_str(), const_cast<char* const*>(argv), environ);
        ::_exit(127);
      }
      ::_exit(0);
    }
    if (child > 0) {
      ::waitpid(child, nullptr, 0);
      return std::nullopt;
    }
  }
  const std::string instructions =
      "An administrator must approve the application's background service: zq-launchctl approve --bundle '" +
      target + "'";
  std::fprintf(stderr, "%s\n", instructions.c_str());
  return instructions;
}
