#include "VentoraApplication.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <exception>

#include "OSLog.h"
#include "ZQFanAppBridge.h"
#include "ZQFanBridgeMessages.h"
#include "ZQFanMenuCarouselDriver.h"
#include "ZQFanPreferencesStore.h"
#include "ZQFanService.h"
#include "ZQUserDefaults.h"

namespace {

// How long the event loop runs on after the shutdown, for what the shutdown ended to finish.
constexpr std::chrono::milliseconds quitGrace(100);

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
        os_log_error(appLog(), "Refused the host at %{public}s: %{public}s", host.string().c_str(), error.what());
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
  // What the shutdown ended (polling, calls on the dropped connection) finishes through the event loop,
  // which runs on for a tenth of a second before it ends.
  QTimer::singleShot(quitGrace, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}
