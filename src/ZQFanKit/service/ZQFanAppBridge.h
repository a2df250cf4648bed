#pragma once
// The fan application's bridge server: lends the application's own fan service to one host
// application at a time over the bridge socket (ZQFanBridgeMessages.h).
//
// One connection at a time is the remote owner: the one whose `apply` was accepted. While there is an
// owner only it may apply or restore; its reports, heartbeats and applies keep it alive. The owner is
// lost, and the fans go back to the system, when its connection ends or when it stays silent for more
// than 10 s (checked every second while there is an owner; no timer runs without one). A local user's
// own choice of mode clears the owner, and so does a `controlService` disabling the helper from any
// connection. A connection that lost the fans other than by its own restore or apply is told why,
// once, on its next report or heartbeat (ZQFanBridgeResponse::ownershipEnded).
//
// Admission: after `start()` only peers running this very build of the application pass the
// messaging server's check; `allowPerch` widens it to one host build.
//
// Threading: made, used and destroyed on the main thread of a QCoreApplication. Every request,
// disconnect and watchdog tick runs there; operations suspend while the service works and others run
// in those gaps, the service's `busy` being the only guard against overlapping mode changes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <qcoro/qcorotask.h>

#include "ZQFanBridgeMessages.h"
#include "ZQFanError.h"
#include "ZQFanHelperStatus.h"
#include "ZQFanModels.h"
#include "ZQFanService.h"
#include "ZQFanTimer.h"
#include "ZQLocalIPC.h"

class ZQFanAppBridge final : public std::enable_shared_from_this<ZQFanAppBridge> {
 public:
  // The bundle identifier a host must have.
  static constexpr std::string_view hostIdentifier = "com.quillmere.Plovik";

  // What the bridge needs of the fan application's service. The bridge's own switches say so
  // (origin bridge): only the user's count as taking control.
  class Fans {
   public:
    using Origin = ZQFanService::Origin;
    virtual ~Fans() = default;
    virtual QCoro::Task<> refresh() = 0;
    virtual QCoro::Task<> select(ZQFanMode mode, ZQFanCurve curve, Origin origin) = 0;
    virtual QCoro::Task<> returnToSystem(Origin origin) = 0;
    virtual QCoro::Task<> enableHelper() = 0;
    virtual QCoro::Task<> disableHelper() = 0;
    virtual void shutdown() = 0;
    virtual bool busy() const = 0;
    virtual ZQFanMode mode() const = 0;
    virtual std::optional<std::string> error() const = 0;
    virtual ZQFanSnapshot snapshot() const = 0;
    virtual ZQFanHelperStatus helperStatus() const = 0;
    virtual void setManualPercentages(std::map<std::int64_t, double> percentages) = 0;
    // `callback` (replacing any earlier one) runs whenever the application's own user selects a mode
    // or returns to the system: a select or returnToSystem of origin user.
    virtual void setUserControl(std::function<void()> callback) = 0;
  };

  // What the bridge takes from its surroundings; the defaults are the machine's.
  struct Environment {
    // The requirement pinning the running application's own build (its main bundle's); none when it
    // is not validly signed.
    std::function<std::optional<std::string>()> ownRequirement;
    // Seconds on a clock that does not count sleep.
    std::function<double()> uptime;
    std::function<std::unique_ptr<ZQFanTimer>()> makeTimer;
    ZQLocalIPCOptions messaging;
  };

  // The bridge socket (ZQFanBridgeSocketPath()).
  static std::filesystem::path connectionURL();

  // Sets the service's user-control callback (replacing any other) and starts nothing.
  static std::shared_ptr<ZQFanAppBridge> make(std::shared_ptr<Fans> fans, Environment environment = {});
  // The same for the fan application's own service (local mode), held strongly.
  static std::shared_ptr<ZQFanAppBridge> make(std::shared_ptr<ZQFanService> fans, Environment environment = {});
  ~ZQFanAppBridge();

  // Starts serving and the watchdog. Throws ZQFanError(permission) when the application's own build
  // cannot be pinned, and the messaging server's errors (ZQLocalIPCError, filesystem_error).
  void start();

  // A host that was not admitted. To callers and to people it is the permission error; `reason()`
  // says what was wrong with the host (or with this application), in English, for the log.
  class HostRefused final : public ZQFanError {
   public:
    explicit HostRefused(std::string reason) : ZQFanError(ZQFanError::permission), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

   private:
    std::string reason_;
  };
  // What a log line says of a failed host check: the reason of a refusal, else the error's own text.
  static std::string refusalReason(const std::exception& failure);

  // Admits the host application bundle at `bundle` besides the application's own build, replacing an
  // earlier host, on every connection from its next request on. The bundle must open, be identified
  // as `hostIdentifier` and be validly sealed by a trusted identity ("anchor apple generic"), and the
  // application's own build must be pinnable; otherwise throws HostRefused and changes nothing. Not
  // started (or shut down): checks, then changes nothing.
  void allowPerch(const std::filesystem::path& bundle);
  // The same, with the host's code checked on a thread of its own, so that the main thread (the
  // interface, the heartbeat) carries on while its files are hashed. `done` runs on the main thread,
  // with null once the host is admitted or with what allowPerch would have thrown; never after the
  // bridge is gone. Checks that end out of order admit in the order they end. At most
  // `maximumHostChecks` run at a time; one more is refused at once (HostRefused).
  static constexpr std::size_t maximumHostChecks = 4;
  void allowPerchInBackground(const std::filesystem::path& bundle, std::function<void(std::exception_ptr)> done);

  // Stops the watchdog and the server and shuts the service down. The owner is not cleared and no
  // restore is sent from here: the service's shutdown drops its helper connection, which hands the
  // fans back.
  void shutdown();

  // For tests: the remote owner's connection, if any.
  std::optional<ZQUUID> owner() const { return owner_; }

 private:
  struct Private {};

 public:
  ZQFanAppBridge(Private, std::shared_ptr<Fans> fans, Environment environment);

 private:
  using Reply = ZQLocalIPCServer::Reply;
  class ServiceFans;

  static void send(const Reply& reply, const ZQFanBridgeResponse& response);
  static void fail(const Reply& reply, std::string error) { send(reply, ZQFanBridgeResponse::failure(std::move(error))); }
  bool isOwner(const ZQUUID& id) const { return owner_ == id; }
  bool passesOwnership(const ZQUUID& id) const { return !owner_ || *owner_ == id; }

  QCoro::Task<> handle(ZQBytes request, ZQUUID id, Reply reply);
  QCoro::Task<> report(ZQUUID id, Reply reply);
  QCoro::Task<> apply(std::vector<std::uint8_t> payload, ZQUUID id, Reply reply);
  QCoro::Task<> restore(ZQUUID id, Reply reply);
  void heartbeat(ZQUUID id, const Reply& reply);
  QCoro::Task<> controlService(bool enabled, Reply reply);
  QCoro::Task<> disconnect(ZQUUID id);
  QCoro::Task<> watchdogStep();
  // Sets the owner; the watchdog's timer runs exactly while there is one.
  void setOwner(std::optional<ZQUUID> owner);
  // Clears the owner, if any, keeping `reason` for its next report or heartbeat.
  void endOwnership(std::string_view reason);
  // The reason kept for `id`, forgotten once taken.
  std::optional<std::string> takeOwnershipEnded(const ZQUUID& id);
  void armWatchdog();
  QCoro::Task<> returnToSystem();
  // The requirement pinning the host at `bundle` after the checks of allowPerch, which throws as it
  // does. Any thread.
  static std::string checkedHost(const std::filesystem::path& bundle);
  // Admits a checked host beside the application's own build.
  void admitHost(const std::string& host);

  std::shared_ptr<Fans> fans_;
  Environment environment_;
  std::unique_ptr<ZQLocalIPCServer> server_;
  std::optional<ZQUUID> owner_;
  // Why connections that owned the fans lost them, until each is told (or goes).
  std::map<ZQUUID, std::string> ownershipEnded_;
  double lastHeartbeat_ = 0;
  std::unique_ptr<ZQFanTimer> timer_;
  // The background host checks, joined when they have reported and when the bridge goes.
  std::map<std::uint64_t, std::thread> hostChecks_;
  std::uint64_t nextHostCheck_ = 0;
};
