// The shipped application as a screen reader and a keyboard user meet it: on a whole machine under a
// private Xvfb, in a desktop session of its own whose accessibility bus the test joins as a screen
// reader does. Each control is found by its role and name, operated through its accessibility actions
// (Press, Toggle, ShowMenu, setting a value) or by real key presses, and its effect is checked where it
// lands: the fans on the simulated Mac, the preferences file, the list or page that opens. The
// interface speaks the catalog's source language here, so the names are the views' own texts.
// Needs root, Xvfb, xdotool and at-spi2-core; skips otherwise.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VentoraMachineTest.h"
#include "VentoraScreenReader.h"
#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

namespace fs = std::filesystem;

namespace {

using ZQTest::Process;
using ZQTest::ScreenReader;
using ZQTest::VentoraMachine;
using ZQTest::VentoraMachineTest;
using Element = ScreenReader::Element;
using State = ScreenReader::State;

QString q(const char* text) { return QString::fromUtf8(text); }

class VentoraForAScreenReader : public VentoraMachineTest {
 protected:
  void SetUp() override {
    if (const auto reason = VentoraMachine::accessibilityUnsupportedReason()) GTEST_SKIP() << *reason;
    ScreenReader::application();
    VentoraMachineTest::SetUp();
    if (!machine) return;
    // The screen reader runs before the application starts, as on a desktop where it is turned on.
    reader = ScreenReader::join(session);
    ASSERT_TRUE(reader) << "the session's accessibility bus did not come up";
    application = &machine->startApplication({}, {"DBUS_SESSION_BUS_ADDRESS=" + session});
    ASSERT_TRUE(ZQTest::eventually([&] { return bool(root = reader->applicationNamed(q("Ventora"))); }, 30))
        << "the application never joined the accessibility bus; it said:\n" << application->errors();
  }

  void prepare() override {
    ZQFanPreferences preferences;
    preferences.language = ZQFanLanguage::simplifiedChinese;
    machine->writePreferences(preferences);
    session = machine->startDesktopSession();
  }

  // The showing element of that role and name below `within`, waiting for it a while.
  std::optional<Element> element(const Element& within, const char* role, const char* name, double seconds = 10) {
    std::optional<Element> found;
    ZQTest::eventually([&] { return bool(found = reader->find(within, q(role), q(name))); }, seconds);
    return found;
  }
  std::string tree() { return root ? reader->describe(*root) : std::string(); }

  // The element of that role and name below `within`, scrolled out of view or not, brought into view
  // as a screen reader brings it: by moving the focus to it (of several so named, the one that shows
  // then; a hidden page's never does).
  std::optional<Element> focusedElement(const Element& within, const char* role, const char* name) {
    std::vector<Element> named;
    std::vector<Element> queue{within};
    for (std::size_t i = 0; i < queue.size() && i < 20000; ++i) {
      if (reader->role(queue[i]) == q(role) && reader->name(queue[i]) == q(name)) named.push_back(queue[i]);
      for (const Element& child : reader->children(queue[i])) queue.push_back(child);
    }
    for (const Element& candidate : named) {
      if (reader->has(candidate, State::showing)) return candidate;
      reader->act(candidate, q("SetFocus"));
      if (ZQTest::eventually([&] { return reader->has(candidate, State::showing); }, 3)) return candidate;
    }
    return std::nullopt;
  }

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

  const auto start = focusedElement(popover, "slider", "开始升速");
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
  const auto apply = focusedElement(*window, "push button", "应用曲线");
  act(apply, "Press", "the apply button");
  EXPECT_TRUE(ZQTest::eventually([&] { return fansWhere([](const ZQJson& fan) { return fan["forced"].get<bool>(); }); }, 30))
      << "the custom curve holds the fans";
  EXPECT_TRUE(reader->find(*window, q("page tab list"), q("调速方案，当前执行自定义模式"), false)) << tree();
  act(focusedElement(*window, "page tab", "系统风扇方案"), "Press", "the system tab");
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

namespace {

// The keyboard's way through the running application's panels, with real key presses: every Tab stop
// in reading order, each one showing its focus ring and scrolled into view.
class VentoraKeyboardWay : public VentoraForAScreenReader {
 protected:
  struct Stop {
    QString role, name;
    Element element;
    std::vector<int> place;  // where it said it was when it had the focus
    ZQTest::Screenshot focused;
    int ring = -1;           // pixels that changed there when the focus moved on; -1 before it did
    bool ringTop = false, ringBottom = false;
  };
  static constexpr int around = 12;  // a ring may be drawn around what holds the element (a field's frame)

  void key(const char* name) { ASSERT_EQ(machine->xdotool({"key", "--clearmodifiers", name}).status, 0) << name; }

  ZQTest::Screenshot shotAround(const std::vector<int>& place) const {
    return machine->screenshot(place[0] - around, place[1] - around, place[2] + 2 * around, place[3] + 2 * around);
  }
  static int channelDistance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return most;
  }
  // How the stop looks once the focus has left it, against how it looked with the focus: the pixels of
  // its ring, counted, and whether they reach its top and bottom quarters (a stop half hidden under
  // another view shows no ring there).
  void measureRing(Stop& stop) {
    const auto now = reader->extents(stop.element);
    if (!now || (*now)[2] != stop.place[2] || (*now)[3] != stop.place[3]) return;
    const ZQTest::Screenshot unfocused = shotAround(*now);
    if (unfocused.empty() || stop.focused.empty()) return;
    stop.ring = 0;
    // The element's own quarters, and what lies above or below it.
    const int height = stop.place[3];
    for (int y = 0; y < stop.focused.height; ++y)
      for (int x = 0; x < stop.focused.width; ++x) {
        if (channelDistance(stop.focused.at(x, y), unfocused.at(x, y)) <= 60) continue;
        ++stop.ring;
        stop.ringTop = stop.ringTop || y < around + height / 4 + 1;
        stop.ringBottom = stop.ringBottom || y >= around + height - height / 4 - 1;
      }
  }

  // Presses Tab from where the focus is until it comes back to the first stop it reached.
  std::vector<Stop> tabAround(const Element& panel) {
    std::vector<Stop> stops;
    std::optional<Element> last = reader->focused(panel);
    for (int presses = 0; presses < 40; ++presses) {
      key("Tab");
      std::optional<Element> now;
      ZQTest::eventually([&] { return (now = reader->focused(panel)) && !(last && *now == *last); }, 5);
      if (!now || (last && *now == *last)) {
        ADD_FAILURE() << "Tab moved the focus nowhere after " << stops.size() << " stops";
        break;
      }
      // Let it repaint and scroll.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      if (!stops.empty()) measureRing(stops.back());
      if (!stops.empty() && *now == stops.front().element) return stops;
      Stop stop{reader->role(*now), reader->name(*now), *now, {}, {}};
      if (const auto place = reader->extents(*now)) {
        stop.place = *place;
        stop.focused = shotAround(*place);
      }
      stops.push_back(std::move(stop));
      last = now;
    }
    ADD_FAILURE() << "the focus never came back to the first stop";
    return stops;
  }

  // The stops against the table, each ringed and within the window at `window` (x, y, width, height).
  void expectWay(const std::vector<Stop>& stops, const std::vector<std::pair<const char*, const char*>>& table,
                 const std::vector<int>& window) {
    // One round of the way, read from the table's first stop on.
    std::vector<Stop> way = stops;
    const auto first = std::find_if(way.begin(), way.end(), [&](const Stop& stop) {
      return !table.empty() && stop.role == q(table[0].first) && stop.name == q(table[0].second);
    });
    if (first != way.end()) std::rotate(way.begin(), first, way.end());
    std::string seen;
    for (const Stop& stop : way) seen += "  " + stop.role.toStdString() + " \"" + stop.name.toStdString() + "\"\n";
    ASSERT_EQ(way.size(), table.size()) << "the stops in Tab order:\n" << seen;
    for (std::size_t i = 0; i < way.size(); ++i) {
      const Stop& stop = way[i];
      SCOPED_TRACE(std::to_string(i) + ": " + stop.role.toStdString() + " \"" + stop.name.toStdString() + "\"");
      EXPECT_EQ(stop.role.toStdString(), table[i].first) << seen;
      EXPECT_EQ(stop.name.toStdString(), table[i].second) << seen;
      ASSERT_EQ(stop.place.size(), 4u) << "the stop has no place";
      EXPECT_TRUE(stop.place[0] >= window[0] && stop.place[1] >= window[1] &&
                  stop.place[0] + stop.place[2] <= window[0] + window[2] && stop.place[1] + stop.place[3] <= window[1] + window[3])
          << "the stop lies outside its window";
      EXPECT_GE(stop.ring, 40) << "no focus ring shows";
      if (const char* folder = std::getenv("ZQ_TEST_SCREENSHOTS"); folder && *folder && stop.ring < 40 && !stop.focused.empty()) {
        std::filesystem::create_directories(folder);
        stop.focused.save(std::filesystem::path(folder) / ("unringed-" + std::to_string(i) + ".ppm"));
      }
      EXPECT_TRUE(stop.ringTop && stop.ringBottom) << "the ring shows only in part: the stop is not wholly in view";
    }
  }

  std::vector<int> windowOf(const char* title) {
    for (const auto& window : machine->windows(application->pid()))
      if (const auto place = machine->geometry(window); place && (*place)[3] > 200 &&
                                                         (std::string(title) == "popover" ? (*place)[2] < 700 : (*place)[2] >= 700))
        return *place;
    return {};
  }
};

TEST_F(VentoraKeyboardWay, TabVisitsEachPanelInReadingOrderWithEveryStopRingedAndInView) {
  ASSERT_NO_FATAL_FAILURE(enableHelper());
  const Element popover = openPopoverByPress();
  ASSERT_FALSE(HasFailure());
  std::vector<int> popoverPlace;
  ASSERT_TRUE(ZQTest::eventually([&] { return !(popoverPlace = windowOf("popover")).empty(); }, 10));
  using Table = std::vector<std::pair<const char*, const char*>>;
  const auto joined = [](std::initializer_list<Table> parts) {
    Table all;
    for (const Table& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Table tabs = {{"page tab", "系统风扇方案"}, {"page tab", "最大风扇方案"}, {"page tab", "手动风扇方案"}, {"page tab", "自定义风扇方案"}};
  const Table footer = {{"push button", "展开全部温度传感器"}, {"push button", "刷新风扇与温度"}, {"push button", "偏好设置"},
                       {"push button", "退出 Ventora"}};
  {
    SCOPED_TRACE("popover, system");
    expectWay(tabAround(popover), joined({tabs, footer}), popoverPlace);
  }
  {
    SCOPED_TRACE("popover, manual");
    act(element(popover, "page tab", "手动风扇方案"), "Press", "the manual tab");
    ASSERT_TRUE(element(popover, "slider", "左风扇目标转速百分比")) << tree();
    expectWay(tabAround(popover), joined({tabs, {{"slider", "左风扇目标转速百分比"}, {"slider", "右风扇目标转速百分比"}}, footer}),
              popoverPlace);
  }
  {
    SCOPED_TRACE("popover, custom");
    act(element(popover, "page tab", "自定义风扇方案"), "Press", "the custom tab");
    ASSERT_TRUE(element(popover, "push button", "应用曲线")) << tree();
    expectWay(tabAround(popover),
              joined({tabs,
                      {{"push button", "调速温度传感器"}, {"slider", "开始升速"}, {"slider", "达到满速"}, {"slider", "基础转速"},
                       {"push button", "应用曲线"}},
                      footer}),
              popoverPlace);
  }
  {
    SCOPED_TRACE("popover, settings");
    act(element(popover, "push button", "偏好设置"), "Press", "the settings button");
    ASSERT_TRUE(element(popover, "push button", "返回风扇面板")) << tree();
    expectWay(tabAround(popover),
              {{"push button", "返回风扇面板"}, {"push button", "语言"}, {"push button", "温度单位"}, {"check box", "风扇动画"},
               {"push button", "菜单栏显示"}, {"push button", "停用"}, {"push button", "调速温度传感器"}, {"slider", "开始升速"},
               {"slider", "达到满速"}, {"slider", "基础转速"}, {"push button", "应用曲线"}},
              popoverPlace);
  }
  {
    SCOPED_TRACE("window");
    act(element(*root, "push button", "Ventora", 30), "ShowMenu", "the status button");
    const auto window = element(*root, "", "Ventora");
    ASSERT_TRUE(window) << tree();
    std::vector<int> windowPlace;
    ASSERT_TRUE(ZQTest::eventually([&] { return !(windowPlace = windowOf("window")).empty(); }, 10));
    expectWay(tabAround(*window),
              joined({{{"push button", "偏好设置"}, {"push button", "刷新风扇与温度"}}, tabs,
                      {{"slider", "左风扇目标转速百分比"}, {"slider", "右风扇目标转速百分比"}, {"push button", "温度单位"},
                       {"text", "搜索传感器"}}}),
              windowPlace);
  }
}

}  // namespace

namespace {

// A screen reader's walk over everything the running application shows: what each element offers and
// says of itself, read against what it does and where it is.
class VentoraScreenReaderWalk : public VentoraForAScreenReader {
 protected:
  struct Findings {
    std::vector<std::string> problems;
    int elements = 0;
    int outOfView = 0;  // elements wholly outside a view around them, as a scrolled list has
  };

  static bool meets(const std::vector<int>& a, const std::vector<int>& b) {
    return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
  }
  static std::string where(const std::vector<int>& p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + " " + std::to_string(p[2]) + "x" + std::to_string(p[3]);
  }

  // Walks `from` and below: every field is named; an element offering Increase or Decrease changes its
  // value by them; an element out of every view around it (`views`: the places of its ancestors) does
  // not say it is showing.
  void walk(const Element& from, std::vector<std::vector<int>> views, Findings& found) {
    ++found.elements;
    const QString role = reader->role(from);
    const std::string label = role.toStdString() + " \"" + reader->name(from).toStdString() + "\"";
    const bool showing = reader->has(from, State::showing);
    const auto place = reader->extents(from);
    if (showing && place && (*place)[2] > 0 && (*place)[3] > 0) {
      for (const auto& view : views)
        if (!meets(*place, view)) {
          ++found.outOfView;
          found.problems.push_back(label + " says it is showing at " + where(*place) + ", outside " + where(view));
          break;
        }
    } else if (place && (*place)[2] > 0 && (*place)[3] > 0) {
      for (const auto& view : views)
        if (!meets(*place, view)) {
          ++found.outOfView;
          break;
        }
    }
    if ((role == q("text") || role == q("entry") || role == q("password text")) && reader->name(from).isEmpty())
      found.problems.push_back(role.toStdString() + " has no name");
    // A value at one end moves only the other way: one of the two must change it, and is undone.
    const auto actions = reader->actions(from);
    const auto offers = [&](const char* name) { return std::find(actions.begin(), actions.end(), q(name)) != actions.end(); };
    if (showing && (offers("Increase") || offers("Decrease"))) {
      bool reported = false, changed = false;
      for (const auto& [change, undo] : {std::pair{"Increase", "Decrease"}, std::pair{"Decrease", "Increase"}}) {
        if (!offers(change)) continue;
        const auto before = reader->value(from);
        reported = reader->act(from, q(change)) || reported;
        if (ZQTest::eventually([&] { return reader->value(from) != before; }, 2)) {
          changed = true;
          reader->act(from, q(undo));
          break;
        }
      }
      if (reported && !changed) found.problems.push_back(label + ": Increase and Decrease report success and change nothing");
    }
    if (showing && place && (*place)[2] > 0 && (*place)[3] > 0) views.push_back(*place);
    for (const Element& child : reader->children(from)) walk(child, views, found);
  }
  Findings walkAll(const Element& from) {
    Findings found;
    walk(from, {}, found);
    return found;
  }
  static std::string list(const Findings& found) {
    std::string text;
    for (const auto& problem : found.problems) text += "  " + problem + "\n";
    return text;
  }
};

TEST_F(VentoraScreenReaderWalk, NoActionDoesNothingEveryFieldIsNamedAndNothingOutOfViewShows) {
  const QString description = reader->description(*root);
  EXPECT_FALSE(description.startsWith(QLatin1Char('/'))) << "the application is described by a path: " << description.toStdString();

  ASSERT_NO_FATAL_FAILURE(enableHelper());
  const Element popover = openPopoverByPress();
  ASSERT_FALSE(HasFailure());
  int outOfView = 0;
  {
    SCOPED_TRACE("the popover's dashboard");
    // Every sensor listed: the list runs past the popover's bottom.
    act(element(popover, "push button", "展开全部温度传感器"), "Press", "the sensor card's header");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Findings found = walkAll(popover);
    outOfView += found.outOfView;
    EXPECT_TRUE(found.problems.empty()) << found.elements << " elements:\n" << list(found);
  }
  {
    SCOPED_TRACE("the popover's settings");
    act(element(popover, "push button", "偏好设置"), "Press", "the settings button");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Findings found = walkAll(popover);
    outOfView += found.outOfView;
    EXPECT_TRUE(found.problems.empty()) << found.elements << " elements:\n" << list(found);
  }
  {
    SCOPED_TRACE("the window");
    act(element(*root, "push button", "Ventora", 30), "ShowMenu", "the status button");
    const auto window = element(*root, "", "Ventora");
    ASSERT_TRUE(window) << tree();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Findings found = walkAll(*window);
    outOfView += found.outOfView;
    EXPECT_TRUE(found.problems.empty()) << found.elements << " elements:\n" << list(found);
  }
  EXPECT_GT(outOfView, 0) << "nothing was out of view: the walk proved nothing of it";
}

}  // namespace
