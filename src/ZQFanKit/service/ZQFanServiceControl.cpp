// The fan service's calls to the helper, mode selection and the return to the system.

#include "ZQFanService.h"

#include "ZQFanBridgeMessages.h"
#include "ZQFanError.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanReplyGate.h"
#include "ZQFanServiceErrors.h"

using namespace std::chrono_literals;

namespace {
constexpr auto callTimeout = 20000ms;
constexpr std::string_view restoreFailed = "正在交还系统调速：%@";
// A freshly opened fan application gets 40 checks, 100 ms apart, to answer on its bridge.
constexpr int connectionChecks = 40;
constexpr auto checkInterval = 100ms;
}  // namespace

// MARK: Calls

void ZQFanService::peer() {
  if (shuttingDown_) throw ZQFanError(ZQFanError::unavailable);
  if (remoteURL_) {
    if (remotePeer_) return;
    const auto requirement = platform_->applicationRequirement(*remoteURL_);
    if (!requirement) throw ZQFanError(ZQFanError::permission);
    remotePeer_ = platform_->connectToBridge(*requirement);
    if (!remotePeer_) throw ZQFanError(ZQFanError::unavailable);
    return;
  }
  if (connection_) return;
  if (readHelperStatus() != 1) throw ZQFanError(ZQFanError::permission);
  const auto requirement = platform_->serverRequirement();
  if (!requirement) throw ZQFanError(ZQFanError::permission);
  connection_ = platform_->connectToHelper(*requirement);
  if (!connection_) throw ZQFanError(ZQFanError::unavailable);
}

QCoro::Task<> ZQFanService::prepareRemote(Token token) {
  if (remotePeer_) co_return;
  const auto self = shared_from_this();
  const auto bundle = *remoteURL_;
  platform_->inspectTool(bundle);
  const auto host = platform_->mainBundlePath();
  const auto url = host ? ZQFanBridgeConnectURL(*host) : std::nullopt;
  if (!url) throw ZQFanError(ZQFanError::invalidRequest);

  auto launch = ZQFanReplyGate<std::optional<std::string>>::make();
  auto launched = launch->wait([&] {
    platform_->openApplication(bundle, *url, {"--perch-host"},
                               [launch](std::optional<std::string> error) { launch->resolve(std::move(error)); });
  });
  if (const auto error = co_await launched) throw ZQFanMessageError(*error);

  const auto requirement = platform_->applicationRequirement(bundle);
  if (!requirement) throw ZQFanError(ZQFanError::permission);
  const auto client = platform_->connectToBridge(*requirement);
  if (!client) throw ZQFanError(ZQFanError::unavailable);
  const auto called = [&] { return shuttingDown_ || (token && token->cancelled()); };
  for (int attempt = 0;; ++attempt) {
    if (called()) throw ZQFanCancelled();
    auto check = ZQFanReplyGate<std::exception_ptr>::make();
    auto checked = check->wait([&] { client->checkConnection([check](std::exception_ptr failure) { check->resolve(failure); }); });
    if (!co_await checked) {
      if (called()) throw ZQFanCancelled();
      // A call made meanwhile may have connected a client of its own (and gained the bridge's
      // ownership with it): that one stays, since ending it would hand the host's fans back.
      if (remotePeer_) {
        client->invalidate();
      } else {
        remotePeer_ = client;
      }
      co_return;
    }
    auto waiting = scheduler_->sleep(checkInterval, token);
    if (!co_await waiting || called()) throw ZQFanCancelled();
    if (attempt == connectionChecks - 1) {
      client->invalidate();
      throw ZQFanError(ZQFanError::unavailable);
    }
  }
}

// `body(proxy, gate)` sends one message whose reply block resolves the gate.
template <class T, class Body>
QCoro::Task<T> ZQFanService::call(std::chrono::milliseconds timeout, Body body) {
  peer();
  auto gate = ZQFanReplyGate<T>::make();
  std::exception_ptr failure;
  std::optional<T> result;
  try {
    auto answered = gate->wait([&] {
      std::shared_ptr<ZQFanHelperProtocol> proxy;
      if (remotePeer_) {
        proxy = remotePeer_;
      } else if (connection_) {
        proxy = connection_->remoteObjectProxyWithErrorHandler(
            [gate] { gate->fail(ZQFanError(ZQFanError::controlConnection)); });
      }
      if (!proxy) {
        gate->fail(ZQFanError(ZQFanError::controlConnection));
        return;
      }
      body(*proxy, gate);
      scheduler_->after(timeout, [gate] { gate->fail(ZQFanError(ZQFanError::controlConnection)); },
                        ZQFanScheduler::Clock::awake);
    });
    result.emplace(co_await answered);
  } catch (const ZQFanError& error) {
    if (error.kind() == ZQFanError::controlConnection) dropConnections();
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

QCoro::Task<ZQFanService::HeartbeatReply> ZQFanService::heartbeat(std::chrono::milliseconds timeout) {
  return call<HeartbeatReply>(timeout, [](ZQFanHelperProtocol& proxy, const auto& gate) {
    proxy.heartbeat([gate](std::optional<std::string> mode, std::optional<std::string> error) {
      gate->resolve(HeartbeatReply(std::move(mode), std::move(error)));
    });
  });
}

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
}

QCoro::Task<std::vector<std::uint8_t>> ZQFanService::report() {
  return call<std::vector<std::uint8_t>>(callTimeout, [](ZQFanHelperProtocol& proxy, const auto& gate) {
    auto* bridge = dynamic_cast<ZQFanBridgeProxy*>(&proxy);
    if (!bridge) {
      gate->fail(ZQFanError(ZQFanError::unavailable));
      return;
    }
    bridge->report([gate](std::optional<std::vector<std::uint8_t>> data, std::optional<std::string> error) {
      if (data) {
        gate->resolve(std::move(*data));
      } else {
        gate->fail(ZQFanReplyError(ZQFanReplyError::bridgeDomain, ZQFanReplyError::reportCode,
                                   error.value_or(ZQFanError(ZQFanError::unavailable).errorDescription())));
      }
    });
  });
}

QCoro::Task<> ZQFanService::controlService(bool enabled) {
  auto switching = call<bool>(callTimeout, [enabled](ZQFanHelperProtocol& proxy, const auto& gate) {
    auto* bridge = dynamic_cast<ZQFanBridgeProxy*>(&proxy);
    if (!bridge) {
      gate->fail(ZQFanError(ZQFanError::unavailable));
      return;
    }
    bridge->controlService(enabled, [gate](std::optional<std::string> error) {
      if (error) {
        gate->fail(ZQFanReplyError(ZQFanReplyError::bridgeDomain, ZQFanReplyError::controlServiceCode, *error));
      } else {
        gate->resolve(true);
      }
    });
  });
  co_await switching;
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
}

// MARK: Selection

QCoro::Task<> ZQFanService::select(ZQFanMode mode, ZQFanCurve curve) {
  if (shuttingDown_ || busy_) co_return;
  const auto self = shared_from_this();
  if (mode == ZQFanMode::system) {
    co_await returnToSystem();
    co_return;
  }
  if (!remoteURL_) setHelperStatus(readHelperStatus());
  if (helperStatus_ != 1) {
    setErrorSource(ErrorSource{std::string(ZQFanError::sourceText(ZQFanError::permission)), std::nullopt});
    co_return;
  }
  if (!bridgeOperation_ && userControl) userControl();
  setBusy(true);

  std::exception_ptr failure;
  bool applying = false;
  try {
    if (remoteURL_) {
      co_await refresh();
    } else {
      auto sample = co_await monitor_->sample();
      if (shuttingDown_) co_return;
      setSnapshot(std::move(sample));
    }
    // The percentages are read only now: a slider moved during the sample counts.
    const ZQFanControlRequest request{mode, manualPercentages_, curve.normalized()};
    request.targets(snapshot_);
    if (!remoteURL_) co_await prepareControlService();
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
  const bool heldHere = mode_ != ZQFanMode::system && (!remoteURL_ || modeAppliedHere_);
  const bool restoreNeeded = applying || heldHere;
  showFailure(failure);
  setMode(ZQFanMode::system);
  if (restoreNeeded) {
    auto restoring = ZQFanFailureOf(restore());
    co_await restoring;  // its outcome does not matter here
    if (shuttingDown_) co_return;
  }
  if (!remoteURL_) {
    setHelperStatus(readHelperStatus());
    if (helperStatus_ == 2) platform_->openSystemSettingsLoginItems();
  }
  updatePolling();
  setBusy(false);
}

QCoro::Task<> ZQFanService::returnToSystem() {
  if (shuttingDown_) co_return;
  const auto self = shared_from_this();
  if (!bridgeOperation_ && userControl) userControl();
  if (mode_ == ZQFanMode::system && !connection_ && !remotePeer_) {
    setErrorSource(std::nullopt);
    co_return;
  }
  auto restoring = ZQFanFailureOf(restore());
  const auto failure = co_await restoring;
  if (shuttingDown_) co_return;
  if (failure) {
    setErrorSource(ErrorSource{std::string(restoreFailed), ZQFanFailureMessage(failure.error)});
    dropConnections();
    setMode(ZQFanMode::system);
  } else {
    setMode(ZQFanMode::system);
    setErrorSource(std::nullopt);
  }
  updatePolling();
}
