// The shipped application as a screen reader and a keyboard user meet it: on a whole machine under a
// private Xvfb, in a desktop session of its own whose accessibility bus the test joins as a screen
// reader does. Each control is found by its role and name, operated through its accessibility actions
// (Press, Toggle, ShowMenu, setting a value) or by real key presses, and its effect is checked where it
// lands: the fans on the simulated Mac, the preferences file, the list or page that opens. The
// interface speaks the catalog's source language here, so the names are the views' own texts.
// Needs root, Xvfb, xdotool and at-spi2-core; skips otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VentoraMachine.h"
#include "VentoraScreenReader.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;

namespace {

using ZQTest::Process;
using ZQTest::ScreenReader;
using ZQTest::VentoraMachine;
using Element = ScreenReader::Element;
using State = ScreenReader::State;

const VentoraMachine::Paths paths{ZQ_VENTORA_APP, ZQ_VENTORA_TEST_HOST, ZQ_VSMCD, ZQ_VSMCCTL, ZQ_LAUNCHD, ZQ_CODESIGN,
                                  ZQ_DEVELOPMENT_IDENTITY};

QString q(const char* text) { return QString::fromUtf8(text); }

class VentoraForAScreenReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = VentoraMachine::unsupportedReason(paths)) GTEST_SKIP() << *reason;
    if (const auto reason = VentoraMachine::accessibilityUnsupportedReason()) GTEST_SKIP() << *reason;
    ScreenReader::application();
    try {
      machine = std::make_unique<VentoraMachine>(paths);
      ZQFanPreferences preferences;
      preferences.language = ZQFanLanguage::simplifiedChinese;
      machine->writePreferences(preferences);
      session = machine->startDesktopSession();
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    // The screen reader runs before the application starts, as on a desktop where it is turned on.
    ASSERT_TRUE(ZQTest::eventually([&] {
      try {
        reader = std::make_unique<ScreenReader>(session);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    }, 15)) << "the session's accessibility bus did not come up";
    application = &machine->startApplication({}, {"DBUS_SESSION_BUS_ADDRESS=" + session});
    ASSERT_TRUE(ZQTest::eventually([&] { return bool(root = reader->applicationNamed(q("Ventora"))); }, 30))
        << "the application never joined the accessibility bus; it said:\n" << application->errors();
  }

  // The showing element of that role and name below `within`, waiting for it a while.
  std::optional<Element> element(const Element& within, const char* role, const char* name, double seconds = 10) {
    std::optional<Element> found;
    ZQTest::eventually([&] { return bool(found = reader->find(within, q(role), q(name))); }, seconds);
    return found;
  }
  std::string tree() { return root ? reader->describe(*root) : std::string(); }

  // Runs `action` on the element, which must offer it.
  void act(const std::optional<Element>& target, const char* action, const char* what) {
    ASSERT_TRUE(target) << "no " << what << " in\n" << tree();
    const auto actions = reader->actions(*target);
    ASSERT_NE(std::find(actions.begin(), actions.end(), q(action)), actions.end())
        << what << " offers no " << action << " action";
    EXPECT_TRUE(reader->act(*target, q(action))) << what << ": " << action;
  }

  // The stored preferences, once the file holds some that `accept` takes.
  bool stored(const std::function<bool(const ZQJson&)>& accept) {
    return ZQTest::eventually([&] {
      const auto bytes = ZQReadFile(machine->preferencesFile());
      if (!bytes) return false;
      try {
        return accept(ZQJSON::parse(*bytes).at("preferences"));
      } catch (const std::exception&) {
        return false;
      }
    }, 10);
  }

  bool fansWhere(const std::function<bool(const ZQJson&)>& accept) const {
    const auto fans = machine->machine().fans();
    return !fans.empty() && std::all_of(fans.begin(), fans.end(), accept);
  }
  static bool atMaximum(const ZQJson& fan) { return fan["forced"].get<bool>() && fan["target"] == fan["maximum"]; }
  static bool released(const ZQJson& fan) { return !fan["forced"].get<bool>(); }

  // The application registers and enables its helper when a host asks it to, as the popover's prompt
  // would; after that the modes can be taken.
  void enableHelper() {
    auto& host = machine->startHost({"enable"});
    const auto enabled = ZQTest::step(host, "enable");
    ASSERT_TRUE(enabled && (*enabled)["helperStatus"] == 1) << "the helper was not enabled:\n" << host.errors();
  }

  // The status button, and the popover it opens through Press.
  Element openPopoverByPress() {
    const auto button = element(*root, "push button", "Ventora", 30);
    EXPECT_TRUE(button) << "no status button named Ventora in\n" << tree();
    if (!button) return *root;
    std::optional<Element> popover;
    act(button, "Press", "the status button");
    EXPECT_TRUE(popover = element(*root, "", "风扇与温度")) << "the popover did not open:\n" << tree();
    return popover.value_or(*root);
  }

  std::unique_ptr<VentoraMachine> machine;
  std::string session;
  std::unique_ptr<ScreenReader> reader;
  Process* application = nullptr;
  std::optional<Element> root;
};

TEST_F(VentoraForAScreenReader, TheStatusButtonIsNamedDescribesTheReadoutAndOpensThePopoverAndTheWindow) {
  const auto button = element(*root, "push button", "Ventora", 30);
  ASSERT_TRUE(button) << tree();
  EXPECT_TRUE(ZQTest::eventually([&] { return reader->description(*button).contains(q("Ventora · ")); }, 10))
      << "the description reads the readout: " << reader->description(*button).toStdString();
  EXPECT_TRUE(reader->children(*button).empty()) << "the icon and the readout's drawing are no elements";

  act(button, "Press", "the status button");
  EXPECT_TRUE(element(*root, "", "风扇与温度")) << "the popover opens, named:\n" << tree();

  act(button, "ShowMenu", "the status button");
  EXPECT_TRUE(element(*root, "", "Ventora")) << "the window opens, named:\n" << tree();
}

// The popover's controls, each through the action its role offers, with the effect where it lands.
TEST_F(VentoraForAScreenReader, ThePopoversControlsActThroughTheirActionsAsAClickDoes) {
  ASSERT_NO_FATAL_FAILURE(enableHelper());
  const Element popover = openPopoverByPress();
  ASSERT_FALSE(HasFailure());

  act(element(popover, "page tab", "最大风扇方案"), "Press", "the maximum tab");
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(atMaximum); }, 30)) << "every fan runs at its maximum";
  const auto maximum = element(popover, "page tab", "最大风扇方案");
  ASSERT_TRUE(maximum);
  EXPECT_TRUE(ZQTest::eventually([&] { return reader->has(*maximum, State::selected); }, 10)) << "the tab in force is selected";
  act(element(popover, "page tab", "系统风扇方案"), "Press", "the system tab");
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(released); }, 30)) << "the system has the fans back";

  act(element(popover, "push button", "偏好设置"), "Press", "the settings button");
  act(element(popover, "check box", "风扇动画"), "Toggle", "the animation switch");
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("animationEnabled") == false; })) << "the switch's Toggle is stored";

  // A picker's Press opens its list below it; a row's Press chooses it and closes the list.
  const auto unit = element(popover, "push button", "温度单位");
  act(unit, "Press", "the unit picker");
  ASSERT_TRUE(unit);
  act(element(*unit, "list item", "华氏度 °F"), "Press", "the Fahrenheit row");
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("fahrenheit") == true; })) << "the row's Press is stored";
  EXPECT_TRUE(ZQTest::eventually([&] { return reader->children(*unit).empty(); }, 10)) << "the list closed";

  for (const char* name : {"语言", "调速温度传感器"}) {
    SCOPED_TRACE(name);
    const auto picker = element(popover, "push button", name);
    act(picker, "Press", name);
    ASSERT_TRUE(picker);
    EXPECT_TRUE(ZQTest::eventually([&] { return !reader->children(*picker).empty(); }, 10)) << "the list opened:\n" << tree();
    act(picker, "Press", name);
    EXPECT_TRUE(ZQTest::eventually([&] { return reader->children(*picker).empty(); }, 10)) << "a second Press closes it";
  }

  const auto displays = element(popover, "push button", "菜单栏显示");
  act(displays, "Press", "the menu-bar display picker");
  ASSERT_TRUE(displays);
  act(element(*displays, "list item", "风扇转速"), "Press", "the fan speed row");
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("menuDisplays").dump().find("\"fans\"") != std::string::npos; }))
      << "the row's Press is stored";

  const auto start = element(popover, "slider", "开始升速");
  ASSERT_TRUE(start) << tree();
  EXPECT_TRUE(reader->setValue(*start, 52));
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("curve").at("lowerTemperature") == 52; })) << "the slider's value is stored";
}

// The issue's own case: Custom in the window takes the plan, whose curve card appears and applies.
TEST_F(VentoraForAScreenReader, TheWindowsTabsAndPickersActThroughTheirActions) {
  ASSERT_NO_FATAL_FAILURE(enableHelper());
  const auto button = element(*root, "push button", "Ventora", 30);
  act(button, "ShowMenu", "the status button");
  const auto window = element(*root, "", "Ventora");
  ASSERT_TRUE(window) << tree();

  const auto tabs = element(*window, "page tab list", "调速方案，当前执行系统模式");
  EXPECT_TRUE(tabs) << "the tab row is named after the mode in force:\n" << tree();
  act(element(*window, "page tab", "自定义风扇方案"), "Press", "the custom tab");
  const auto apply = element(*window, "push button", "应用曲线");
  act(apply, "Press", "the apply button");
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return fan["forced"].get<bool>(); }); }, 30))
      << "the custom curve holds the fans";
  EXPECT_TRUE(element(*window, "page tab list", "调速方案，当前执行自定义模式")) << tree();
  act(element(*window, "page tab", "系统风扇方案"), "Press", "the system tab");
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(released); }, 30)) << "the system has the fans back";

  act(element(*window, "push button", "偏好设置"), "Press", "the window's settings button");
  const auto unit = element(*window, "push button", "温度单位");
  act(unit, "Press", "the unit picker");
  ASSERT_TRUE(unit);
  act(element(*unit, "list item", "华氏度 °F"), "Press", "the Fahrenheit row");
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("fahrenheit") == true; }));
  act(element(*window, "check box", "风扇动画"), "Toggle", "the animation switch");
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("animationEnabled") == false; }));
}

// Real key presses (xdotool under Xvfb) in the popover: Tab reaches each control, the arrows move
// between the tabs without choosing one, Space and Return act, Escape closes a list and then the popover.
TEST_F(VentoraForAScreenReader, ThePopoverWorksFromTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(enableHelper());
  const Element popover = openPopoverByPress();
  ASSERT_FALSE(HasFailure());
  const auto key = [&](const char* name) { ASSERT_EQ(machine->xdotool({"key", "--clearmodifiers", name}).status, 0) << name; };
  // Presses Tab until the named element has the focus.
  const auto tabTo = [&](const char* role, const char* name) {
    for (int presses = 0; presses < 60; ++presses) {
      const auto focused = reader->focused(popover);
      if (focused && reader->name(*focused) == q(name) && reader->role(*focused) == q(role)) return true;
      key("Tab");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const auto focusedIs = [&](const char* name) {
    return ZQTest::eventually([&] {
      const auto focused = reader->focused(popover);
      return focused && reader->name(*focused) == q(name);
    }, 5);
  };

  ASSERT_TRUE(tabTo("page tab", "最大风扇方案")) << "Tab never reached the maximum tab:\n" << tree();
  key("space");
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(atMaximum); }, 30)) << "Space on the tab takes the mode";
  key("Left");
  EXPECT_TRUE(focusedIs("系统风扇方案")) << "the left arrow moves to the system tab";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(fansWhere(atMaximum)) << "moving the focus chose nothing";
  key("Return");
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere(released); }, 30)) << "Return on the tab takes the mode";

  ASSERT_TRUE(tabTo("push button", "偏好设置"));
  key("Return");
  ASSERT_TRUE(tabTo("check box", "风扇动画")) << tree();
  key("space");
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("animationEnabled") == false; })) << "Space on the switch";

  ASSERT_TRUE(tabTo("push button", "温度单位"));
  key("space");
  const auto unit = element(popover, "push button", "温度单位");
  ASSERT_TRUE(unit);
  EXPECT_TRUE(ZQTest::eventually([&] { return !reader->children(*unit).empty(); }, 10)) << "Space opens the list";
  EXPECT_TRUE(focusedIs("摄氏度 °C")) << "the chosen row has the focus";
  key("Escape");
  EXPECT_TRUE(ZQTest::eventually([&] { return reader->children(*unit).empty(); }, 10)) << "Escape closes the list";
  EXPECT_TRUE(element(*root, "", "风扇与温度", 2)) << "and leaves the popover open";
  EXPECT_TRUE(focusedIs("温度单位")) << "the focus is back on the picker";
  key("Return");
  EXPECT_TRUE(focusedIs("摄氏度 °C")) << "Return opens the list";
  key("Down");
  EXPECT_TRUE(focusedIs("华氏度 °F")) << "the down arrow moves to the next row";
  key("Return");
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("fahrenheit") == true; })) << "Return chooses the row";

  ASSERT_TRUE(tabTo("push button", "菜单栏显示"));
  key("space");
  EXPECT_TRUE(focusedIs("搜索菜单栏传感器")) << "Space opens the popover with the focus in the search";
  key("Down");
  EXPECT_TRUE(focusedIs("仅显示图标")) << "the down arrow goes from the search into the list";
  for (int row = 0; row < 3; ++row) key("Down");
  EXPECT_TRUE(focusedIs("风扇转速")) << "and on down the rows";
  key("space");
  EXPECT_TRUE(stored([](const ZQJson& p) { return p.at("menuDisplays").dump().find("\"fans\"") != std::string::npos; }))
      << "Space toggles the row";
  key("Escape");
  const auto displays = element(popover, "push button", "菜单栏显示");
  ASSERT_TRUE(displays);
  EXPECT_TRUE(ZQTest::eventually([&] { return reader->children(*displays).empty(); }, 10)) << "Escape closes its popover";

  key("Escape");
  EXPECT_TRUE(ZQTest::eventually([&] { return !reader->find(*root, q(""), q("风扇与温度")); }, 10))
      << "Escape closes the popover:\n" << tree();
}

}  // namespace
