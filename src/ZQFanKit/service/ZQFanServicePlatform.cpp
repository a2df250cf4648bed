/*
 * Binds the fan service's platform interface to the real system, one override per need. The
 * overrides mostly forward to a single wrapper; the state kept here is a handle on the standard
 * user defaults and one scheduler. Daemon calls build their handle from the plist name on each
 * call, so nothing about a registration is cached between a status read and the change that
 * follows it. Helper and bridge connections are created afresh per request, and their owner
 * decides when to end them.
 */
#include "ZQFanServicePlatform.h"

#include "NSWorkspace.h"
#include "NSWorkspaceOpen.h"
#include "ZQBundle.h"
#include "ZQExternalTool.h"
#include "ZQFanAppBridge.h"
#include "ZQFanBridgeClient.h"
#include "ZQSignedApplication.h"
#include "NSXPCConnection.h"
#include "NSXPCInterface.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanMonitor.h"
#include "ZQNotificationCenter.h"
#include "ZQUserDefaults.h"

namespace {

// The helper's Mach service over the XPC stand-in: it talks only to a root server in the root-owned
// service folder that announces the build `requirement` names.
class XPCHelperConnection final : public ZQFanHelperConnection {
 public:
  // The requirement, the remote interface and the interruption handler are all set before
  // resume(), because the connection is live from then on. A caller therefore receives an object
  // that can send at once and needs no start call of its own.
  XPCHelperConnection(const std::string& requirement, std::function<void()> interrupted)
      : connection_(NSXPCConnection::makeWithMachServiceName(std::string(ZQFanHelperIdentity::name),
                                                             NSXPCConnection::privileged)) {
    connection_->setCodeSigningRequirement(requirement);
    connection_->setRemoteObjectInterface(ZQFanHelperProtocol::interface());
    connection_->setInterruptionHandler(std::move(interrupted));
    connection_->resume();
  }
  std::shared_ptr<ZQFanHelperProtocol> remoteObjectProxyWithErrorHandler(std::function<void()> errorHandler) override {
    // The error's kind is dropped at this boundary: the caller learns that its message failed, not
    // why. The handler is moved into the wrapper, which keeps it alive for as long as the proxy
    // may need it.
    return connection_->remoteObjectProxyWithErrorHandler<ZQFanHelperProtocol>(
        [errorHandler = std::move(errorHandler)](NSXPCConnectionError) { errorHandler(); });
  }
  // prepareControlService relies on this to cut the old helper off before its daemon is
  // unregistered.
  void invalidate() override { connection_->invalidate(); }

 private:
  std::shared_ptr<NSXPCConnection> connection_;
};

// Stays in the unnamed namespace, so other code can reach it only through the interface that the
// factory below returns.
class SystemPlatform final : public ZQFanServicePlatform {
 public:
  // The scheduler is made once, so every caller of scheduler() shares the same clock and the same
  // object.
  SystemPlatform() : defaults_(ZQUserDefaults::standard()), scheduler_(ZQMakeContinuousScheduler()) {}

  ZQFanHelperStatus serviceStatus(std::string_view plist) override {
    return SMAppService::daemonServiceWithPlistName(std::string(plist)).status();
  }
  std::optional<SMAppServiceError> registerService(std::string_view plist) override {
    return SMAppService::daemonServiceWithPlistName(std::string(plist)).registerAndReturnError();
  }
  void unregisterService(std::string_view plist,
                         std::function<void(std::optional<SMAppServiceError>)> completion) override {
    // The completion goes through without a hop to the main thread. A caller that needs its own
    // thread has to arrange that itself, as ZQFanService::unregister does with a reply gate.
    SMAppService::daemonServiceWithPlistName(std::string(plist)).unregisterWithCompletionHandler(std::move(completion));
  }
  void openSystemSettingsLoginItems() override { SMAppService::openSystemSettingsLoginItems(); }
  std::optional<ZQLaunchdRefusal> serviceStartRefusal(std::string_view plist) override {
    return SMAppService::daemonServiceWithPlistName(std::string(plist)).startRefusal();
  }
  bool serviceRegisteredElsewhere(std::string_view plist) override {
    return SMAppService::daemonServiceWithPlistName(std::string(plist)).registeredElsewhere();
  }

  std::optional<std::string> defaultsString(std::string_view key) override { return defaults_.string(key); }
  void setDefaultsString(std::string_view key, const std::string& value) override { defaults_.set(key, value); }
  void removeDefaultsObject(std::string_view key) override { defaults_.removeObject(key); }

  std::optional<std::string> registrationBuild() override { return ZQFanHelperIdentity::registrationBuild(); }
  bool supportsControlService() override { return ZQFanHelperIdentity::supportsControlService(); }
  std::optional<std::string> serverRequirement() override { return ZQFanHelperIdentity::serverRequirement(); }

  std::shared_ptr<ZQFanHelperConnection> connectToHelper(const std::string& requirement,
                                                         std::function<void()> interrupted) override {
    // Each call makes a separate connection with its own interruption handler; an earlier
    // connection is neither reused nor ended here.
    return std::make_shared<XPCHelperConnection>(requirement, std::move(interrupted));
  }

  void inspectTool(const std::filesystem::path& bundle) override { ZQExternalToolRegistration::inspect(bundle); }
  std::optional<std::filesystem::path> mainBundlePath() override {
    const auto& bundle = ZQBundle::main();
    // The null check comes before the path is read, so a process running outside a bundle gets
    // none instead of an empty path.
    return bundle ? std::optional(bundle->bundlePath()) : std::nullopt;
  }
  void openApplication(const std::filesystem::path& bundle, const std::string& url, std::vector<std::string> arguments,
                       std::function<void(std::optional<std::string> error)> completion) override {
    NSWorkspaceOpenConfiguration configuration;
    // Keeps the opened application in the background, so the user's current window keeps the focus
    // while the URL is delivered.
    configuration.activates = false;
    configuration.arguments = std::move(arguments);
    // The call takes a list of URLs, so the single one is wrapped; the configuration and the
    // completion are moved because neither is used here again.
    NSWorkspaceOpenURLs({url}, bundle, std::move(configuration), std::move(completion));
  }
  std::optional<std::string> applicationRequirement(const std::filesystem::path& bundle) override {
    return ZQSignedApplication::requirement(bundle);
  }
  std::shared_ptr<ZQFanBridgeProxy> connectToBridge(const std::string& requirement) override {
    // The address is always the bridge's own connection URL; only the requirement varies between
    // callers.
    return std::make_shared<ZQFanBridgeClient>(ZQFanAppBridge::connectionURL(), requirement);
  }

  // Ownership passes to the caller, and a second call gives a second, independent worker.
  std::unique_ptr<ZQFanSamplingWorker> makeSamplingWorker() override { return std::make_unique<ZQFanMonitor>(); }

  std::shared_ptr<ZQFanScheduler> scheduler() override { return scheduler_; }
  // This and the notification centre below are shared by the whole process. They are returned by
  // reference, and the platform does not own them.
  NSWorkspace& workspace() override { return NSWorkspace::sharedWorkspace(); }
  ZQNotificationCenter& notificationCenter() override { return ZQNotificationCenter::defaultCenter(); }

 private:
  ZQUserDefaults defaults_;
  std::shared_ptr<ZQFanScheduler> scheduler_;
};

}  // namespace

// The caller gets shared ownership; a further call makes a separate platform with its own
// scheduler.
std::shared_ptr<ZQFanServicePlatform> ZQMakeSystemFanServicePlatform() { return std::make_shared<SystemPlatform>(); }
