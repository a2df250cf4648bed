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
}  // namespace

NSWorkspace& NSWorkspace::sharedWorkspace() {
  // Owned by the application object, so it goes before the bus connections do.
  static QPointer<NSWorkspace> shared;
  if (!shared) {
    shared = new NSWorkspace(QDBusConnection::systemBus());
    shared->setParent(QCoreApplication::instance());
  }
  return *shared;
}

NSWorkspace::NSWorkspace(std::optional<QDBusConnection> bus) {
  bound_.setSingleShot(true);
  bound_.setInterval(maximumSleepDelay);
  connect(&bound_, &QTimer::timeout, this, [this] { releaseInhibitor(); });
  if (!bus || !bus->isConnected()) return;
  bus_ = std::move(bus);
  bus_->connect(loginService, loginPath, loginManager, "PrepareForSleep", this, SLOT(handlePrepareForSleep(bool)));
  takeInhibitor();
}

NSWorkspace::~NSWorkspace() {
  if (bus_) bus_->disconnect(loginService, loginPath, loginManager, "PrepareForSleep", this,
                             SLOT(handlePrepareForSleep(bool)));
}

std::shared_ptr<void> NSWorkspace::delaySleep() {
  struct Hold {
    QPointer<NSWorkspace> workspace;
    ~Hold() {
      if (!workspace) return;
      if (QThread::currentThread() == workspace->thread()) {
        workspace->holdReleased();
      } else {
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
    if (holds_ == 0) {
      releaseInhibitor();
    } else {
      bound_.start();
    }
    return;
  }
  preparingSleep_ = false;
  bound_.stop();
  takeInhibitor();
  center_.post(didWakeNotification);
}

void NSWorkspace::holdReleased() {
  if (holds_ > 0) --holds_;
  if (preparingSleep_ && holds_ == 0) releaseInhibitor();
}

void NSWorkspace::takeInhibitor() {
  if (!bus_ || inhibitor_.isValid()) return;
  const QString who = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Ventora")
                                                                     : QCoreApplication::applicationName();
  auto message = QDBusMessage::createMethodCall(loginService, loginPath, loginManager, "Inhibit");
  message << QStringLiteral("sleep") << who << QStringLiteral("Handing work back before sleep")
          << QStringLiteral("delay");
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
  ++inhibitRequest_;
  inhibitor_ = QDBusUnixFileDescriptor();  // closing our descriptor lets logind go on
}
