// Faults the manager's plain replacement of a killed helper does not cover, on a whole machine: the
// shipped application (a copy of it, which a fault may move or change) under a private Xvfb with its
// popover open, the real helper, the launch-daemon manager and the simulated Mac. Every fault breaks
// the machine while the maximum is held by a tap, and is mended with nobody else acting: the fans must
// come back to the system within a throttle interval (and the time a start takes) of the moment they
// can, and the popover must never say the fans are back while they may still be forced, even while a
// helper runs that cannot release them.
// Needs root, Xvfb and xdotool; skips otherwise.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "VentoraMachine.h"
#include "ZQFanLocalization.h"

namespace {

using ZQTest::HelperMachine;
using ZQTest::VentoraMachine;

const VentoraMachine::Paths shipped{ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD, ZQ_CODESIGN,
                                    ZQ_DEVELOPMENT_IDENTITY};

// What the popover says while no helper hands the fans back (its catalog source texts).
constexpr std::string_view bundleMissing =
    "找不到 Ventora 应用程序（可能已被移动或删除），控制服务无法启动，风扇可能仍未交还系统调速。";
constexpr std::string_view sealBroken = "Ventora 应用程序中的文件已被更改，签名失效，控制服务无法启动，风扇可能仍未交还系统调速。";
constexpr std::string_view stillForced = "控制服务正在运行，但风扇仍未交还系统调速。";
const std::string_view doubts[] = {"控制服务未能重新启动，风扇可能仍未交还系统调速。", bundleMissing, sealBroken, stillForced,
                                   "Ventora 应用程序所在位置不安全，控制服务无法启动，风扇可能仍未交还系统调速。",
                                   "控制服务没有响应，风扇可能仍未交还系统调速。"};

class VentoraHandBack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = VentoraMachine::unsupportedReason(shipped)) GTEST_SKIP() << *reason;
    try {
      copy = std::make_unique<ZQTest::ApplicationCopy>(shipped.application);
      auto paths = shipped;
      paths.application = copy->path();
      machine = std::make_unique<VentoraMachine>(paths);
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    places = std::make_unique<ZQTest::WidgetPlaces>(machine->root() / "home/places.jsonl");
  }

  // The popover open, the daemon registered (a host asks the application to enable its helper, as the
  // popover's own prompt would) and every fan held at its maximum by a tap.
  void holdMaximumByTap() {
    application = &machine->startApplication({}, {places->variable()});
    std::string strip;
    ASSERT_TRUE(ZQTest::eventually([&] {
      const auto windows = machine->windows(application->pid());
      if (!windows.empty()) strip = windows.front();
      return !strip.empty();
    }, 30)) << application->errors();
    const auto place = machine->geometry(strip);
    ASSERT_TRUE(place);
    machine->click(*place);
    ASSERT_TRUE(ZQTest::eventually([&] { return machine->windows(application->pid()).size() >= 2; }, 10))
        << "the popover did not open";
    auto& enabling = machine->startHost({"enable"});
    const auto enabled = ZQTest::step(enabling, "enable");
    ASSERT_TRUE(enabled && (*enabled)["helperStatus"] == 1)
        << "the helper was not enabled: " << (enabled ? ZQJSON::dump(*enabled) : "no answer") << "\n" << enabling.errors()
        << "\nthe application said:\n" << application->errors();
    tap("modeTab:maximum");
    ASSERT_TRUE(ZQTest::eventually([&] { return machine->machine().allFansAtMaximum(); }, 30));
  }

  void tap(const std::string& name) {
    std::optional<std::vector<int>> place;
    ASSERT_TRUE(ZQTest::eventually([&] { return bool(place = places->place(name)); }, 10)) << "no place for " << name;
    machine->click(*place);
  }

  // The popover's banner in the test's language, or "" while it shows none.
  std::string banner() const {
    const auto text = places->shownText("errorBanner");
    return text ? ZQFanLocalization::localizedSource(*text) : std::string();
  }
  static bool doubting(const std::string& text) {
    for (const auto doubt : doubts)
      if (text == ZQFanLocalization::string(doubt)) return true;
    return false;
  }

  bool anyForced() const { return machine->machine().anyFanForced(); }
  // How long the fans may take to come back once they can: the manager's throttle interval, then the
  // checks and start of a helper.
  double bound() const { return machine->machine().helperThrottleInterval() + HelperMachine::restartAllowance; }

  std::unique_ptr<ZQTest::ApplicationCopy> copy;
  std::unique_ptr<VentoraMachine> machine;
  std::unique_ptr<ZQTest::WidgetPlaces> places;
  ZQTest::Process* application = nullptr;
};

void killHelper(VentoraMachine& machine) {
  const auto helper = machine.machine().helperPID();
  ASSERT_TRUE(helper) << "a helper runs";
  ::kill(*helper, SIGKILL);
}

}  // namespace

TEST_F(VentoraHandBack, NoFaultLeavesTheFansForcedOnceAHelperCanStart) {
  const auto acceptWrites = [](VentoraMachine& machine, ZQTest::ApplicationCopy&) {
    ASSERT_EQ(machine.machine().control({"fault", "clear"}).status, 0);
  };
  // The helper's 10 s without a heartbeat, its once-a-second tick and some slack.
  static constexpr auto pastTheWatchdog = std::chrono::seconds(13);
  struct Fault {
    const char* what;
    std::function<void(VentoraMachine&, ZQTest::ApplicationCopy&)> breakIt;
    // What the popover says while the fault lasts (checked once a reconnect has failed); none when
    // the fans may be back before anything can be seen.
    std::optional<std::string_view> says;
    std::function<void(VentoraMachine&, ZQTest::ApplicationCopy&)> mend;
    bool tapSystem;  // after the mend, as the user told the fans may be forced would
  };
  const Fault faults[] = {
      {"the helper and the manager killed together, the manager started again",
       [](VentoraMachine& machine, ZQTest::ApplicationCopy&) {
         // Held still first, the manager can neither see the helper end nor tell it that it ends.
         auto& manager = machine.machine().manager();
         manager.kill(SIGSTOP);
         killHelper(machine);
         manager.kill(SIGKILL);
         manager.wait(10);
       },
       std::nullopt, [](VentoraMachine& machine, ZQTest::ApplicationCopy&) { machine.machine().startManager(); }, false},
      {"the application moved away, the helper killed, the application put back",
       [](VentoraMachine& machine, ZQTest::ApplicationCopy& copy) {
         const auto helper = machine.machine().helperPID();  // found through the application's place
         ASSERT_TRUE(helper);
         copy.moveAway();
         ::kill(*helper, SIGKILL);
       },
       bundleMissing, [](VentoraMachine&, ZQTest::ApplicationCopy& copy) { copy.moveBack(); }, false},
      {"a sealed file changed, the helper killed, the file restored",
       [](VentoraMachine& machine, ZQTest::ApplicationCopy& copy) {
         copy.changeSealedFile();
         killHelper(machine);
       },
       sealBroken, [](VentoraMachine&, ZQTest::ApplicationCopy& copy) { copy.restoreSealedFile(); }, true},
      {"the controller refusing every write, the helper killed, writes accepted again",
       [](VentoraMachine& machine, ZQTest::ApplicationCopy&) {
         // The manual mask is how the helper hands fans back: its successor starts, answers, and
         // cannot release what it was left.
         ASSERT_EQ(machine.machine().control({"fault", "FS! ", "6", "firmware", "0x86", "--count", "1000000"}).status, 0);
         killHelper(machine);
       },
       stillForced, acceptWrites, false},
      {"the controller refusing every write, the application stopped past the helper's watchdog and resumed",
       [this](VentoraMachine& machine, ZQTest::ApplicationCopy&) {
         // The helper ends the mode on its own and cannot release it; the resumed application's next
         // heartbeat hears "system" with the helper's reason.
         ASSERT_EQ(machine.machine().control({"fault", "FS! ", "6", "firmware", "0x86", "--count", "1000000"}).status, 0);
         application->kill(SIGSTOP);
         std::this_thread::sleep_for(pastTheWatchdog);
         application->kill(SIGCONT);
       },
       stillForced, acceptWrites, false},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    if (&fault != &faults[0]) {
      machine.reset();
      SetUp();
    }
    holdMaximumByTap();
    ASSERT_FALSE(HasFatalFailure());
    const double bound = this->bound();  // read from the application's place, which a fault may empty
    fault.breakIt(*machine, *copy);
    ASSERT_FALSE(HasFatalFailure());

    if (fault.says) {
      const std::string expected = ZQFanLocalization::string(*fault.says);
      EXPECT_TRUE(ZQTest::eventually([&] { return banner() == expected; }, 2 * bound))
          << "the popover says \"" << banner() << "\"; the manager said:\n" << machine->machine().managerLog();
      EXPECT_TRUE(anyForced()) << "the fault holds the fans";
      // A tap on System goes to the helper, and the words stay true while none can start.
      tap("modeTab:system");
      std::this_thread::sleep_for(std::chrono::seconds(3));
      EXPECT_EQ(banner(), expected) << "after a tap on System";
    }

    fault.mend(*machine, *copy);
    if (fault.tapSystem) tap("modeTab:system");
    EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, bound))
        << "the fans are still forced " << bound << " s after they could be handed back; the manager said:\n"
        << machine->machine().managerLog();
    // Once a helper has answered, the popover no longer says they may be forced.
    EXPECT_TRUE(ZQTest::eventually([&] { return !doubting(banner()); }, bound)) << "the popover says \"" << banner() << "\"";
    if (fault.tapSystem) {
      EXPECT_TRUE(ZQTest::eventually([&] { return banner().empty(); }, bound)) << banner();
    }
    EXPECT_FALSE(application->wait(0)) << application->errors();
  }
}
