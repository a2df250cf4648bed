/*
 * Turns D-Bus signals about sleep, the screensaver and desktop settings into notifications posted
 * on `center_`. On the system bus it holds a delay inhibitor while awake and lets it go once the
 * holds are released or the timer runs out. On the session bus it subscribes to changes first,
 * then reads the current values, and both kinds of answer meet in `applySetting`. Bus calls are
 * answered through watchers on the event loop, so state may have moved on by the time a reply
 * arrives.
 */
#include "NSWorkspace.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QThread>

namespace {
constexpr auto loginService = "org.freedesktop.login1";
constexpr auto loginPath = "/org/freedesktop/login1";
constexpr auto loginManager = "org.freedesktop.login1.Manager";
constexpr auto screenSaverInterface = "org.freedesktop.ScreenSaver";
constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto portalSettings = "org.freedesktop.portal.Settings";
constexpr auto interfaceGroup = "org.gnome.desktop.interface";
constexpr auto animationsKey = "enable-animations";
constexpr auto appearanceGroup = "org.freedesktop.appearance";
constexpr auto colorSchemeKey = "color-scheme";

// The portal wraps a read value in one more variant than the changed signal does.
QVariant unwrapped(QVariant value) {
  // Strips as many layers as there are, so a value from a read and one from a signal end up alike:
  // a bool wrapped twice and a bool wrapped once both come out as the plain bool.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}
}  // namespace

NSWorkspace& NSWorkspace::sharedWorkspace() {
  // Owned by the application object, so it goes before the bus connections do.
  static QPointer<NSWorkspace> shared;
  // The pointer clears itself when the application object deletes the workspace, so a later call
  // builds a new one instead of returning a dangling reference.
  if (!shared) {
    shared = new NSWorkspace(QDBusConnection::systemBus());
    shared->setParent(QCoreApplication::instance());
    // Only a bus the session names: asking for "the" session bus without one may start a new one.
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) shared->followSession(QDBusConnection::sessionBus());
    const QByteArray appearance = qgetenv("ZQ_APPEARANCE");
    // Other values of the variable set no override and leave the choice to the desktop.
    if (appearance == "dark" || appearance == "light") shared->setDarkAppearanceOverride(appearance == "dark");
  }
  return *shared;
}

NSWorkspace::NSWorkspace(std::optional<QDBusConnection> bus) {
  // The timer is set up before the bus check because `prepareForSleep` may start it even without a
  // bus.
  bound_.setSingleShot(true);
  bound_.setInterval(maximumSleepDelay);
  connect(&bound_, &QTimer::timeout, this, [this] { releaseInhibitor(); });
  // Leaves `bus_` empty, which is what turns `takeInhibitor` into a no-op later.
  if (!bus || !bus->isConnected()) return;
  bus_ = std::move(bus);
  bus_->connect(loginService, loginPath, loginManager, "PrepareForSleep", this, SLOT(handlePrepareForSleep(bool)));
  takeInhibitor();
}

NSWorkspace::~NSWorkspace() {
  if (session_) {
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"})
      session_->disconnect(QString(), path, screenSaverInterface, "ActiveChanged", this,
                           SLOT(handleScreenSaverActiveChanged(bool)));
    session_->disconnect(portalService, portalPath, portalSettings, "SettingChanged", this,
                         SLOT(handleSettingChanged(QDBusMessage)));
  }
  if (bus_) bus_->disconnect(loginService, loginPath, loginManager, "PrepareForSleep", this,
                             SLOT(handlePrepareForSleep(bool)));
}

// Copies of the returned pointer share one `Hold`, so the count goes down once, when the last copy
// is dropped.
std::shared_ptr<void> NSWorkspace::delaySleep() {
  struct Hold {
    // A hold may outlive the workspace; the guarded pointer then reads null and the release does
    // nothing.
    QPointer<NSWorkspace> workspace;
    ~Hold() {
      if (!workspace) return;
      if (QThread::currentThread() == workspace->thread()) {
        workspace->holdReleased();
      } else {
        // `holds_` is a plain int changed only on the workspace's thread, so a release elsewhere
        // is queued to it. The workspace is checked again when the queued call runs.
        QMetaObject::invokeMethod(
            workspace.data(), [workspace = workspace] { if (workspace) workspace->holdReleased(); }, Qt::QueuedConnection);
      }
    }
  };
  ++holds_;
  auto hold = std::make_shared<Hold>();
  hold->workspace = this;
  return hold;
}

void NSWorkspace::prepareForSleep(bool start) { handlePrepareForSleep(start); }

void NSWorkspace::handlePrepareForSleep(bool start) {
  if (start) {
    preparingSleep_ = true;
    center_.post(willSleepNotification);
    // Read only after the post, so that holds taken by observers during the notification are
    // counted. With none, logind need not wait; otherwise the last release or the timer lets it go
    // on, whichever comes first.
    if (holds_ == 0) {
      releaseInhibitor();
    } else {
      bound_.start();
    }
    return;
  }
  preparingSleep_ = false;
  // A timer still running from the sleep that just ended would otherwise drop the inhibitor while
  // the machine is awake.
  bound_.stop();
  takeInhibitor();
  center_.post(didWakeNotification);
}

void NSWorkspace::holdReleased() {
  if (holds_ > 0) --holds_;
  // Outside a sleep the count merely falls and the inhibitor stays. If the timer has already
  // released it, releasing again does no harm.
  if (preparingSleep_ && holds_ == 0) releaseInhibitor();
}

void NSWorkspace::takeInhibitor() {
  // Keeps to one inhibitor at a time: if the wake comes before the last hold is gone, the one
  // still held serves for the next sleep.
  if (!bus_ || inhibitor_.isValid()) return;
  const QString who = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Ventora")
                                                                     : QCoreApplication::applicationName();
  auto message = QDBusMessage::createMethodCall(loginService, loginPath, loginManager, "Inhibit");
  message << QStringLiteral("sleep") << who << QStringLiteral("Handing work back before sleep")
          << QStringLiteral("delay");
  // Numbers the request so its answer can be recognised as stale. Say the first request, 1, is
  // unanswered when a sleep begins: the release raises the number to 2, the wake asks with 3, and
  // the late answer to 1 is dropped.
  const std::uint64_t request = ++inhibitRequest_;
  // Asynchronous: the main thread never waits for the bus.
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, request] {
    watcher->deleteLater();
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    // A sleep that began meanwhile must not wait for an inhibitor taken for the time before it.
    if (reply.isError() || request != inhibitRequest_ || preparingSleep_) return;
    inhibitor_ = reply.value();
  });
}

void NSWorkspace::releaseInhibitor() {
  bound_.stop();
  // Also disowns a request still in flight, whose descriptor would otherwise be stored after the
  // release.
  ++inhibitRequest_;
  inhibitor_ = QDBusUnixFileDescriptor();  // closing our descriptor lets logind go on
}

void NSWorkspace::followSession(const QDBusConnection& sessionBus) {
  // Only the first connected session bus is followed; the destructor disconnects from that one.
  if (session_ || !sessionBus.isConnected()) return;
  session_ = sessionBus;
  // Desktops announce the screensaver on either path; duplicates are dropped by state.
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"})
    session_->connect(QString(), path, screenSaverInterface, "ActiveChanged", this,
                      SLOT(handleScreenSaverActiveChanged(bool)));
  session_->connect(portalService, portalPath, portalSettings, "SettingChanged", this,
                    SLOT(handleSettingChanged(QDBusMessage)));
  // Read after subscribing, so a change made between the two steps still arrives as a signal.
  readSetting(interfaceGroup, animationsKey);
  readSetting(appearanceGroup, colorSchemeKey);
}

void NSWorkspace::screenSaverActiveChanged(bool active) { handleScreenSaverActiveChanged(active); }

// The state starts as awake, so a first announcement of inactive posts nothing.
void NSWorkspace::handleScreenSaverActiveChanged(bool active) {
  if (active == screensAsleep_) return;
  screensAsleep_ = active;
  center_.post(active ? screensDidSleepNotification : screensDidWakeNotification);
}

// Needs `session_` to be set, which `followSession` does before calling. The reply comes later
// through the event loop.
void NSWorkspace::readSetting(const QString& group, const QString& key) {
  auto message = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, "Read");
  message << group << key;
  auto* watcher = new QDBusPendingCallWatcher(session_->asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key] {
    watcher->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *watcher;
    // An error, such as no portal running, leaves the value as it was. One variant layer is
    // removed here, and `applySetting` removes the rest.
    if (!reply.isError()) applySetting(group, key, reply.value().variant());
  });
}

void NSWorkspace::handleSettingChanged(const QDBusMessage& message) {
  // Taken as a whole message: a slot typed with QDBusVariant cannot be connected before Qt has
  // registered that type.
  const QVariantList arguments = message.arguments();
  // The signal carries group, key and value; a message of another shape is ignored.
  if (arguments.size() != 3) return;
  applySetting(arguments[0].toString(), arguments[1].toString(), arguments[2]);
}

void NSWorkspace::applySetting(const QString& group, const QString& key, const QVariant& value) {
  const QVariant plain = unwrapped(value);
  // Groups and keys not listed here are ignored, as are values of an unexpected type, so the
  // previous setting stands.
  if (group == interfaceGroup && key == animationsKey && plain.typeId() == QMetaType::Bool) {
    // The sense is inverted: `enable-animations` false means reduce motion true.
    changingSettings([&] { desktopReducesMotion_ = !plain.toBool(); });
  } else if (group == appearanceGroup && key == colorSchemeKey && plain.canConvert<uint>()) {
    changingSettings([&] { desktopPrefersDark_ = plain.toUInt() == 1; });  // 1 dark, 2 light, 0 no preference
  }
}

bool NSWorkspace::accessibilityDisplayShouldReduceMotion() const {
  return reduceMotionOverride_.value_or(desktopReducesMotion_);
}

// Passing nullopt removes the override, and the desktop's last known value, tracked all along,
// counts again.
void NSWorkspace::setReduceMotionOverride(std::optional<bool> reduce) {
  changingSettings([&] { reduceMotionOverride_ = reduce; });
}

bool NSWorkspace::prefersDarkAppearance() const { return darkOverride_.value_or(desktopPrefersDark_); }

void NSWorkspace::setDarkAppearanceOverride(std::optional<bool> dark) {
  changingSettings([&] { darkOverride_ = dark; });
}

// Compares the effective values, override included, before and after the change. With the dark
// override at true, a desktop going from light to dark gives true both times and posts nothing;
// clearing that override while the desktop prefers light gives true, then false, and posts once.
// Changes to these four settings fields must go through here, or observers miss them.
void NSWorkspace::changingSettings(const std::function<void()>& change) {
  const bool reduce = accessibilityDisplayShouldReduceMotion();
  const bool dark = prefersDarkAppearance();
  change();
  if (reduce != accessibilityDisplayShouldReduceMotion()) center_.post(accessibilityDisplayOptionsDidChangeNotification);
  if (dark != prefersDarkAppearance()) center_.post(appearanceDidChangeNotification);
}
