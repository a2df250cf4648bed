// Sleep and wake from logind, against a stand-in logind on a private message bus: the workspace holds
// a delay inhibitor while awake and lets go of it only when its will-sleep observers are done.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <vector>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include "NSWorkspace.h"
#include "ZQTestSupport.h"

namespace {

using namespace std::chrono_literals;

// The application object lives in a static, so every test shares the one instance the first call
// builds. QCoreApplication keeps a reference to argc and uses argv for its whole life, so these
// are static too rather than locals.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs this thread's event loop until the condition holds, or gives up with false after ten
// seconds. The fakes and the workspace live in this thread, so a wait that did not process events
// would keep the awaited D-Bus messages from being handled. A condition that already holds returns
// before any event is processed.
bool pumpUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Whether every copy of a pipe's write end is closed, seen from its read end.
bool closed(int readEnd) {
  // The zero timeout makes this a look, not a wait. While a write end is open and nothing is
  // written, poll returns 0. Hang-up is reported without being asked for, once the last write end
  // closes.
  pollfd descriptor{readEnd, POLLIN, 0};
  return ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & POLLHUP);
}

}  // namespace

// logind's manager object, as far as the workspace uses it.
class FakeLogin : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogin() override {
    for (int fd : readEnds) ::close(fd);
  }
  std::vector<int> readEnds;  // one per inhibitor handed out
  std::vector<QString> modes;

 public slots:
  // Hands the caller a pipe's write end as the inhibitor and keeps the read end, so a test can
  // tell through closed() when the caller has let go.
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode) {
    // Close-on-exec keeps a program started later from inheriting a write end, which would hold
    // off the hang-up.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 || what != "sleep") return {};
    readEnds.push_back(fds[0]);
    modes.push_back(mode);
    QDBusUnixFileDescriptor inhibitor(fds[1]);  // keeps a copy of its own
    ::close(fds[1]);
    return inhibitor;
  }

 signals:
  void PrepareForSleep(bool start);
};

// The session's screensaver and the desktop settings portal, as far as the workspace uses them.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 signals:
  void ActiveChanged(bool active);
};

class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  // Keyed by group and key; a test fills it before the workspace starts to follow the session.
  std::map<std::pair<QString, QString>, QVariant> values;
 public slots:
  // Answers as the portal's first version did: the value inside one more variant.
  QDBusVariant Read(const QString& group, const QString& key) {
    // A stored false goes out as a variant holding a variant holding false, so the reader has to
    // unwrap twice. SettingChanged carries a single layer.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(values[{group, key}])));
  }
 signals:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

// Gives each test a message bus and a fake logind of its own, so the inhibitor counts start from
// nothing. Members are destroyed in reverse order: the daemon goes before the folder with its
// socket.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    const auto socket = folder / "bus";
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the daemon reads it. The policy lets any client own any name, which the fakes need to
    // claim the system's names.
    std::ofstream(folder / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:path=" << socket.string() << "</listen>"
        << "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // Without forking, the daemon stays in the very process that ChildProcess started.
    daemon = std::make_unique<ZQTest::ChildProcess>("/usr/bin/dbus-daemon",
                                                    std::vector<std::string>{"--nofork", "--config-file=" + (folder / "bus.conf").string()});
    // Connecting before the daemon has made its socket would fail.
    ASSERT_TRUE(ZQTest::eventually([&] { return std::filesystem::exists(socket); }));
    address = QString::fromStdString("unix:path=" + socket.string());
    auto logind = QDBusConnection::connectToBus(address, "logind-" + QString::number(::getpid()));
    ASSERT_TRUE(logind.isConnected());
    // The object is registered before the name is claimed, so whoever sees the name also finds the
    // object. Exporting the signals is what turns an emit on the fake into a message on the bus.
    ASSERT_TRUE(logind.registerObject("/org/freedesktop/login1", &login,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
  }

  // Qt hands back the existing connection when a name is reused, so the names are given up here;
  // otherwise the next test would get a connection to this test's bus.
  void TearDown() override {
    QDBusConnection::disconnectFromBus("logind-" + QString::number(::getpid()));
    QDBusConnection::disconnectFromBus("workspace");
  }

  ZQTest::TemporaryFolder folder;
  std::unique_ptr<ZQTest::ChildProcess> daemon;
  QString address;
  FakeLogin login;
};

TEST_F(WorkspaceTest, TheMachineWaitsUntilWillSleepObserversAreDone) {
  auto bus = QDBusConnection::connectToBus(address, "workspace");
  NSWorkspace workspace(bus);
  // The inhibitor comes in a reply from the fake, which needs the event loop to run.
  ASSERT_TRUE(pumpUntil([&] { return workspace.holdsInhibitor(); }));
  ASSERT_EQ(login.readEnds.size(), 1u);
  EXPECT_EQ(login.modes.front(), "delay");

  // Empty, its use count is 0; the count rises once the observer has stored a hold, which is how
  // the test knows the notification arrived.
  std::shared_ptr<void> hold;
  int wakes = 0;
  auto willSleep = workspace.notificationCenter().addObserver(std::string(NSWorkspace::willSleepNotification),
                                                              [&] { hold = workspace.delaySleep(); });
  auto didWake = workspace.notificationCenter().addObserver(std::string(NSWorkspace::didWakeNotification),
                                                            [&] { ++wakes; });
  emit login.PrepareForSleep(true);
  ASSERT_TRUE(pumpUntil([&] { return hold.use_count() > 0; }));
  // Gives a premature release time to show itself before the pipe is checked.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(closed(login.readEnds[0])) << "released while an observer was still busy";
  // Dropping the last reference lets go of the inhibitor within this call, so the flag is checked
  // without running the loop. The pipe's hang-up may come later and is waited for.
  hold.reset();
  EXPECT_FALSE(workspace.holdsInhibitor());
  EXPECT_TRUE(pumpUntil([&] { return closed(login.readEnds[0]); }));

  // Waking takes a new inhibitor, hence a second pipe at index 1.
  emit login.PrepareForSleep(false);
  ASSERT_TRUE(pumpUntil([&] { return wakes == 1 && workspace.holdsInhibitor(); }));
  ASSERT_EQ(login.readEnds.size(), 2u);

  // A hold that is never released does not keep the machine awake for ever.
  emit login.PrepareForSleep(true);
  ASSERT_TRUE(pumpUntil([&] { return hold.use_count() > 0; }));
  // The hold is still in place here, so the workspace has to let go by itself within the ten
  // seconds of pumpUntil.
  EXPECT_TRUE(pumpUntil([&] { return closed(login.readEnds[1]); }));
  hold.reset();
}

TEST_F(WorkspaceTest, WithoutObserversTheInhibitorGoesAtOnce) {
  auto bus = QDBusConnection::connectToBus(address, "workspace");
  NSWorkspace workspace(bus);
  ASSERT_TRUE(pumpUntil([&] { return workspace.holdsInhibitor(); }));
  emit login.PrepareForSleep(true);
  ASSERT_TRUE(pumpUntil([&] { return !workspace.holdsInhibitor(); }));
  EXPECT_TRUE(pumpUntil([&] { return closed(login.readEnds[0]); }));
}

TEST_F(WorkspaceTest, FollowsTheScreensaverAndTheSettingsPortal) {
  FakeScreenSaver screenSaver;
  FakePortal portal;
  // The two settings run in opposite senses: animations off means reduced motion, while a colour
  // scheme of 1 means dark and 2 means light.
  portal.values[{"org.gnome.desktop.interface", "enable-animations"}] = false;
  portal.values[{"org.freedesktop.appearance", "color-scheme"}] = 1u;
  auto desktop = QDBusConnection::connectToBus(address, "desktop");
  ASSERT_TRUE(desktop.registerObject("/org/freedesktop/ScreenSaver", &screenSaver, QDBusConnection::ExportAllSignals));
  ASSERT_TRUE(desktop.registerObject("/org/freedesktop/portal/desktop", &portal,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  ASSERT_TRUE(desktop.registerService("org.freedesktop.portal.Desktop"));

  // Built without a session, so the observers are in place before followSession reads the first
  // values and those posts are counted too.
  NSWorkspace workspace;
  std::map<std::string, int> posted;
  std::vector<ZQNotificationCenter::Observer> observers;
  for (auto name : {NSWorkspace::screensDidSleepNotification, NSWorkspace::screensDidWakeNotification,
                    NSWorkspace::accessibilityDisplayOptionsDidChangeNotification,
                    NSWorkspace::appearanceDidChangeNotification})
    observers.push_back(workspace.notificationCenter().addObserver(std::string(name), [&posted, name] { ++posted[std::string(name)]; }));
  EXPECT_FALSE(workspace.accessibilityDisplayShouldReduceMotion());
  EXPECT_FALSE(workspace.prefersDarkAppearance());

  workspace.followSession(QDBusConnection::connectToBus(address, "workspace"));
  ASSERT_TRUE(pumpUntil([&] { return workspace.accessibilityDisplayShouldReduceMotion() && workspace.prefersDarkAppearance(); }));
  // The values read at the start differ from the defaults, so each setting posts once.
  EXPECT_EQ(posted[std::string(NSWorkspace::accessibilityDisplayOptionsDidChangeNotification)], 1);
  EXPECT_EQ(posted[std::string(NSWorkspace::appearanceDidChangeNotification)], 1);

  emit portal.SettingChanged("org.gnome.desktop.interface", "enable-animations", QDBusVariant(true));
  emit portal.SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(2u));
  ASSERT_TRUE(pumpUntil([&] { return !workspace.accessibilityDisplayShouldReduceMotion() && !workspace.prefersDarkAppearance(); }));
  // A setting of another kind is left alone; overrides win over the desktop.
  emit portal.SettingChanged("org.gnome.desktop.interface", "enable-animations", QDBusVariant(QString("no")));
  workspace.setReduceMotionOverride(true);
  workspace.setDarkAppearanceOverride(true);
  EXPECT_TRUE(workspace.accessibilityDisplayShouldReduceMotion());
  EXPECT_TRUE(workspace.prefersDarkAppearance());
  // One post for the value first read, one for animations coming back on and one for the override,
  // which posts without the event loop running.
  EXPECT_EQ(posted[std::string(NSWorkspace::accessibilityDisplayOptionsDidChangeNotification)], 3);

  // The screensaver: each change once, however often it is repeated.
  emit screenSaver.ActiveChanged(true);
  emit screenSaver.ActiveChanged(true);
  ASSERT_TRUE(pumpUntil([&] { return posted[std::string(NSWorkspace::screensDidSleepNotification)] == 1; }));
  // Sent after both activations on the same connection, so once the wake is seen, the repeated one
  // has been handled as well.
  emit screenSaver.ActiveChanged(false);
  ASSERT_TRUE(pumpUntil([&] { return posted[std::string(NSWorkspace::screensDidWakeNotification)] == 1; }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(posted[std::string(NSWorkspace::screensDidSleepNotification)], 1);
  // TearDown gives up only its own two names, so this one is given up here.
  QDBusConnection::disconnectFromBus("desktop");
}

TEST(Workspace, RunsWithoutABus) {
  application();
  NSWorkspace workspace(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nowhere"));
  int sleeps = 0;
  auto observer = workspace.notificationCenter().addObserver(std::string(NSWorkspace::willSleepNotification),
                                                             [&] { ++sleeps; });
  // Called directly, since no bus can bring the signal; observers are told before the call
  // returns.
  workspace.prepareForSleep(true);
  EXPECT_EQ(sleeps, 1);
  EXPECT_FALSE(workspace.holdsInhibitor());
  // No session either: the screens stay awake, motion is allowed, the appearance is light.
  workspace.followSession(QDBusConnection::connectToBus("unix:path=/nonexistent/session", "nosession"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(workspace.accessibilityDisplayShouldReduceMotion());
  EXPECT_FALSE(workspace.prefersDarkAppearance());
  QDBusConnection::disconnectFromBus("nowhere");
  QDBusConnection::disconnectFromBus("nosession");
}

#include "NSWorkspaceTests.moc"
