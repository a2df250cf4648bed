// The fan service end to end, as on a machine: the simulated Mac, the launch-daemon manager, the real
// helper, and a fan application without an interface (the service driver) running as the console
// user from a sealed test application. Needs root; skips otherwise.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZQFanLocalization.h"
#include "ZQFanModels.h"
#include "ZQHelperMachine.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using ZQTest::HelperMachine;
using ZQTest::Process;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system's time cannot distort the result.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs one simulated machine and the fan applications started on it. A test gives a driver its
// steps, then compares two independent views: the JSON lines in which the driver tells its state,
// and the fans as the machine itself reports them. Gate files let the test hold a driver between
// two steps until the fans have been looked at.
class ServiceOnAMachine : public ::testing::Test {
 protected:
  void SetUp() override { start(ZQ_SERVICE_TEST_APP); }

  // A test may call this again for a new machine, but has to clear the drivers first, because they
  // run on the old one.
  void start(const fs::path& application) {
    if (const auto reason = HelperMachine::unsupportedReason(application)) GTEST_SKIP() << *reason;
    try {
      machine.emplace(application, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD);
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    // The build's identity is trusted on this machine, so the build may use the control service.
    const auto trusted = ZQTest::run(ZQ_CODESIGN, {"trust", "--root", root().string(), ZQ_DEVELOPMENT_IDENTITY});
    ASSERT_EQ(trusted.status, 0);
    // The console user's own defaults, where the service keeps its registration record.
    fs::create_directories(root() / "home/config");
    // The test runs as root, so the folders it creates belong to root. Both are given to the
    // console user, because changing the owner of the outer one does not reach the inner one and
    // the driver has to write there.
    ASSERT_EQ(::chown((root() / "home").c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser), 0);
    ASSERT_EQ(::chown((root() / "home/config").c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser), 0);
  }

  const fs::path& root() const { return machine->root(); }

  // The fan application, running `steps` as the console user.
  Process& drive(const std::vector<std::string>& steps) {
    auto environment = machine->environment();
    environment.push_back("HOME=" + (root() / "home").string());
    environment.push_back("XDG_CONFIG_HOME=" + (root() / "home/config").string());
    // Numbered by the drivers started so far, so that each one on a machine writes to its own
    // file.
    const auto output = root() / ("driver-" + std::to_string(drivers.size()) + ".out");
    // Held by pointer, so the reference returned here stays valid when a later driver makes the
    // vector grow.
    drivers.push_back(std::make_unique<Process>(machine->application() / "Contents/MacOS/ZQFanServiceDriver", steps,
                                                environment, output, HelperMachine::consoleUser));
    return *drivers.back();
  }
  // Tells a driver waiting at "await:<root>/<name>" to go on.
  std::string gate(const std::string& name) const { return "await:" + (root() / name).string(); }
  // Creates the file whose path gate() put into the driver's steps, so both have to be given the
  // same name.
  void open(const std::string& name) const { std::ofstream(root() / name) << "go\n"; }

  // The first line of `driver` that `accept`s, waiting for it.
  ZQJson lineWhere(const Process& driver, const std::function<bool(const ZQJson&)>& accept, double seconds = 60) {
    ZQJson found;
    // Each try goes through the driver's lines from the beginning, so a line printed before the
    // call is found as well. On a timeout the test is marked as failed but goes on, and the caller
    // gets a null value.
    const bool seen = ZQTest::eventually(
        [&] {
          for (const auto& line : driver.lines())
            if (accept(line)) return found = line, true;
          return false;
        },
        seconds);
    EXPECT_TRUE(seen) << "lines so far:\n" << dump(driver) << driver.errors();
    return found;
  }
  // Matches the step exactly as it was given to drive(), arguments included, as in
  // "select:manual:60". The first match wins, so a step used twice in one driver would give the
  // earlier line.
  ZQJson step(const Process& driver, const std::string& name) {
    return lineWhere(driver, [&](const ZQJson& line) { return line.value("step", "") == name; });
  }
  static std::string dump(const Process& driver) {
    std::string text;
    for (const auto& line : driver.lines()) text += line.dump() + "\n";
    return text;
  }

  bool fansWhere(const std::function<bool(const ZQJson&)>& accept) const {
    const auto fans = machine->fans();
    // No fans counts as no match. Over an empty list all_of is true, which would let a machine
    // that reports no fans pass every wait.
    return !fans.empty() && std::all_of(fans.begin(), fans.end(), accept);
  }
  static bool forced(const ZQJson& fan) { return fan["forced"].get<bool>(); }
  static bool settledAtTarget(const ZQJson& fan) {
    // The speed may be off by 60 RPM either way: with a target of 3000, anything from 2940 to 3060
    // counts as settled. A fan that is not forced never does.
    return forced(fan) && std::abs(fan["actual"].get<double>() - fan["target"].get<double>()) <= 60;
  }
  // Uses the fan model's own conversion from percent to RPM, fed with the limits the machine
  // reports, so the test follows the model's rounding and clamping, if any, without repeating it.
  static double expectedTarget(const ZQJson& fan, double percent) {
    ZQFanReading reading;
    reading.minimum = fan["minimum"].get<double>();
    reading.maximum = fan["maximum"].get<double>();
    return *reading.targetRPM(percent);
  }
  // Waits until the system has every fan back; the seconds that took.
  double handedBack(double within = 60) {
    // The time includes the polling, so it is slightly longer than the hand-back itself. If the
    // fans stay forced, the test fails but goes on, and the result is about `within`.
    const auto start = Clock::now();
    EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return !forced(fan); }); }, within))
        << "the fans are still forced";
    return secondsSince(start);
  }

  // Empty until start() has built the machine. Members are destroyed in reverse order, so it has
  // to stay declared above the drivers.
  std::optional<HelperMachine> machine;
  std::vector<std::unique_ptr<Process>> drivers;  // go before the machine
};

// Without the gates the driver would run through its modes faster than the fans can follow. Each
// one is opened only after the fans were seen to settle in the mode before it.
TEST_F(ServiceOnAMachine, TheFansFollowEveryModeAndGoBackToTheSystem) {
  auto& app = drive({"observe", "select:maximum", gate("manual"), "select:manual:60", gate("custom"), "select:custom",
                     gate("system"), "select:system", "hold"});
  auto selected = step(app, "select:maximum");
  EXPECT_EQ(selected["mode"], "maximum") << selected;
  EXPECT_TRUE(selected["error"].is_null()) << selected;
  EXPECT_EQ(selected["helperStatus"], 1);
  // The target has to equal the maximum exactly, while the actual speed only has to come near it.
  // The driver reports the mode before the fans have got there, hence the wait.
  EXPECT_TRUE(ZQTest::eventually(
      [&] { return fansWhere([](const ZQJson& fan) { return settledAtTarget(fan) && fan["target"] == fan["maximum"]; }); },
      60))
      << "the fans ramp to their maximum";

  open("manual");
  EXPECT_EQ(step(app, "select:manual:60")["mode"], "manual");
  EXPECT_TRUE(ZQTest::eventually(
      [&] {
        return fansWhere([](const ZQJson& fan) {
          return settledAtTarget(fan) && fan["target"].get<double>() == expectedTarget(fan, 60);
        });
      },
      60))
      << "the fans reach 60 % of their maximum";

  open("custom");
  const auto custom = step(app, "select:custom");
  EXPECT_EQ(custom["mode"], "custom") << custom;
  // No RPM value is expected here, just that each fan is forced and has reached the target it was
  // given.
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(settledAtTarget); }, 60)) << "the fans follow the curve";

  open("system");
  EXPECT_EQ(step(app, "select:system")["mode"], "system");
  handedBack();
}

// SIGKILL leaves the application no chance to clean up, so the hand-back has to come from outside
// it. The wait for forced fans comes first because fans that were never forced would pass as
// handed back at once.
TEST_F(ServiceOnAMachine, KillingTheApplicationHandsTheFansBackAtOnce) {
  auto& app = drive({"observe", "select:maximum", "hold"});
  ASSERT_EQ(step(app, "select:maximum")["mode"], "maximum");
  ASSERT_TRUE(ZQTest::eventually([&] { return fansWhere(forced); }, 30));
  app.kill(SIGKILL);
  const double seconds = handedBack(HelperMachine::handBackAtOnce);
  std::printf("fans handed back %.3f s after the application was killed\n", seconds);
  RecordProperty("handBackSeconds", std::to_string(seconds));
}

TEST_F(ServiceOnAMachine, AStoppedApplicationLosesTheFansToTheWatchdog) {
  auto& app = drive({"observe", "select:maximum", "hold"});
  ASSERT_EQ(step(app, "select:maximum")["mode"], "maximum");
  ASSERT_TRUE(ZQTest::eventually([&] { return fansWhere(forced); }, 30));
  // A stopped process still exists and keeps its connections open, so nothing ends that the other
  // side could notice. Just its silence gives it away, which is what the watchdog measures.
  app.kill(SIGSTOP);
  const auto stopped = Clock::now();
  // Fans handed back within half the watchdog's time were not the watchdog's.
  EXPECT_FALSE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return !forced(fan); }); },
                                  HelperMachine::handBackAtOnce))
      << "the fans went back before the application was silent for the watchdog's time";
  // The returned time is not used, because it would leave out the wait above. The reported time
  // counts from the stop.
  handedBack();
  const double seconds = secondsSince(stopped);
  std::printf("fans handed back %.3f s after the application stopped\n", seconds);
  RecordProperty("watchdogSeconds", std::to_string(seconds));
  // The application cannot run or print anything while stopped, so it has to go on before its line
  // can be awaited.
  app.kill(SIGCONT);
  // Its next heartbeat learns what happened, in the helper's words (or its own, should the heartbeat
  // that was under way have timed out while it stood still).
  const std::string watchdog = ZQFanLocalization::string("风扇控制连接中断，已交还系统调速。");
  const std::string lost = ZQFanLocalization::string("风扇控制连接中断，控制服务将交还系统调速。");
  const auto line = lineWhere(app, [&](const ZQJson& line) {
    return line["mode"] == "system" && line["error"].is_string() &&
           (line["error"] == watchdog || line["error"] == lost);
  });
  EXPECT_EQ(line["error"], watchdog) << line;
  EXPECT_FALSE(fansWhere(forced));
}

TEST_F(ServiceOnAMachine, AKilledHelperIsReplacedAndTheFansGoBackToTheSystemWithNobodyActing) {
  const std::string lost = ZQFanLocalization::string("风扇控制连接中断，控制服务将交还系统调速。");
  struct Case {
    const char* what;
    const char* select;
    const char* mode;
    double load;  // percent
    std::function<bool(const ZQJson&)> held;
  };
  const Case cases[] = {
      {"holding maximum", "select:maximum", "maximum", 0,
       [](const ZQJson& fan) { return settledAtTarget(fan) && fan["target"] == fan["maximum"]; }},
      {"holding manual at the minimum under full load", "select:manual:0", "manual", 100,
       [](const ZQJson& fan) { return settledAtTarget(fan) && fan["target"].get<double>() == expectedTarget(fan, 0); }},
  };
  bool first = true;
  for (const auto& c : cases) {
    // The first case uses the machine that SetUp started; exchange returns true just that once.
    // Each later case drops its drivers and then starts a new machine, so a killed helper or a
    // load does not carry over.
    if (!std::exchange(first, false)) {
      drivers.clear();
      start(ZQ_SERVICE_TEST_APP);
    }
    auto& app = drive({"observe", c.select, "hold"});
    ASSERT_EQ(step(app, c.select)["mode"], c.mode) << c.what;
    ASSERT_TRUE(ZQTest::eventually([&] { return fansWhere(c.held); }, 60)) << c.what;
    // The load comes after the fans have settled and before the kill. Manual at 0 % keeps the
    // target at the lower end even under full load, so a later rise can come only from the system.
    ASSERT_EQ(machine->control({"load", std::to_string(c.load)}).status, 0);
    const auto helper = machine->helperPID();
    ASSERT_TRUE(helper) << c.what;

    // Lines up to here are left out of the search below, so a system mode shown before the kill
    // cannot pass for the answer to it.
    const auto before = app.lines().size();
    const auto killed = Clock::now();
    ::kill(*helper, SIGKILL);
    // The manager may hold a new start back for this interval, so the limit for the hand-back is
    // the interval plus an allowance for the restart.
    const double throttle = machine->helperThrottleInterval();
    EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return !forced(fan); }); },
                                   throttle + HelperMachine::restartAllowance))
        << c.what << ": the fans are still forced";
    const double seconds = secondsSince(killed);
    // The application showed it by then, with nobody asking.
    ZQJson shown;
    // One second is enough, because the application should have noticed the loss by itself while
    // the fans were being handed back.
    EXPECT_TRUE(ZQTest::eventually([&] {
      const auto lines = app.lines();
      for (auto i = before; i < lines.size(); ++i)
        if (lines[i]["mode"] == "system") return shown = lines[i], true;
      return false;
    }, 1)) << c.what << ": lines so far:\n" << dump(app);
    EXPECT_EQ(shown["error"], lost) << c.what << ": " << shown;
    std::printf("%s: fans handed back %.3f s after the helper was killed (throttle interval %.0f s)\n", c.what,
                seconds, throttle);
    // Each case has its own property name, since recording the same name twice would keep just the
    // last value.
    RecordProperty(c.load > 0 ? "handBackUnderLoadSeconds" : "handBackSeconds", std::to_string(seconds));
    const auto next = machine->helperPID();
    // A different process ID proves a restart; the same one would mean that the kill had not
    // replaced the helper.
    EXPECT_TRUE(next && *next != *helper) << c.what << ": a new helper handed them back";
    if (c.load > 0) {
      // The system's own policy answers the load.
      EXPECT_TRUE(ZQTest::eventually(
          [&] { return fansWhere([](const ZQJson& fan) { return fan["target"].get<double>() > fan["minimum"].get<double>(); }); },
          30))
          << c.what << ": the system speeds the fans up";
    }
  }
}

// The machine runs a copy of the application that the test may rebuild.
class RebuiltServiceOnAMachine : public ServiceOnAMachine {
 protected:
  // Keeps the base class from starting a machine with the standard application. The test calls
  // start() itself once its own copy exists.
  void SetUp() override {}
};

TEST_F(RebuiltServiceOnAMachine, ANewBuildIsRegisteredAgainBeforeItTakesControl) {
  // A copy of the application that this test may rebuild, where the manager accepts programs.
  const fs::path parent = ZQTest::safeParentFolder();
  if (parent.empty()) GTEST_SKIP() << "the build tree does not qualify for running programs as root";
  // The folder is opened to other users right after, because the driver inside it runs as the
  // console user and not as root.
  ZQTest::TemporaryFolder folder(parent);
  ::chmod(folder.path().c_str(), 0755);
  const fs::path application = folder / "ZQFanServiceTestApp.app";
  fs::copy(ZQ_SERVICE_TEST_APP, application, fs::copy_options::recursive);
  start(application);
  // A skip or fatal failure inside start() returns only from start(), so it has to be looked for
  // here before the machine is used.
  if (IsSkipped() || HasFatalFailure()) return;
  auto registrations = [&] {
    const std::string log = machine->managerLog();
    int count = 0;
    // Stepping one character past each match keeps find() from returning it again: with matches at
    // 10 and 50, the searches start at 0, 11 and 51.
    for (std::size_t at = 0; (at = log.find("registered from", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  ASSERT_EQ(registrations(), 1);  // the machine's own

  // These two drivers have no "hold" and give the fans back as their last step, so they end by
  // themselves and can be waited for. Both run the same build, and neither may add a registration
  // to the machine's own.
  auto& first = drive({"select:maximum", "select:system"});
  EXPECT_EQ(step(first, "select:maximum")["mode"], "maximum");
  ASSERT_TRUE(first.wait(60));
  auto& again = drive({"select:maximum", "select:system"});
  EXPECT_EQ(step(again, "select:maximum")["mode"], "maximum");
  ASSERT_TRUE(again.wait(60));
  EXPECT_EQ(registrations(), 1) << "the same build answering is not registered again";

  // The next build: another helper, sealed again.
  std::ofstream(application / "Contents/MacOS/ZQFanControlHelper", std::ios::app) << '\n';
  // The added byte changes the helper and no longer fits the earlier seal, so the bundle is signed
  // again before anything runs from it.
  ASSERT_EQ(ZQTest::run(ZQ_CODESIGN, {"sign", "--identity", ZQ_DEVELOPMENT_IDENTITY, application.string()}).status, 0);
  auto& updated = drive({"select:maximum", "hold"});
  const auto selected = step(updated, "select:maximum");
  EXPECT_EQ(selected["mode"], "maximum") << selected << machine->managerLog();
  EXPECT_TRUE(selected["error"].is_null()) << selected;
  // The count goes from 1 to 2: the new build is registered once, and the log also shows that a
  // registration was withdrawn.
  EXPECT_EQ(registrations(), 2) << machine->managerLog();
  EXPECT_NE(machine->managerLog().find("unregistered"), std::string::npos);
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(forced); }, 30));
  // The last driver is still holding the fans, so it is dropped before the wait for the hand-back.
  drivers.clear();
  handedBack();
}

}  // namespace
