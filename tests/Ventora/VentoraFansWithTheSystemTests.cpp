// What the popover says of the fans, read as a screen reader reads it, on a whole machine: the shipped
// application under a private Xvfb with its popover open and its desktop session's accessibility bus,
// the real helper, the launch-daemon manager and the simulated Mac, whose admin command forces a fan as
// another program would. The popover may say the fans are the system's (no warning while System is
// chosen) only while the simulated Mac shows every fan with the system: a fan forced that no mode of
// the application holds is said, at start as well as later, and once every fan is back no word of a
// hand-back under way or failed stays. Each fault runs in English and in Arabic. When the manager has
// lost every registration, the popover says that the service must be enabled again and offers it.
// Needs root, Xvfb, xdotool and at-spi2-core; skips otherwise.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VentoraMachine.h"
#include "VentoraScreenReader.h"
#include "ZQFanError.h"
#include "ZQFanLocalization.h"

namespace {

using ZQTest::HelperMachine;
using ZQTest::ScreenReader;
using ZQTest::VentoraMachine;

const VentoraMachine::Paths shipped = VentoraMachine::Paths::chosen(
    {ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD, ZQ_CODESIGN, ZQ_DEVELOPMENT_IDENTITY});

// The catalog's source texts of what the popover may say.
constexpr std::string_view forcedElsewhere =
    "有风扇正被强制调速，但 Ventora 没有执行任何模式：可能是其他程序，或未能交还它的控制服务在控制它。";
constexpr std::string_view stillForced = "控制服务正在运行，但风扇仍未交还系统调速。";
constexpr std::string_view willHandBack = "风扇控制连接中断，控制服务将交还系统调速。";
constexpr std::string_view restoreFailed = "正在交还系统调速：%@";
constexpr std::string_view registrationLost = "风扇控制服务已不再在系统中注册，需要重新启用。";
constexpr std::string_view enableButton = "启用风扇控制服务";
// "… the fans may not be back yet" in each of its forms.
const std::string_view mayNotBeBack[] = {
    "控制服务未能重新启动，风扇可能仍未交还系统调速。", "控制服务没有响应，风扇可能仍未交还系统调速。",
    "找不到 Ventora 应用程序（可能已被移动或删除），控制服务无法启动，风扇可能仍未交还系统调速。",
    "Ventora 应用程序所在位置不安全，控制服务无法启动，风扇可能仍未交还系统调速。",
    "Ventora 应用程序中的文件已被更改，签名失效，控制服务无法启动，风扇可能仍未交还系统调速。"};

class VentoraFansWithTheSystem : public ::testing::TestWithParam<ZQFanLanguage> {
 protected:
  void SetUp() override {
    if (const auto reason = VentoraMachine::unsupportedReason(shipped)) GTEST_SKIP() << *reason;
    if (const auto reason = VentoraMachine::accessibilityUnsupportedReason()) GTEST_SKIP() << *reason;
    ScreenReader::application();
  }

  // A fresh machine in the test's language, its screen reader running.
  void startMachine() {
    application = nullptr;
    popover.reset();
    reader.reset();
    machine.reset();
    try {
      machine = std::make_unique<VentoraMachine>(shipped);
      ZQFanPreferences preferences;
      preferences.language = GetParam();
      machine->writePreferences(preferences);
      session = machine->startDesktopSession();
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    places = std::make_unique<ZQTest::WidgetPlaces>(machine->root() / "home/places.jsonl");
    reader = ScreenReader::join(session);
    ASSERT_TRUE(reader) << "the session's accessibility bus did not come up";
  }

  // The application started and its popover opened by a click on the strip.
  void openPopover() {
    application = &machine->startApplication({}, {places->variable(), "DBUS_SESSION_BUS_ADDRESS=" + session});
    ASSERT_FALSE(machine->clickStrip(*application).empty()) << application->errors();
    std::optional<ScreenReader::Element> root;
    ASSERT_TRUE(ZQTest::eventually([&] { return bool(root = reader->applicationNamed(QString::fromUtf8("Ventora"))); }, 30))
        << "the application never joined the accessibility bus:\n" << application->errors();
    const QString name = QString::fromStdString(ZQFanLocalization::string("风扇与温度", GetParam()));
    ASSERT_TRUE(ZQTest::eventually([&] { return bool(popover = reader->find(*root, QString(), name)); }, 15))
        << "the popover did not open:\n" << reader->describe(*root);
  }

  // The helper enabled (a host asks the application, as the popover's prompt would) and the maximum
  // held by a tap.
  void holdMaximumByTap() {
    auto& enabling = machine->startHost({"enable"});
    const auto enabled = ZQTest::step(enabling, "enable");
    ASSERT_TRUE(enabled && (*enabled)["helperStatus"] == 1)
        << "the helper was not enabled: " << (enabled ? ZQJSON::dump(*enabled) : "no answer") << "\n" << enabling.errors();
    tap("modeTab:maximum");
    ASSERT_TRUE(ZQTest::eventually([&] { return machine->machine().allFansAtMaximum(); }, 30));
  }

  void tap(const std::string& name) {
    std::optional<std::vector<int>> place;
    ASSERT_TRUE(ZQTest::eventually([&] { return bool(place = places->place(name)); }, 10)) << "no place for " << name;
    machine->click(*place);
  }

  // The popover shows, to a screen reader, the catalog text `source` in the test's language.
  bool shows(std::string_view source) { return showsText(ZQFanLocalization::string(source, GetParam())); }
  bool showsText(const std::string& text) {
    return popover && reader->find(*popover, QString(), QString::fromStdString(text)).has_value();
  }
  // It shows a word of a hand-back under way or failed, or of fans that may not be back.
  bool showsHandBackWords() {
    if (shows(willHandBack) || shows(stillForced) || shows(forcedElsewhere)) return true;
    for (const auto text : mayNotBeBack)
      if (shows(text)) return true;
    return false;
  }
  bool showsMayNotBeBack() {
    for (const auto text : mayNotBeBack)
      if (shows(text)) return true;
    return false;
  }
  std::string tree() { return popover ? reader->describe(*popover) : std::string("no popover"); }

  bool anyForced() const { return machine->machine().anyFanForced(); }
  // The simulated Mac's admin command.
  bool control(const std::vector<std::string>& arguments) const { return machine->machine().control(arguments).status == 0; }
  // The reading every 2 s, a sample, and the slack of a sanitizer build on a busy machine.
  static constexpr double readingBound = 10;
  double bound() const { return machine->machine().helperThrottleInterval() + HelperMachine::restartAllowance; }

  std::unique_ptr<VentoraMachine> machine;
  std::string session;
  std::unique_ptr<ScreenReader> reader;
  std::unique_ptr<ZQTest::WidgetPlaces> places;
  std::optional<ScreenReader::Element> popover;
  ZQTest::Process* application = nullptr;
};

}  // namespace

TEST_P(VentoraFansWithTheSystem, SaysSystemOnlyWhileTheReadingShowsEveryFanWithTheSystem) {
  // A return whose hand-back the controller refused, in the helper's words: "… (FS! ). Use System mode."
  const auto filled = [](std::string text, const std::string& argument) { return text.replace(text.find("%@"), 2, argument); };
  const std::string refusedReturn =
      filled(ZQFanLocalization::string(restoreFailed, GetParam()),
             filled(ZQFanLocalization::string(ZQFanError::sourceText(ZQFanError::firmware), GetParam()), "FS! "));
  struct Fault {
    const char* what;
    bool held;  // the maximum is held by a tap first
    std::function<void()> breakIt;
    // What the popover says while the fault holds a fan; none when it may say nothing of the fans.
    std::optional<std::string_view> says;
    std::function<void()> mend;
  };
  const auto forceOneFan = [&] { ASSERT_TRUE(control({"hold", "1"})); };
  const auto releaseEveryFan = [&] { ASSERT_TRUE(control({"set", "FS! ", "0"})); };
  const Fault faults[] = {
      {"another program forces a fan right after the hand-back; a tap on System", true,
       [&] {
         tap("modeTab:system");
         ASSERT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, 10)) << "the helper handed back";
         forceOneFan();
         tap("modeTab:system");
       },
       forcedElsewhere, releaseEveryFan},
      {"a freshly started application with a fan left forced", false, [] {}, forcedElsewhere, releaseEveryFan},
      {"the helper killed while it holds the maximum; its successor hands the fans back", true,
       [&] {
         const auto helper = machine->machine().helperPID();
         ASSERT_TRUE(helper);
         ::kill(*helper, SIGKILL);
       },
       std::nullopt, [] {}},
      {"the controller refuses the hand-back of a tap on System, then accepts writes", true,
       [&] {
         ASSERT_TRUE(control({"fault", "FS! ", "6", "firmware", "0x86", "--count", "1000000"}));
         tap("modeTab:system");
         std::this_thread::sleep_for(std::chrono::seconds(3));
         EXPECT_FALSE(showsText(refusedReturn)) << "a failed return tells the user to choose System, chosen already";
       },
       stillForced, [&] { ASSERT_TRUE(control({"fault", "clear"})); }},
      {"the manager killed while the maximum is held; the helper hands back as it ends", true,
       [&] {
         auto& manager = machine->machine().manager();
         manager.kill(SIGKILL);
         manager.wait(10);
       },
       std::nullopt, [] {}},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    startMachine();
    ASSERT_FALSE(HasFatalFailure());
    if (!fault.held) forceOneFan();
    openPopover();
    ASSERT_FALSE(HasFatalFailure());
    if (fault.held) holdMaximumByTap();
    ASSERT_FALSE(HasFatalFailure());
    fault.breakIt();
    ASSERT_FALSE(HasFatalFailure());

    if (fault.says) {
      EXPECT_TRUE(ZQTest::eventually([&] { return shows(*fault.says); }, readingBound))
          << "while a fan is forced (" << anyForced() << "), the popover shows:\n" << tree();
      EXPECT_TRUE(anyForced()) << "the fault holds a fan";
      std::this_thread::sleep_for(std::chrono::seconds(3));
      EXPECT_TRUE(shows(*fault.says)) << "a few seconds later, the popover shows:\n" << tree();
      fault.mend();
    }
    // Once the simulated Mac shows every fan with the system, the popover no longer says that they
    // may not be, nor that a hand-back is coming or failed: within one reading of the application's.
    ASSERT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, bound())) << "the fans never came back";
    EXPECT_TRUE(ZQTest::eventually([&] { return !showsHandBackWords() && !showsText(refusedReturn); }, readingBound))
        << "every fan is the system's, and the popover shows:\n" << tree();
    // And it stays so while they stay back.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (std::chrono::steady_clock::now() < until && !anyForced()) {
      if (showsMayNotBeBack()) {
        ADD_FAILURE() << "every fan is the system's, and the popover shows:\n" << tree();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_FALSE(application->wait(0)) << application->errors();
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, VentoraFansWithTheSystem, ::testing::Values(ZQFanLanguage::english, ZQFanLanguage::arabic),
                         [](const auto& info) { return info.param == ZQFanLanguage::english ? "English" : "Arabic"; });

TEST_P(VentoraFansWithTheSystem, ALostRegistrationIsSaidAndEnabledAgain) {
  startMachine();
  ASSERT_FALSE(HasFatalFailure());
  openPopover();
  ASSERT_FALSE(HasFatalFailure());
  holdMaximumByTap();
  ASSERT_FALSE(HasFatalFailure());
  // The helper and the manager die together (the manager held still first, so that it neither sees the
  // helper end nor tells it to end), and the manager's registry and the copy it keeps are both damaged:
  // it starts again with nothing registered, the fans still forced.
  auto& manager = machine->machine().manager();
  manager.kill(SIGSTOP);
  const auto helper = machine->machine().helperPID();
  ASSERT_TRUE(helper);
  ::kill(*helper, SIGKILL);
  manager.kill(SIGKILL);
  manager.wait(10);
  const auto state = machine->root() / "var/lib/zq/launchd";
  for (const char* file : {"registry.json", "registry.last-good.json"})
    std::ofstream(state / file, std::ios::binary | std::ios::trunc) << "{\"services\": ";
  machine->machine().startManager();

  const auto enableOffered = [&] {
    return popover && reader->find(*popover, QString(),
                                   QString::fromStdString(ZQFanLocalization::string(enableButton, GetParam())));
  };
  EXPECT_TRUE(ZQTest::eventually([&] { return shows(registrationLost); }, readingBound))
      << "the popover shows:\n" << tree();
  EXPECT_TRUE(anyForced()) << "the fans were left forced";
  // System checks the reading and says a fan is forced.
  tap("modeTab:system");
  EXPECT_TRUE(ZQTest::eventually([&] { return shows(forcedElsewhere); }, readingBound))
      << "after a tap on System, with a fan forced (" << anyForced() << "), the popover shows:\n" << tree();
  // A tap on Maximum leads to the offer to enable the service again, in view.
  tap("modeTab:maximum");
  EXPECT_TRUE(ZQTest::eventually([&] { return bool(enableOffered()); }, readingBound))
      << "after a tap on Maximum, the popover shows:\n" << tree();
  EXPECT_TRUE(shows(registrationLost)) << tree();
  EXPECT_TRUE(anyForced()) << "nothing could hand the fans back";

  // Enable registers the service again: a helper starts and hands back what its predecessor left.
  tap("helperPromptButton");
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, bound()))
      << "the fans are still forced; the manager said:\n" << machine->machine().managerLog();
  EXPECT_TRUE(ZQTest::eventually([&] { return !showsHandBackWords() && !shows(registrationLost); }, readingBound))
      << "the popover shows:\n" << tree();
  // And a mode is held again.
  tap("modeTab:maximum");
  EXPECT_TRUE(ZQTest::eventually([&] { return machine->machine().allFansAtMaximum(); }, 30)) << tree();
  tap("modeTab:system");
  EXPECT_TRUE(ZQTest::eventually([&] { return !anyForced(); }, readingBound));
  EXPECT_FALSE(application->wait(0)) << application->errors();
}
