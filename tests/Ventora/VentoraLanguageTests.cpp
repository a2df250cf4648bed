// The running application's numbers in each interface language: every number the popover's cards and
// tiles show is written in the language's one set of digits (Western digits in every language, as the
// catalog's own translations write them). The application writes where its named views are and what
// they say (ZQ_WIDGET_PLACES). Needs root, Xvfb and xdotool; skips otherwise.
//
// With ZQ_TEST_SCREENSHOTS naming a folder, the popover (its dashboard and its custom curve) is kept
// there for each language, for a person to look at.

#include <gtest/gtest.h>

#include <signal.h>

#include <QChar>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VentoraMachineTest.h"

namespace {

using ZQTest::VentoraMachine;
using ZQTest::VentoraMachineTest;

// The digits of `text` that are not Western ones, as code points; and whether it has any digit.
std::vector<char32_t> otherDigits(const std::string& text, bool& any) {
  std::vector<char32_t> other;
  for (const char32_t c : QString::fromStdString(text).toUcs4()) {
    if (!QChar::isDigit(c)) continue;
    any = true;
    if (c < U'0' || c > U'9') other.push_back(c);
  }
  return other;
}

class VentoraLanguages : public VentoraMachineTest {
 protected:
  void keep(const std::vector<int>& place, const std::string& name) const {
    const char* folder = std::getenv("ZQ_TEST_SCREENSHOTS");
    if (!folder || !*folder) return;
    std::filesystem::create_directories(folder);
    machine->screenshot(place[0], place[1], place[2], place[3]).save(std::filesystem::path(folder) / (name + ".ppm"));
  }
};

TEST_F(VentoraLanguages, EveryNumberOfTheCardsIsWrittenInTheLanguagesOneSetOfDigits) {
  for (const char* language : {"ar", "fr", "en", "he", "hi"}) {
    SCOPED_TRACE(language);
    ZQTest::WidgetPlaces places(machine->root() / ("home/places-" + std::string(language) + ".jsonl"));
    machine->writePreferences(ZQJson{{"language", language}});
    auto& application = machine->startApplication({}, {places.variable()});
    ASSERT_FALSE(machine->clickStrip(application).empty()) << application.errors();

    // Each card and tile once it shows its numbers.
    for (const char* name : {"fanCard:0", "fanCard:1", "temperatureTile:CPU"}) {
      SCOPED_TRACE(name);
      std::string text;
      bool any = false;
      ASSERT_TRUE(ZQTest::eventually([&] {
        any = false;
        text = places.shownText(name).value_or("");
        otherDigits(text, any);
        return any;
      }, 30)) << "no numbers shown: \"" << text << "\"";
      EXPECT_TRUE(otherDigits(text, any).empty()) << "\"" << text << "\" mixes in other digits";
    }

    std::string popover;
    for (const auto& window : machine->windows(application.pid()))
      if (const auto place = machine->geometry(window); place && (*place)[3] > 200) popover = window;
    if (const auto place = popover.empty() ? std::nullopt : machine->geometry(popover)) {
      keep(*place, std::string("popover-") + language);
      // The custom plan's curve, whose rows put a title beside each slider; the tab needs the helper.
      auto& host = machine->startHost({"enable"});
      ZQTest::step(host, "enable");
      if (const auto tab = places.place("modeTab:custom")) {
        machine->click(*tab);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        keep(*place, std::string("popover-curve-") + language);
      }
    }
    application.kill(SIGTERM);
    ASSERT_TRUE(application.wait(30)) << application.errors();
  }
}

}  // namespace
