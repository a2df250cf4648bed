#pragma once
// The application-side facade of fan control, observed and driven by the views.
//
// Local mode (no remote application location): the service samples the controller itself on its
// sampling worker and asks the privileged helper for control over its XPC connection, heartbeating
// the mode in force, registering the helper's launch daemon and re-registering it for a new build.
// Hosted mode (the fan application's bundle given): every reading and command goes to that
// application over its bridge. The mode is fixed by `make`; a link object (ZQFanServiceLink.h) is
// all that differs between the two.
//
// Published state: `snapshot`, `mode`, `busy`, `error`, `helperStatus`, `manualPercentages`; each
// emits its signal after a write that changed it. `handBack` has none of its own: what the panels show
// of it is `error`, which changes with it (below). `error` is rendered from an
// untranslated source text and detail, again on every language change; texts from other processes are
// only ever a lookup key or the argument of a fixed format. While `handBack` doubts that the fans are
// back with the system, `error` says so instead (ZQFanHandBackText), and travels so to a host.
//
// Local mode: when the helper's connection ends while a mode other than system was held, or a call
// that was to hand the fans back fails, the service shows system but doubts the hand-back. Only its
// own reading of the controller (the sampling worker's check that the system controls every fan) ends
// the doubt, after a restore answered exactly as after a reach: a helper's "done" covers only the fans
// it took over, and one holding no mode answers "system" while the controller refuses its hand-back.
// While in doubt it checks that reading every 2 s, and reaches for a helper (connecting is what has
// the launch-daemon manager start one) apart from sampling and from the check, one reach at a time.
// An applied mode ends the doubt too. A return to the system is sent to the helper while the doubt
// lasts, like any other mode. When no mode is held and a sample shows a fan forced, the reading is
// checked, and a fan forced there is said (`forcedElsewhere`) until the reading shows it back. When
// the reading ends a doubt, an error that spoke of the hand-back (the lost connection's "will hand
// back", a failed return) goes with it.
//
// Operations are eager coroutines: everything before their first suspension (the `busy` and
// `sampling` tests and sets among it) runs inside the call. They never throw: failures become
// `error`. Polling (every 2 s after the end of a pass while a consumer is visible, menu monitoring is
// on or a mode is held) and the return to the system before sleep start as tasks of their own through
// the event loop. Running operations keep the service alive; polling holds it weakly.
//
// After `shutdown()` nothing is sent and nothing is published any more: the dropped connection is
// what hands the fans back. Nothing the service started waits on its sampling worker or on the helper
// any more either: what still runs ends through the event loop, and `settled()` tells when it has.
//
// Threading: main thread only; needs a QCoreApplication.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "ZQFanHandBack.h"
#include "ZQFanHelperStatus.h"
#include "ZQFanModels.h"
#include "ZQNotificationCenter.h"
#include "ZQFanServicePlatform.h"

class ZQFanService final : public QObject, public std::enable_shared_from_this<ZQFanService> {
  Q_OBJECT

 public:
  using FanId = std::int64_t;
  using HelperStatus = ZQFanHelperStatus;
  // Who asks for a switch: the application's own user (its views, its sleep) or a host through the
  // fan application's bridge.
  enum class Origin { user, bridge };

  static constexpr std::string_view registrationKey = "ZQFan.ControlService.RegisteredBuild";

  // Registers the sleep, wake and language observers and nothing else: no sample, no status read, no
  // connection, no polling until asked.
  static std::shared_ptr<ZQFanService> make(std::optional<std::filesystem::path> remoteApplicationURL,
                                            std::shared_ptr<ZQFanServicePlatform> platform);
  ~ZQFanService() override;

  const ZQFanSnapshot& snapshot() const { return snapshot_; }
  ZQFanMode mode() const { return mode_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  HelperStatus helperStatus() const { return helperStatus_; }
  ZQFanHandBack handBack() const { return handBack_; }
  const std::map<FanId, double>& manualPercentages() const { return manualPercentages_; }
  void setManualPercentages(std::map<FanId, double> percentages);
  void setManualPercentage(FanId fan, double percent);

  bool helperEnabled() const { return helperStatus_ == HelperStatus::enabled; }
  // The published sample allows control: a fan count, at least one fan, every fan with a speed and
  // sane limits, and no error.
  bool canControl() const;

  // One sampling pass; a pass that finds another one running returns at once.
  QCoro::Task<> refresh();
  // One sampling pass for the caller that asks on a period of its own (a host's reports through the
  // bridge): none when a pass took a sample since this was last asked and neither a mode nor an
  // application changed the fans after that sample was begun; that sample stands for it. While a mode
  // is held the service polls every 2 s on its own, so the host's reports no longer double the reads.
  QCoro::Task<> refreshShared();
  void configure(bool menuMonitoring);
  // The views register while visible ("dashboard", "settings"; any id works).
  void observe(const std::string& id, bool visible);

  // Switches the fans to `mode`; system goes through returnToSystem(). Ignored while busy.
  QCoro::Task<> select(ZQFanMode mode, ZQFanCurve curve, Origin origin = Origin::user);
  // Hands the fans back to the system; not guarded by busy.
  QCoro::Task<> returnToSystem(Origin origin = Origin::user);

  // Registers (or re-registers) the helper's launch daemon, or asks the fan application to.
  QCoro::Task<> enableHelper();
  // Hands the fans back and unregisters the helper's launch daemon, or asks the fan application to.
  QCoro::Task<> disableHelper();

  // Final: stops polling, drops the connections, removes the observers and stops the sampling
  // worker. Sends no restore.
  void shutdown();
  // No operation and no polling runs: nothing of the service waits on the event loop to end. Whoever
  // ends the event loop after `shutdown()` turns it until then, or a suspended operation is never
  // resumed and never freed.
  bool settled() const { return running_.use_count() == 1; }

 signals:
  void snapshotChanged();
  void modeChanged();
  void busyChanged();
  void errorChanged();
  void helperStatusChanged();
  void manualPercentagesChanged();
  // A user's `select` (past the helper check) or `returnToSystem` has begun: whatever a host held
  // through the bridge is the user's now.
  void userControlTaken();

 private:
  struct Private {};

 public:
  ZQFanService(Private, std::optional<std::filesystem::path> remoteApplicationURL,
               std::shared_ptr<ZQFanServicePlatform> platform);

 private:
  class Link;
  class LocalLink;
  class HostedLink;
  struct ErrorSource {
    std::string key;
    std::optional<std::string> detail;
    bool handBack = false;  // speaks of a hand-back under way or failed: goes once the fans are back
  };
  using Token = std::shared_ptr<ZQFanCancellation>;

  void registerObservers();

  // Publishing.
  void setSnapshot(ZQFanSnapshot snapshot);
  void setMode(ZQFanMode mode);
  void setBusy(bool busy);
  void setHelperStatus(HelperStatus status);
  void setHandBack(ZQFanHandBack state);
  void setErrorSource(std::optional<ErrorSource> source);
  void showFailure(const std::exception_ptr& failure);  // the failure's message as the key
  void refreshErrorLanguage();
  void seedPercentages(const ZQFanSnapshot& snapshot);

  // Sampling and polling.
  QCoro::Task<> refreshImpl(Token token);
  void updatePolling();
  void cancelPolling();
  static QCoro::Task<> pollLoop(std::weak_ptr<ZQFanService> service, Token token,
                                std::shared_ptr<ZQFanScheduler> scheduler, std::shared_ptr<void> running);

  // Calls to the helper (local) or the fan application (hosted), through the link.
  template <class T, class Body>
  QCoro::Task<T> call(std::chrono::milliseconds timeout, Body body);
  QCoro::Task<> apply(const ZQFanControlRequest& request);
  QCoro::Task<> restore();
  QCoro::Task<> switchHelper(bool enabled);

  // Sleep and wake.
  void onWillSleep();
  void onDidWake();
  static QCoro::Task<> returnBeforeSleep(std::weak_ptr<ZQFanService> service, std::shared_ptr<void> sleepHold);

  // Published.
  ZQFanSnapshot snapshot_;
  ZQFanMode mode_ = ZQFanMode::system;
  bool busy_ = false;
  std::optional<std::string> error_;
  HelperStatus helperStatus_ = HelperStatus::notRegistered;
  std::map<FanId, double> manualPercentages_;
  ZQFanHandBack handBack_ = ZQFanHandBack::confirmed;

  std::shared_ptr<ZQFanServicePlatform> platform_;
  std::shared_ptr<ZQFanScheduler> scheduler_;
  std::unique_ptr<Link> link_;  // after the platform: it is made from it
  // The mode in force was applied by this service, not chosen elsewhere (in hosted mode, in the fan
  // application): only such a mode is handed back after a failed switch.
  bool modeAppliedHere_ = false;
  // Counts the modes applied: a reading taken before an apply says nothing about the fans after it.
  std::uint64_t applications_ = 0;
  Token polling_;
  std::vector<ZQNotificationCenter::Observer> observers_;  // will-sleep, did-wake
  ZQNotificationCenter::Observer languageObserver_;
  std::optional<ErrorSource> errorSource_;
  std::set<std::string> consumers_;
  bool menuMonitoring_ = false;
  bool sleeping_ = false;
  bool sampling_ = false;
  // The latest pass that ran to its end with the fans as they were when it began: how many such passes
  // ended so far, and the mode and the applications it began with; and how many `refreshShared` saw.
  std::uint64_t currentSamples_ = 0, sharedSamplesSeen_ = 0;
  ZQFanMode sampledMode_ = ZQFanMode::system;
  std::uint64_t sampledApplications_ = 0;
  bool shuttingDown_ = false;
  // Every running operation and the polling loop hold a copy while they run (see `settled`).
  std::shared_ptr<void> running_ = std::make_shared<bool>();
};
