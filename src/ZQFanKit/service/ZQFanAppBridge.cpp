/*
 * Lets other processes drive the fan service through a local socket, with one connection at a time
 * owning the fans. The server's callbacks are posted to the main thread, where handle() decodes
 * each request and runs its operation. An accepted apply makes its connection the owner; a
 * restore, a disconnect, silence, the user or switching the control service off ends that. The
 * reason for a loss the owner did not cause itself waits in ownershipEnded_ for its next report or
 * heartbeat. start() opens the socket and makes the watchdog timer; shutdown() drops both before
 * the service.
 */
#include "ZQFanAppBridge.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "SecRequirement.h"
#include "SecStaticCode.h"
#include "ZQBundle.h"
#include "ZQDate.h"
#include "ZQFanError.h"
#include "ZQFanLocalization.h"
#include "ZQFanService.h"
#include "ZQSignedApplication.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto watchdogPeriod = 1000ms;
constexpr double ownerSilenceLimit = 10.0;
// Why an owner lost the fans, as its next report or heartbeat says.
constexpr std::string_view endedBySilence = "silence";
constexpr std::string_view endedByUser = "user";
constexpr std::string_view endedByControlService = "controlService";
constexpr std::string_view bridgeGone = "Ventora 已退出。";
constexpr std::string_view controlServiceBusy = "Ventora 正在执行调速，请稍后重试。";

std::string message(ZQFanError::Kind kind) { return ZQFanError(kind).errorDescription(); }

// The queued connection runs the work later from the event loop, even when the caller is already
// on the main thread. Without an application object the work is dropped.
void onMainThread(std::function<void()> work) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// With no value here, start() throws a permission error and admitHost() refuses the host.
std::optional<std::string> mainBundleRequirement() {
  const auto& bundle = ZQBundle::main();
  if (!bundle) return std::nullopt;
  return ZQSignedApplication::requirement(bundle->bundlePath());
}

using HostRefused = ZQFanAppBridge::HostRefused;

// The requirement pinning the host build at `bundle`, from one strict check of its seal that also
// demands a trusted signer and the host's identifier: the hash admitted is the hash of the code that
// passed, and a copy that only claims the identifier (ad hoc, or signed by anyone else) does not.
std::string hostRequirement(const fs::path& bundle) {
  // Parsed once and kept for later checks; a failed parse is kept too and refuses each host below.
  static const auto anchor = SecRequirementCreateWithString("anchor apple generic");
  const auto code = SecStaticCodeCreateWithPath(bundle);
  if (!code) throw HostRefused("its bundle names no executable");
  if (!anchor) throw HostRefused("the rule for trusted identities does not parse");
  SecSigningInformation information;
  // The same call that checks the seal fills `information`, so the identifier and hash used below
  // belong to the code just checked.
  const SecStatus status = SecStaticCodeCheckValidity(*code, &*anchor, &information);
  if (status == SecStatus::requirementFailed) throw HostRefused("it is not sealed by a trusted identity");
  if (status != SecStatus::success) throw HostRefused(std::string("its seal does not hold: ") + SecStatusDescription(status));
  if (information.identifier != ZQFanAppBridge::hostIdentifier)
    throw HostRefused("its seal names \"" + information.identifier + "\", not " + std::string(ZQFanAppBridge::hostIdentifier));
  if (information.unique.empty()) throw HostRefused("its seal names no build");
  // The hash names a single build, so an updated host has to be checked and admitted again.
  return SecRequirementTextForCDHash(information.unique);
}

}  // namespace

// The service itself, as the bridge sees it.
class ZQFanAppBridge::ServiceFans final : public Fans {
 public:
  explicit ServiceFans(std::shared_ptr<ZQFanService> service) : service_(std::move(service)) {}
  // The service is shared and may outlive this object, so the callback has to be cut off here.
  ~ServiceFans() override { QObject::disconnect(userControl_); }
  ServiceFans(const ServiceFans&) = delete;
  ServiceFans& operator=(const ServiceFans&) = delete;
  QCoro::Task<> refresh() override { return service_->refreshShared(); }
  QCoro::Task<> select(ZQFanMode mode, ZQFanCurve curve, Origin origin) override {
    return service_->select(mode, curve, origin);
  }
  QCoro::Task<> returnToSystem(Origin origin) override { return service_->returnToSystem(origin); }
  QCoro::Task<> enableHelper() override { return service_->enableHelper(); }
  QCoro::Task<> disableHelper() override { return service_->disableHelper(); }
  void shutdown() override { service_->shutdown(); }
  bool busy() const override { return service_->busy(); }
  ZQFanMode mode() const override { return service_->mode(); }
  std::optional<std::string> error() const override { return service_->error(); }
  ZQFanSnapshot snapshot() const override { return service_->snapshot(); }
  ZQFanHelperStatus helperStatus() const override { return service_->helperStatus(); }
  void setManualPercentages(std::map<std::int64_t, double> percentages) override {
    service_->setManualPercentages(std::move(percentages));
  }
  void setUserControl(std::function<void()> callback) override {
    // The earlier callback goes first, or both would run on the next signal.
    QObject::disconnect(userControl_);
    userControl_ = QObject::connect(service_.get(), &ZQFanService::userControlTaken, std::move(callback));
  }

 private:
  std::shared_ptr<ZQFanService> service_;
  QMetaObject::Connection userControl_;
};

std::shared_ptr<ZQFanAppBridge> ZQFanAppBridge::make(std::shared_ptr<ZQFanService> fans, Environment environment) {
  return make(std::static_pointer_cast<Fans>(std::make_shared<ServiceFans>(std::move(fans))), std::move(environment));
}

fs::path ZQFanAppBridge::connectionURL() { return ZQFanBridgeSocketPath(); }

// Hooks left empty get the real ones, so a caller may replace just those it needs. The user
// callback is set here and not in the constructor, because a weak pointer to the bridge needs the
// finished shared one. It is weak because the bridge owns `fans`, and a strong one would keep both
// alive for good.
std::shared_ptr<ZQFanAppBridge> ZQFanAppBridge::make(std::shared_ptr<Fans> fans, Environment environment) {
  if (!environment.ownRequirement) environment.ownRequirement = mainBundleRequirement;
  if (!environment.uptime) environment.uptime = ZQSystemUptime;
  if (!environment.makeTimer) environment.makeTimer = ZQMakeFanTimer;
  auto bridge = std::make_shared<ZQFanAppBridge>(Private{}, std::move(fans), std::move(environment));
  bridge->fans_->setUserControl([weak = std::weak_ptr<ZQFanAppBridge>(bridge)] {
    if (auto bridge = weak.lock()) bridge->endOwnership(endedByUser);
  });
  return bridge;
}

ZQFanAppBridge::ZQFanAppBridge(Private, std::shared_ptr<Fans> fans, Environment environment)
    : fans_(std::move(fans)), environment_(std::move(environment)) {}

ZQFanAppBridge::~ZQFanAppBridge() {
  // Destroying a std::thread that has not been joined ends the program. A result posted by one of
  // these finds the bridge gone and is dropped without calling `done`.
  for (auto& [id, check] : hostChecks_) check.join();  // bounded: a check costs what a real bundle does
}

void ZQFanAppBridge::start() {
  // Without a requirement for this application there is no rule to admit clients by, so this fails
  // before a socket is opened.
  const auto own = environment_.ownRequirement();
  if (!own) throw ZQFanError(ZQFanError::permission);
  std::weak_ptr<ZQFanAppBridge> weak = weak_from_this();
  auto server = std::make_unique<ZQLocalIPCServer>(
      connectionURL(), *own,
      [weak](ZQBytes request, ZQUUID id, Reply reply) {
        // The bridge is looked up when the work runs, not when it is posted, so a request that
        // arrives as the bridge goes away still gets an answer.
        onMainThread([weak, request = std::move(request), id, reply = std::move(reply)]() mutable {
          if (auto bridge = weak.lock()) {
            bridge->handle(std::move(request), id, std::move(reply));
          } else {
            fail(reply, ZQFanLocalization::string(bridgeGone));
          }
        });
      },
      [weak](ZQUUID id) {
        onMainThread([weak, id] {
          if (auto bridge = weak.lock()) bridge->disconnect(id);
        });
      },
      environment_.messaging);
  // Stored only after it has started: if start() throws, server_ and timer_ stay as they were.
  server->start();
  server_ = std::move(server);
  timer_ = environment_.makeTimer();
  // Armed while a connection owns the fans: without an owner the watchdog has nothing to watch.
  if (owner_) armWatchdog();
}

void ZQFanAppBridge::armWatchdog() {
  std::weak_ptr<ZQFanAppBridge> weak = weak_from_this();
  timer_->start(watchdogPeriod, true, [weak] {
    if (auto bridge = weak.lock()) bridge->watchdogStep();
  });
}

// Ends the ownership but leaves the fans' mode alone, as a user who has just chosen one needs;
// watchdogStep() hands the fans back itself. The reason is stored first, while owner_ still names
// the connection.
void ZQFanAppBridge::endOwnership(std::string_view reason) {
  if (!owner_) return;
  ownershipEnded_[*owner_] = std::string(reason);
  setOwner(std::nullopt);
}

// Taking the reason removes it, so a former owner is told once.
std::optional<std::string> ZQFanAppBridge::takeOwnershipEnded(const ZQUUID& id) {
  const auto found = ownershipEnded_.find(id);
  if (found == ownershipEnded_.end()) return std::nullopt;
  std::string reason = std::move(found->second);
  ownershipEnded_.erase(found);
  return reason;
}

void ZQFanAppBridge::setOwner(std::optional<ZQUUID> owner) {
  if (owner) ownershipEnded_.erase(*owner);  // owning again, it has nothing left to learn
  const bool had = owner_.has_value();
  owner_ = owner;
  // The timer changes only between no owner and some owner; one owner replacing another leaves it
  // running. Before start() there is no timer, and start() arms it if an owner is already set.
  if (!timer_ || had == owner_.has_value()) return;
  if (owner_) {
    armWatchdog();
  } else {
    timer_->stop();
  }
}

// Uses nothing of the bridge's state, which lets a check thread run it. Links are resolved first,
// so the identifier and the seal are read at the same path.
std::string ZQFanAppBridge::checkedHost(const fs::path& bundle) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(bundle, error);
  if (error) throw HostRefused("its path cannot be resolved: " + error.message());
  const auto opened = ZQBundle::at(resolved);
  if (!opened) throw HostRefused("there is no application bundle there");
  const auto identifier = opened->bundleIdentifier();
  // A missing identifier compares unequal as well and is refused here, before the costlier check
  // of the seal.
  if (identifier != hostIdentifier)
    throw HostRefused(identifier ? "its bundle identifier is \"" + *identifier + "\", not " + std::string(hostIdentifier)
                                 : "it has no bundle identifier");
  return hostRequirement(resolved);
}

void ZQFanAppBridge::admitHost(const std::string& host) {
  const auto own = environment_.ownRequirement();
  if (!own) throw HostRefused("this application's own build is not validly sealed, so nothing can be admitted beside it");
  // Either half is enough: a client passes as this application's own build or as the host build
  // just checked.
  if (server_) server_->setRequirement("(" + *own + ") or (" + host + ")");
}

std::string ZQFanAppBridge::refusalReason(const std::exception& failure) {
  if (const auto* refused = dynamic_cast<const HostRefused*>(&failure)) return refused->reason();
  return failure.what();
}

void ZQFanAppBridge::allowPerch(const fs::path& bundle) { admitHost(checkedHost(bundle)); }

void ZQFanAppBridge::allowPerchInBackground(const fs::path& bundle, std::function<void(std::exception_ptr)> done) {
  // Past the limit `done` runs inside this call; otherwise it runs later, from the event loop.
  // Callers have to cope with both.
  if (hostChecks_.size() >= maximumHostChecks) {
    done(std::make_exception_ptr(HostRefused("too many hosts are being checked at once (at most " +
                                             std::to_string(maximumHostChecks) + ")")));
    return;
  }
  const std::uint64_t id = nextHostCheck_++;
  std::weak_ptr<ZQFanAppBridge> weak = weak_from_this();
  hostChecks_.emplace(id, std::thread([weak, id, bundle, done = std::move(done)]() mutable {
    std::string host;
    std::exception_ptr failure;
    try {
      host = checkedHost(bundle);
    } catch (...) {
      failure = std::current_exception();
    }
    onMainThread([weak, id, host = std::move(host), failure, done = std::move(done)]() mutable {
      const auto bridge = weak.lock();
      if (!bridge) return;
      if (const auto check = bridge->hostChecks_.find(id); check != bridge->hostChecks_.end()) {
        // A thread cannot join itself, so the main thread does it. The entry goes before `done`
        // runs, which frees its place under the limit for a check that `done` may start.
        check->second.join();  // it has reported: only its return is left
        bridge->hostChecks_.erase(check);
      }
      // A host that passed is admitted on the main thread, and a failure there reaches `done` the
      // same way. A null pointer means success.
      if (!failure) {
        try {
          bridge->admitHost(host);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      done(failure);
    });
  }));
}

void ZQFanAppBridge::shutdown() {
  // The timer and the server bring work in, so they go before the service that carries it out.
  timer_.reset();
  if (server_) server_->stop();
  server_.reset();
  fans_->shutdown();
}

void ZQFanAppBridge::send(const Reply& reply, const ZQFanBridgeResponse& response) {
  try {
    // Encoding finishes before the reply is called, so a failure to encode leaves the reply unused
    // for the empty one below.
    reply(response.encoded());
  } catch (const ZQEncodingError&) {
    reply({});  // nothing the server can send: the connection ends
  }
}

// MARK: Requests

QCoro::Task<> ZQFanAppBridge::handle(ZQBytes payload, ZQUUID id, Reply reply) {
  // Keeps the bridge alive across the awaits: the caller's own pointer goes when this first
  // suspends, and the operations awaited below use the bridge without holding it.
  const auto self = shared_from_this();
  if (payload.size() > ZQFanBridgeMaximumRequestSize) {
    fail(reply, message(ZQFanError::invalidRequest));
    co_return;
  }
  ZQFanBridgeRequest request;
  try {
    request = ZQFanBridgeRequest::decode(payload);
  } catch (const ZQDecodingError&) {
    fail(reply, message(ZQFanError::invalidRequest));
    co_return;
  }
  // Operations are bound to a variable before they are awaited: g++ 12 destroys a coroutine argument
  // made inside a co_await expression twice.
  switch (request.operation) {
    case ZQFanBridgeOperation::report: {
      auto operation = report(id, reply);
      co_await operation;
      break;
    }
    case ZQFanBridgeOperation::apply: {
      // Only this operation needs data; a request without it is answered as invalid and never
      // reaches the fans.
      if (!request.data) {
        fail(reply, message(ZQFanError::invalidRequest));
        break;
      }
      auto operation = apply(std::move(*request.data), id, reply);
      co_await operation;
      break;
    }
    case ZQFanBridgeOperation::restore: {
      auto operation = restore(id, reply);
      co_await operation;
      break;
    }
    case ZQFanBridgeOperation::heartbeat: heartbeat(id, reply); break;
    case ZQFanBridgeOperation::controlService: {
      if (!request.enabled) {
        fail(reply, message(ZQFanError::invalidRequest));
        break;
      }
      auto operation = controlService(*request.enabled, reply);
      co_await operation;
      break;
    }
  }
}

QCoro::Task<> ZQFanAppBridge::report(ZQUUID id, Reply reply) {
  // The host's service sends reports and no heartbeats: its owner's report is its sign of life.
  if (isOwner(id)) lastHeartbeat_ = environment_.uptime();
  // The state is read after the refresh, so the report carries what the refresh found, any error
  // included.
  auto refreshing = fans_->refresh();
  co_await refreshing;
  const ZQFanBridgeReport state(fans_->snapshot(), fans_->mode(), fans_->error(),
                                ZQFanHelperStatusInteger(fans_->helperStatus()));
  try {
    // The list is evaluated from left to right: if toJSON() throws, the reason for a lost
    // ownership has not been taken yet and waits for a later report.
    send(reply, ZQFanBridgeResponse{state.toJSON(), std::nullopt, std::nullopt, takeOwnershipEnded(id)});
  } catch (const ZQEncodingError& error) {
    fail(reply, error.what());
  }
}

QCoro::Task<> ZQFanAppBridge::apply(std::vector<std::uint8_t> payload, ZQUUID id, Reply reply) {
  // Tested before the payload is read, so a connection that may not act gets a conflict even for a
  // malformed request.
  if (fans_->busy() || !passesOwnership(id)) {
    fail(reply, message(ZQFanError::conflict));
    co_return;
  }
  if (payload.size() > ZQFanBridgeMaximumApplySize) {
    fail(reply, message(ZQFanError::invalidRequest));
    co_return;
  }
  std::optional<ZQFanControlRequest> request;
  try {
    request = ZQFanControlRequest::fromJSON(
        ZQJSON::parse(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())));
  } catch (const std::exception&) {
    fail(reply, message(ZQFanError::invalidRequest));
    co_return;
  }

  // Both come before the switch. The watchdog can run while select() is awaited, and with an old
  // time it would end the new ownership at once; a disconnect in that time needs an owner to
  // clear.
  lastHeartbeat_ = environment_.uptime();
  setOwner(id);
  fans_->setManualPercentages(request->percentages);
  auto selecting = fans_->select(request->mode, request->curve, Fans::Origin::bridge);
  co_await selecting;
  // Stamped again so that the time the switch took does not count as the owner's silence.
  lastHeartbeat_ = environment_.uptime();

  // The switch can outlast the ownership it was made under (the watchdog or the end of the
  // connection cleared it and handed the fans back while the switch was still under way). A mode that
  // took effect now would stay in force with nobody owning it and no watchdog: hand it back too.
  if (!isOwner(id) && request->mode != ZQFanMode::system && fans_->mode() == request->mode) {
    // If the fans are in some other mode by now, that later choice stays untouched.
    auto returning = fans_->returnToSystem(Fans::Origin::bridge);
    co_await returning;
  }

  std::optional<std::string> error = fans_->error();
  // A switch that ended in another mode without an error must not look like success. This also
  // covers the hand-back above.
  if (!error && fans_->mode() != request->mode) error = message(ZQFanError::unavailable);
  send(reply, ZQFanBridgeResponse{std::nullopt, std::nullopt, std::move(error)});
}

QCoro::Task<> ZQFanAppBridge::restore(ZQUUID id, Reply reply) {
  if (fans_->busy() || !passesOwnership(id)) {
    fail(reply, message(ZQFanError::conflict));
    co_return;
  }
  auto returning = fans_->returnToSystem(Fans::Origin::bridge);
  co_await returning;
  // After an error the connection stays the owner, so the watchdog still guards the fans and the
  // client can try again.
  const auto error = fans_->error();
  // Only this connection's ownership ends here; one that another connection gained meanwhile stays.
  if (!error && isOwner(id)) setOwner(std::nullopt);
  send(reply, ZQFanBridgeResponse{std::nullopt, std::nullopt, error});
}

// A heartbeat from a connection that is not the owner extends nothing but is still answered, which
// is how a former owner learns why it lost the fans.
void ZQFanAppBridge::heartbeat(ZQUUID id, const Reply& reply) {
  if (isOwner(id)) lastHeartbeat_ = environment_.uptime();
  send(reply, ZQFanBridgeResponse{std::nullopt, std::string(fans_->mode().rawValue()), fans_->error(),
                                  takeOwnershipEnded(id)});
}

QCoro::Task<> ZQFanAppBridge::controlService(bool enabled, Reply reply) {
  if (fans_->busy()) {
    fail(reply, ZQFanLocalization::string(controlServiceBusy));
    co_return;
  }
  if (enabled) {
    auto enabling = fans_->enableHelper();
    co_await enabling;
  } else {
    auto disabling = fans_->disableHelper();
    co_await disabling;
    // The reply below goes to whoever asked, which need not be the owner; the owner finds this
    // reason in its next report or heartbeat.
    endOwnership(endedByControlService);
  }
  send(reply, ZQFanBridgeResponse{std::nullopt, std::nullopt, fans_->error()});
}

// MARK: Losing the owner

QCoro::Task<> ZQFanAppBridge::disconnect(ZQUUID id) {
  // Done for a connection that is not the owner too: nobody is left to read its reason, and the
  // entry would stay in the map.
  ownershipEnded_.erase(id);
  if (!isOwner(id)) co_return;
  const auto self = shared_from_this();
  // Cleared before the await, so the watchdog does not start a second hand-back and an apply still
  // under way sees that it lost the fans. No reason is stored, as the connection is gone.
  setOwner(std::nullopt);
  auto returning = returnToSystem();
  co_await returning;
}

QCoro::Task<> ZQFanAppBridge::watchdogStep() {
  // Silence of exactly 10 s is still allowed; 10.1 s ends the ownership. With a check each second,
  // the loss can come about a second late.
  if (!owner_ || environment_.uptime() - lastHeartbeat_ <= ownerSilenceLimit) co_return;
  const auto self = shared_from_this();
  endOwnership(endedBySilence);
  auto returning = returnToSystem();
  co_await returning;
}

// For the cases where no request waits for an answer, so the service's error is not read here as
// restore() does.
QCoro::Task<> ZQFanAppBridge::returnToSystem() {
  auto returning = fans_->returnToSystem(Fans::Origin::bridge);
  co_await returning;
}
