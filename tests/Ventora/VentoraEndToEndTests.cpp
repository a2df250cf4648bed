// The shipped, sealed fan application end to end: under a private Xvfb, with the real helper, the
// launch-daemon manager and the simulated Mac, as the console user. A host (the service driver in
// hosted mode) asks the application to enable its helper and borrows the fans through its bridge.
// Needs root, Xvfb and xdotool; skips otherwise.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SecCodeInfo.h"
#include "VentoraMachineTest.h"
#include "ZQFanControlSession.h"
#include "ZQFanMonitor.h"
#include "ZQFileIO.h"

namespace fs = std::filesystem;

namespace {

using ZQTest::Process;
using ZQTest::VentoraMachine;
using ZQTest::VentoraMachineTest;

// How long the application waits between two polling passes, each of which carries its heartbeat.
constexpr double pollingPeriod = 2;

// Whether a thread of process `pid` named `thread` is blocked receiving from a socket now.
bool waitsInReceive(pid_t pid, const std::string& thread) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    std::string name, call;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != thread) continue;
    // The number of the system call the thread is blocked in, then its arguments; "running" when none.
    std::getline(std::ifstream(task.path() / "syscall"), call);
    long number = -1;
    if (std::sscanf(call.c_str(), "%ld", &number) == 1 && (number == SYS_recvfrom || number == SYS_read)) return true;
  }
  return false;
}

class VentoraOnAMachine : public VentoraMachineTest {
 protected:
  // Starts the application and waits for its strip window; the window's id.
  std::string startWithStrip(Process*& application) {
    application = &machine->startApplication();
    return startWithStripOf(*application);
  }
  std::string startWithStripOf(const Process& application) {
    const std::string strip = machine->strip(application);
    EXPECT_FALSE(strip.empty()) << "no window appeared; the application said:\n" << application.errors();
    return strip;
  }

  bool fansWhere(const std::function<bool(const ZQJson&)>& accept) const {
    const auto fans = machine->machine().fans();
    return !fans.empty() && std::all_of(fans.begin(), fans.end(), accept);
  }
  static bool forced(const ZQJson& fan) { return fan["forced"].get<bool>(); }
  static bool atMaximum(const ZQJson& fan) { return forced(fan) && fan["target"] == fan["maximum"]; }

  // A host that asks the application to enable its helper and then holds the maximum.
  Process& hostHoldingMaximum(const std::vector<std::string>& extra = {}) {
    auto& host = machine->startHost({"enable", "refresh", "select:maximum", "hold"}, extra);
    const auto selected = ZQTest::step(host, "select:maximum");
    EXPECT_TRUE(selected) << "the host never selected; it said:\n" << host.errors();
    if (selected) {
      EXPECT_EQ((*selected)["mode"], "maximum") << *selected;
      EXPECT_EQ((*selected)["helperStatus"], 1) << "the application registered its daemon: " << *selected;
    }
    EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(atMaximum); }, 30)) << "every fan runs at its maximum";
    return host;
  }

  // Waits until the system has every fan back; the seconds that took.
  double handedBack(double within = 30) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return !forced(fan); }); }, within))
        << "the fans are still forced " << within << " s on";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // Kills the helper with SIGKILL and waits, acting on nothing, until the system has every fan back
  // (the manager starts a new helper, which hands them back); the seconds from the kill.
  double killHelperAndWaitForTheSystem() {
    const auto helper = machine->machine().helperPID();
    EXPECT_TRUE(helper) << "a helper runs";
    if (!helper) return 0;
    const auto killed = std::chrono::steady_clock::now();
    ::kill(*helper, SIGKILL);
    const double throttle = machine->machine().helperThrottleInterval();
    const double allowed = throttle + ZQTest::HelperMachine::restartAllowance;
    EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return !forced(fan); }); }, allowed))
        << "the fans are still forced " << allowed << " s after the helper was killed";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    std::printf("fans handed back %.3f s after the helper was killed (throttle interval %.0f s)\n", seconds, throttle);
    const auto next = machine->machine().helperPID();
    EXPECT_TRUE(next && *next != *helper) << "a new helper handed them back";
    return seconds;
  }

  static bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
  }
};

TEST_F(VentoraOnAMachine, TheStripAppearsAtTheTopRightAndATermSignalEndsItWithStatusZero) {
  Process* application = nullptr;
  const auto strip = startWithStrip(application);
  ASSERT_FALSE(strip.empty());
  const auto place = machine->geometry(strip);
  ASSERT_TRUE(place);
  EXPECT_EQ((*place)[1], 0) << "at the top of the screen";
  EXPECT_EQ((*place)[0] + (*place)[2], 1440) << "at the right edge of the screen";
  EXPECT_GT((*place)[2], 0);

  application->kill(SIGTERM);
  const auto status = application->wait(30);
  EXPECT_TRUE(exitedWith(status, 0)) << "status " << status.value_or(-1) << "; the application said:\n" << application->errors();
  EXPECT_FALSE(machine->machine().anyFanForced());
}

// A SIGTERM while a sample waits on a stalled controller read: the quit ends that sample without
// waiting for the controller, and the process ends only after the read, with nothing left behind
// (under the sanitizers a pass left suspended shows as a leak, a worker outliving main as a use after
// free; either makes the status non-zero). The controller resumes just after the quit's event loop
// would have ended had it not waited for the sample.
TEST_F(VentoraOnAMachine, ATermSignalWhileAControllerReadIsStalledEndsItWithStatusZero) {
  Process* application = nullptr;
  ASSERT_FALSE(startWithStrip(application).empty());
  ASSERT_TRUE(ZQTest::eventually([&] { return ZQTest::iconTurns(*application); }, 20)) << "the icon turns: it samples";
  auto& controller = machine->machine().controller();
  controller.kill(SIGSTOP);
  ASSERT_TRUE(ZQTest::eventually([&] { return waitsInReceive(application->pid(), ZQFanMonitor::samplingThreadName); }, 10))
      << "no polling pass came to wait on the stopped controller";
  application->kill(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  controller.kill(SIGCONT);
  const auto status = application->wait(30);
  EXPECT_TRUE(exitedWith(status, 0)) << "status " << status.value_or(-1) << "; the application said:\n" << application->errors();
  EXPECT_FALSE(machine->machine().anyFanForced());
}

// The desktop turns its animations off through the settings portal on the session bus: the application
// hears it through its workspace and the menu-bar icon stops, and turns again when they come back.
TEST_F(VentoraOnAMachine, TheDesktopTurningAnimationsOffThroughTheSettingsPortalStopsTheIcon) {
  const fs::path session = machine->root() / "session";
  fs::create_directories(session);
  ::chown(session.c_str(), ZQTest::HelperMachine::consoleUser, ZQTest::HelperMachine::consoleUser);
  const fs::path socket = session / "bus";
  const fs::path animations = session / "enable-animations";
  std::ofstream(animations) << "true\n";
  Process bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--address=unix:path=" + socket.string()},
              machine->environment(), session / "bus.out", ZQTest::HelperMachine::consoleUser);
  ASSERT_TRUE(ZQTest::eventually([&] { return fs::exists(socket); }, 10)) << bus.errors();
  const std::string address = "unix:path=" + socket.string();
  Process portal(ZQ_SETTINGS_PORTAL, {address, animations.string()}, machine->environment(), session / "portal.out",
                 ZQTest::HelperMachine::consoleUser);
  ASSERT_TRUE(ZQTest::eventually([&] { return ZQReadFile(session / "portal.out").value_or("").starts_with("ready"); }, 10))
      << portal.errors();

  auto& application = machine->startApplication({}, {"DBUS_SESSION_BUS_ADDRESS=" + address});
  ASSERT_FALSE(startWithStripOf(application).empty());
  ASSERT_TRUE(ZQTest::eventually([&] { return ZQTest::iconTurns(application); }, 20))
      << "the icon never turned; the application said:\n" << application.errors();

  std::ofstream(animations) << "false\n";
  EXPECT_TRUE(ZQTest::eventually([&] { return !ZQTest::iconTurns(application); }, 10))
      << "the icon turns on; the application said:\n" << application.errors();
  std::ofstream(animations) << "true\n";
  EXPECT_TRUE(ZQTest::eventually([&] { return ZQTest::iconTurns(application); }, 10))
      << "the icon stayed still; the application said:\n" << application.errors();
}

TEST_F(VentoraOnAMachine, ASecondStartHandsOverAndEndsWhileTheFirstRunsOn) {
  Process* first = nullptr;
  const std::string strip = startWithStrip(first);
  ASSERT_FALSE(strip.empty());
  const auto stripPlace = machine->geometry(strip);
  ASSERT_TRUE(stripPlace);
  auto& second = machine->startApplication();
  const auto status = second.wait(30);
  EXPECT_TRUE(exitedWith(status, 0)) << "status " << status.value_or(-1) << "; it said:\n" << second.errors();
  EXPECT_FALSE(first->wait(0)) << "the first instance ended:\n" << first->errors();
  // A plain second start asks the running instance for its window: it shows it beside its one strip.
  EXPECT_TRUE(ZQTest::eventually([&] { return machine->windows(first->pid()).size() == 2; }, 30))
      << "the first instance shows " << machine->windows(first->pid()).size() << " windows";
  const auto windows = machine->windows(first->pid());
  EXPECT_EQ(std::count(windows.begin(), windows.end(), strip), 1) << "its strip stays";
  const auto strips = std::count_if(windows.begin(), windows.end(), [&](const std::string& window) {
    const auto place = machine->geometry(window);
    return place && (*place)[1] == (*stripPlace)[1] && (*place)[3] == (*stripPlace)[3];
  });
  EXPECT_EQ(strips, 1) << "one strip";
}

TEST_F(VentoraOnAMachine, KillingItWhileItHoldsNoModeLeavesTheMachineSound) {
  Process* first = nullptr;
  ASSERT_FALSE(startWithStrip(first).empty());
  first->kill(SIGKILL);
  first->wait(30);
  EXPECT_FALSE(machine->machine().anyFanForced());
  // Nothing it held (the one-instance claim, the bridge's socket) stops the next start.
  Process* next = nullptr;
  EXPECT_FALSE(startWithStrip(next).empty());
  auto& host = hostHoldingMaximum();
  host.kill(SIGKILL);
  handedBack();
}

TEST_F(VentoraOnAMachine, AFolderAnotherUserMadeFirstDoesNotStopItAndTheHostStillFindsItsBridge) {
  // A session without a runtime folder, in whose shared temporary folder another user (uid 4242) made
  // the name a fallback folder of the console user would take, before the application ever ran.
  const fs::path shared = machine->root() / "tmp";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string name = "zq-" + std::to_string(ZQTest::HelperMachine::consoleUser);
  ASSERT_EQ(ZQTest::runAs(4242, "/bin/mkdir", {"-m", "0700", (shared / name).string()}).status, 0);
  const std::vector<std::string> session = {"XDG_RUNTIME_DIR=", "TMPDIR=" + shared.string()};

  Process& application = machine->startApplication({}, session);
  ASSERT_FALSE(startWithStripOf(application).empty());
  auto& host = hostHoldingMaximum(session);
  ASSERT_FALSE(HasFailure()) << "the host reached the application's bridge";
  const fs::path own = machine->root() / "home/.cache" / name;
  EXPECT_TRUE(fs::exists(own / ("ZQ-Ventora-bridge-" + std::to_string(ZQTest::HelperMachine::consoleUser) + ".socket")))
      << "the bridge lives in the user's own folder";
  struct stat info {};
  ASSERT_EQ(::stat(own.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ZQTest::HelperMachine::consoleUser);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((shared / name).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4242u) << "the other user's folder is left alone";
  EXPECT_TRUE(fs::is_empty(shared / name));

  // A second start meets the first there and hands over to it.
  auto& second = machine->startApplication({}, session);
  EXPECT_TRUE(exitedWith(second.wait(30), 0)) << second.errors();
  EXPECT_FALSE(application.wait(0)) << application.errors();

  host.kill(SIGKILL);
  handedBack();
}

TEST_F(VentoraOnAMachine, AKilledHelperHoldingManualAtTheMinimumUnderFullLoadIsReplacedAndTheApplicationShowsIt) {
  Process* application = nullptr;
  ASSERT_FALSE(startWithStrip(application).empty());
  auto& host = machine->startHost({"enable", "refresh", "select:manual:0", "hold"});
  const auto selected = ZQTest::step(host, "select:manual:0");
  ASSERT_TRUE(selected && (*selected)["mode"] == "manual") << host.errors();
  ASSERT_TRUE(ZQTest::eventually([&] { return fansWhere(forced); }, 30));
  ASSERT_EQ(machine->machine().control({"load", "100"}).status, 0);

  const double seconds = killHelperAndWaitForTheSystem();
  RecordProperty("handBackUnderLoadSeconds", std::to_string(seconds));
  // The application tells its host what happened, without anyone asking it to act.
  EXPECT_TRUE(ZQTest::eventually([&] {
    const auto lines = host.lines();
    return !lines.empty() && lines.back()["mode"] == "system" && lines.back()["error"].is_string();
  }, 10)) << "the host's last report: " << (host.lines().empty() ? ZQJson() : host.lines().back());
  EXPECT_TRUE(ZQTest::eventually(
      [&] { return fansWhere([](const ZQJson& fan) { return fan["target"].get<double>() > fan["minimum"].get<double>(); }); }, 30))
      << "the system speeds the fans up under the load";
  EXPECT_FALSE(application->wait(0)) << application->errors();
}

TEST_F(VentoraOnAMachine, AHostWithAHugeExecutableIsRefusedQuicklyWhileTheHeartbeatKeepsTheModeHeld) {
  Process* application = nullptr;
  ASSERT_FALSE(startWithStrip(application).empty());
  hostHoldingMaximum();
  ASSERT_TRUE(fansWhere(atMaximum));

  // Copies of the host whose executable (sparse: no disk) is far larger than any real one, and just
  // within the bound, so that the second is hashed before it is found modified.
  const fs::path original = fs::path(ZQ_VENTORA_TEST_HOST).parent_path().parent_path().parent_path();
  struct Case {
    const char* name;
    std::uintmax_t size;
    const char* reason;  // what the log line says
  };
  const Case cases[] = {
      {"Huge.app", 64ull << 30, "its seal does not hold: the executable or the bundle is too large to be genuine code"},
      {"Large.app", SecCodeMaximumExecutableBytes, "its seal does not hold: the executable was modified after signing"}};
  // The application's log: its standard error, or the journal's entries from its process where a
  // journal runs (its lines then go there instead).
  const auto log = [&] {
    if (!fs::exists("/run/systemd/journal/socket")) return application->errors();
    return ZQTest::run("/usr/bin/journalctl", {"--quiet", "--output=cat", "_PID=" + std::to_string(application->pid())}).output;
  };
  for (const auto& c : cases) {
    const fs::path bundle = machine->root() / c.name;
    fs::copy(original, bundle, fs::copy_options::recursive);
    fs::resize_file(bundle / "Contents/MacOS/Plovik", c.size);
    const std::string url = "ventora://perch-connect?host=" + bundle.string();  // the root's path needs no escapes
    const auto asked = std::chrono::steady_clock::now();
    auto& opener = machine->startApplication({url});
    EXPECT_TRUE(exitedWith(opener.wait(30), 0)) << c.name << ": " << opener.errors();
    const std::string line = "Refused the host at " + bundle.string() + ": " + c.reason;
    EXPECT_TRUE(ZQTest::eventually([&] { return log().find(line) != std::string::npos; }, 20)) << c.name << ": " << log();
    std::printf("%s: refused %.2f s after the URL was handed over\n", c.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  }
  // Had the checks held up the heartbeat, the helper's watchdog would end the mode within its time and a
  // polling period: the mode holds that long.
  EXPECT_FALSE(ZQTest::eventually([&] { return !fansWhere(atMaximum); }, ZQFanControlSession::heartbeatTimeout + pollingPeriod))
      << "the heartbeat stopped while the hosts were checked";
}

// The popover, driven by real input events (xdotool) at the screen places of its controls. The
// application writes those places, when ZQ_WIDGET_PLACES names a file, as one JSON object per line
// {"name": objectName, "x", "y", "width", "height"} (screen coordinates) for the visible named
// widgets of a window each time one is shown or laid out anew.
class VentoraPopoverOnAMachine : public VentoraOnAMachine {
 protected:
  std::string startWithPopover(Process*& application) {
    application = &machine->startApplication({}, {"ZQ_WIDGET_PLACES=" + places().string()});
    const auto strip = machine->clickStrip(*application, true);
    EXPECT_FALSE(strip.empty()) << "the popover did not open; the application said:\n" << application->errors();
    return strip;
  }

  // The last place the application wrote for `name`.
  std::optional<std::vector<int>> placeOf(const std::string& name) const {
    std::optional<std::vector<int>> found;
    std::ifstream in(places());
    for (std::string line; std::getline(in, line);) {
      try {
        const auto place = ZQJSON::parse(line);
        if (place.value("name", "") == name)
          found = std::vector<int>{place["x"].get<int>(), place["y"].get<int>(), place["width"].get<int>(), place["height"].get<int>()};
      } catch (const std::exception&) {
      }
    }
    return found;
  }

  // A real click in the middle of the control of that name.
  void click(const std::string& name) {
    std::optional<std::vector<int>> place;
    ASSERT_TRUE(ZQTest::eventually([&] { return bool(place = placeOf(name)); }, 10)) << "no place for " << name;
    ASSERT_TRUE(machine->click(*place));
  }

  // The popover open, the daemon registered (a host asks the application to enable its helper, as
  // the popover's own prompt would), and a tap on maximum holding every fan there.
  void holdMaximumByTap(Process*& application) {
    startWithPopover(application);
    auto& enabling = machine->startHost({"enable"});
    const auto enabled = ZQTest::step(enabling, "enable");
    ASSERT_TRUE(enabled && (*enabled)["helperStatus"] == 1) << "the helper was not enabled:\n" << enabling.errors();
    click("modeTab:maximum");
    ASSERT_TRUE(ZQTest::eventually([&] { return fansWhere(atMaximum); }, 30)) << "every fan runs at its maximum";
  }

  std::filesystem::path places() const { return machine->root() / "home/places.jsonl"; }

  // Whether the widget of that name is visible now: named in the last batch the application wrote.
  bool shownNow(const std::string& name) const {
    bool shown = false;
    std::ifstream in(places());
    for (std::string line; std::getline(in, line);) {
      try {
        const auto place = ZQJSON::parse(line);
        if (place.contains("batch")) shown = false;
        else if (place.value("name", "") == name) shown = true;
      } catch (const std::exception&) {
      }
    }
    return shown;
  }
};

TEST_F(VentoraPopoverOnAMachine, AChoiceMadeWhileAnotherProcessHoldsThePreferencesLockIsKeptAndLandsOnceItIsFree) {
  // A process of the user that shares the preferences folder holds its lock and stops there, as a
  // host application suspended in a debugger would.
  const fs::path file = machine->preferencesFile();
  for (const fs::path& folder : {file.parent_path().parent_path(), file.parent_path()}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), ZQTest::HelperMachine::consoleUser, ZQTest::HelperMachine::consoleUser), 0);
  }
  ZQTest::LockHolder holder(file.parent_path());
  ASSERT_TRUE(holder.holding());
  ::kill(holder.pid(), SIGSTOP);

  Process* application = nullptr;
  startWithPopover(application);
  ASSERT_FALSE(HasFailure()) << "the popover opens while the lock is held";
  EXPECT_TRUE(ZQTest::eventually([&] { return shownNow("errorBanner"); }, 10)) << "the store shows why it cannot read";
  click("footerSettings");
  click("animationSwitch");
  ASSERT_FALSE(HasFailure());
  std::this_thread::sleep_for(std::chrono::seconds(3));  // a re-read or two while the lock is still held
  EXPECT_FALSE(fs::exists(file)) << "nothing was written past the lock";
  EXPECT_TRUE(shownNow("errorBanner"));

  holder.release();
  const auto animationOff = [&] {
    const auto bytes = ZQReadFile(file);
    if (!bytes) return false;
    try {
      return ZQJSON::parse(*bytes).at("preferences").at("animationEnabled") == false;
    } catch (const std::exception&) {
      return false;
    }
  };
  EXPECT_TRUE(ZQTest::eventually(animationOff, 10)) << "the choice lands at the next re-read";
  EXPECT_TRUE(ZQTest::eventually([&] { return !shownNow("errorBanner"); }, 10)) << "and the error clears by itself";
  EXPECT_FALSE(application->wait(0)) << application->errors();
}

TEST_F(VentoraPopoverOnAMachine, AKilledHelperHoldingMaximumIsReplacedAndThePopoverShowsIt) {
  Process* application = nullptr;
  holdMaximumByTap(application);
  ASSERT_FALSE(HasFatalFailure());
  const double seconds = killHelperAndWaitForTheSystem();
  RecordProperty("handBackSeconds", std::to_string(seconds));
  EXPECT_TRUE(ZQTest::eventually([&] { return shownNow("errorBanner"); }, 5)) << "the popover says the connection was lost";
  // The next tap is served at once by the new helper.
  click("modeTab:maximum");
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(atMaximum); }, 30)) << "every fan runs at its maximum again";
  EXPECT_FALSE(application->wait(0)) << application->errors();
}

// Every way a held mode ends, for each way of holding it: a host borrowing the fans through the
// application's bridge, or a tap on the popover's maximum tab. A kill or a tap on System hands the fans
// back at once, well within the helper's watchdog; a term signal or a confirmed quit ends the
// application with status 0 once the helper has them back.
enum class Holder { host, tap };
enum class Ending { kill, systemTap, termSignal, confirmedQuit };
struct HeldModeEnd {
  const char* name;
  Holder holder;
  Ending ending;
};
void PrintTo(const HeldModeEnd& c, std::ostream* out) { *out << c.name; }

class VentoraEndingOnAMachine : public VentoraPopoverOnAMachine, public ::testing::WithParamInterface<HeldModeEnd> {};

TEST_P(VentoraEndingOnAMachine, EveryFanGoesBackToTheSystem) {
  const HeldModeEnd& c = GetParam();
  Process* application = nullptr;
  if (c.holder == Holder::tap) {
    holdMaximumByTap(application);
    ASSERT_FALSE(HasFatalFailure());
  } else {
    ASSERT_FALSE(startWithStrip(application).empty());
    hostHoldingMaximum();
    ASSERT_TRUE(fansWhere(atMaximum));
  }
  switch (c.ending) {
    case Ending::kill:
    case Ending::systemTap: {
      if (c.ending == Ending::kill) application->kill(SIGKILL);
      else click("modeTab:system");
      const double seconds = handedBack(ZQTest::HelperMachine::handBackAtOnce);
      std::printf("fans handed back %.3f s after the %s\n", seconds,
                  c.ending == Ending::kill ? "application was killed" : "tap on System");
      RecordProperty("handBackSeconds", std::to_string(seconds));
      break;
    }
    case Ending::termSignal:
    case Ending::confirmedQuit: {
      if (c.ending == Ending::termSignal) {
        application->kill(SIGTERM);
      } else {
        click("footerQuit");
        click("quitConfirm");
      }
      const auto status = application->wait(30);
      EXPECT_TRUE(exitedWith(status, 0)) << "status " << status.value_or(-1) << "; the application said:\n" << application->errors();
      EXPECT_FALSE(machine->machine().anyFanForced()) << "the helper had the fans back before the application ended";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HeldModes, VentoraEndingOnAMachine,
                         ::testing::Values(HeldModeEnd{"AHostHoldsThemAndTheApplicationIsKilled", Holder::host, Ending::kill},
                                           HeldModeEnd{"AHostHoldsThemAndTheApplicationGetsATermSignal", Holder::host, Ending::termSignal},
                                           HeldModeEnd{"ATapHoldsThemAndSystemIsTapped", Holder::tap, Ending::systemTap},
                                           HeldModeEnd{"ATapHoldsThemAndTheApplicationIsKilled", Holder::tap, Ending::kill},
                                           HeldModeEnd{"ATapHoldsThemAndQuitIsConfirmed", Holder::tap, Ending::confirmedQuit}),
                         [](const ::testing::TestParamInfo<HeldModeEnd>& info) { return std::string(info.param.name); });

}  // namespace
