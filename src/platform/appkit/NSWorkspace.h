#pragma once
// The workspace's sleep and wake notifications, from logind on the system bus.
//
// logind announces sleep with the signal PrepareForSleep(true) on org.freedesktop.login1.Manager and
// wake with PrepareForSleep(false). While the machine is awake the workspace holds a "delay" sleep
// inhibitor, so that logind waits for it before sleeping: on PrepareForSleep(true) it posts the
// will-sleep notification, and it releases the inhibitor once every hold that observers took with
// `delaySleep()` during that notification is gone, or after `maximumSleepDelay` at the latest. On
// PrepareForSleep(false) it takes a new inhibitor, then posts did-wake.
//
// Without a system bus (or without logind) nothing is delivered and nothing fails.
//
// Threading: made, used and destroyed on the main thread; notifications are posted there. A hold may
// be released on any thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include "ZQNotificationCenter.h"

class NSWorkspace final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view willSleepNotification = "NSWorkspaceWillSleepNotification";
  static constexpr std::string_view didWakeNotification = "NSWorkspaceDidWakeNotification";
  // Below logind's default InhibitDelayMaxSec (5 s), so we give up before logind does.
  static constexpr std::chrono::milliseconds maximumSleepDelay{4000};

  // The process's workspace, following logind on the system bus; made on first use.
  static NSWorkspace& sharedWorkspace();

  // Follows logind on `bus` when it is given and connected; otherwise only `prepareForSleep` delivers.
  explicit NSWorkspace(std::optional<QDBusConnection> bus = std::nullopt);
  ~NSWorkspace() override;

  ZQNotificationCenter& notificationCenter() { return center_; }

  // For a will-sleep observer with work to finish before the machine sleeps: the sleep inhibitor is
  // kept until the returned hold is released (bounded by `maximumSleepDelay`).
  std::shared_ptr<void> delaySleep();

  // Delivers PrepareForSleep(start) as if logind had sent it.
  void prepareForSleep(bool start);

  // Whether a sleep inhibitor is held now.
  bool holdsInhibitor() const { return inhibitor_.isValid(); }

 private slots:
  void handlePrepareForSleep(bool start);

 private:
  void takeInhibitor();
  void releaseInhibitor();
  void holdReleased();

  ZQNotificationCenter center_;
  std::optional<QDBusConnection> bus_;
  QDBusUnixFileDescriptor inhibitor_;
  QTimer bound_;
  int holds_ = 0;
  bool preparingSleep_ = false;
  std::uint64_t inhibitRequest_ = 0;  // answers to older requests are dropped
};
