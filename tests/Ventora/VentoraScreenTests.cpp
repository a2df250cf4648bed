// What the running application puts on the screen, read back from a private Xvfb on a whole machine:
// the strip's readout for each display choice, the popover's frame in both appearances and against
// a strip that changes its width, and the side of the window's header in a right-to-left language.
// A gallery sheet places a view itself and proves nothing of how the application places it; these
// tests read the pixels the application itself shows. Needs root, Xvfb and xdotool; skips otherwise.
//
// With ZQ_TEST_SCREENSHOTS naming a folder, every picture a test looks at last is kept there.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VentoraMachineTest.h"

namespace {

using ZQTest::Process;
using ZQTest::Screenshot;
using ZQTest::VentoraMachine;
using ZQTest::VentoraMachineTest;

// The desktop behind the windows, in a colour no view paints.
constexpr std::uint32_t desktop = 0xC0309A;
// The tool kit's blue, the fill of the window header's tile.
constexpr std::uint32_t toolBlue = 0x1F75F2;

int channel(std::uint32_t pixel, int shift) { return int(pixel >> shift & 0xFF); }
// The largest difference of one colour channel.
int distance(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) most = std::max(most, std::abs(channel(a, shift) - channel(b, shift)));
  return most;
}
int lightness(std::uint32_t pixel) {
  const int r = channel(pixel, 16), g = channel(pixel, 8), b = channel(pixel, 0);
  return (std::max({r, g, b}) + std::min({r, g, b})) / 2;
}
std::string hex(std::uint32_t pixel) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", unsigned(pixel));
  return text;
}

// The strip's pixels read as the status item lays them out: the icon left of the text column, which
// starts 25 points in and ends 6 before the strip's right edge.
struct StripReading {
  int width = 0;
  std::uint32_t background = 0;
  int iconLeft = -1, iconRight = -1;  // ink columns before the text column
  int textLeft = -1, textRight = -1;  // ink columns from the text column on
  int textTop = -1, textBottom = -1;  // ink rows of the text column
  int iconInk = 0, textInk = 0;       // the largest difference from the background in each

  static constexpr int textColumn = 25;
  static constexpr int inset = 6;

  explicit StripReading(const Screenshot& shot) : width(shot.width) {
    // The top right corner lies beyond the text's last column and above its lines.
    background = shot.at(shot.width - 1, 0);
    for (int x = 0; x < shot.width; ++x) {
      bool ink = false;
      for (int y = 0; y < shot.height; ++y) {
        const int difference = distance(shot.at(x, y), background);
        ink = ink || difference > 60;
        int& most = x < textColumn ? iconInk : textInk;
        most = std::max(most, difference);
      }
      if (!ink) continue;
      if (x >= textColumn)
        for (int y = 0; y < shot.height; ++y) {
          if (distance(shot.at(x, y), background) <= 60) continue;
          textTop = textTop < 0 ? y : std::min(textTop, y);
          textBottom = std::max(textBottom, y);
        }
      int& left = x < textColumn ? iconLeft : textLeft;
      int& right = x < textColumn ? iconRight : textRight;
      if (left < 0) left = x;
      right = x;
    }
  }

  bool hasIcon() const { return iconLeft >= 0; }
  // The readout is drawn, and it spans the width the view asked for: from the text column to the
  // inset before the right edge (a glyph's side bearing may leave a column or two).
  bool readoutFillsItsWidth() const {
    return hasIcon() && textLeft >= textColumn && textLeft <= textColumn + 3 && textRight <= width - inset &&
           textRight >= width - inset - 3;
  }
  bool iconAlone() const { return width == 22 && hasIcon() && textLeft < 0; }
  // The readout's light strokes reach the label colour the icon is drawn in, not a pale grey.
  bool textAsInkyAsTheIcon() const { return textInk >= iconInk - 24; }
  // One line of 12 points stays within 13 rows of ink, descenders included; two of 9 points take more.
  int lines() const { return textTop < 0 ? 0 : textBottom - textTop + 1 > 13 ? 2 : 1; }
  std::string describe() const {
    std::ostringstream out;
    out << "width " << width << ", background " << hex(background) << ", icon ink " << iconLeft << ".." << iconRight
        << ", text ink " << textLeft << ".." << textRight << " in rows " << textTop << ".." << textBottom
        << ", the icon's ink " << iconInk << " and the text's " << textInk << " from the background";
    return out.str();
  }
};

class VentoraScreen : public VentoraMachineTest {
 protected:
  void prepare() override {
    machine->paintDesktop(desktop);
    bus = machine->startDesktopSettings(ZQ_SETTINGS_PORTAL);
  }

  Process& start(const std::vector<std::string>& arguments = {}) {
    return machine->startApplication(arguments, {"DBUS_SESSION_BUS_ADDRESS=" + bus});
  }

  // The application's window whose place passes `accept`, once it shows one; empty if it never does.
  std::string windowOf(const Process& application, const std::function<bool(const std::vector<int>&)>& accept) {
    std::string found;
    EXPECT_TRUE(ZQTest::eventually([&] {
      for (const auto& window : machine->windows(application.pid()))
        if (const auto place = machine->geometry(window); place && accept(*place)) return found = window, true;
      return false;
    }, 30)) << "no such window appeared; the application said:\n" << application.errors();
    return found;
  }
  std::string stripOf(const Process& application) {
    return windowOf(application, [](const std::vector<int>& place) { return place[1] == 0 && place[3] == 24; });
  }

  Screenshot shotOf(const std::vector<int>& place, int height = -1) const {
    return machine->screenshot(place[0], place[1], place[2], height < 0 ? place[3] : height);
  }

  // Polls `check` until it holds or `seconds` pass, a tenth of a second apart.
  static bool within(double seconds, const std::function<bool()>& check) {
    return ZQTest::eventually([&] {
      if (check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return false;
    }, seconds);
  }

  static void keep(const Screenshot& shot, const std::string& name) {
    const char* folder = std::getenv("ZQ_TEST_SCREENSHOTS");
    if (!folder || !*folder || shot.empty()) return;
    std::filesystem::create_directories(folder);
    shot.save(std::filesystem::path(folder) / (name + ".ppm"));
  }

  std::string bus;
};

TEST_F(VentoraScreen, TheStripShowsTheReadoutOfEveryDisplayChoiceAcrossTheWidthItAskedFor) {
  struct Choice {
    const char* name;
    ZQJson displays;
    bool dark;
    const char* language;
    int lines;  // -1: a rotation, of readouts of one or two lines
  };
  const Choice choices[] = {
      {"icon-only", ZQJson::array(), false, "zh-Hans", 0},
      {"cpu-temperature", {"cpu"}, false, "zh-Hans", 1},
      {"one-fan", {"fan:0"}, true, "en", 1},
      {"fan-speeds", {"fans"}, true, "ar", 2},
      {"rotating", {"cpu", "gpu", "fans"}, false, "he", -1},
  };
  // Each choice in an application of its own, started with it: no readout of another choice is left.
  for (const Choice& choice : choices) {
    SCOPED_TRACE(choice.name);
    machine->writePreferences({{"menuDisplays", choice.displays}, {"language", choice.language}});
    machine->setDesktopDark(choice.dark);
    auto& application = start();
    const std::string strip = stripOf(application);
    ASSERT_FALSE(strip.empty());
    std::set<int> widths;  // the widths at which the readout filled the strip
    std::optional<StripReading> last;
    Screenshot shot;
    const bool shown = within(30, [&] {
      const auto place = machine->geometry(strip);
      if (!place) return false;
      shot = shotOf(*place);
      if (shot.empty()) return false;
      last.emplace(shot);
      const bool appearance = choice.dark ? lightness(last->background) < 100 : lightness(last->background) > 150;
      if (!appearance) return false;
      if (choice.lines == 0) return last->iconAlone();
      if (last->readoutFillsItsWidth() && last->textAsInkyAsTheIcon() &&
          (choice.lines < 0 || last->lines() == choice.lines))
        widths.insert(last->width);
      // A rotation shows readouts of other widths in turn, each across its own width.
      return widths.size() >= (choice.lines < 0 ? 2u : 1u);
    });
    keep(shot, std::string("strip-") + choice.name);
    EXPECT_TRUE(shown) << (last ? last->describe() : "no picture of the strip")
                       << "; widths with the readout across them: " << widths.size();
    application.kill(SIGTERM);
    ASSERT_TRUE(application.wait(30)) << application.errors();
  }
}

TEST_F(VentoraScreen, ThePopoversFrameTakesItsBubblesColourLiveShowsTheDesktopAroundItAndPointsAtTheStrip) {
  // Two readouts of different widths in turn: the strip widens and narrows while the popover is open.
  machine->writePreferences({{"menuDisplays", {"cpu", "fans"}}});
  auto& application = start();
  const std::string strip = stripOf(application);
  ASSERT_FALSE(strip.empty());
  const auto stripPlace = machine->geometry(strip);
  ASSERT_TRUE(stripPlace);
  machine->click(*stripPlace);
  const std::string popover = windowOf(application, [](const std::vector<int>& place) { return place[3] > 200; });
  ASSERT_FALSE(popover.empty()) << "the popover did not open";
  const auto place = machine->geometry(popover);
  ASSERT_TRUE(place);
  const int width = (*place)[2];
  constexpr int arrowHeight = 10;
  constexpr int corner = 12;

  // Where the arrow's tip should be for the strip's place now, in the popover's columns.
  const auto expectedTip = [&](const std::vector<int>& stripNow) {
    return std::clamp(stripNow[0] + stripNow[2] / 2 - (*place)[0], corner + 11, width - corner - 11);
  };
  // The arrow's middle on a row near its tip: the middle of the bubble-coloured run there.
  const auto tipOf = [&](const Screenshot& shot, std::uint32_t bubble) {
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
      if (distance(shot.at(x, 4), bubble) <= 2) {
        if (first < 0) first = x;
        last = x;
      }
    return first < 0 ? -1 : (first + last + 1) / 2;
  };

  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    machine->setDesktopDark(dark);
    std::string problem = "no picture";
    Screenshot shot;
    std::set<int> stripWidths;  // widths of the strip the arrow pointed at
    const bool framed = within(30, [&] {
      const auto stripNow = machine->geometry(strip);
      shot = shotOf(*place, arrowHeight + 2 * corner);
      if (!stripNow || shot.empty()) return false;
      const std::uint32_t bubble = shot.at(width / 2, arrowHeight + 4);  // above the first card
      if (dark != (lightness(bubble) < 60) || dark == (lightness(bubble) > 200))
        return problem = "the bubble is " + hex(bubble), false;
      const int tip = tipOf(shot, bubble);
      const int expected = expectedTip(*stripNow);
      if (std::abs(tip - expected) > 1)
        return problem = "the arrow's tip is at " + std::to_string(tip) + ", the strip's middle at " + std::to_string(expected), false;
      for (const auto& [x, y] : {std::pair{tip, 6}, {tip - 4, 9}, {tip + 4, 9}})
        if (distance(shot.at(x, y), bubble) > 2)
          return problem = "the arrow is " + hex(shot.at(x, y)) + " in a bubble of " + hex(bubble), false;
      for (const auto& [x, y] : {std::pair{tip - 16, 3}, {tip + 16, 3}, {0, arrowHeight}, {width - 1, arrowHeight}})
        if (shot.at(x, y) != desktop)
          return problem = "beside the bubble the window shows " + hex(shot.at(x, y)) + ", not the desktop", false;
      // The rounded top corners: the desktop outside, the bubble's colour inside, no fringe between.
      for (int y = arrowHeight; y < arrowHeight + corner; ++y)
        for (const int x0 : {0, width - corner})
          for (int x = x0; x < x0 + corner; ++x)
            if (shot.at(x, y) != desktop && distance(shot.at(x, y), bubble) > 2)
              return problem = "the corner shows " + hex(shot.at(x, y)) + " at " + std::to_string(x) + "," + std::to_string(y), false;
      stripWidths.insert((*stripNow)[2]);
      return stripWidths.size() >= 2;
    });
    keep(shotOf(*place), std::string("popover-") + (dark ? "dark" : "light"));
    EXPECT_TRUE(framed) << problem << "; strip widths the arrow followed: " << stripWidths.size();
  }
}

TEST_F(VentoraScreen, TheWindowsHeaderTakesTheSideOfTheInterfaceLanguage) {
  // Started in Arabic, then switched while the window is open.
  machine->writePreferences({{"language", "ar"}});
  auto& application = start({"--window"});
  const std::string window = windowOf(application, [](const std::vector<int>& place) { return place[3] > 400; });
  ASSERT_FALSE(window.empty());
  const auto place = machine->geometry(window);
  ASSERT_TRUE(place);
  const int width = (*place)[2];

  struct Side {
    const char* language;
    bool right;
  };
  for (const Side& side : {Side{"ar", true}, Side{"zh-Hans", false}, Side{"he", true}, Side{"en", false}}) {
    SCOPED_TRACE(side.language);
    machine->writePreferences({{"language", side.language}});
    // The header's tile: a 44-point blue square 26 points in from its side, 18 from the top.
    int left = -1, right = -1, count = 0;
    Screenshot shot;
    const bool placed = within(30, [&] {
      shot = shotOf(*place, 80);
      left = right = -1;
      count = 0;
      for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
          if (distance(shot.at(x, y), toolBlue) > 12) continue;
          ++count;
          left = left < 0 ? x : std::min(left, x);
          right = std::max(right, x);
        }
      if (count < 44 * 44 / 2) return false;
      return side.right ? right == width - 27 && left >= width / 2 : left == 26 && right < width / 2;
    });
    keep(shotOf(*place), std::string("window-") + side.language);
    EXPECT_TRUE(placed) << "the tile spans columns " << left << ".." << right << " (" << count
                        << " blue pixels) of a window " << width << " wide";
  }
}

TEST_F(VentoraScreen, EachClickOnTheStripOpensOrClosesThePopover) {
  // A fresh start, and one with the fan window open (the window takes the focus first).
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "with the window open" : "fresh start");
    auto& application = start(window ? std::vector<std::string>{"--window"} : std::vector<std::string>{});
    const std::string strip = stripOf(application);
    ASSERT_FALSE(strip.empty());
    if (window) {
      ASSERT_FALSE(windowOf(application, [](const std::vector<int>& place) { return place[2] > 600; }).empty());
    }
    const auto popoverShown = [&] {
      for (const auto& shown : machine->windows(application.pid()))
        if (const auto at = machine->geometry(shown); at && (*at)[1] >= 24 && (*at)[3] > 200 && (*at)[2] < 600) return true;
      return false;
    };
    // Open, closed, open: each state must hold a second after its click (a press that closes the
    // popover and a release that opens it again would end open).
    const bool expected[] = {true, false, true};
    for (int click = 0; click < 3; ++click) {
      SCOPED_TRACE("click " + std::to_string(click + 1));
      const auto place = machine->geometry(strip);
      ASSERT_TRUE(place);
      machine->click(*place);
      EXPECT_TRUE(within(10, [&] { return popoverShown() == expected[click]; }));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_EQ(popoverShown(), expected[click]) << "the popover did not stay " << (expected[click] ? "open" : "closed");
    }
    if (std::optional<std::vector<int>> place = machine->geometry(stripOf(application)); place) {
      place->at(0) = std::max(0, place->at(0) - 468);
      place->at(2) += 468;
      place->at(3) = 560;
      keep(shotOf(*place), std::string("strip-clicks-") + (window ? "window" : "fresh"));
    }
    application.kill(SIGTERM);
    ASSERT_TRUE(application.wait(30)) << application.errors();
  }
}

TEST_F(VentoraScreen, ThePointerRestingOnTheStripShowsItsToolTipWithTheReadout) {
  const ZQTest::WidgetPlaces places(machine->root() / "home/places.jsonl");
  machine->writePreferences({{"menuDisplays", {"cpu"}}, {"language", "en"}});
  auto& application = machine->startApplication({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus, places.variable()});
  const std::string strip = stripOf(application);
  ASSERT_FALSE(strip.empty());
  const auto place = machine->geometry(strip);
  ASSERT_TRUE(place);
  // The pointer comes to rest on the strip, as a person's does: moved onto it, then still.
  const int x = (*place)[0] + (*place)[2] / 2, y = (*place)[3] / 2;
  machine->xdotool({"mousemove", "--sync", std::to_string(x - 3), std::to_string(y)});
  machine->xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  std::optional<std::string> text;
  std::optional<std::vector<int>> tip;
  const bool shown = within(15, [&] {
    text = places.shownText("qtooltip_label");
    tip = places.place("qtooltip_label");
    return text && !text->empty();
  });
  ASSERT_TRUE(shown) << "no tool tip showed; the application said:\n" << application.errors();
  // The readout's tool tip: which reading it is, and its value.
  EXPECT_EQ(text->rfind("Ventora · ", 0), 0u) << *text;
  EXPECT_NE(text->find("°C"), std::string::npos) << *text;
  ASSERT_TRUE(tip);
  EXPECT_LT(std::abs((*tip)[1] - (*place)[3]), 60) << "the tool tip shows away from the strip";
  // It is on the screen, where the pointer rests.
  const bool onScreen = within(5, [&] {
    for (const auto& window : machine->windows(application.pid()))
      if (const auto at = machine->geometry(window); at && *at != *place && (*at)[3] < 100) return true;
    return false;
  });
  EXPECT_TRUE(onScreen) << "the tool tip's window is not on the screen";
  keep(machine->screenshot(std::max(0, (*tip)[0] - 20), 0, (*tip)[2] + 40 + (*place)[2], (*tip)[1] + (*tip)[3] + 20), "strip-tool-tip");
}

}  // namespace
