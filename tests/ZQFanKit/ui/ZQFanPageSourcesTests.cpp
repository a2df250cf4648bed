// How a page hears of its sources: which of its refresh steps each change of the service, the store
// and the language runs, in order.

#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanLanguageEvents.h"
#include "ZQFanPageSources.h"
#include "ZQFanPanelTestFixture.h"
#include "ZQToolEnvironment.h"

namespace ZQFanPanelTest {
namespace {

using Steps = std::vector<std::string>;

class PageSourcesTest : public PanelTest {
 protected:
  PageSourcesTest() : store(makeStore()), events(&localization.center()) {}

  // `page` follows the sources, with a mode step or without one.
  void follow(QWidget& page, bool withModeStep) {
    ZQFanPageRefresh refresh{.retranslate = [this] { steps.push_back("retranslate"); },
                             .sync = [this] { steps.push_back("sync"); },
                             .manualChanged = [this](const auto&, const auto& percentages) {
                               const auto stored = percentages.find(0);
                               steps.push_back("manual, fan 0 at " +
                                               (stored == percentages.end() ? "none" : std::to_string(int(stored->second))));
                             }};
    if (withModeStep) refresh.modeChanged = [this] { steps.push_back("mode"); };
    zqFanFollowSources(&page, *service, *store, &events, std::move(refresh));
  }

  std::unique_ptr<ZQFanPreferencesStore> store;
  ZQFanLanguageEvents events;
  Steps steps;
};

TEST_F(PageSourcesTest, EachChangeRunsTheStepsOfItsKind) {
  QWidget page;
  follow(page, true);
  const struct {
    const char* change;
    std::function<void()> make;
    Steps expected;
  } cases[] = {
      {"a new language", [&] { localization.center().post(ZQFanLocalization::languageDidChangeNotification); },
       {"retranslate", "sync"}},
      {"new preferences", [&] { store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = true; }); }, {"sync"}},
      // A drag step of one fan card: the page hands the percentages to the cards and redraws nothing else.
      {"a manual percentage", [&] { service->setManualPercentage(0, 70); }, {"manual, fan 0 at 70"}},
      {"the same manual percentage", [&] { service->setManualPercentage(0, 70); }, {}},
  };
  for (const auto& c : cases) {
    steps.clear();
    c.make();
    EXPECT_EQ(steps, c.expected) << c.change;
  }
}

TEST_F(PageSourcesTest, TheModeRunsItsOwnStepWhenThePageHasOneAndSyncOtherwise) {
  for (bool withModeStep : {true, false}) {
    QWidget page;
    follow(page, withModeStep);
    steps.clear();
    hold(withModeStep ? ZQFanMode::maximum : ZQFanMode::system);
    const auto count = [&](const char* step) { return std::count(steps.begin(), steps.end(), step); };
    EXPECT_EQ(count("mode"), withModeStep ? 1 : 0);
    EXPECT_GE(count("sync"), 1);
    EXPECT_EQ(count("retranslate"), 0);
  }
}

// However many of the show, the visibility value, the catch-up of a sample missed while hidden and the
// choice's appearance come together, a page becoming visible is drawn once.
TEST_F(PageSourcesTest, BecomingVisibleDrawsAPageOnce) {
  enum class Page { dashboard, popover, settings };
  struct Case {
    const char* name;
    Page page;
    bool shows, hides;     // whether the page is hidden and shown, or only its visibility value changes
    bool sampleWhileHidden, modeWhileHidden;
    int syncs;
    std::optional<ZQFanMode> choice;
  };
  const Case cases[] = {
      {"dashboard: the window shown again", Page::dashboard, true, true, true, true, 1, ZQFanMode::maximum},
      {"dashboard: the window restored", Page::dashboard, false, true, true, false, 1, ZQFanMode::system},
      {"dashboard: its page switched to, the mode changed meanwhile", Page::dashboard, true, false, false, true, 1,
       ZQFanMode::maximum},
      {"dashboard: its page switched to, nothing changed", Page::dashboard, true, false, false, false, 0, ZQFanMode::system},
      {"popover: opened again", Page::popover, false, true, true, true, 1, ZQFanMode::maximum},
      {"popover: opened again, nothing changed", Page::popover, false, true, false, false, 1, ZQFanMode::system},
      {"settings: the window shown again", Page::settings, true, true, true, false, 1, std::nullopt},
      {"settings: the window shown again, nothing changed", Page::settings, true, true, false, false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold(ZQFanMode::system);
    QWidget page;
    ZQFanTabChoice choice(c.page == Page::popover ? ZQFanTabRule::waitsForService : ZQFanTabRule::movesAtOnce,
                          service->mode());
    int syncs = 0;
    ZQFanPageRefresh refresh{.retranslate = [] {}, .sync = [&] { ++syncs; }};
    if (c.page != Page::settings) {
      refresh.choice = &choice;
      refresh.followsVisibility = true;
    }
    if (c.page != Page::popover) refresh.consumer = c.page == Page::dashboard ? "dashboard" : "settings";
    zqFanFollowSources(&page, *service, *store, &events, std::move(refresh));
    page.show();
    ZQToolTest::settle(&page);

    if (c.shows) page.hide();
    if (c.hides) ZQToolEnvironment::setVisible(&page, false);
    if (c.sampleWhileHidden) finish(service->refresh());
    if (c.modeWhileHidden) hold(ZQFanMode::maximum);
    syncs = 0;
    if (c.shows) page.show();  // a window shows its page first, then says it is on screen
    if (c.hides) ZQToolEnvironment::setVisible(&page, true);
    EXPECT_EQ(syncs, c.syncs);
    if (c.choice) {
      EXPECT_EQ(choice.choice(), *c.choice);
    }
  }
}

}  // namespace
}  // namespace ZQFanPanelTest
