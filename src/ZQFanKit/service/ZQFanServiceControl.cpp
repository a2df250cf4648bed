// The fan service's messages both links carry, mode selection, the return to the system, and the
// frame of switching the helper on and off.

#include "ZQFanService.h"

#include "ZQFanError.h"
#include "ZQFanServiceErrors.h"
#include "ZQFanServiceLink.h"

using namespace std::chrono_literals;

namespace {
constexpr auto callTimeout = 20000ms;
constexpr std::string_view restoreFailed = "正在交还系统调速：%@";
}  // namespace

// MARK: Calls

QCoro::Task<> ZQFanService::restore() {
  // Arguments are bound outside the co_await: g++ 12 destroys a coroutine argument made inside a
  // co_await expression twice.
  auto restoring = call<bool>(callTimeout, [](ZQFanHelperProtocol& proxy, const auto& gate) {
    proxy.restore([gate](std::optional<std::string> error) {
      if (error) {
        gate->fail(ZQFanReplyError(ZQFanReplyError::helperDomain, ZQFanReplyError::restoreCode, *error));
      } else {
        gate->resolve(true);
      }
    });
  });
  co_await restoring;
  if (shuttingDown_) co_return;
  auto checking = link_->handedBack();
  co_await checking;
}

QCoro::Task<> ZQFanService::apply(const ZQFanControlRequest& request) {
  std::string json;
  try {
    json = ZQJSON::dump(request.toJSON());
  } catch (const ZQEncodingError&) {
    // Only a percentage that is not a number gets here (one for a fan the sample does not have).
    throw ZQFanError(ZQFanError::invalidRequest);
  }
  std::vector<std::uint8_t> bytes(json.begin(), json.end());
  auto applying = call<bool>(callTimeout, [bytes = std::move(bytes)](ZQFanHelperProtocol& proxy, const auto& gate) mutable {
    proxy.apply(std::move(bytes), [gate](std::optional<std::string> error) {
      if (error) {
        gate->fail(ZQFanReplyError(ZQFanReplyError::helperDomain, ZQFanReplyError::applyCode, *error));
      } else {
        gate->resolve(true);
      }
    });
  });
  co_await applying;
  ++applications_;
  if (!shuttingDown_) setHandBack(ZQFanHandBack::confirmed);
}

// MARK: Selection

QCoro::Task<> ZQFanService::select(ZQFanMode mode, ZQFanCurve curve, Origin origin) {
  if (shuttingDown_ || busy_) co_return;
  const auto self = shared_from_this();
  const auto running = running_;
  if (mode == ZQFanMode::system) {
    auto returning = returnToSystem(origin);
    co_await returning;
    co_return;
  }
  link_->readHelperStatus();
  if (helperStatus_ != HelperStatus::enabled) {
    // Without a status read, the reason none was (already shown) stands: asking to enable the
    // control service would not be what happened.
    if (link_->knowsHelperStatus() || !errorSource_)
      setErrorSource(ErrorSource{std::string(ZQFanError::sourceText(ZQFanError::permission)), std::nullopt});
    co_return;
  }
  if (origin == Origin::user) emit userControlTaken();
  setBusy(true);

  std::exception_ptr failure;
  bool applying = false;
  try {
    auto sampling = link_->sampleForSwitch();
    co_await sampling;
    if (shuttingDown_) co_return;
    // The percentages are read only now: a slider moved during the sample counts.
    const ZQFanControlRequest request{mode, manualPercentages_, curve.normalized()};
    request.targets(snapshot_);
    auto preparing = link_->prepareSwitch();
    co_await preparing;
    if (shuttingDown_) co_return;
    applying = true;
    co_await apply(request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (shuttingDown_) co_return;

  if (!failure) {
    setMode(mode);
    modeAppliedHere_ = true;
    setErrorSource(std::nullopt);
    updatePolling();
    co_await refresh();
    if (shuttingDown_) co_return;
    setBusy(false);
    co_return;
  }

  // A failed apply may have left part of the request in force. A switch that failed before applying
  // leaves the helper holding the mode that was in force: once "system" is shown, the restore makes
  // it true (without it the fans would stay forced until the helper's watchdog gave up). A host hands
  // back only a mode it applied itself: one the fan application's own user chose is not the host's.
  const bool heldHere = mode_ != ZQFanMode::system && modeAppliedHere_;
  const bool restoreNeeded = applying || heldHere;
  showFailure(failure);
  setMode(ZQFanMode::system);
  if (restoreNeeded) {
    auto restoring = ZQFanFailureOf(restore());
    const auto restoreFailure = co_await restoring;  // shown only as a doubt about the fans
    if (shuttingDown_) co_return;
    if (restoreFailure) link_->doubtHandBack(restoreFailure.error);
  }
  link_->switchFailed();
  updatePolling();
  setBusy(false);
}

QCoro::Task<> ZQFanService::returnToSystem(Origin origin) {
  if (shuttingDown_) co_return;
  const auto self = shared_from_this();
  const auto running = running_;
  if (origin == Origin::user) emit userControlTaken();
  // Nothing to hand back, unless the fans may still be forced: then the helper is asked, as for any mode,
  // unless none can start (no launch daemon of it is registered), and the reading alone can tell.
  if (mode_ == ZQFanMode::system && !link_->connected() &&
      (handBack_ == ZQFanHandBack::confirmed || !link_->helperCanStart())) {
    setErrorSource(std::nullopt);
    // The tap is believed as a restore is: only once the reading shows no fan forced.
    auto checking = link_->handedBack();
    co_await checking;
    co_return;
  }
  auto restoring = ZQFanFailureOf(restore());
  const auto failure = co_await restoring;
  if (shuttingDown_) co_return;
  if (failure) {
    setErrorSource(ErrorSource{std::string(restoreFailed), ZQFanFailureMessage(failure.error), true});
    link_->drop();
    setMode(ZQFanMode::system);
    link_->doubtHandBack(failure.error);
  } else {
    setMode(ZQFanMode::system);
    setErrorSource(std::nullopt);
  }
  updatePolling();
}

// MARK: The helper

QCoro::Task<> ZQFanService::enableHelper() { return switchHelper(true); }

QCoro::Task<> ZQFanService::disableHelper() { return switchHelper(false); }

QCoro::Task<> ZQFanService::switchHelper(bool enabled) {
  if (shuttingDown_ || busy_) co_return;
  const auto self = shared_from_this();
  const auto running = running_;
  setBusy(true);
  auto switching = link_->switchHelper(enabled);
  co_await switching;
  if (shuttingDown_) co_return;
  setBusy(false);
}
