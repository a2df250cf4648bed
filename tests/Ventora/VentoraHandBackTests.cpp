// Faults the manager's plain replacement of a killed helper does not cover, on a whole machine: the
// shipped application (a copy of it, which a fault may move or change) under a private Xvfb with its
// popover open, the real helper, the launch-daemon manager and the simulated Mac. Every fault breaks
// the machine while the maximum is held by a tap, and is mended with nobody else acting: the fans must
// come back to the system within a throttle interval (and the time a start takes) of the moment they
// can, and the popover must never say the fans are back while they may still be forced, even while a
// helper runs that cannot release them. One table, one test per fault; a few faults follow a course
// of their own (code preloaded into a genuine program, which must never drive the fans).
// Needs root, Xvfb and xdotool; skips otherwise.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "VentoraMachine.h"
#include "ZQFanHelper.h"
#include "ZQFileIO.h"
#include "ZQFanLocalization.h"

namespace {

using ZQTest::HelperMachine;
using ZQTest::VentoraMachine;

const VentoraMachine::Paths shipped = VentoraMachine::Paths::chosen(
    {ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD, ZQ_CODESIGN, ZQ_DEVELOPMENT_IDENTITY});

// What the popover says while no helper hands the fans back (its catalog source texts).
constexpr std::string_view bundleMissing =
    "找不到 Ventora 应用程序（可能已被移动或删除），控制服务无法启动，风扇可能仍未交还系统调速。";
constexpr std::string_view sealBroken = "Ventora 应用程序中的文件已被更改，签名失效，控制服务无法启动，风扇可能仍未交还系统调速。";
constexpr std::string_view stillForced = "控制服务正在运行，但风扇仍未交还系统调速。";
const std::string_view doubts[] = {"控制服务未能重新启动，风扇可能仍未交还系统调速。", bundleMissing, sealBroken, stillForced,
                                   "Ventora 应用程序所在位置不安全，控制服务无法启动，风扇可能仍未交还系统调速。",
                                   "控制服务没有响应，风扇可能仍未交还系统调速。"};

class VentoraHandBack;

// One fault: how it breaks the machine while the maximum is held by a tap, what the popover says
// meanwhile, and how it is mended; or a course of its own.
struct Fault {
  const char* name;  // the test's name
  const char* what;
  std::function<void(VentoraHandBack&)> breakIt = {};
  // What the popover says while the fault lasts (checked once a reconnect has failed); none when
  // the fans may be back before anything can be seen, or nobody is left to say it.
  std::optional<std::string_view> says = std::nullopt;
  std::function<void(VentoraHandBack&)> mend = {};
  bool tapSystem = false;        // after the mend, as the user told the fans may be forced would
  bool applicationEnds = false;  // the fault ends the application
  ZQTest::Process::Output output = ZQTest::Process::Output::files;  // the application's
  std::function<void(VentoraHandBack&)> course = {};  // instead of all of the above
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.what; }

class VentoraHandBack : public ::testing::TestWithParam<Fault> {
 public:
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

  // The application started with its popover open.
  void startApplicationWithPopover(const std::vector<std::string>& extra = {},
                                   ZQTest::Process::Output output = ZQTest::Process::Output::files) {
    application = &machine->startApplication({}, [&] {
      auto variables = extra;
      variables.push_back(places->variable());
      return variables;
    }(), output);
    ASSERT_FALSE(machine->clickStrip(*application, true).empty()) << "the popover did not open:\n" << application->errors();
  }

  // The popover open, the daemon registered (a host asks the application to enable its helper, as the
  // popover's own prompt would) and every fan held at its maximum by a tap.
  void holdMaximumByTap(ZQTest::Process::Output output = ZQTest::Process::Output::files) {
    startApplicationWithPopover({}, output);
    ASSERT_FALSE(HasFatalFailure());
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

  // The variables that preload a library of the console user's own into a genuine program (the
  // sanitizer's runtime told not to mind coming second).
  std::vector<std::string> preloading() const {
    const std::filesystem::path folder = machine->root() / "home/preload";
    std::filesystem::create_directories(folder);
    const std::filesystem::path library = folder / "libconsole-user.so";
    std::filesystem::copy_file(ZQ_VENTORA_PRELOAD, library, std::filesystem::copy_options::overwrite_existing);
    for (const auto& path : {folder, library}) ::chown(path.c_str(), HelperMachine::consoleUser, HelperMachine::consoleUser);
    return {"LD_PRELOAD=" + library.string(), "ASAN_OPTIONS=verify_asan_link_order=0"};
  }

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

// The helper and the manager killed together, held still first, so that the manager can neither see
// the helper end nor tell it that it ends.
void killHelperAndManager(VentoraHandBack& test) {
  auto& manager = test.machine->machine().manager();
  manager.kill(SIGSTOP);
  killHelper(*test.machine);
  manager.kill(SIGKILL);
  manager.wait(10);
}

void startManager(VentoraHandBack& test) { test.machine->machine().startManager(); }

void acceptWrites(VentoraHandBack& test) { ASSERT_EQ(test.machine->machine().control({"fault", "clear"}).status, 0); }

// The manual mask is how the helper hands fans back: while the controller refuses it, no helper can.
void refuseWrites(VentoraHandBack& test) {
  ASSERT_EQ(test.machine->machine().control({"fault", "FS! ", "6", "firmware", "0x86", "--count", "1000000"}).status, 0);
}

// The helper and the manager killed, then `damage` done to the manager's registry.
std::function<void(VentoraHandBack&)> damagingTheRegistry(std::function<std::string(const std::string&)> damage) {
  return [damage](VentoraHandBack& test) {
    killHelperAndManager(test);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const auto registry = test.machine->root() / "var/lib/zq/launchd/registry.json";
    const std::string text = ZQReadFile(registry).value_or("");
    ASSERT_FALSE(text.empty());
    std::ofstream(registry, std::ios::binary | std::ios::trunc) << damage(text);
  };
}

// The helper's 10 s without a heartbeat, its once-a-second tick and some slack.
constexpr auto pastTheWatchdog = std::chrono::seconds(13);

void breakAndMend(VentoraHandBack& test, const Fault& fault) {
  test.holdMaximumByTap(fault.output);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const double bound = test.bound();  // read from the application's place, which a fault may empty
  fault.breakIt(test);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  if (fault.says) {
    const std::string expected = ZQFanLocalization::string(*fault.says);
    EXPECT_TRUE(ZQTest::eventually([&] { return test.banner() == expected; }, 2 * bound))
        << "the popover says \"" << test.banner() << "\"; the manager said:\n" << test.machine->machine().managerLog();
    EXPECT_TRUE(test.anyForced()) << "the fault holds the fans";
    // A tap on System goes to the helper, and the words stay true while none can start.
    test.tap("modeTab:system");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(test.banner(), expected) << "after a tap on System";
  }

  const auto mended = std::chrono::steady_clock::now();
  fault.mend(test);
  if (fault.tapSystem) test.tap("modeTab:system");
  EXPECT_TRUE(ZQTest::eventually([&] { return !test.anyForced(); }, bound))
      << "the fans are still forced " << bound << " s after they could be handed back; the manager said:\n"
      << test.machine->machine().managerLog();
  std::printf("%s: fans back %.3f s after the mend (bound %.0f s)\n", fault.name,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - mended).count(), bound);
  if (fault.applicationEnds) return;
  // Once a helper has answered, the popover no longer says they may be forced.
  EXPECT_TRUE(ZQTest::eventually([&] { return !VentoraHandBack::doubting(test.banner()); }, bound)) << "the popover says \"" << test.banner() << "\"";
  if (fault.tapSystem) {
    EXPECT_TRUE(ZQTest::eventually([&] { return test.banner().empty(); }, bound)) << test.banner();
  }
  EXPECT_FALSE(test.application->wait(0)) << "the application ended: " << test.application->errors();
}

// However long a preloaded program is given, the fans stay with the system.
constexpr double refusalWatch = 8;

const Fault faults[] = {
    {.name = "HelperAndManagerKilled",
     .what = "the helper and the manager killed together, the manager started again",
     .breakIt = killHelperAndManager,
     .mend = startManager},
    {.name = "ApplicationMovedAway",
     .what = "the application moved away, the helper killed, the application put back",
     .breakIt =
         [](VentoraHandBack& test) {
           const auto helper = test.machine->machine().helperPID();  // found through the application's place
           ASSERT_TRUE(helper);
           test.copy->moveAway();
           ::kill(*helper, SIGKILL);
         },
     .says = bundleMissing,
     .mend = [](VentoraHandBack& test) { test.copy->moveBack(); }},
    {.name = "SealedFileChanged",
     .what = "a sealed file changed, the helper killed, the file restored",
     .breakIt =
         [](VentoraHandBack& test) {
           test.copy->changeSealedFile();
           killHelper(*test.machine);
         },
     .says = sealBroken,
     .mend = [](VentoraHandBack& test) { test.copy->restoreSealedFile(); },
     .tapSystem = true},
    {.name = "RefusedWritesHelperKilled",
     .what = "the controller refusing every write, the helper killed, writes accepted again",
     .breakIt =
         [](VentoraHandBack& test) {
           // Its successor starts, answers, and cannot release what it was left.
           refuseWrites(test);
           killHelper(*test.machine);
         },
     .says = stillForced,
     .mend = acceptWrites},
    {.name = "RefusedWritesApplicationStopped",
     .what = "the controller refusing every write, the application stopped past the helper's watchdog and resumed",
     .breakIt =
         [](VentoraHandBack& test) {
           // The helper ends the mode on its own and cannot release it; the resumed application's next
           // heartbeat hears "system" with the helper's reason.
           refuseWrites(test);
           test.application->kill(SIGSTOP);
           std::this_thread::sleep_for(pastTheWatchdog);
           test.application->kill(SIGCONT);
         },
     .says = stillForced,
     .mend = acceptWrites},
    {.name = "TornNote",
     .what = "the helper and the manager killed, the take-over note torn, the manager started again",
     .breakIt =
         [](VentoraHandBack& test) {
           killHelperAndManager(test);
           const auto note = test.machine->machine().takeoverRecord();
           const std::string text = ZQReadFile(note).value_or("");
           ASSERT_NE(text.find("\"fans\""), std::string::npos) << "the note names the fans: " << text;
           // Rewritten in place, as a crash mid-write leaves it: the size it had, half of it gone.
           std::ofstream(note, std::ios::binary | std::ios::in | std::ios::out) << std::string(text.size() / 2, '\0');
         },
     .mend = startManager},
    {.name = "EmptyRegistry",
     .what = "the helper and the manager killed, the manager's registry emptied, the manager started again",
     .breakIt = damagingTheRegistry([](const std::string&) { return std::string(); }),
     .mend = startManager},
    {.name = "CutRegistry",
     .what = "the helper and the manager killed, the manager's registry cut short, the manager started again",
     .breakIt = damagingTheRegistry([](const std::string& text) { return text.substr(0, text.size() / 2); }),
     .mend = startManager},
    {.name = "RandomRegistry",
     .what = "the helper and the manager killed, the manager's registry random bytes, the manager started again",
     .breakIt = damagingTheRegistry([](const std::string& text) {
       std::string bytes(text.size(), '\0');
       std::uint32_t state = 2463534242u;
       for (auto& byte : bytes) byte = char((state ^= state << 13, state ^= state >> 17, state ^= state << 5) & 0xFF);
       return bytes;
     }),
     .mend = startManager},
    {.name = "StoppedWithARefusedHandBack",
     .what = "the controller refusing every write, the application gone, the helper stopped by SIGTERM, writes accepted again",
     .breakIt =
         [](VentoraHandBack& test) {
           refuseWrites(test);
           test.application->kill(SIGKILL);
           test.application->wait(10);
           const auto helper = test.machine->machine().helperPID();
           ASSERT_TRUE(helper);
           ::kill(*helper, SIGTERM);
           // It ends once its stop allows, however it ends, and the manager may start another.
           ASSERT_TRUE(ZQTest::eventually([&] { return test.machine->machine().helperPID() != helper; },
                                          ZQFanHelperDaemon::terminationRetryInterval + 10));
           EXPECT_TRUE(test.anyForced()) << "the fault holds the fans";
         },
     .mend = acceptWrites,
     .applicationEnds = true},
    {.name = "ClosedOutput",
     .what = "the application's output a pipe nobody reads, System and Maximum tapped again",
     .breakIt =
         [](VentoraHandBack& test) {
           // Every tap has the application log a line or more.
           test.tap("modeTab:system");
           ASSERT_TRUE(ZQTest::eventually([&] { return !test.anyForced(); }, 30));
           test.tap("modeTab:maximum");
           ASSERT_TRUE(ZQTest::eventually([&] { return test.machine->machine().allFansAtMaximum(); }, 30));
         },
     .mend = [](VentoraHandBack&) {},
     .tapSystem = true,
     .output = ZQTest::Process::Output::closedPipe},
    {.name = "PreloadedApplication",
     .what = "the genuine application run with a library of the console user's preloaded",
     .course =
         [](VentoraHandBack& test) {
           // The daemon enabled by the genuine application, which then ends with the fans back.
           test.holdMaximumByTap();
           ASSERT_FALSE(::testing::Test::HasFatalFailure());
           test.tap("modeTab:system");
           ASSERT_TRUE(ZQTest::eventually([&] { return !test.anyForced(); }, 30));
           test.application->kill(SIGKILL);
           test.application->wait(10);

           test.startApplicationWithPopover(test.preloading());
           ASSERT_FALSE(::testing::Test::HasFatalFailure());
           test.tap("modeTab:maximum");
           EXPECT_FALSE(ZQTest::eventually([&] { return test.anyForced(); }, refusalWatch))
               << "the helper served a process running code its seal does not cover";
           EXPECT_FALSE(test.application->wait(0)) << "the application ended: " << test.application->errors();
         }},
    {.name = "PreloadedHost",
     .what = "the genuine host run with a library of the console user's preloaded, asking for the maximum",
     .course =
         [](VentoraHandBack& test) {
           test.holdMaximumByTap();
           ASSERT_FALSE(::testing::Test::HasFatalFailure());
           test.tap("modeTab:system");
           ASSERT_TRUE(ZQTest::eventually([&] { return !test.anyForced(); }, 30));

           auto& preloaded = test.machine->startHost({"enable", "refresh", "select:maximum", "hold"}, test.preloading());
           EXPECT_FALSE(ZQTest::eventually([&] { return test.anyForced(); }, refusalWatch))
               << "the bridge served a host running code its seal does not cover";
           preloaded.kill(SIGKILL);
           // The same host without it is served: the refusal was the preloaded code's.
           auto& genuine = test.machine->startHost({"enable", "refresh", "select:maximum", "hold"});
           EXPECT_TRUE(ZQTest::eventually([&] { return test.machine->machine().allFansAtMaximum(); }, 30)) << genuine.errors();
         }},
};

}  // namespace

TEST_P(VentoraHandBack, NoFaultLeavesTheFansForcedOnceAHelperCanStart) {
  const Fault& fault = GetParam();
  if (fault.course) fault.course(*this);
  else breakAndMend(*this, fault);
}

INSTANTIATE_TEST_SUITE_P(Faults, VentoraHandBack, ::testing::ValuesIn(faults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });
