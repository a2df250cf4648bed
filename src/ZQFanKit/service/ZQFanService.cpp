// The fan service's state, error rendering, sampling, polling, sleep, wake and shutdown.

#include "ZQFanService.h"

#include <algorithm>

#include <QCoreApplication>
#include <QThread>

#include "NSWorkspace.h"
#include "ZQFanLocalization.h"
#include "ZQFanServiceErrors.h"
#include "ZQFanServiceLink.h"

using namespace std::chrono_literals;

namespace {

constexpr auto pollingPeriod = 2000ms;

// Runs `work` on the main thread: at once when called there, else through the event loop.
void onMainThread(std::function<void()> work) {
  // Without an application object there is no main thread to post to, so the work is dropped.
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
  // Done here and not in the constructor: the observers capture `weak_from_this()`, which stays
  // empty until `make_shared` has handed the object to its shared_ptr.
  service->registerObservers();
  return service;
}

// `scheduler_` is read from the `platform_` member, not from the parameter, which has been moved
// from by then. This relies on `platform_` being declared before `scheduler_`.
ZQFanService::ZQFanService(Private, std::optional<std::filesystem::path> remoteApplicationURL,
                           std::shared_ptr<ZQFanServicePlatform> platform)
    : platform_(std::move(platform)), scheduler_(platform_->scheduler()) {
  if (remoteApplicationURL) {
    link_ = std::make_unique<HostedLink>(*this, std::move(*remoteApplicationURL));
  } else {
    link_ = std::make_unique<LocalLink>(*this);
  }
}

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
        // The weak pointer is passed on unlocked and locked only on the main thread, so a
        // notification posted from another thread never holds the service there.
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

// A change of state has no signal of its own; rendering the error again emits `errorChanged` if
// the visible text differs.
void ZQFanService::setHandBack(ZQFanHandBack state) {
  if (handBack_ == state) return;
  handBack_ = state;
  refreshErrorLanguage();
}

void ZQFanService::setManualPercentages(std::map<FanId, double> percentages) {
  if (manualPercentages_ == percentages) return;
  manualPercentages_ = std::move(percentages);
  emit manualPercentagesChanged();
}

// Edits a copy, so that `setManualPercentages` can still compare old with new and emit only on a
// real change.
void ZQFanService::setManualPercentage(FanId fan, double percent) {
  auto percentages = manualPercentages_;
  percentages[fan] = percent;
  setManualPercentages(std::move(percentages));
}

void ZQFanService::setErrorSource(std::optional<ErrorSource> source) {
  errorSource_ = std::move(source);
  refreshErrorLanguage();
}

void ZQFanService::showFailure(const std::exception_ptr& failure) {
  setErrorSource(ErrorSource{ZQFanFailureMessage(failure), std::nullopt});
}

// Picks one text by rank: a doubted hand-back first, then a source with detail, then a bare
// source. `errorSource_` is kept while a doubt hides it, so its text comes back once the doubt
// ends.
void ZQFanService::refreshErrorLanguage() {
  std::optional<std::string> text;
  if (const auto doubt = ZQFanHandBackText(handBack_)) {
    text = ZQFanLocalization::string(*doubt);
  } else if (errorSource_ && errorSource_->detail) {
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
  // The test for an empty list matters: `all_of` over no fans would be true.
  if (!snapshot_.fanCount || snapshot_.fans.empty() || snapshot_.error) return false;
  return std::all_of(snapshot_.fans.begin(), snapshot_.fans.end(),
                     [](const ZQFanReading& fan) { return fan.rpm && fan.controllable(); });
}

void ZQFanService::seedPercentages(const ZQFanSnapshot& snapshot) {
  auto percentages = manualPercentages_;
  // `try_emplace` leaves a percentage already present alone. A new fan whose minimum is 30 %
  // starts at 50, one whose minimum is 62 % at 62.
  for (const auto& fan : snapshot.fans) percentages.try_emplace(fan.id, std::max(50.0, fan.minimumPercent()));
  setManualPercentages(std::move(percentages));
}

// MARK: Sampling and polling

QCoro::Task<> ZQFanService::refresh() { return refreshImpl(nullptr); }

// A null `token` means a pass nobody can cancel. The tests and the set of `sampling_` run before
// the first suspension, so a second call made meanwhile returns at once.
QCoro::Task<> ZQFanService::refreshImpl(Token token) {
  if (sampling_ || shuttingDown_) co_return;
  const auto self = shared_from_this();
  const auto running = running_;
  sampling_ = true;
  // Clears the flag on every way out, an exception included. Declared after `self`, it is
  // destroyed first, so the reference into the service is still valid.
  struct Done {
    bool& sampling;
    ~Done() { sampling = false; }
  } done{sampling_};

  const ZQFanMode mode = mode_;
  const std::uint64_t applications = applications_;
  const bool cancellable = token != nullptr;
  auto pass = link_->refresh(token);
  co_await pass;
  // Counts the pass only if nothing moved the fans meanwhile: begun with `applications_` at 3 and
  // ended with it at 4, the sample may predate the new mode and cannot stand in for a later
  // request.
  if ((cancellable && token->cancelled()) || shuttingDown_ || mode != mode_ || applications != applications_)
    co_return;
  ++currentSamples_;
  sampledMode_ = mode;
  sampledApplications_ = applications;
}

QCoro::Task<> ZQFanService::refreshShared() {
  // With 7 samples counted and 6 seen, the seventh is taken as the answer and no pass runs; asked
  // again at 7 and 7, a new pass is made.
  if (currentSamples_ != sharedSamplesSeen_ && sampledMode_ == mode_ && sampledApplications_ == applications_ && !busy_) {
    sharedSamplesSeen_ = currentSamples_;
    co_return;
  }
  auto pass = refresh();
  co_await pass;
  // Marks the caller's own sample as seen, or the next call would take it for a fresh one.
  sharedSamplesSeen_ = currentSamples_;
}

void ZQFanService::updatePolling() {
  // While asleep nothing starts here; `onDidWake` calls again, and the wishes recorded meanwhile
  // count then.
  if (shuttingDown_ || sleeping_) return;
  const bool wanted = !consumers_.empty() || menuMonitoring_ || mode_ != ZQFanMode::system;
  if (!wanted) {
    cancelPolling();
    return;
  }
  if (polling_) return;
  // Set before the loop is queued: a second call sees it and starts no other loop, and a cancel
  // that comes first makes the queued loop end at its first test.
  polling_ = std::make_shared<ZQFanCancellation>();
  // Started through the event loop: a pass of its own must not overtake the caller's next step.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [service = weak_from_this(), token = polling_, scheduler = scheduler_, running = running_] {
        pollLoop(service, token, scheduler, running);
      },
      Qt::QueuedConnection);
}

void ZQFanService::cancelPolling() {
  // `polling_` is emptied as well, so a later `updatePolling` can start a new loop with its own
  // token while the old one winds down.
  if (auto token = std::exchange(polling_, nullptr)) token->cancel();
}

QCoro::Task<> ZQFanService::pollLoop(std::weak_ptr<ZQFanService> service, Token token,
                                     std::shared_ptr<ZQFanScheduler> scheduler,
                                     [[maybe_unused]] std::shared_ptr<void> running) {
  // Arguments are bound outside the co_await: g++ 12 destroys a coroutine argument made inside a
  // co_await expression twice.
  while (!token->cancelled()) {
    // The strong reference lasts for one pass only. It is gone before the sleep, so a sleeping
    // loop does not keep the service alive.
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
    // Ids form a set: showing the same id twice still takes only one hide to remove it.
    consumers_.insert(id);
    link_->readHelperStatus();
  } else {
    consumers_.erase(id);
  }
  updatePolling();
}

// MARK: Sleep, wake and shutdown

void ZQFanService::onWillSleep() {
  // Set before the hand-back, because `returnToSystem` ends in `updatePolling`, which would
  // otherwise restart polling for a visible view.
  sleeping_ = true;
  cancelPolling();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [service = weak_from_this(), hold = platform_->workspace().delaySleep()] { returnBeforeSleep(service, hold); },
      Qt::QueuedConnection);
}

QCoro::Task<> ZQFanService::returnBeforeSleep(std::weak_ptr<ZQFanService> service, std::shared_ptr<void> sleepHold) {
  // If the service is gone there is nothing to hand back, and the hold is still released below.
  if (auto self = service.lock()) co_await self->returnToSystem();
  sleepHold.reset();  // the machine may sleep now
}

void ZQFanService::onDidWake() {
  sleeping_ = false;
  updatePolling();
}

void ZQFanService::shutdown() {
  // Set first: operations resumed by the cancel, the drop or the stop find it and end without
  // publishing.
  shuttingDown_ = true;
  cancelPolling();
  link_->drop();
  // A pass waiting on a slow read is answered now instead of holding the service until the read ends.
  link_->stop();
  observers_.clear();
  languageObserver_ = {};
}
