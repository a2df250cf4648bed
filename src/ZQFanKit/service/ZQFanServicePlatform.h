#pragma once
// What the fan service needs of the system, as one injectable object: the helper's connection, the
// launch-daemon registration, the registration record in the user defaults, the running build's
// signing facts, the controller reader of the sampling worker, time, and the notification centres.
// ZQFanSystemPlatform is the real one; tests substitute fakes that count and script.
//
// Threading: main thread only.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SMAppService.h"
#include "ZQFanBridgeProxy.h"
#include "ZQFanHelperStatus.h"
#include "ZQFanHelperProtocol.h"
#include "ZQFanModels.h"
#include "ZQFanScheduler.h"

#include <qcoro/qcorotask.h>

class NSWorkspace;
class ZQNotificationCenter;

// A resumed connection to the helper's service. Each message sent through one of its proxies ends in
// exactly one call of its reply block or of the proxy's error handler, on any thread, never inside the
// call that sent it.
class ZQFanHelperConnection {
 public:
  virtual ~ZQFanHelperConnection() = default;
  // A proxy whose messages fail through `errorHandler` when the connection cannot carry them; null
  // when the connection offers no helper interface.
  virtual std::shared_ptr<ZQFanHelperProtocol> remoteObjectProxyWithErrorHandler(std::function<void()> errorHandler) = 0;
  // Ends the connection at once; the helper sees its client leave.
  virtual void invalidate() = 0;
};

// The sampling worker: the only reader of the controller on this side, one read at a time and never
// on the main thread. Both operations are awaited on the main thread and resume there.
class ZQFanSamplingWorker {
 public:
  virtual ~ZQFanSamplingWorker() = default;
  // One sample; when the controller cannot be read at all, the empty snapshot carrying the message.
  virtual QCoro::Task<ZQFanSnapshot> sample() = 0;
  // Throws (with the failure's message) unless the system controls every fan.
  virtual QCoro::Task<> verifySystemControl() = 0;
  // Final: every job not yet answered is answered at once as stopped (a sample with the message, a
  // check by throwing it), and so is every later one; a read in progress ends on its own and is
  // dropped. Nobody is left waiting on the worker. A worker that answers at once has nothing to stop.
  virtual void stop() {}
};

class ZQFanServicePlatform {
 public:
  virtual ~ZQFanServicePlatform() = default;

  // Launch-daemon registration of a plist of the application's bundle. `serviceStatus` is cheap and
  // never blocks.
  virtual ZQFanHelperStatus serviceStatus(std::string_view plist) = 0;
  virtual std::optional<SMAppServiceError> registerService(std::string_view plist) = 0;
  // `completion` may run on any thread.
  virtual void unregisterService(std::string_view plist,
                                 std::function<void(std::optional<SMAppServiceError>)> completion) = 0;
  virtual void openSystemSettingsLoginItems() = 0;
  // Why the manager refused the last start of the daemon of a plist of the application's bundle, while
  // it has not started it since. Cheap and never blocks.
  virtual std::optional<ZQLaunchdRefusal> serviceStartRefusal(std::string_view plist) = 0;
  // Whether that daemon is registered from another place than the application's bundle (the bundle
  // has moved since), while its status reads not registered. Cheap and never blocks.
  virtual bool serviceRegisteredElsewhere(std::string_view) { return false; }

  // Text values of the application's standard user defaults.
  virtual std::optional<std::string> defaultsString(std::string_view key) = 0;
  virtual void setDefaultsString(std::string_view key, const std::string& value) = 0;
  virtual void removeDefaultsObject(std::string_view key) = 0;

  // The running build (ZQFanHelperIdentity).
  virtual std::optional<std::string> registrationBuild() = 0;
  virtual bool supportsControlService() = 0;
  virtual std::optional<std::string> serverRequirement() = 0;

  // A resumed connection to the helper's Mach service that talks only to the build `requirement`
  // names; null when none can be made. `interrupted` runs once, on any thread, when the helper's end
  // of the established connection goes away (the helper ended) while nobody invalidated it.
  virtual std::shared_ptr<ZQFanHelperConnection> connectToHelper(const std::string& requirement,
                                                                 std::function<void()> interrupted) = 0;

  // Hosted mode. The tool-bundle check of a fan application bundle (throws ZQExternalToolError).
  virtual void inspectTool(const std::filesystem::path& bundle) = 0;
  // The running application's own bundle (the host's); none outside a bundle.
  virtual std::optional<std::filesystem::path> mainBundlePath() = 0;
  // Opens `url` with the application at `bundle`, not activated, with `arguments` first; `completion`
  // (any thread) gets none once the URL was handed over, else why it could not be.
  virtual void openApplication(const std::filesystem::path& bundle, const std::string& url,
                               std::vector<std::string> arguments,
                               std::function<void(std::optional<std::string> error)> completion) = 0;
  // The requirement pinning the build of the application at `bundle`; none when it is not validly sealed.
  virtual std::optional<std::string> applicationRequirement(const std::filesystem::path& bundle) = 0;
  // A bridge client for the bridge socket that talks only to the build `requirement` names; opens nothing yet.
  virtual std::shared_ptr<ZQFanBridgeProxy> connectToBridge(const std::string& requirement) = 0;

  // The service's own sampling worker over a read-only controller client.
  virtual std::unique_ptr<ZQFanSamplingWorker> makeSamplingWorker() = 0;

  virtual std::shared_ptr<ZQFanScheduler> scheduler() = 0;
  // The will-sleep and did-wake notifications and the sleep delay.
  virtual NSWorkspace& workspace() = 0;
  // Where "ZQFanLanguageDidChange" is posted.
  virtual ZQNotificationCenter& notificationCenter() = 0;
};

// The machine's own: SMAppService, ZQUserDefaults::standard(), ZQFanHelperIdentity, an XPC connection
// to the helper, ZQSMCClient(read-only) under ZQFanHardware, the continuous-clock scheduler, the shared
// workspace and the default notification centre. Make it on the main thread.
std::shared_ptr<ZQFanServicePlatform> ZQMakeSystemFanServicePlatform();
