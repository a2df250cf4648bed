// The fan service's local link: its own sampling worker, the helper's connection and the helper's
// launch-daemon registration.

#include "ZQFanServiceLink.h"

#include <algorithm>

#include "ZQFanHelperIdentity.h"
#include "ZQFanServiceErrors.h"

using namespace std::chrono_literals;

namespace {

constexpr auto heartbeatTimeout = 20000ms;
constexpr auto reachPeriod = 2000ms;  // between the end of one reach for a helper and the next
constexpr auto prepareHeartbeatTimeout = 5000ms;
constexpr auto registerRetryWait = 250ms;
constexpr int registerAttempts = 3;
constexpr std::string_view heartbeatLost = "风扇控制连接中断，控制服务将交还系统调速。";
constexpr std::string_view enableFailed = "无法启用风扇控制服务：%@";
constexpr std::string_view disableRestoreFailed = "暂不能停用服务，正在交还系统调速：%@";

// A refusal of the launch-daemon manager.
class ServiceManagementError : public ZQFanMessageError {
 public:
  explicit ServiceManagementError(const SMAppServiceError& error)
      : ZQFanMessageError(error.message), code(error.code) {}
  int code;
};

}  // namespace

ZQFanService::LocalLink::LocalLink(ZQFanService& service)
    : Link(service), platform_(*service.platform_), monitor_(platform_.makeSamplingWorker()) {}

ZQFanHelperStatus ZQFanService::LocalLink::status() { return platform_.serviceStatus(ZQFanHelperIdentity::plist); }

void ZQFanService::LocalLink::readHelperStatus() {
  const auto state = status();
  if (state == HelperStatus::enabled) registered_ = true;
  // Nothing of ours withdrew it, and the manager does not keep it from the place the application
  // moved away from: the system no longer knows the registration it had.
  const bool lost = registered_ && state == HelperStatus::notRegistered &&
                    !platform_.serviceRegisteredElsewhere(ZQFanHelperIdentity::plist);
  service_.setHelperStatus(state, lost);
}

// A daemon registered from the place the application moved away from is one the manager keeps trying,
// and whose refusal a failed call names.
bool ZQFanService::LocalLink::helperCanStart() {
  return status() != HelperStatus::notRegistered || platform_.serviceRegisteredElsewhere(ZQFanHelperIdentity::plist);
}

// MARK: Sampling and switching

QCoro::Task<> ZQFanService::LocalLink::refresh(Token token) {
  auto& service = service_;
  ZQFanSnapshot sample = co_await monitor_->sample();
  if ((token && token->cancelled()) || service.shuttingDown_) co_return;
  service.setSnapshot(std::move(sample));
  readHelperStatus();
  service.seedPercentages(service.snapshot_);
  if (service.mode_ == ZQFanMode::system && !service.busy_) {
    auto noticing = noticeForcedFans(service.snapshot_);
    co_await noticing;
  }
  if (service.mode_ == ZQFanMode::system || service.busy_ || service.shuttingDown_ || (token && token->cancelled()))
    co_return;

  std::optional<HeartbeatReply> reply;
  std::exception_ptr failure;
  try {
    reply = co_await heartbeat(heartbeatTimeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (service.shuttingDown_) co_return;
  if (reply) {
    const auto mode = ZQFanMode::fromRawValue(reply->first.value_or(""));
    const bool endedByHelper = mode == ZQFanMode::system && service.mode_ != ZQFanMode::system;
    if (mode && *mode != service.mode_) service.setMode(*mode);
    if (reply->second) service.setErrorSource(ErrorSource{*reply->second, std::nullopt});
    // The helper ended control on its own (its watchdog, a failed re-application): the controller may
    // have refused its release, so the fans are doubted as after a lost connection, its reason standing
    // until a reach shows them back or not.
    if (endedByHelper) doubtHandBack(nullptr);
  } else {
    // Only a mode still held is lost: a return to the system or a switch that went on meanwhile met
    // the connection's end on its own path, and says what it means.
    if (service.mode_ != ZQFanMode::system && !service.busy_) helperLost(failure);
    co_return;
  }
  service.updatePolling();
}

QCoro::Task<bool> ZQFanService::LocalLink::systemControlsEveryFan() {
  auto verifying = ZQFanFailureOf(monitor_->verifySystemControl());
  const auto failure = co_await verifying;
  co_return !failure;
}

void ZQFanService::LocalLink::fansBack() {
  // The error goes first, while the doubt's own words still cover it: nothing stale shows between.
  if (service_.errorSource_ && service_.errorSource_->handBack) service_.setErrorSource(std::nullopt);
  service_.setHandBack(ZQFanHandBack::confirmed);
}

void ZQFanService::LocalLink::forcedElsewhere() {
  service_.setHandBack(ZQFanHandBack::forcedElsewhere);
  reachWhileInDoubt();
}

QCoro::Task<> ZQFanService::LocalLink::handedBack() {
  const auto applications = service_.applications_;
  auto checking = systemControlsEveryFan();
  const bool back = co_await checking;
  // A mode applied meanwhile holds the fans it forces: the reading no longer tells of a hand-back.
  if (service_.shuttingDown_ || applications != service_.applications_) co_return;
  if (back) {
    fansBack();
  } else {
    forcedElsewhere();
  }
}

QCoro::Task<> ZQFanService::LocalLink::noticeForcedFans(const ZQFanSnapshot& sample) {
  if (service_.handBack_ != ZQFanHandBack::confirmed ||
      std::none_of(sample.fans.begin(), sample.fans.end(), [](const ZQFanReading& fan) { return fan.manual; }))
    co_return;
  // The sample may predate a hand-back that was answered since; a reading taken now decides.
  const auto applications = service_.applications_;
  auto checking = systemControlsEveryFan();
  const bool back = co_await checking;
  if (service_.shuttingDown_ || back || applications != service_.applications_ || service_.busy_ ||
      service_.mode_ != ZQFanMode::system || service_.handBack_ != ZQFanHandBack::confirmed)
    co_return;
  forcedElsewhere();
}

void ZQFanService::LocalLink::reachOnce() {
  if (reachUnderWay_) return;
  reachUnderWay_ = true;
  reachHelper(service_.shared_from_this(), service_.running_);
}

QCoro::Task<> ZQFanService::LocalLink::reachHelper(std::shared_ptr<ZQFanService> service,
                                                   [[maybe_unused]] std::shared_ptr<void> running) {
  auto& link = static_cast<LocalLink&>(*service->link_);
  auto answering = ZQFanFailureOf(link.heartbeat(heartbeatTimeout));
  const auto failure = co_await answering;
  link.reachUnderWay_ = false;
  // Another call's answer, or the reading, may have ended the doubt meanwhile.
  if (service->shuttingDown_ || service->handBack_ == ZQFanHandBack::confirmed) co_return;
  if (failure) {
    link.doubtHandBack(failure.error);
    co_return;
  }
  // A helper holding no mode answers "system" even while the controller refuses its hand-back (it
  // keeps trying), so only the controller tells that the fans are back. The connection stays for the
  // next call, as any other does.
  const auto applications = service->applications_;
  auto checking = link.systemControlsEveryFan();
  const bool back = co_await checking;
  if (service->shuttingDown_ || service->handBack_ == ZQFanHandBack::confirmed ||
      applications != service->applications_)
    co_return;
  if (back) {
    link.fansBack();
  } else if (service->handBack_ != ZQFanHandBack::forcedElsewhere) {
    service->setHandBack(ZQFanHandBack::stillForced);
  }
}

void ZQFanService::LocalLink::reachWhileInDoubt() {
  if (reaching_ && !reaching_->cancelled()) return;
  reaching_ = std::make_shared<ZQFanCancellation>();
  // Apart from sampling, so that a reach that waits on a hung helper holds up no sample and no report.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [service = service_.weak_from_this(), token = reaching_, scheduler = service_.scheduler_, running = service_.running_] {
        reachLoop(service, token, scheduler, running);
      },
      Qt::QueuedConnection);
}

QCoro::Task<> ZQFanService::LocalLink::reachLoop(std::weak_ptr<ZQFanService> service, Token token,
                                                 std::shared_ptr<ZQFanScheduler> scheduler,
                                                 [[maybe_unused]] std::shared_ptr<void> running) {
  // Arguments are bound outside the co_await: g++ 12 destroys a coroutine argument made inside a
  // co_await expression twice.
  for (;;) {
    auto waiting = scheduler->sleep(reachPeriod, token);
    if (!co_await waiting) co_return;
    const auto self = service.lock();
    if (!self || self->shuttingDown_) co_return;
    if (self->handBack_ == ZQFanHandBack::confirmed) {
      token->cancel();  // the next doubt starts a loop of its own
      co_return;
    }
    // Asleep, the return before sleep has its own call; a switch meets the helper on its own.
    if (self->sleeping_ || self->busy_) continue;
    auto& link = static_cast<LocalLink&>(*self->link_);
    // The reading comes first and goes on while a reach waits on a helper that does not answer.
    const auto applications = self->applications_;
    auto checking = link.systemControlsEveryFan();
    const bool back = co_await checking;
    if (self->shuttingDown_ || token->cancelled()) co_return;
    if (self->handBack_ == ZQFanHandBack::confirmed || (back && applications == self->applications_)) {
      if (self->handBack_ != ZQFanHandBack::confirmed) link.fansBack();
      token->cancel();
      co_return;
    }
    if (self->handBack_ != ZQFanHandBack::forcedElsewhere && !self->busy_) link.reachOnce();
  }
}

void ZQFanService::LocalLink::doubtHandBack(const std::exception_ptr& failure) {
  // A fan forced that no mode of the service holds stays so whatever a call to the helper meets: the
  // helper hands back only what it took over.
  if (service_.handBack_ == ZQFanHandBack::forcedElsewhere) return reachWhileInDoubt();
  auto state = ZQFanHandBack::noHelper;
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ZQFanCallTimedOut&) {
    state = ZQFanHandBack::helperSilent;
  } catch (const ZQFanReplyError&) {
    // A helper runs and answered, but could not hand the fans back: its own words would tell the user
    // to choose the mode already chosen.
    state = ZQFanHandBack::stillForced;
  } catch (...) {
  }
  if (state == ZQFanHandBack::noHelper) {
    // A call that failed because the manager refuses to start a helper names that refusal at once; the
    // moment the connection ends, the helper's own hand-back or a successor's usually follows, and the
    // error stands until a helper has been reached for.
    const auto refusal = failure || service_.handBack_ != ZQFanHandBack::confirmed
                             ? platform_.serviceStartRefusal(ZQFanHelperIdentity::plist)
                             : std::nullopt;
    if (refusal) {
      switch (*refusal) {
        case ZQLaunchdRefusal::missing: state = ZQFanHandBack::bundleMissing; break;
        case ZQLaunchdRefusal::unsafe: state = ZQFanHandBack::bundleUnsafe; break;
        case ZQLaunchdRefusal::signature: state = ZQFanHandBack::sealBroken; break;
      }
    } else if (service_.handBack_ == ZQFanHandBack::confirmed) {
      state = ZQFanHandBack::awaited;
    }
  }
  service_.setHandBack(state);
  reachWhileInDoubt();
}

void ZQFanService::LocalLink::helperLost(const std::exception_ptr& failure) {
  service_.setErrorSource(ErrorSource{std::string(heartbeatLost), std::nullopt, true});
  service_.setMode(ZQFanMode::system);
  drop();
  doubtHandBack(failure);
  service_.updatePolling();
}

void ZQFanService::LocalLink::interrupted(std::uint64_t generation) {
  if (generation != generation_ || !connection_ || service_.shuttingDown_) return;
  // A switch in progress meets the loss in its own call and hands back on its own path.
  if (service_.busy_) return;
  if (service_.mode_ != ZQFanMode::system) return helperLost(nullptr);
  // Nothing was held; the next call opens a fresh connection instead of failing on this one.
  drop();
}

QCoro::Task<> ZQFanService::LocalLink::sampleForSwitch() {
  auto sample = co_await monitor_->sample();
  if (service_.shuttingDown_) co_return;
  service_.setSnapshot(std::move(sample));
}

void ZQFanService::LocalLink::switchFailed() {
  readHelperStatus();
  if (service_.helperStatus_ == HelperStatus::requiresApproval) platform_.openSystemSettingsLoginItems();
}

// MARK: The connection

void ZQFanService::LocalLink::peer() {
  if (connection_) return;
  if (status() != HelperStatus::enabled) throw ZQFanError(ZQFanError::permission);
  const auto requirement = platform_.serverRequirement();
  if (!requirement) throw ZQFanError(ZQFanError::permission);
  // The loss is taken up on the main thread, where the service lives; a connection that has been
  // replaced meanwhile, or a service that is gone, finds nothing to do.
  const std::uint64_t generation = ++generation_;
  auto onInterrupted = [service = service_.weak_from_this(), generation] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [service, generation] {
          if (const auto self = service.lock())
            if (auto* link = dynamic_cast<LocalLink*>(self->link_.get())) link->interrupted(generation);
        },
        Qt::QueuedConnection);
  };
  connection_ = platform_.connectToHelper(*requirement, std::move(onInterrupted));
  if (!connection_) throw ZQFanError(ZQFanError::unavailable);
}

std::shared_ptr<ZQFanHelperProtocol> ZQFanService::LocalLink::proxy(std::function<void()> failed) {
  return connection_ ? connection_->remoteObjectProxyWithErrorHandler(std::move(failed)) : nullptr;
}

void ZQFanService::LocalLink::drop() {
  if (auto connection = std::exchange(connection_, nullptr)) connection->invalidate();
}

QCoro::Task<ZQFanService::LocalLink::HeartbeatReply> ZQFanService::LocalLink::heartbeat(
    std::chrono::milliseconds timeout) {
  return service_.call<HeartbeatReply>(timeout, [](ZQFanHelperProtocol& proxy, const auto& gate) {
    proxy.heartbeat([gate](std::optional<std::string> mode, std::optional<std::string> error) {
      gate->resolve(HeartbeatReply(std::move(mode), std::move(error)));
    });
  });
}

// MARK: Registration

QCoro::Task<> ZQFanService::LocalLink::enableHelper() {
  auto& service = service_;
  if (!platform_.supportsControlService()) {
    service.setErrorSource(ErrorSource{std::string(enableFailed), std::string(ZQFanError::sourceText(ZQFanError::signing))});
    readHelperStatus();
    co_return;
  }

  std::exception_ptr failure;
  try {
    // The status is read a second time before it is taken as "not found".
    const auto state = status();
    if (state == HelperStatus::notRegistered || status() == HelperStatus::notFound) {
      co_await retireLegacyService();
      co_await registerService();
      platform_.removeDefaultsObject(registrationKey);
    }
    if (service.shuttingDown_) co_return;
    readHelperStatus();
    if (service.helperStatus_ == HelperStatus::requiresApproval) {
      platform_.openSystemSettingsLoginItems();
    } else if (service.helperStatus_ == HelperStatus::enabled) {
      co_await prepareControlService();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (service.shuttingDown_) co_return;
  if (failure) {
    service.setErrorSource(ErrorSource{std::string(enableFailed), ZQFanFailureMessage(failure)});
    readHelperStatus();
  } else {
    service.setErrorSource(std::nullopt);
  }
}

QCoro::Task<> ZQFanService::LocalLink::disableHelper() {
  auto& service = service_;
  if (status() == HelperStatus::enabled) {
    auto restoring = ZQFanFailureOf(service.restore());
    const auto failure = co_await restoring;
    if (service.shuttingDown_) co_return;
    if (failure) {
      service.setErrorSource(ErrorSource{std::string(disableRestoreFailed), ZQFanFailureMessage(failure.error)});
      co_return;
    }
    service.setMode(ZQFanMode::system);
    service.updatePolling();
  }

  auto unregistering = ZQFanFailureOf(unregister(ZQFanHelperIdentity::plist));
  const auto failure = co_await unregistering;
  if (service.shuttingDown_) co_return;
  if (failure) {
    service.showFailure(failure.error);
    co_return;
  }
  drop();
  readHelperStatus();
}

QCoro::Task<> ZQFanService::LocalLink::prepareControlService() {
  const auto fingerprint = platform_.registrationBuild();
  if (!fingerprint) throw ZQFanError(ZQFanError::signing);
  const auto record = platform_.defaultsString(registrationKey);
  if (!platform_.supportsControlService()) throw ZQFanError(ZQFanError::signing);
  if (status() != HelperStatus::enabled) throw ZQFanError(ZQFanError::permission);

  bool answered = false;
  if (!record || *record == *fingerprint) {
    auto answering = ZQFanFailureOf(heartbeat(prepareHeartbeatTimeout));
    answered = !co_await answering;
  }
  if (!answered) {
    // The daemon is replaced only while the system controls every fan.
    co_await monitor_->verifySystemControl();
    drop();
    co_await unregister(ZQFanHelperIdentity::plist);
    co_await registerService();
    if (status() != HelperStatus::enabled) throw ZQFanError(ZQFanError::permission);
    co_await heartbeat(prepareHeartbeatTimeout);
  }
  platform_.setDefaultsString(registrationKey, *fingerprint);
  readHelperStatus();
}

QCoro::Task<> ZQFanService::LocalLink::registerService() {
  for (int attempt = 1;; ++attempt) {
    const auto error = platform_.registerService(ZQFanHelperIdentity::plist);
    if (!error) co_return;
    // Only a manager that could not be reached is worth another try, and only while nothing is registered.
    const bool transient = error->code == SMAppServiceErrorInternalFailure;
    if (!transient || status() != HelperStatus::notRegistered || attempt >= registerAttempts)
      throw ServiceManagementError(*error);
    co_await service_.scheduler_->sleep(registerRetryWait);
  }
}

QCoro::Task<> ZQFanService::LocalLink::retireLegacyService() {
  const auto state = platform_.serviceStatus(ZQFanHelperIdentity::legacyPlist);
  if (state != HelperStatus::enabled && state != HelperStatus::requiresApproval) co_return;
  co_await monitor_->verifySystemControl();
  co_await unregister(ZQFanHelperIdentity::legacyPlist);
}

QCoro::Task<> ZQFanService::LocalLink::unregister(std::string_view plist) {
  // Withdrawn on purpose from here on, whatever the manager answers.
  if (plist == ZQFanHelperIdentity::plist) registered_ = false;
  auto gate = ZQFanReplyGate<std::optional<SMAppServiceError>>::make();
  auto unregistered = gate->wait([&] {
    platform_.unregisterService(plist, [gate](std::optional<SMAppServiceError> error) { gate->resolve(std::move(error)); });
  });
  const std::optional<SMAppServiceError> error = co_await unregistered;
  if (error) throw ServiceManagementError(*error);
}
