// The fan service's side of the helper's launch-daemon registration.

#include "ZQFanService.h"

#include "ZQFanError.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanReplyGate.h"
#include "ZQFanServiceErrors.h"

using namespace std::chrono_literals;

namespace {

// Applies to each heartbeat separately: prepareControlService may send one to the present helper
// and another after replacing it, so the two can take up to 10 s together.
constexpr auto prepareHeartbeatTimeout = 5000ms;
// Three attempts have two waits between them, so retrying adds at most 500 ms of waiting.
constexpr auto registerRetryWait = 250ms;
constexpr int registerAttempts = 3;
constexpr std::string_view enableFailed = "无法启用风扇控制服务：%@";
constexpr std::string_view disableRestoreFailed = "暂不能停用服务，正在交还系统调速：%@";

// A refusal of the launch-daemon manager.
class ServiceManagementError : public ZQFanMessageError {
 public:
  explicit ServiceManagementError(const SMAppServiceError& error)
      : ZQFanMessageError(error.message), code(error.code) {}
  // Kept beside the message so that a handler can tell refusals apart without comparing text.
  int code;
};

}  // namespace

// Registers the daemon if needed, then either sends the user to approve it or makes sure a
// matching helper answers. A call during shutdown or while another operation is busy returns
// without effect.
QCoro::Task<> ZQFanService::enableHelper() {
  if (remoteURL_) {
    co_await remoteHelper(true);
    co_return;
  }
  if (shuttingDown_ || busy_) co_return;
  // Holds the service alive across the waits below, even if its last outside owner lets go
  // meanwhile.
  const auto self = shared_from_this();
  setBusy(true);
  if (!platform_->supportsControlService()) {
    setErrorSource(ErrorSource{std::string(enableFailed), std::string(ZQFanError::sourceText(ZQFanError::signing))});
    setHelperStatus(readHelperStatus());
    setBusy(false);
    co_return;
  }

  std::exception_ptr failure;
  try {
    // The status is read a second time before it is taken as "not found".
    const auto state = readHelperStatus();
    // A first reading of 0 registers at once. A first 3 counts only if the second reading is 3
    // too: 3 then 1 skips registration and goes on to prepareControlService.
    if (state == 0 || readHelperStatus() == 3) {
      co_await retireLegacyService();
      co_await registerService();
      // The old record described the registration just replaced. With none stored,
      // prepareControlService tries a heartbeat first instead of replacing the new daemon straight
      // away.
      platform_->removeDefaultsObject(registrationKey);
    }
    // Shutdown may have begun during a wait; from then on status, error and busy state are left
    // alone.
    if (shuttingDown_) co_return;
    setHelperStatus(readHelperStatus());
    if (helperStatus_ == 2) {
      // Approval is not awaited: the call ends without an error, and the control service is
      // prepared by a later call that finds status 1.
      platform_->openSystemSettingsLoginItems();
    } else if (helperStatus_ == 1) {
      co_await prepareControlService();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (shuttingDown_) co_return;
  if (failure) {
    setErrorSource(ErrorSource{std::string(enableFailed), ZQFanFailureMessage(failure)});
    setHelperStatus(readHelperStatus());
  } else {
    setErrorSource(std::nullopt);
  }
  setBusy(false);
}

QCoro::Task<> ZQFanService::disableHelper() {
  if (remoteURL_) {
    co_await remoteHelper(false);
    co_return;
  }
  if (shuttingDown_ || busy_) co_return;
  const auto self = shared_from_this();
  setBusy(true);

  // The fans go back to the system while the helper is still registered. If that fails, the daemon
  // stays registered and the error is shown; at any other status this step is skipped.
  if (readHelperStatus() == 1) {
    auto restoring = ZQFanFailureOf(restore());
    const auto failure = co_await restoring;
    if (shuttingDown_) co_return;
    if (failure) {
      setErrorSource(ErrorSource{std::string(disableRestoreFailed), ZQFanFailureMessage(failure.error)});
      setBusy(false);
      co_return;
    }
    setMode(ZQFanMode::system);
    updatePolling();
  }

  auto unregistering = ZQFanFailureOf(unregister(ZQFanHelperIdentity::plist));
  const auto failure = co_await unregistering;
  if (shuttingDown_) co_return;
  if (failure) {
    showFailure(failure.error);
    setBusy(false);
    co_return;
  }
  // Reached only after unregistering succeeded, so a refusal leaves the existing connections
  // usable.
  dropConnections();
  setHelperStatus(readHelperStatus());
  setBusy(false);
}

// Ends with a helper that has answered and a record naming this build, or throws. With record A
// and build A, or no record, a heartbeat decides whether the daemon stays; with record A and build
// B the heartbeat is skipped and the daemon is replaced.
QCoro::Task<> ZQFanService::prepareControlService() {
  const auto fingerprint = platform_->registrationBuild();
  if (!fingerprint) throw ZQFanError(ZQFanError::signing);
  const auto record = platform_->defaultsString(registrationKey);
  if (!platform_->supportsControlService()) throw ZQFanError(ZQFanError::signing);
  if (readHelperStatus() != 1) throw ZQFanError(ZQFanError::permission);

  bool answered = false;
  if (!record || *record == *fingerprint) {
    auto answering = ZQFanFailureOf(heartbeat(prepareHeartbeatTimeout));
    answered = !co_await answering;
  }
  if (!answered) {
    // The daemon is replaced only while the system controls every fan.
    co_await monitor_->verifySystemControl();
    // The member is emptied before invalidation, so code that runs in response finds no connection
    // to reuse.
    if (auto connection = std::exchange(connection_, nullptr)) connection->invalidate();
    co_await unregister(ZQFanHelperIdentity::plist);
    co_await registerService();
    // Registration can succeed and still leave the daemon short of status 1, in which case a
    // heartbeat would have nobody to answer it.
    if (readHelperStatus() != 1) throw ZQFanError(ZQFanError::permission);
    co_await heartbeat(prepareHeartbeatTimeout);
  }
  // Written last, so a replacement that fails on the way never marks this build as the one in
  // service.
  platform_->setDefaultsString(registrationKey, *fingerprint);
  setHelperStatus(readHelperStatus());
}

QCoro::Task<> ZQFanService::registerService() {
  for (int attempt = 1;; ++attempt) {
    const auto error = platform_->registerService(ZQFanHelperIdentity::plist);
    if (!error) co_return;
    // Only a manager that could not be reached is worth another try, and only while nothing is registered.
    const bool transient = error->code == SMAppServiceErrorInternalFailure;
    // Failures at attempts 1 and 2 wait and go round again; the third throws. Any other error
    // code, or a status other than 0, throws at once.
    if (!transient || readHelperStatus() != 0 || attempt >= registerAttempts) throw ServiceManagementError(*error);
    co_await scheduler_->sleep(registerRetryWait);
  }
}

QCoro::Task<> ZQFanService::retireLegacyService() {
  const auto state = platform_->serviceStatus(ZQFanHelperIdentity::legacyPlist);
  if (state != 1 && state != 2) co_return;
  // A throw here also stops enableHelper before it registers the new daemon, so the old one
  // remains.
  co_await monitor_->verifySystemControl();
  co_await unregister(ZQFanHelperIdentity::legacyPlist);
}

QCoro::Task<> ZQFanService::unregister(std::string_view plist) {
  auto gate = ZQFanReplyGate<std::optional<SMAppServiceError>>::make();
  auto unregistered = gate->wait([&] {
    // The callback holds its own copy of the gate, which therefore outlives this call's local one
    // if the answer comes late.
    platform_->unregisterService(plist, [gate](std::optional<SMAppServiceError> error) { gate->resolve(std::move(error)); });
  });
  const std::optional<SMAppServiceError> error = co_await unregistered;
  if (error) throw ServiceManagementError(*error);
}

QCoro::Task<> ZQFanService::remoteHelper(bool enabled) {
  if (busy_ || !remoteURL_ || shuttingDown_) co_return;
  const auto self = shared_from_this();
  setBusy(true);
  std::exception_ptr failure;
  try {
    auto preparing = prepareRemote(nullptr);
    co_await preparing;
    auto switching = controlService(enabled);
    co_await switching;
  } catch (...) {
    // co_await is not allowed inside a catch block, so the failure is kept and handled below,
    // where refresh() can be awaited.
    failure = std::current_exception();
  }
  if (shuttingDown_) co_return;
  if (failure) {
    showFailure(failure);
  } else {
    setErrorSource(std::nullopt);
  }
  // Runs after success and failure alike, and before busy is cleared, so the controls are enabled
  // again only once the state has been reread.
  co_await refresh();
  if (shuttingDown_) co_return;
  setBusy(false);
}
