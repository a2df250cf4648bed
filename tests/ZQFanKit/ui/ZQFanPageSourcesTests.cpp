// How a page hears of its sources: which of its refresh steps each change of the service, the store
// and the language runs, in order.

#include <gtest/gtest.h>

#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ZQFanLanguageEvents.h"
#include "ZQFanPageSources.h"
#include "ZQFanPanelTestFixture.h"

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
                             .manualChanged = [this] { steps.push_back("manual"); }};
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
      {"a manual percentage", [&] { service->setManualPercentage(0, 70); }, {"manual"}},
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

}  // namespace
}  // namespace ZQFanPanelTest
