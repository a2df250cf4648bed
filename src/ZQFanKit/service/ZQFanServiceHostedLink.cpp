// The fan service's hosted link: the fan application at a bundle, launched when needed and reached
// over its bridge.

#include "ZQFanServiceLink.h"

#include "ZQFanBridgeMessages.h"
#include "ZQFanServiceErrors.h"
#include "ZQLocalIPC.h"

using namespace std::chrono_literals;

namespace {
// Bounds each report and helper switch once its message is sent; the launch and the checks in
// `prepare` don't use it. Running out counts as a lost connection, so `call` drops the link and a
// later `prepare` starts afresh.
constexpr auto callTimeout = 20000ms;
constexpr std::string_view remoteUnreachable = "无法连接 Ventora：%@";
// A freshly opened fan application gets 40 checks, 100 ms apart, to answer on its bridge.
constexpr int connectionChecks = 40;

// One pause follows each failed check, the last included: 40 × 100 ms is 4 s of waiting, plus
// whatever the checks themselves take.
constexpr auto checkInterval = 100ms;

// Whether the application's check of us refused the connection.
bool refusedUs(const std::exception_ptr& failure) {
  // Rethrowing is how the type behind the pointer is read. `failure` must not be null; `prepare`
  // asks only after a check has failed.
  try {
    std::rethrow_exception(failure);
  } catch (const ZQLocalIPCError& error) {
    return error.code() == ZQLocalIPCError::refused;
  } catch (...) {
    return false;
  }
}
}  // namespace

ZQFanService::HostedLink::HostedLink(ZQFanService& service, std::filesystem::path bundle)
    : Link(service), platform_(*service.platform_), bundle_(std::move(bundle)) {}

// MARK: Reports

QCoro::Task<> ZQFanService::HostedLink::refresh(Token token) {
  auto& service = service_;
  std::exception_ptr failure;
  std::optional<ZQFanBridgeReport> state;
  try {
    // Returns at once while a connection exists, so a pass launches the application only when
    // there is none.
    auto preparing = prepare(token);
    co_await preparing;
    auto reporting = report();
    const auto bytes = co_await reporting;
    state.emplace(ZQFanBridgeReport::fromJSON(bytes));
  } catch (const ZQFanCancelled&) {
    co_return;  // called off while waiting for the fan application: nobody failed
  } catch (...) {
    failure = std::current_exception();
  }
  // Stands before both outcomes: a pass called off may neither publish its report or failure nor
  // drop the connection.
  if ((token && token->cancelled()) || service.shuttingDown_) co_return;
  if (failure) {
    service.setErrorSource(ErrorSource{std::string(remoteUnreachable), ZQFanFailureMessage(failure)});
    // Any failure ends the connection, even an error reply or an unreadable report, so the next
    // pass goes through `prepare` again.
    drop();
    co_return;
  }
  service.setSnapshot(state->snapshot());
  // Must precede `setMode`, after which the two modes would no longer differ and the flag would
  // stay set.
  if (state->mode() != service.mode_) service.modeAppliedHere_ = false;
  service.setMode(state->mode());
  service.setErrorSource(state->error() ? std::optional(ErrorSource{*state->error(), std::nullopt}) : std::nullopt);
  service.setHelperStatus(ZQFanHelperStatusFromInteger(state->helperStatus()));
  service.seedPercentages(service.snapshot_);
}

QCoro::Task<> ZQFanService::HostedLink::sampleForSwitch() {
  // Goes through the service because this link's own `refresh` is only the body of a pass already
  // marked as running.
  auto refreshing = service_.refresh();
  co_await refreshing;
}

QCoro::Task<> ZQFanService::HostedLink::switchHelper(bool enabled) {
  auto& service = service_;
  std::exception_ptr failure;
  try {
    // Without a token, the service's shutdown is what calls this off; the check below then returns
    // before the cancellation could be shown as a failure.
    auto preparing = prepare(nullptr);
    co_await preparing;
    auto switching = controlService(enabled);
    co_await switching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (service.shuttingDown_) co_return;
  if (failure) {
    service.showFailure(failure);
  } else {
    service.setErrorSource(std::nullopt);
  }
  // Runs after a failure too: the helper's status is taken from the application's report, not
  // assumed from `enabled`.
  auto refreshing = service.refresh();
  co_await refreshing;
}

// MARK: The connection

void ZQFanService::HostedLink::peer() {
  // `call` comes here before each message. Unlike `prepare`, this neither opens the application
  // nor checks that it answers.
  if (peer_) return;
  const auto requirement = platform_.applicationRequirement(bundle_);
  if (!requirement) throw ZQFanError(ZQFanError::permission);
  peer_ = platform_.connectToBridge(*requirement);
  if (!peer_) throw ZQFanError(ZQFanError::unavailable);
}

void ZQFanService::HostedLink::drop() {
  // `peer_` is emptied before the connection is ended, so a repeated drop finds nothing to do.
  if (auto peer = std::exchange(peer_, nullptr)) peer->invalidate();
}

QCoro::Task<> ZQFanService::HostedLink::prepare(Token token) {
  if (peer_) co_return;
  auto& service = service_;
  // Keeps the service, and with it this link, alive across the waits below.
  const auto self = service.shared_from_this();
  const auto bundle = bundle_;
  platform_.inspectTool(bundle);
  const auto host = platform_.mainBundlePath();
  const auto url = host ? ZQFanBridgeConnectURL(*host) : std::nullopt;
  if (!url) throw ZQFanError(ZQFanError::invalidRequest);

  auto launch = ZQFanReplyGate<std::optional<std::string>>::make();
  auto launched = launch->wait([&] {
    platform_.openApplication(bundle, *url, {"--perch-host"},
                              [launch](std::optional<std::string> error) { launch->resolve(std::move(error)); });
  });
  // A failed launch arrives as a value, not an exception: the gate resolves with the error text,
  // or with nothing on success.
  if (const auto error = co_await launched) throw ZQFanMessageError(*error);

  const auto requirement = platform_.applicationRequirement(bundle);
  if (!requirement) throw ZQFanError(ZQFanError::permission);
  // Held locally until a check succeeds, so `connected()` stays false while the application is
  // still starting.
  const auto client = platform_.connectToBridge(*requirement);
  if (!client) throw ZQFanError(ZQFanError::unavailable);
  const auto called = [&] { return service.shuttingDown_ || (token && token->cancelled()); };
  for (int attempt = 0;; ++attempt) {
    if (called()) throw ZQFanCancelled();
    auto check = ZQFanReplyGate<std::exception_ptr>::make();
    auto checked = check->wait([&] { client->checkConnection([check](std::exception_ptr failure) { check->resolve(failure); }); });
    const std::exception_ptr failure = co_await checked;
    if (!failure) {
      // Asked again because the pass may have been called off while the check was awaited.
      if (called()) throw ZQFanCancelled();
      // A call made meanwhile may have connected a client of its own (and gained the bridge's
      // ownership with it): that one stays, since ending it would hand the host's fans back.
      if (peer_) {
        client->invalidate();
      } else {
        peer_ = client;
      }
      co_return;
    }
    auto waiting = service.scheduler_->sleep(checkInterval, token);
    if (!co_await waiting || called()) throw ZQFanCancelled();
    // Attempts count from 0, so 39 is the fortieth and last check.
    if (attempt == connectionChecks - 1) {
      client->invalidate();
      // Refused by the application's check of us: say so, rather than that nothing answered.
      if (refusedUs(failure)) std::rethrow_exception(failure);
      throw ZQFanError(ZQFanError::unavailable);
    }
  }
}

// MARK: Bridge messages

// `proxy` is `peer_` itself: `call` connected it and asked this link for the receiver.
template <class T, class Body>
QCoro::Task<T> ZQFanService::HostedLink::bridgeCall(std::chrono::milliseconds timeout, Body body) {
  // The receiver argument goes unused because its type lacks the bridge's messages. `call` has
  // already made sure of a connection, so `peer_` can be dereferenced.
  return service_.call<T>(timeout, [this, body = std::move(body)](ZQFanHelperProtocol&, const auto& gate) mutable {
    body(*peer_, gate);
  });
}

QCoro::Task<std::vector<std::uint8_t>> ZQFanService::HostedLink::report() {
  return bridgeCall<std::vector<std::uint8_t>>(callTimeout, [](ZQFanBridgeProxy& bridge, const auto& gate) {
    bridge.report([gate](std::optional<std::vector<std::uint8_t>> data, std::optional<std::string> error) {
      // Data wins if both arrive; with neither, the failure carries the "unavailable" text.
      if (data) {
        gate->resolve(std::move(*data));
      } else {
        gate->fail(ZQFanReplyError(ZQFanReplyError::bridgeDomain, ZQFanReplyError::reportCode,
                                   error.value_or(ZQFanError(ZQFanError::unavailable).errorDescription())));
      }
    });
  });
}

QCoro::Task<> ZQFanService::HostedLink::controlService(bool enabled) {
  // `call` stores its result in an optional, so it needs a value type; the `true` only marks
  // success.
  auto switching = bridgeCall<bool>(callTimeout, [enabled](ZQFanBridgeProxy& bridge, const auto& gate) {
    bridge.controlService(enabled, [gate](std::optional<std::string> error) {
      if (error) {
        // Not a `ZQFanError`, so `call` lets it through without dropping the connection: the
        // application did answer.
        gate->fail(ZQFanReplyError(ZQFanReplyError::bridgeDomain, ZQFanReplyError::controlServiceCode, *error));
      } else {
        gate->resolve(true);
      }
    });
  });
  co_await switching;
}
