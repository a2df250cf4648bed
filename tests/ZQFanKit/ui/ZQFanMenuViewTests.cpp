// The popover on the real fan service over the fakes: mode tabs, the manual slider, the custom curve,
// the helper prompt, the quit confirmation, the page switch and the language.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "NSWorkspace.h"
#include "ZQFanSliderAndSearchField.h"
#include "ZQFanCurveEditor.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanLanguageEvents.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanPopoverSettingsCards.h"
#include "ZQFanMenuView.h"
#include "ZQFanModeTabs.h"
#include "ZQFanMotion.h"
#include "ZQFanPageModel.h"
#include "ZQFanPickerText.h"
#include "ZQFanTabFluidSlider.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPanelTestFixture.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanPopoverSensorCard.h"
#include "ZQToolEnvironment.h"
#include "ZQToolText.h"

namespace ZQFanPanelTest {
namespace {

using namespace ZQFanServiceTest;
// The registration entry whose status makeView sets for the view under test.
const std::string current(ZQFanHelperIdentity::plist);

// Holds a popover together with what its host would supply: the preferences store, the language
// events, the page switch and the close and quit callbacks. Tests act through the view's named
// elements and check the service, the store or the fake platform. The service and platform come
// from the base fixture, which outlives these members.
class MenuViewTest : public PanelTest {
 protected:
  MenuViewTest() : store(makeStore()), events(&localization.center()) {
    // Most expected texts are the Chinese source texts, so the store starts in Simplified Chinese
    // rather than in whatever a new store would choose.
    store->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::simplifiedChinese; });
  }

  // A view over a service that has read one sample and the registration status `status`.
  ZQFanMenuView& makeView(int status = 1, ZQFanSnapshot snapshot = sample({fan(0), fan(1)})) {
    // The status and the next sample are set before observing and refreshing, because those two
    // steps are what make the service read them.
    platform->statuses[current] = status;
    platform->worker->next = std::move(snapshot);
    service->observe("test", true);
    service->observe("test", false);
    answerEverything();  // a heartbeat while a mode is held
    finish(service->refresh());
    // From here the helper stays silent until a test lets it answer, so a test can look at the
    // state in between.
    platform->helper.responder = nullptr;
    // Replaces any view from an earlier call. The page switch is passed in rather than owned by
    // the view, so a test can change it from outside and see the view follow.
    view = std::make_unique<ZQFanMenuView>(*store, *service, showingSettings, [this] { ++closes; },
                                           [this] { ++quits; }, &events);
    view->resize(360, 640);
    ZQToolTest::settle(view.get());
    return *view;
  }

  // Counts the "apply" messages now in the fake helper's log. Tests compare it with an earlier
  // count or expect an exact number.
  std::size_t applies() const {
    return std::size_t(std::count(platform->helper.sent.begin(), platform->helper.sent.end(), "apply"));
  }

  // The order system, maximum, manual, custom matters: the result is compared position by position
  // with the page model's own list.
  std::vector<bool> tabsEnabled() const {
    std::vector<bool> enabled;
    for (ZQFanMode mode : {ZQFanMode::system, ZQFanMode::maximum, ZQFanMode::manual, ZQFanMode::custom})
      enabled.push_back(tabs()->tab(mode)->isEnabled());
    return enabled;
  }

  // The view's elements, found as a user's tools would: by the names they carry.
  template <class T = QWidget>
  T* element(const char* name, const char* page = "dashboardPage") const {
    // The search starts at a page because the two pages have elements of the same kind, such as
    // the helper prompt. An unknown page or name gives null. The cast is unchecked, so T must be
    // the element's real type.
    auto* under = view->findChild<QWidget*>(QString::fromLatin1(page));
    return under ? static_cast<T*>(under->findChild<QWidget*>(QString::fromLatin1(name))) : nullptr;
  }
  ZQFanModeTabs* tabs() const { return view->findChild<ZQFanModeTabs*>(QStringLiteral("modeTabs")); }
  // The tab marked as chosen on screen, read apart from the tabs' own selection so the two can be
  // checked against each other.
  std::optional<ZQFanMode> chosen() const { return chosenTab(view.get()); }
  // Whether the quit confirmation shows.
  bool askingToQuit() const {
    // The alert may not exist yet or may exist hidden; both count as not asking.
    auto* alert = view->findChild<QWidget*>(QStringLiteral("quitAlert"));
    return alert && alert->isVisible();
  }
  // Looks the card up again on each call, which lets a test compare the result with a card it
  // already holds.
  FanCard card(std::int64_t id) const { return fanCard(view->findChild<QWidget*>(QStringLiteral("dashboardPage")), id); }

  std::unique_ptr<ZQFanPreferencesStore> store;
  ZQFanLanguageEvents events;
  // Shared by the view and its host: the footer and header buttons write it, and so may a test.
  ZQBoolState showingSettings;
  int closes = 0, quits = 0;
  // Declared last so it is destroyed first, while the store, the events and the page switch it
  // refers to still exist.
  std::unique_ptr<ZQFanMenuView> view;
};

// The mark must stay on the mode in force until the helper confirms the new one. Moving it at the
// click would show maximum while the system still controls the fans.
TEST_F(MenuViewTest, ChoosingMaximumDisablesEveryTabUntilTheHelperAnswers) {
  makeView();
  tabs()->tab(ZQFanMode::maximum)->click();
  ZQFanServiceTest::settle();
  ASSERT_TRUE(service->busy());
  // The four tabs go together, so no second switch can be started from here while one is under
  // way.
  EXPECT_EQ(tabsEnabled(), std::vector<bool>(4, false));
  EXPECT_EQ(tabs()->selection(), ZQFanMode::system);
  EXPECT_EQ(chosen(), ZQFanMode::system);

  releaseHelper();
  EXPECT_EQ(chosen(), ZQFanMode::maximum);
  EXPECT_EQ(tabs()->selection(), ZQFanMode::maximum);
  EXPECT_EQ(applies(), 1u);
  EXPECT_EQ(tabsEnabled(), std::vector<bool>(4, true));
  EXPECT_TRUE(element<ZQFanPopoverErrorBanner>("errorBanner")->isHidden());
}

// The helper answers "apply" with the conflict text and other messages with no error, so what
// follows comes from that one refusal.
TEST_F(MenuViewTest, ARefusedSwitchShowsTheHelpersTextAndFallsBackToSystem) {
  makeView();
  const std::string conflict = english(ZQFanError::sourceText(ZQFanError::conflict));
  platform->helper.responder = [&](const FakeHelper::Message& m) {
    return std::optional<Texts>(m.selector == "apply" ? Texts{conflict, {}} : Texts{});
  };
  tabs()->tab(ZQFanMode::maximum)->click();
  ZQFanServiceTest::settle();
  EXPECT_EQ(service->mode(), ZQFanMode::system);
  EXPECT_EQ(chosen(), ZQFanMode::system);
  EXPECT_FALSE(element<ZQFanPopoverErrorBanner>("errorBanner")->isHidden());
  // Shown in the interface language although the helper answered in English.
  EXPECT_EQ(element<ZQFanPopoverErrorBanner>("errorBanner")->text().toStdString(), ZQFanLocalization::string(ZQFanError::sourceText(ZQFanError::conflict)));
  // A refused switch still sends one restore, and just one, to hand control back.
  EXPECT_EQ(std::count(platform->helper.sent.begin(), platform->helper.sent.end(), "restore"), 1);
}

// What the page model decides for the popover (ZQFanPageModelTests) is what the dashboard page shows.
TEST_F(MenuViewTest, TheDashboardPageShowsItsModel) {
  struct Case {
    const char* name;
    int status;
    std::optional<ZQFanSnapshot> snapshot;  // none: no sample yet
  };
  // Together the cases cover fans with the helper enabled, a status still waiting for approval, a
  // sample without fans, and no sample with either status. The snapshot is optional because "no
  // fans" and "not sampled yet" lead to different rows.
  const std::vector<Case> cases = {
      {"controllable", 1, sample({fan(0), fan(1)})},
      {"awaiting approval", 2, sample({fan(0)})},
      {"no fans", 0, sample({})},
      {"no sample yet", 1, std::nullopt},
      {"no sample, not registered", 0, std::nullopt},
  };
  std::set<std::string> seen;  // each part both shown and hidden over the cases
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service keeps its last sample, so a new one is made for each case over the same
    // platform. Otherwise the cases without a sample would still see the fans of an earlier case.
    service->shutdown();
    service = ZQFanService::make(std::nullopt, platform);
    platform->statuses[current] = c.status;
    if (c.snapshot) {
      makeView(c.status, *c.snapshot);
    } else {
      // Reads the registration status without refreshing, which is the state of a popover opened
      // before the first sample has arrived.
      service->observe("test", true);
      service->observe("test", false);
      ZQFanServiceTest::settle();
      view = std::make_unique<ZQFanMenuView>(*store, *service, showingSettings, [] {}, [] {}, &events);
      ZQToolTest::settle(view.get());
    }
    // The expected state is computed from the same service, store and motion setting that the view
    // reads, so the test compares the page with its model and repeats none of the model's rules.
    const ZQFanPageModel model = zqFanPageModel(
        zqFanReadSources(*service, *store, chosen().value_or(ZQFanMode::system), zqFanMayMove(view.get())),
        ZQFanTabRule::waitsForService);
    EXPECT_EQ(chosen(), model.choice);
    EXPECT_EQ(tabsEnabled(), std::vector<bool>(model.tabsEnabled.begin(), model.tabsEnabled.end()));
    const std::pair<const char*, bool> parts[] = {
        {"emptyState", model.stateRow == ZQFanPanelPresenters::StateRow::noFans},
        {"loadingRow", model.stateRow == ZQFanPanelPresenters::StateRow::loading},
        {"helperPrompt", model.helperShown},
    };
    for (const auto& [name, shown] : parts) {
      EXPECT_EQ(!element(name)->isHidden(), shown) << name;
      // Records "emptyState shown", "emptyState hidden" and so on, for the check after the loop.
      seen.insert(name + std::string(shown ? " shown" : " hidden"));
    }
    EXPECT_EQ(std::size_t(fanCardCount(view.get())), model.fans.size());
    EXPECT_FALSE(element<ZQFanPopoverSensorCard>("sensorCard")->isHidden());
    if (model.helperShown) {
      EXPECT_EQ(element<ZQFanPopoverHelperPrompt>("helperPrompt")->title(),
                ZQFanPanelPresenters::popoverHelperWording(model.helper.status).title);
    }
    // The settings card offers the prompt whatever the fan count, and the enabled row otherwise.
    EXPECT_EQ(element<ZQFanPopoverControlSettings>("controlSettings", "settingsPage")->showsEnabledRow(), c.status == 1);
    EXPECT_EQ(element<ZQFanPopoverControlSettings>("controlSettings", "settingsPage")->helperPrompt()->isHidden(), c.status == 1);
    // The view refers to the service, which the next turn of the loop shuts down and replaces, so
    // the view has to go first.
    view.reset();
  }
  // Three parts, each met both shown and hidden, make six entries. Fewer would mean that some part
  // had been checked in one state alone.
  EXPECT_EQ(seen.size(), 6u);
}

// The same mapping as for the menu's own prompt, checked here through the popover: 0 and 3
// register, 2 opens the login items.
TEST_F(MenuViewTest, TheHelperPromptAsksTheServiceToEnable) {
  struct Case { int status; std::string call; };
  for (const Case& c : {Case{0, "register"}, Case{3, "register"}, Case{2, "loginItems"}}) {
    SCOPED_TRACE(c.status);
    // Cleared before the view is made, so the first entry after the click is this case's call.
    platform->registrations.clear();
    makeView(c.status, sample({fan(0)}));
    auto* prompt = element<ZQFanPopoverHelperPrompt>("helperPrompt");
    ASSERT_TRUE(prompt && !prompt->isHidden());
    prompt->button()->click();
    releaseHelper();
    platform->helper.responder = nullptr;
    ASSERT_FALSE(platform->registrations.empty());
    EXPECT_EQ(platform->registrations.front(), c.call);
    view.reset();
  }
}

// Dragging changes the stored percentage for one fan but sends the helper nothing; the release
// sends a single apply. Sending on each move would put many requests on the helper during one
// gesture.
TEST_F(MenuViewTest, AManualDragWritesOnlyThePercentagesAndItsReleaseAppliesOnce) {
  makeView();
  hold(ZQFanMode::manual);
  ZQFanServiceTest::settle();
  FanCard card = this->card(0);
  ASSERT_TRUE(card);
  ASSERT_TRUE(card.showsSlider());
  EXPECT_EQ(card.slider()->lower(), 20);
  EXPECT_EQ(card.slider()->value(), 50);
  // The target follows from the percentage and the fan's maximum: 50 percent of 6000 is 3000 RPM.
  EXPECT_EQ(card.text("fanTarget").toStdString(), ZQFanLocalization::format("目标 %d RPM", {std::int64_t(3000)}));
  platform->helper.take();
  // Counted before the drag, because entering manual mode may have sent applies of its own.
  const std::size_t before = applies();

  ZQFanSlider* slider = card.slider();
  const int y = slider->height() / 2;
  // The positions come from the slider's own knobX, so the drag lands on the wanted percentage
  // whatever the slider's width is.
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(slider->knobX(50)), y));
  QTest::mouseMove(slider, QPoint(int(slider->knobX(70)), y));
  QTest::mouseMove(slider, QPoint(int(slider->knobX(80)), y));
  ZQFanServiceTest::settle();
  // A tolerance of 1 is needed because the knob's position is cut to a whole pixel, which may fall
  // just beside 80 percent.
  EXPECT_NEAR(service->manualPercentages().at(0), 80, 1);
  EXPECT_EQ(service->manualPercentages().at(1), 50);  // the other fan is untouched
  EXPECT_EQ(applies(), before);                         // nothing sent while dragging
  EXPECT_TRUE(slider->editing());

  // The answers are set up before the release, as the release is what sends the request.
  answerEverything();
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(int(slider->knobX(80)), y));
  releaseHelper();
  EXPECT_EQ(applies(), before + 1);
  ASSERT_FALSE(platform->helper.requests.empty());
  EXPECT_NE(platform->helper.requests.back().find("manual"), std::string::npos);
  EXPECT_EQ(chosen(), ZQFanMode::manual);
  EXPECT_TRUE(card.showsSlider());
  EXPECT_EQ(this->card(0).card, card.card);  // the same card, kept by fan id
}

// When the service leaves manual mode in mid-drag, the slider has to drop the gesture. A late
// release must not apply the dragged value, since that would take control back from the system.
TEST_F(MenuViewTest, ADragCutShortByTheServiceLeavingManualSendsNothingAndTheSliderFollowsAgain) {
  makeView();
  hold(ZQFanMode::manual);
  ZQFanServiceTest::settle();
  FanCard card = this->card(0);
  ASSERT_TRUE(card && card.showsSlider());
  ZQFanSlider* slider = card.slider();
  const int y = slider->height() / 2;
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(slider->knobX(50)), y));
  QTest::mouseMove(slider, QPoint(int(slider->knobX(80)), y));
  ASSERT_TRUE(slider->editing());

  hold(ZQFanMode::system);  // another panel chose the system, say
  ZQFanServiceTest::settle();
  EXPECT_FALSE(card.showsSlider());
  EXPECT_FALSE(slider->editing());
  // The slider is no longer shown, so the release is handed to it directly. This stands for a
  // mouse button let go after the mode has changed.
  const QPointF at(slider->knobX(80), y);
  QMouseEvent release(QEvent::MouseButtonRelease, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &release);
  ZQFanServiceTest::settle();
  EXPECT_EQ(service->mode(), ZQFanMode::system);  // not put back into manual
  const auto sent = platform->helper.take();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "apply"), 0);

  // Back in manual, the slider shows the stored value rather than where the drag was cut.
  service->setManualPercentage(0, 90);
  hold(ZQFanMode::manual);
  ZQFanServiceTest::settle();
  ASSERT_TRUE(card.showsSlider());
  // 90 is the value stored after the cut. An 80 here would mean the slider had held on to the
  // interrupted drag. The target follows as 90 percent of 6000, which is 5400 RPM.
  EXPECT_EQ(slider->value(), 90);
  EXPECT_EQ(card.text("fanTarget").toStdString(), ZQFanLocalization::format("目标 %d RPM", {std::int64_t(5400)}));
}

// The final check runs the same test on an ordinary scroll area and expects one hit, which shows
// that the empty result for the view is not just a test that finds nothing.
TEST_F(MenuViewTest, BothPagesScrollWithSlimIndicators) {
  makeView();
  ASSERT_GE(view->findChildren<QAbstractScrollArea*>().size(), 2);
  EXPECT_EQ(scrollBarsWithArrows(view.get()), std::vector<QString>{});
  QScrollArea plain;  // the platform's own bar, as the check sees it
  EXPECT_EQ(scrollBarsWithArrows(&plain).size(), 1u);
}

// Choosing custom just opens the curve card; the service changes mode when the card's button
// applies the curve. Until then the choice belongs to the view and is lost when the popover opens
// again.
TEST_F(MenuViewTest, TheCustomCurveIsAppliedFromItsCardAndAnUnappliedChoiceReverts) {
  makeView();
  platform->helper.take();
  tabs()->tab(ZQFanMode::custom)->click();
  // Clicked twice to show that choosing the chosen tab again neither undoes the choice nor calls
  // the helper.
  tabs()->tab(ZQFanMode::custom)->click();
  ZQFanServiceTest::settle();
  EXPECT_EQ(chosen(), ZQFanMode::custom);
  EXPECT_FALSE(element<ZQFanPopoverCurveSettings>("curveSettings")->isHidden());
  EXPECT_TRUE(platform->helper.take().empty());  // choosing custom calls nothing

  // A re-published unchanged mode (a hosted report) keeps the choice.
  emit service->modeChanged();
  EXPECT_EQ(chosen(), ZQFanMode::custom);
  // Closing and opening the popover before applying falls back to the mode in force.
  ZQToolEnvironment::setVisible(view.get(), false);
  // Hiding alone does not reset the choice; it is showing the view again that returns it to the
  // mode in force.
  EXPECT_EQ(chosen(), ZQFanMode::custom);
  ZQToolEnvironment::setVisible(view.get(), true);
  EXPECT_EQ(chosen(), ZQFanMode::system);
  EXPECT_TRUE(element<ZQFanPopoverCurveSettings>("curveSettings")->isHidden());

  tabs()->tab(ZQFanMode::custom)->click();
  QAbstractButton* apply = element<ZQFanPopoverCurveSettings>("curveSettings")->applyButton();
  ASSERT_TRUE(apply->isEnabled());
  EXPECT_EQ(element<ZQFanPopoverCurveSettings>("curveSettings")->statusText(), q("保存后点击应用生效"));
  // The curve is edited after custom is chosen and before it is applied, so the button has to stay
  // usable across a change of preferences.
  store->editPreferences([](ZQFanPreferences& p) { p.curve.lowerPercent = 40; });
  answerEverything();
  apply->click();
  releaseHelper();
  EXPECT_EQ(service->mode(), ZQFanMode::custom);
  EXPECT_EQ(chosen(), ZQFanMode::custom);
  // One apply in the whole test, so neither the earlier clicks nor the edit of the curve sent any.
  EXPECT_EQ(applies(), 1u);
  EXPECT_NE(platform->helper.requests.back().find("custom"), std::string::npos);
  EXPECT_EQ(element<ZQFanPopoverCurveSettings>("curveSettings")->statusText(), q("当前曲线正在执行"));
}

// The mode is set before the view exists, so the view must start on maximum without a click. When
// the service then returns to the system, the mark has to follow without any action in the
// popover.
TEST_F(MenuViewTest, TheServiceFallingBackMovesTheSelectionAtOnce) {
  platform->statuses[current] = 1;
  // The status is read first because the view is not made yet, and makeView would otherwise be the
  // step that does it.
  service->observe("test", true);  // reads the registration status
  service->observe("test", false);
  hold(ZQFanMode::maximum);
  makeView();
  EXPECT_EQ(chosen(), ZQFanMode::maximum);  // shown with the mode in force
  answerEverything();
  finish(service->returnToSystem());
  EXPECT_EQ(chosen(), ZQFanMode::system);
}

TEST_F(MenuViewTest, FooterAndHeaderSwitchPagesAndEscapeOnlyCloses) {
  // Two pages share one view, and the page switch decides which is hidden. Both are looked up by
  // name after each action, and the switch's value is checked along with them.
  makeView();
  // The footer's refresh samples again, and the footer shows the new sample's uptime.
  const int samples = platform->worker->samples;
  platform->worker->next.uptime = 90060;
  view->findChild<QAbstractButton*>("footerRefresh")->click();
  ZQFanServiceTest::settle();
  // Compared with the earlier count because makeView has already sampled once.
  EXPECT_EQ(platform->worker->samples, samples + 1);
  // 90060 seconds is one day, one hour and one minute, and the minute is dropped.
  EXPECT_EQ(view->findChild<ZQFanPopoverFooter*>()->uptimeLine(), q("已开机 1 天 1 小时"));

  EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("dashboardPage"))->isHidden());
  EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("settingsPage"))->isHidden());
  view->findChild<QAbstractButton*>("footerSettings")->click();
  EXPECT_TRUE(showingSettings.value());
  EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("dashboardPage"))->isHidden());
  EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("settingsPage"))->isHidden());

  QTest::keyClick(view.get(), Qt::Key_Escape);
  // Escape asks the host to close and leaves the page switch alone, so the settings page is still
  // chosen afterwards.
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(showingSettings.value());

  view->findChild<QAbstractButton*>("settingsBack")->click();
  EXPECT_FALSE(showingSettings.value());
  showingSettings.set(true);  // the host may switch as well
  EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("settingsPage"))->isHidden());

  // The header's dot follows the latest sample's error.
  EXPECT_FALSE(element("settingsStatus", "settingsPage")->property("error").toBool());
  platform->worker->next.error = "SMC read failed";
  finish(service->refresh());
  EXPECT_TRUE(element("settingsStatus", "settingsPage")->property("error").toBool());
  // A fresh sample carries no error, so the mark must go with the next refresh; it reflects the
  // latest sample and not the past.
  platform->worker->next = sample({fan(0), fan(1)});
  finish(service->refresh());
  EXPECT_FALSE(element("settingsStatus", "settingsPage")->property("error").toBool());
}

// The footer's button must not quit by itself. The counter stays at 0 through the first request
// and its cancel, and reaches 1 after the second is confirmed, so a cancelled request leaves
// nothing behind that could add a quit.
TEST_F(MenuViewTest, QuitAsksFirstCancelDoesNothingAndConfirmQuitsOnce) {
  makeView();
  view->findChild<QAbstractButton*>("footerQuit")->click();
  ASSERT_TRUE(askingToQuit());
  EXPECT_EQ(quits, 0);
  view->findChild<QAbstractButton*>("quitCancel")->click();
  // The alert is checked after the view has settled, as closing it need not be complete when the
  // click returns.
  ZQToolTest::settle(view.get());
  EXPECT_FALSE(askingToQuit());
  EXPECT_EQ(quits, 0);

  view->findChild<QAbstractButton*>("footerQuit")->click();
  ASSERT_TRUE(askingToQuit());
  view->findChild<QAbstractButton*>("quitConfirm")->click();
  ZQToolTest::settle(view.get());
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(askingToQuit());
}

// A setting is written to the store and comes back to the view from there, so the dashboard
// follows although the settings page is the one showing.
TEST_F(MenuViewTest, SettingsWriteOneFieldEachAndTheUnitReachesEveryReading) {
  makeView();
  showingSettings.set(true);
  ZQToolTest::settle(view.get());
  ZQFanPopoverDisplaySettings* display = element<ZQFanPopoverDisplaySettings>("displaySettings", "settingsPage");
  display->animationSwitch()->click();
  EXPECT_FALSE(store->preferences().animationEnabled);
  // The rotor is on the other page, hidden at this point, and must still stop animating.
  EXPECT_FALSE(card(0).rotor()->animates());

  EXPECT_EQ(display->unitPicker()->toolTip(), q("摄氏度 °C"));
  QTest::mouseClick(display->unitPicker(), Qt::LeftButton);
  ASSERT_TRUE(display->unitPicker()->list());
  ZQToolTest::settle(display->unitPicker()->list());
  auto rows = display->unitPicker()->list()->findChildren<QAbstractButton*>();
  ASSERT_EQ(rows.size(), 2);
  // The list holds two units; index 1 is Fahrenheit.
  QTest::mouseClick(rows[1], Qt::LeftButton);
  EXPECT_TRUE(store->preferences().fahrenheit);
  EXPECT_EQ(display->unitPicker()->toolTip(), q("华氏度 °F"));
  // 50 * 9 / 5 + 32 = 122. The sample has no GPU reading, so that tile keeps its dash whatever the
  // unit.
  EXPECT_EQ(element<ZQFanPopoverTemperatureTile>("temperatureTile:CPU")->valueText(), QStringLiteral("122"));  // 50 °C
  EXPECT_EQ(element<ZQFanPopoverTemperatureTile>("temperatureTile:CPU")->unitText(), QStringLiteral("°F"));
  EXPECT_EQ(element<ZQFanPopoverTemperatureTile>("temperatureTile:GPU")->valueText(), QStringLiteral("—"));

  // The menu-bar display picker lists the readings in the new unit too.
  ZQFanMenuDisplayPicker* picker = display->displayPicker();
  picker->setExpanded(true);
  ASSERT_TRUE(picker->list());
  const int cpu = picker->list()->rowIndex(ZQFanMenuDisplay::cpuTemperature);
  ASSERT_GE(cpu, 0);
  EXPECT_EQ(picker->list()->items()[std::size_t(cpu)].detail, QStringLiteral("122°F"));
  picker->setExpanded(false);
}

// Shows that the banner follows the store's current error: it appears with a failed write and goes
// with the next one that succeeds, without being dismissed.
TEST_F(MenuViewTest, TheDisplayCardShowsTheStoresErrorUntilAWriteSucceeds) {
  makeView();
  showingSettings.set(true);
  ZQToolTest::settle(view.get());
  ZQFanPopoverErrorBanner* banner = element<ZQFanPopoverDisplaySettings>("displaySettings", "settingsPage")->errorBanner();
  EXPECT_FALSE(banner->isVisible());

  // The file cannot be written: a folder stands in its place.
  std::filesystem::remove(folder / "preferences.json");
  std::filesystem::create_directory(folder / "preferences.json");
  element<ZQFanPopoverDisplaySettings>("displaySettings", "settingsPage")->animationSwitch()->click();
  ZQFanServiceTest::settle();
  ASSERT_TRUE(store->error());
  EXPECT_TRUE(banner->isVisible());
  // The banner repeats the store's own message rather than a general one.
  EXPECT_EQ(banner->text().toStdString(), *store->error());

  // The folder is empty, so it can be removed like a file, which makes the path writable again.
  // The click after it is a second toggle and gives the store something new to write.
  std::filesystem::remove(folder / "preferences.json");
  element<ZQFanPopoverDisplaySettings>("displaySettings", "settingsPage")->animationSwitch()->click();
  ZQFanServiceTest::settle();
  EXPECT_FALSE(store->error());
  EXPECT_FALSE(banner->isVisible());
}

// A rotor repaints many times a second, so a repaint of the card below would be repeated just as
// often. The assertion that it is running matters, as a still rotor would give 0 as well.
TEST_F(MenuViewTest, TurningRotorsRepaintNothingOfTheCardsBeneathThem) {
  makeView();
  for (std::int64_t fan : {0, 1}) {
    SCOPED_TRACE(fan);
    ASSERT_TRUE(card(fan).rotor()->isRunning());
    EXPECT_EQ(paintsBeneath(card(fan).rotor()), 0);
  }
}

// The desktop asks for less motion: the workspace says so, the popover's root passes it down, and every
// view that moves stops or jumps.
TEST_F(MenuViewTest, TheWorkspacesReduceMotionStopsRotorsTabsMarqueeAndFade) {
  // Declared inside the test, so it ends before the fixture's view would. That is why the view is
  // reset by hand at the end.
  NSWorkspace workspace;
  makeView();
  zqFanFollowWorkspace(view.get(), workspace);
  // Given 40 points for a much longer text, so it has to scroll. As a child of the view it gets
  // the setting by the same way as the view's own elements.
  auto* marquee = new ZQFanPickerText(view.get());
  marquee->setGeometry(0, 0, 40, ZQFanPickerTextView::height);
  marquee->setText(QStringLiteral("A sensor name far too long for forty points"));
  marquee->show();
  ZQToolTest::settle(view.get());
  ZQFanRotorAnimation* rotor = card(0).rotor();
  ZQFanTabFluidSliderView* selection = tabs()->selectionView();
  ZQFanPopoverSensorCard* sensors = element<ZQFanPopoverSensorCard>("sensorCard");
  ASSERT_TRUE(rotor->isRunning());
  ASSERT_TRUE(marquee->timerRunning());
  // Set on the tabs directly, which starts the sliding mark without asking the service for a mode.
  tabs()->setSelection(ZQFanMode::maximum);
  ASSERT_TRUE(selection->isTicking());
  sensors->findChild<QAbstractButton*>(QStringLiteral("sensorHeader"))->click();
  // Four kinds of motion are now under way, each confirmed by an assertion, so the checks after
  // the switch show something stopping rather than something that had not begun.
  ASSERT_TRUE(sensors->animating());

  workspace.setReduceMotionOverride(true);
  EXPECT_FALSE(rotor->isRunning());
  EXPECT_FALSE(selection->isTicking());
  EXPECT_FALSE(selection->animation());  // the move jumped to its end
  EXPECT_FALSE(marquee->timerRunning());
  // A stopped text must also return to its beginning; halted midway, its first words would be out
  // of sight.
  EXPECT_EQ(marquee->offset(), 0);
  EXPECT_FALSE(sensors->animating());
  // What would move now jumps.
  tabs()->setSelection(ZQFanMode::system);
  EXPECT_FALSE(selection->animation());
  sensors->findChild<QAbstractButton*>(QStringLiteral("sensorHeader"))->click();
  EXPECT_FALSE(sensors->animating());
  // The frame source is shared, so it comes to rest once nothing is left that asks for frames.
  EXPECT_FALSE(ZQFanFrameSource::shared().isRunning());

  // Motion that goes on by itself, the rotors and the scrolling text, resumes without a new sample
  // or text.
  workspace.setReduceMotionOverride(false);
  EXPECT_TRUE(rotor->isRunning());
  EXPECT_TRUE(marquee->timerRunning());
  view.reset();  // it follows the workspace until it ends
}

// Drives the change as a user would, through the language picker, and follows it to the store,
// then to the view's locale and direction, and on to both pages.
TEST_F(MenuViewTest, ArabicChosenInTheSettingsTurnsThePopoverRightToLeft) {
  makeView();
  showingSettings.set(true);
  ZQToolTest::settle(view.get());
  EXPECT_EQ(view->layoutDirection(), Qt::LeftToRight);
  ZQToolPicker<ZQFanLanguage>* picker = element<ZQFanPopoverDisplaySettings>("displaySettings", "settingsPage")->languagePicker();
  EXPECT_EQ(picker->optionCount(), 19);
  QTest::mouseClick(picker, Qt::LeftButton);
  ASSERT_TRUE(picker->list());
  ZQToolTest::settle(picker->list());
  auto rows = picker->list()->findChildren<QAbstractButton*>();
  // The rows come in the picker's order, so this count and the index below depend on the list of
  // languages. Adding or moving one means changing them.
  ASSERT_EQ(rows.size(), 19);
  QTest::mouseClick(rows[12], Qt::LeftButton);  // "العربية"
  ZQFanServiceTest::settle();
  EXPECT_EQ(store->preferences().language, ZQFanLanguage::arabic);
  EXPECT_EQ(view->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(view->locale().language(), QLocale::Arabic);
  EXPECT_EQ(card(0).card->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("dashboardPage"))->layoutDirection(), Qt::RightToLeft);
  const QString back = view->findChild<QAbstractButton*>("settingsBack")->toolTip();
  EXPECT_EQ(back.toStdString(), ZQFanLocalization::string("返回风扇面板"));
  // Without this a missing Arabic translation would pass, since the looked-up text would then be
  // the Chinese source as well.
  EXPECT_NE(back, q("返回风扇面板"));
  EXPECT_EQ(view->findChild<QAbstractButton*>("footerQuit")->toolTip().toStdString(),
            ZQFanLocalization::string("退出 Ventora"));
  EXPECT_EQ(element<ZQFanPopoverControlSettings>("controlSettings", "settingsPage")->disableButton()->text().toStdString(), ZQFanLocalization::string("停用"));
  EXPECT_EQ(element<ZQFanPopoverHelperPrompt>("helperPrompt")->button()->accessibleName().toStdString(),
            ZQFanLocalization::string("启用风扇控制服务"));
}

// The view is the one route a new language takes to its elements: nothing it shows keeps the old one.
TEST_F(MenuViewTest, NoTextOfEitherPageStaysInTheOldLanguage) {
  // Status 0 keeps the helper prompt on screen, so its texts are among those checked.
  makeView(0, sample({fan(0), fan(1)}));  // the helper prompt shows as well
  view->show();
  ZQToolTest::settle(view.get());
  // Proves that the finder works before its empty result is trusted: in Chinese it must find
  // something.
  ASSERT_FALSE(chineseTexts(view.get()).empty());  // the check reads the texts it is meant to
  for (ZQFanLanguage language : {ZQFanLanguage::english, ZQFanLanguage::arabic}) {
    SCOPED_TRACE(std::string(language.rawValue()));
    store->editPreferences([&](ZQFanPreferences& p) { p.language = language; });
    // The application's views that follow the shared language events hear it as well.
    ZQNotificationCenter::defaultCenter().post(ZQFanLocalization::languageDidChangeNotification);
    ZQFanServiceTest::settle();
    // Each page is settled and read while it is the one showing, so texts filled in on a page
    // change are covered too.
    for (bool settings : {false, true}) {
      SCOPED_TRACE(settings ? "settings" : "dashboard");
      showingSettings.set(settings);
      ZQToolTest::settle(view.get());
      const auto chinese = chineseTexts(view.get());
      // Any text left behind is printed one to a line, which names the element that missed the
      // change.
      EXPECT_TRUE(chinese.empty()) << QStringList(chinese.begin(), chinese.end()).join(QStringLiteral("\n")).toStdString();
    }
    showingSettings.set(false);
  }
}

// Every text of the settings page can be read whole in every language: on one line where it fits,
// else on as many lines as it needs, never cut with an ellipsis.
TEST_F(MenuViewTest, EverySettingsTextShowsWholeInEveryLanguage) {
  // Status 0 brings the prompt's texts onto the settings page, and the view's fixed width of 360
  // is what makes long translations wrap.
  makeView(0, sample({fan(0), fan(1)}));
  showingSettings.set(true);
  view->show();
  QWidget* page = view->findChild<QWidget*>(QStringLiteral("settingsPage"));
  ASSERT_NE(page, nullptr);
  std::set<QString> wrapped;
  for (ZQFanLanguage language : ZQFanLanguage::allCases()) {
    SCOPED_TRACE(std::string(language.rawValue()));
    store->editPreferences([&](ZQFanPreferences& p) { p.language = language; });
    ZQFanServiceTest::settle();
    ZQToolTest::settle(view.get());
    int texts = 0;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
      auto* text = dynamic_cast<ZQToolText*>(widget);  // no meta-object of its own
      // Visibility is asked relative to the page, so a text hidden inside it is skipped while the
      // state of the window outside does not matter.
      if (!text || !text->isVisibleTo(page) || text->text().isEmpty()) continue;
      ++texts;
      // A text with a maximum height is limited by design, so the rule of showing whole does not
      // apply to it.
      if (text->maximumHeight() != QWIDGETSIZE_MAX) continue;  // held to a number of lines on purpose
      const QFontMetrics metrics(text->font());
      if (metrics.horizontalAdvance(text->text()) <= text->width()) continue;  // whole on one line
      // Measures the text wrapped at its present width with room of 2 to the power 20 in height,
      // in effect without limit. The result is the height it needs, to compare with the height it
      // was given.
      const QRect lines = metrics.boundingRect(QRect(0, 0, text->width(), 1 << 20), Qt::TextWordWrap, text->text());
      EXPECT_LE(lines.height(), text->height()) << "cut: " << text->text().toStdString();
      EXPECT_LE(lines.width(), text->width()) << text->text().toStdString();
      // Remembers the language of a text that needed more than one line, for the check after the
      // loop.
      wrapped.insert(QString::fromUtf8(language.rawValue().data()));
    }
    // A floor on the number of texts seen, so that the loop cannot pass by finding nothing to
    // measure.
    ASSERT_GE(texts, 8);
  }
  // The check meets texts that need a second line: Arabic's detail under the menu-bar display.
  EXPECT_TRUE(wrapped.count(QStringLiteral("ar"))) << "no text wrapped";
}

// Three kinds of reading: fractions, values not read, and values out of range. The last two must
// show a dash rather than a number made from nothing.
TEST_F(MenuViewTest, FanCardTextsGuardMissingAndOddReadings) {
  ZQFanReading odd = fan(0, 1234.5, 1199.9, 6000);
  // Just the id and the name are set, so the speed and limits stay unread.
  ZQFanReading missing;
  missing.id = 1;
  missing.name = "风扇 2";
  // The arguments are id, speed, minimum and maximum: a speed that is not a number, a negative
  // minimum and a very large maximum.
  ZQFanReading wild = fan(2, std::nan(""), -5, 40000);
  makeView(1, sample({odd, missing, wild}));
  FanCard card = this->card(0);
  // The speed is rounded, 1234.5 to 1235, and the percentage too: 1234.5 / 6000 is 20.575, shown
  // as 21. The minimum is cut instead, 1199.9 to 1199.
  EXPECT_EQ(card.text("fanSpeed"), QStringLiteral("1235"));
  EXPECT_EQ(card.text("fanPercent"), QStringLiteral("21%"));
  EXPECT_EQ(card.text("fanMinimum").toStdString(), ZQFanLocalization::format("最低 %d", {std::int64_t(1199)}));
  FanCard none = this->card(1);
  EXPECT_EQ(none.text("fanSpeed"), QStringLiteral("—"));
  EXPECT_EQ(none.text("fanPercent"), QStringLiteral("—"));
  EXPECT_EQ(none.text("fanMaximum"), q("最高 —"));
  // The bar draws an unread speed as 0, so the accessible value has to say that nothing was read;
  // otherwise it would sound like a fan standing still.
  EXPECT_EQ(none.bar()->percent(), 0);
  EXPECT_EQ(none.bar()->property("accessibleValue").toString(), q("未读取"));
  EXPECT_EQ(none.text("fanName"), q("风扇 2"));
  FanCard wildCard = this->card(2);
  EXPECT_EQ(wildCard.text("fanSpeed"), QStringLiteral("—"));
  // A rotor's speed cannot be worked out from a value that is not a number, so it must stay at
  // rest.
  EXPECT_FALSE(wildCard.rotor()->isRunning());
}

}  // namespace
}  // namespace ZQFanPanelTest
