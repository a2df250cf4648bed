#include "VentoraApplication.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>

#include "OSLog.h"
#include "ZQFanAppBridge.h"
#include "ZQFanBridgeMessages.h"
#include "ZQFanMenuCarouselDriver.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanService.h"
#include "ZQUserDefaults.h"

namespace {

// How long the event loop may run on after the shutdown for what the shutdown ended to finish, and how
// often it looks whether everything has.
constexpr std::chrono::milliseconds settleLimit(2000);
constexpr std::chrono::milliseconds settleCheck(5);

const OSLog& appLog() {
  static const OSLog log("com.quillmere.Ventora", "application");
  return log;
}

}  // namespace

VentoraApplication::VentoraApplication()
    : store_(std::make_unique<ZQFanPreferencesStore>()),
      service_(ZQFanService::make(std::nullopt, ZQMakeSystemFanServicePlatform())),
      carousel_(std::make_unique<ZQFanMenuCarouselDriver>()) {
  if (const auto older = ZQFanPreferencesStore::legacyPreferences(ZQUserDefaults::standard()))
    store_->importLegacy(*older);

  bridge_ = ZQFanAppBridge::make(service_);
  try {
    bridge_->start();
  } catch (const std::exception& error) {
    // Without the bridge no host can borrow the fans; the application itself works on.
    os_log_error(appLog(), "The bridge did not start: %{public}s", error.what());
    bridge_.reset();
  }

  connect(store_.get(), &ZQFanPreferencesStore::preferencesChanged, this, [this] { configureMonitoring(); });
  configureMonitoring();
}

VentoraApplication::~VentoraApplication() {
  if (bridge_) bridge_->shutdown();
  service_->shutdown();
}

void VentoraApplication::configureMonitoring() {
  const auto& preferences = store_->preferences();
  carousel_->setSelections(preferences.menuDisplays());
  service_->configure(preferences.menuBarNeedsSamples());
}

void VentoraApplication::open(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    const auto host = ZQFanBridgeHostFromConnectURL(url);
    if (!host) continue;
    if (!bridge_) {
      os_log_error(appLog(), "A host asked to connect, but the bridge is not running");
      continue;
    }
    // Checked off the main thread: a host's files may be large, and the heartbeat must go on.
    bridge_->allowPerchInBackground(*host, [host = *host](std::exception_ptr failure) {
      try {
        if (failure) std::rethrow_exception(failure);
        os_log(appLog(), "Admitted the host at %{public}s", host.string().c_str());
      } catch (const std::exception& error) {
        os_log_error(appLog(), "Refused the host at %{public}s: %{public}s", host.string().c_str(),
                     ZQFanAppBridge::refusalReason(error).c_str());
      }
    });
  }
}

void VentoraApplication::quit() {
  if (quitting_) return;
  quitting_ = true;
  emit quitting();
  if (bridge_) bridge_->shutdown();
  service_->shutdown();
  // What the shutdown ended (a sample on the worker, polling, calls on the dropped connection) ends
  // through the event loop: it runs on until nothing is left, or an operation cut off there would never
  // be freed. The bound only keeps a peer that never answers from holding the quit.
  auto* check = new QTimer(QCoreApplication::instance());
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  QObject::connect(check, &QTimer::timeout, check, [this, check, elapsed] {
    const bool settled = service_->settled();
    if (!settled && elapsed->elapsed() < settleLimit.count()) return;
    if (!settled) os_log_error(appLog(), "Quitting with a fan operation still running");
    check->stop();
    QCoreApplication::exit(0);
  });
  check->start(settleCheck);
}
