// The fan service's state, error rendering, sampling, polling, sleep, wake and shutdown.

#include "ZQFanService.h"

#include <algorithm>

#include <QCoreApplication>
#include <QThread>

#include "NSWorkspace.h"
#include "ZQFanBridgeMessages.h"
#include "ZQFanError.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanLocalization.h"
#include "ZQFanServiceErrors.h"

using namespace std::chrono_literals;

namespace {

constexpr auto pollingPeriod = 2000ms;
constexpr auto heartbeatTimeout = 20000ms;
constexpr std::string_view heartbeatLost = "风扇控制连接中断，控制服务将交还系统调速。";
constexpr std::string_view remoteUnreachable = "无法连接 Ventora：%@";

// Runs `work` on the main thread: at once when called there, else through the event loop.
void onMainThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() == app->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  }
}

}  // namespace

std::shared_ptr<ZQFanService> ZQFanService::make(std::optional<std::filesystem::path> remoteApplicationURL,
                                                 std::shared_ptr<ZQFanServicePlatform> platform) {
  auto service = std::make_shared<ZQFanService>(Private{}, std::move(remoteApplicationURL), std::move(platform));
  service->registerObservers();
  return service;
}

ZQFanService::ZQFanService(Private, std::optional<std::filesystem::path> remoteApplicationURL,
                           std::shared_ptr<ZQFanServicePlatform> platform)
    : platform_(std::move(platform)),
      scheduler_(platform_->scheduler()),
      monitor_(platform_->makeSamplingWorker()),
      remoteURL_(std::move(remoteApplicationURL)) {}

ZQFanService::~ZQFanService() {
  // A polling task asleep must wake up to find the service gone.
  if (polling_) polling_->cancel();
}

void ZQFanService::registerObservers() {
  std::weak_ptr<ZQFanService> weak = weak_from_this();
  auto& workspace = platform_->workspace().notificationCenter();
  observers_.push_back(workspace.addObserver(std::string(NSWorkspace::willSleepNotification), [weak] {
    if (auto service = weak.lock()) service->onWillSleep();
  }));
  observers_.push_back(workspace.addObserver(std::string(NSWorkspace::didWakeNotification), [weak] {
    if (auto service = weak.lock()) service->onDidWake();
  }));
  languageObserver_ = platform_->notificationCenter().addObserver(
      std::string(ZQFanLocalization::languageDidChangeNotification), [weak] {
        onMainThread([weak] {
          if (auto service = weak.lock()) service->refreshErrorLanguage();
        });
      });
}

// MARK: Published state

void ZQFanService::setSnapshot(ZQFanSnapshot snapshot) {
  snapshot_ = std::move(snapshot);
  emit snapshotChanged();
}

void ZQFanService::setMode(ZQFanMode mode) {
  if (mode_ == mode) return;
  mode_ = mode;
  emit modeChanged();
}

void ZQFanService::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

void ZQFanService::setHelperStatus(HelperStatus status) {
  if (helperStatus_ == status) return;
  helperStatus_ = status;
  emit helperStatusChanged();
}

void ZQFanService::setManualPercentages(std::map<FanId, double> percentages) {
  if (manualPercentages_ == percentages) return;
  manualPercentages_ = std::move(percentages);
  emit manualPercentagesChanged();
}

void ZQFanService::setManualPercentage(FanId fan, double percent) {
  auto percentages = manualPercentages_;
  percentages[fan] = percent;
  setManualPercentages(std::move(percentages));
}

ZQFanService::HelperStatus ZQFanService::readHelperStatus() {
  return platform_->serviceStatus(ZQFanHelperIdentity::plist);
}

void ZQFanService::setErrorSource(std::optional<ErrorSource> source) {
  errorSource_ = std::move(source);
  refreshErrorLanguage();
}

void ZQFanService::showFailure(const std::exception_ptr& failure) {
  setErrorSource(ErrorSource{ZQFanFailureMessage(failure), std::nullopt});
}

void ZQFanService::refreshErrorLanguage() {
  std::optional<std::string> text;
  if (errorSource_ && errorSource_->detail) {
    // The detail may come from another process: it only ever fills the fixed format's "%@".
    text = ZQFanLocalization::format(errorSource_->key, {ZQFanLocalization::localizedSource(*errorSource_->detail)});
  } else if (errorSource_) {
    text = ZQFanLocalization::localizedSource(errorSource_->key);
  }
  if (text == error_) return;
  error_ = std::move(text);
  emit errorChanged();
}

bool ZQFanService::canControl() const {
  if (!snapshot_.fanCount || snapshot_.fans.empty() || snapshot_.error) return false;
  return std::all_of(snapshot_.fans.begin(), snapshot_.fans.end(),
                     [](const ZQFanReading& fan) { return fan.rpm && fan.controllable(); });
}

void ZQFanService::seedPercentages(const ZQFanSnapshot& snapshot) {
  auto percentages = manualPercentages_;
  for (const auto& fan : snapshot.fans) percentages.try_emplace(fan.id, std::max(50.0, fan.minimumPercent()));
  setManualPercentages(std::move(percentages));
}

// MARK: Sampling and polling

QCoro::Task<> ZQFanService::refresh() { return refreshImpl(nullptr); }

QCoro::Task<> ZQFanService::refreshImpl(Token token) {
  if (sampling_ || shuttingDown_) co_return;
  const auto self = shared_from_this();
  sampling_ = true;
  struct Done {
    bool& sampling;
    ~Done() { sampling = false; }
  } done{sampling_};

  if (remoteURL_) {
    co_await refreshRemote(token);
    co_return;
  }

  ZQFanSnapshot sample = co_await monitor_->sample();
  if ((token && token->cancelled()) || shuttingDown_) co_return;
  setSnapshot(std::move(sample));
  setHelperStatus(readHelperStatus());
  seedPercentages(snapshot_);
  if (mode_ == ZQFanMode::system || busy_) co_return;

  std::optional<HeartbeatReply> reply;
  try {
    reply = co_await heartbeat(heartbeatTimeout);
  } catch (...) {
  }
  if (shuttingDown_) co_return;
  if (reply) {
    const auto mode = ZQFanMode::fromRawValue(reply->first.value_or(""));
    if (mode && *mode != mode_) setMode(*mode);
    if (reply->second) setErrorSource(ErrorSource{*reply->second, std::nullopt});
  } else {
    setErrorSource(ErrorSource{std::string(heartbeatLost), std::nullopt});
    setMode(ZQFanMode::system);
    dropConnections();
  }
  updatePolling();
}

QCoro::Task<> ZQFanService::refreshRemote(Token token) {
  std::exception_ptr failure;
  std::optional<ZQFanBridgeReport> state;
  try {
    auto preparing = prepareRemote(token);
    co_await preparing;
    auto reporting = report();
    const auto bytes = co_await reporting;
    state.emplace(ZQFanBridgeReport::fromJSON(bytes));
  } catch (const ZQFanCancelled&) {
    co_return;  // called off while waiting for the fan application: nobody failed
  } catch (...) {
    failure = std::current_exception();
  }
  if ((token && token->cancelled()) || shuttingDown_) co_return;
  if (failure) {
    setErrorSource(ErrorSource{std::string(remoteUnreachable), ZQFanFailureMessage(failure)});
    dropConnections();
    co_return;
  }
  setSnapshot(state->snapshot());
  if (state->mode() != mode_) modeAppliedHere_ = false;
  setMode(state->mode());
  setErrorSource(state->error() ? std::optional(ErrorSource{*state->error(), std::nullopt}) : std::nullopt);
  setHelperStatus(state->helperStatus());
  seedPercentages(snapshot_);
}

void ZQFanService::updatePolling() {
  if (shuttingDown_ || sleeping_) return;
  const bool wanted = !consumers_.empty() || menuMonitoring_ || mode_ != ZQFanMode::system;
  if (!wanted) {
    cancelPolling();
    return;
  }
  if (polling_) return;
  polling_ = std::make_shared<ZQFanCancellation>();
  // Started through the event loop: a pass of its own must not overtake the caller's next step.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [service = weak_from_this(), token = polling_, scheduler = scheduler_] { pollLoop(service, token, scheduler); },
      Qt::QueuedConnection);
}

void ZQFanService::cancelPolling() {
  if (auto token = std::exchange(polling_, nullptr)) token->cancel();
}

QCoro::Task<> ZQFanService::pollLoop(std::weak_ptr<ZQFanService> service, Token token,
                                     std::shared_ptr<ZQFanScheduler> scheduler) {
  // Arguments are bound outside the co_await: g++ 12 destroys a coroutine argument made inside a
  // co_await expression twice.
  while (!token->cancelled()) {
    if (auto self = service.lock()) {
      auto pass = self->refreshImpl(token);
      co_await pass;
    } else {
      co_return;
    }
    auto sleeping = scheduler->sleep(pollingPeriod, token);
    if (!co_await sleeping) co_return;
  }
}

void ZQFanService::configure(bool menuMonitoring) {
  menuMonitoring_ = menuMonitoring;
  updatePolling();
}

void ZQFanService::observe(const std::string& id, bool visible) {
  if (visible) {
    consumers_.insert(id);
    if (!remoteURL_) setHelperStatus(readHelperStatus());
  } else {
    consumers_.erase(id);
  }
  updatePolling();
}

// MARK: Sleep, wake and shutdown

void ZQFanService::onWillSleep() {
  sleeping_ = true;
  cancelPolling();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [service = weak_from_this(), hold = platform_->workspace().delaySleep()] { returnBeforeSleep(service, hold); },
      Qt::QueuedConnection);
}

QCoro::Task<> ZQFanService::returnBeforeSleep(std::weak_ptr<ZQFanService> service, std::shared_ptr<void> sleepHold) {
  if (auto self = service.lock()) co_await self->returnToSystem();
  sleepHold.reset();  // the machine may sleep now
}

void ZQFanService::onDidWake() {
  sleeping_ = false;
  updatePolling();
}

void ZQFanService::shutdown() {
  shuttingDown_ = true;
  cancelPolling();
  dropConnections();
  observers_.clear();
  languageObserver_ = {};
}

void ZQFanService::dropConnections() {
  if (auto connection = std::exchange(connection_, nullptr)) connection->invalidate();
  if (auto peer = std::exchange(remotePeer_, nullptr)) peer->invalidate();
}
