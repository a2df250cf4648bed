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
// On the session bus it follows the screensaver (ActiveChanged: the screens sleep and wake) and the
// desktop settings portal (the animation setting, read as reduce motion, and the colour scheme, read
// as the dark appearance); each change is posted once. The overrides (for tests, and ZQ_APPEARANCE=
// light|dark in the environment of the shared workspace) win over the desktop.
//
// Without a system bus (or without logind), a session bus, a screensaver or a portal nothing is
// delivered and nothing fails: the screens stay awake, motion is allowed and the appearance is light.
//
// Threading: made, used and destroyed on the main thread; notifications are posted there. A hold may
// be released on any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>

#include "ZQNotificationCenter.h"

class NSWorkspace final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view willSleepNotification = "NSWorkspaceWillSleepNotification";
  static constexpr std::string_view didWakeNotification = "NSWorkspaceDidWakeNotification";
  static constexpr std::string_view screensDidSleepNotification = "NSWorkspaceScreensDidSleepNotification";
  static constexpr std::string_view screensDidWakeNotification = "NSWorkspaceScreensDidWakeNotification";
  static constexpr std::string_view accessibilityDisplayOptionsDidChangeNotification =
      "NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification";
  static constexpr std::string_view appearanceDidChangeNotification = "ZQWorkspaceAppearanceDidChangeNotification";
  // Below logind's default InhibitDelayMaxSec (5 s), so we give up before logind does.
  static constexpr std::chrono::milliseconds maximumSleepDelay{4000};

  // The process's workspace, following logind on the system bus and, when the environment names a
  // session bus, the screensaver and the settings portal there; made on first use.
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

  // Follows the screensaver and the settings portal on `sessionBus` (when it is connected); the
  // portal's current values arrive asynchronously.
  void followSession(const QDBusConnection& sessionBus);

  // Delivers the screensaver's ActiveChanged(active) as if the session bus had sent it.
  void screenSaverActiveChanged(bool active);

  // The user asked for less motion (the desktop turned animations off), unless overridden.
  bool accessibilityDisplayShouldReduceMotion() const;
  void setReduceMotionOverride(std::optional<bool> reduce);

  // The desktop prefers a dark appearance, unless overridden.
  bool prefersDarkAppearance() const;
  void setDarkAppearanceOverride(std::optional<bool> dark);

 private slots:
  void handlePrepareForSleep(bool start);
  void handleScreenSaverActiveChanged(bool active);
  void handleSettingChanged(const QDBusMessage& message);

 private:
  void readSetting(const QString& group, const QString& key);
  void applySetting(const QString& group, const QString& key, const QVariant& value);
  // Runs `change` and posts the notification of each effective setting it changed.
  void changingSettings(const std::function<void()>& change);
  void takeInhibitor();
  void releaseInhibitor();
  void holdReleased();

  ZQNotificationCenter center_;
  std::optional<QDBusConnection> bus_;
  std::optional<QDBusConnection> session_;
  bool screensAsleep_ = false;
  bool desktopReducesMotion_ = false;
  std::optional<bool> reduceMotionOverride_;
  bool desktopPrefersDark_ = false;
  std::optional<bool> darkOverride_;
  QDBusUnixFileDescriptor inhibitor_;
  QTimer bound_;
  int holds_ = 0;
  bool preparingSleep_ = false;
  std::uint64_t inhibitRequest_ = 0;  // answers to older requests are dropped
};
