#pragma once
// The fan application: the one running instance for its user. It builds the preferences store
// (taking over the older preferences once), the fan service in local mode and the bridge server that
// lends the fans to an admitted host, and it quits in order: the bridge and the service shut down,
// which drops the helper connection and so hands the fans back, before the process ends.
//
// Main thread only; needs a QApplication.

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class ZQFanAppBridge;
class ZQFanMenuCarouselDriver;
class ZQFanPreferencesStore;
class ZQFanService;

class VentoraApplication final : public QObject {
  Q_OBJECT

 public:
  VentoraApplication();
  ~VentoraApplication() override;

  ZQFanPreferencesStore& preferences() { return *store_; }
  ZQFanService& fans() { return *service_; }
  ZQFanMenuCarouselDriver& carousel() { return *carousel_; }

  // Handles what a start of the application was given, this one's or a later start's handed over:
  // each perch-connect URL admits its host to the bridge; other URLs are ignored.
  void open(const std::vector<std::string>& urls);

  // Quits: shuts the bridge and the service down, lets what they end finish while the event loop runs
  // on for a tenth of a second, then leaves the main loop with status 0. Returns at once; later calls
  // do nothing.
  void quit();

 signals:
  void quitting();

 private:
  void configureMonitoring();

  std::unique_ptr<ZQFanPreferencesStore> store_;
  std::shared_ptr<ZQFanService> service_;
  std::shared_ptr<ZQFanAppBridge> bridge_;
  std::unique_ptr<ZQFanMenuCarouselDriver> carousel_;
  bool quitting_ = false;
};
