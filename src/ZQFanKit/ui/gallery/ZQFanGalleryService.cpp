/*
 * Runs a fan service on canned input, so that widgets have steady readings to show.
 * zqGalleryService() wraps a snapshot and a helper status in a StillMachine, builds the service
 * over it and starts a refresh. The service gets its sampling worker from that machine, and the
 * StillWorker it receives answers with the same readings each time. Events are then processed for
 * a short while so that the sample can arrive before the caller sees the service.
 * zqGallerySnapshot() is independent of this path and supplies a filled sample that callers can
 * pass in or alter first.
 */
#include "ZQFanGalleryService.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "NSWorkspace.h"
#include "ZQFanScheduler.h"
#include "ZQFanServicePlatform.h"
#include "ZQNotificationCenter.h"

namespace {

class StillWorker final : public ZQFanSamplingWorker {
 public:
  explicit StillWorker(ZQFanSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  // Works on a copy, so the stored sample survives for the next call. Only the time changes, which
  // makes each reading look freshly taken while its numbers stay put.
  QCoro::Task<ZQFanSnapshot> sample() override {
    ZQFanSnapshot copy = snapshot_;
    copy.sampledAt = ZQDate::now();
    co_return copy;
  }
  QCoro::Task<> verifySystemControl() override { co_return; }

 private:
  ZQFanSnapshot snapshot_;
};

// Answers the service's questions about the system without asking the system: queries return fixed
// or empty values, and requests either do nothing or report a result at once.
class StillMachine final : public ZQFanServicePlatform {
 public:
  StillMachine(ZQFanSnapshot snapshot, ZQFanHelperStatus status) : snapshot_(std::move(snapshot)), status_(status) {}

  ZQFanHelperStatus serviceStatus(std::string_view) override { return status_; }
  // Reports no error, yet status_ is left alone, so the sheet keeps showing the status it was made
  // for.
  std::optional<SMAppServiceError> registerService(std::string_view) override { return std::nullopt; }
  // The completion runs inside this call, before it returns, so a caller must be ready for its
  // callback at that point.
  void unregisterService(std::string_view, std::function<void(std::optional<SMAppServiceError>)> completion) override {
    completion(std::nullopt);
  }
  void openSystemSettingsLoginItems() override {}
  std::optional<ZQLaunchdRefusal> serviceStartRefusal(std::string_view) override { return std::nullopt; }
  std::optional<std::string> defaultsString(std::string_view) override { return std::nullopt; }
  // Writes are dropped and defaultsString() finds nothing, so no stored setting can change what a
  // sheet shows.
  void setDefaultsString(std::string_view, const std::string&) override {}
  void removeDefaultsObject(std::string_view) override {}
  std::optional<std::string> registrationBuild() override { return std::nullopt; }
  bool supportsControlService() override { return false; }
  std::optional<std::string> serverRequirement() override { return std::nullopt; }
  std::shared_ptr<ZQFanHelperConnection> connectToHelper(const std::string&, std::function<void()>) override {
    return nullptr;
  }
  void inspectTool(const std::filesystem::path&) override {}
  std::optional<std::filesystem::path> mainBundlePath() override { return std::nullopt; }
  void openApplication(const std::filesystem::path&, const std::string&, std::vector<std::string>,
                       std::function<void(std::optional<std::string>)> completion) override {
    // The string is the error, so opening an application fails at once rather than leaving the
    // caller waiting.
    completion(std::string("not available in the gallery"));
  }
  std::optional<std::string> applicationRequirement(const std::filesystem::path&) override { return std::nullopt; }
  std::shared_ptr<ZQFanBridgeProxy> connectToBridge(const std::string&) override { return nullptr; }
  // Each worker gets its own copy of the sample and does not depend on the machine's lifetime.
  std::unique_ptr<ZQFanSamplingWorker> makeSamplingWorker() override { return std::make_unique<StillWorker>(snapshot_); }
  std::shared_ptr<ZQFanScheduler> scheduler() override { return scheduler_; }
  NSWorkspace& workspace() override { return workspace_; }
  ZQNotificationCenter& notificationCenter() override { return center_; }

 private:
  ZQFanSnapshot snapshot_;
  ZQFanHelperStatus status_;
  std::shared_ptr<ZQFanScheduler> scheduler_ = ZQMakeContinuousScheduler();
  // Handed out by reference, as is the notification center, so both are valid only as long as this
  // machine lives.
  NSWorkspace workspace_;
  ZQNotificationCenter center_;
};

}  // namespace

std::shared_ptr<ZQFanService> zqGalleryService(const ZQFanSnapshot& snapshot, ZQFanHelperStatus helperStatus) {
  auto service = ZQFanService::make(std::nullopt, std::make_shared<StillMachine>(snapshot, helperStatus));
  auto sampling = service->refresh();
  // Sampling finishes through the event loop, so events have to be processed here. The wait is
  // bounded: 20 rounds of at most 10 ms each, about 200 ms, after which the service is returned in
  // whatever state it has reached.
  for (int i = 0; i < 20 && !sampling.isReady(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return service;
}

// The sampling time is left out because StillWorker::sample() fills it in.
ZQFanSnapshot zqGallerySnapshot() {
  ZQFanSnapshot snapshot;
  auto fan = [](std::int64_t id, const char* name, double rpm) {
    ZQFanReading reading;
    reading.id = id;
    reading.name = name;
    reading.rpm = rpm;
    reading.minimum = 1200;
    reading.maximum = 6000;
    return reading;
  };
  snapshot.fans = {fan(0, "左风扇", 2380), fan(1, "右风扇", 2512)};
  snapshot.fanCount = 2;
  snapshot.temperatures = {
      {"TC0P", "CPU Proximity", ZQThermalGroup::cpu, 61.4},   {"TC1C", "CPU Die", ZQThermalGroup::cpu, 88.2},
      {"TG0P", "GPU 温度", ZQThermalGroup::gpu, 54.0},           {"TB0T", "Battery 1", ZQThermalGroup::battery, 31.0},
      {"TB1T", "Battery 2", ZQThermalGroup::battery, 35.5},     {"TH0A", "SSD", ZQThermalGroup::storage, 42.3},
      {"TW0P", "无线网卡", ZQThermalGroup::wireless, 44.8},       {"Ts0P", "Palm Rest", ZQThermalGroup::other, 29.6},
  };
  // In seconds: 259200 + 18000 + 120 = 277320, which is 3 days, 5 hours and 2 minutes.
  snapshot.uptime = 3 * 86400 + 5 * 3600 + 120;
  return snapshot;
}
