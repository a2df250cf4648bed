#include "SMAppService.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ZQBundle.h"
#include "ZQLaunchdRegistry.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

// Long enough for the manager to hash a large bundle; unregistering also waits for the daemon to stop.
constexpr double registerTimeout = 30;
constexpr double unregisterTimeout = 3600 + 30;  // the longest exit time-out a plist may ask for

std::optional<fs::path> callerBundle() {
  const auto bundle = ZQBundle::containing(ZQPlatform::executablePath());
  if (!bundle) return std::nullopt;
  std::error_code error;
  const fs::path path = fs::canonical(bundle->bundlePath(), error);
  return error ? std::nullopt : std::optional(path);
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
  const ZQLaunchdRecord* record = registry ? registry->find(*bundle, plistName_) : nullptr;
  return record ? record->refusal : std::nullopt;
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
