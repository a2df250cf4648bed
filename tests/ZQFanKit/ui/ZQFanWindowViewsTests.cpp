// The fan window's dashboard and settings panel in the tool window, on the real fan service over the
// fakes: sampling consumers across the window's life, the fan cards, the tabs' plan, the grid, the
// unit and the language.

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QHideEvent>
#include <QShowEvent>
#include <QSpontaneKeyEvent>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "NSWorkspace.h"
#include "ZQFanAdaptiveGridLayout.h"
#include "ZQFanSliderAndSearchField.h"
#include "ZQFanCurveEditor.h"
#include "ZQFanHandBack.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanMenuView.h"
#include "ZQFanPopoverSettingsCards.h"
#include "ZQFanPopoverCardsFooterAlert.h"
#include "ZQFanModeTabs.h"
#include "ZQFanMotion.h"
#include "ZQFanPageModel.h"
#include "ZQFanPickerText.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanTabFluidSlider.h"
#include "ZQFanTemperatureRows.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPanelTestFixture.h"
#include "ZQFanSamplingConsumer.h"
#include "ZQFanStringTable.h"
#include "ZQFanWindowCards.h"
#include "ZQFanWindowViews.h"
#include "ZQToolEnvironment.h"
#include "ZQToolPicker.h"
#include "ZQToolStandaloneRoot.h"
#include "ZQToolText.h"
#include "ZQToolWindow.h"
#include "ZQFanPanelColor.h"

namespace ZQFanPanelTest {
namespace {

using namespace std::chrono_literals;
using namespace ZQFanServiceTest;
// The key of this helper in the fake platform's statuses. The same name ends the "unregister"
// entry that the disable test expects.
const std::string current(ZQFanHelperIdentity::plist);

// Searches direct children only and by type, so the consumer needs no object name. A view without
// one among its children gives nullptr.
ZQFanSamplingConsumer* consumer(QWidget* view) {
  for (QObject* child : view->children())
    if (auto* found = dynamic_cast<ZQFanSamplingConsumer*>(child)) return found;
  return nullptr;
}

// The fixture of these tests: a preferences store beside the base's fake platform and service,
// ways to put a sample or a choice through the service, and lookups of the dashboard's widgets by
// object name.
class WindowTest : public PanelTest {
 protected:
  // The language is fixed because the expected texts below are written as the Chinese source
  // strings, such as "最低 1,200"; tests of other languages change it themselves.
  WindowTest() {
    store = makeStore();
    store->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::simplifiedChinese; });
  }

  // Whether the service samples on its own within the next polling interval.
  bool polling() {
    // Moves the fake clock two seconds and compares the worker's sample count, so the answer comes
    // without real waiting. With no consumer registered the count has to stay as it was.
    const int before = platform->worker->samples;
    platform->clock->advance(2s);
    ZQFanServiceTest::settle();
    return platform->worker->samples > before;
  }

  // Puts a sample and a helper status through the real service. Both are set before the refresh
  // that reads the sample; the passing "test" consumer then makes the service read the status
  // again, and withdrawing it leaves no extra consumer behind. Status 1 is the enabled helper, 0
  // the one that still has to be enabled.
  void publish(ZQFanSnapshot snapshot, int status = 1) {
    platform->statuses[current] = status;
    platform->worker->next = std::move(snapshot);
    answerEverything();
    finish(service->refresh());
    service->observe("test", true);
    service->observe("test", false);
    ZQFanServiceTest::settle();
  }

  // Clicks the tab instead of calling the service, so the choice takes the user's path through the
  // dashboard, including whatever that sends to the helper. Settling lets the queued part of it
  // finish before the caller checks.
  void choose(ZQFanDashboard& dashboard, ZQFanMode mode) {
    tabs(dashboard)->tab(mode)->click();
    ZQFanServiceTest::settle();
  }

  // The dashboard's parts, found by the names they carry.
  template <class T = QWidget>
  static T* part(QWidget& dashboard, const char* name) {
    // The cast is unchecked: T must be the type the named widget really has. A name that is not
    // found stays nullptr through the cast.
    return static_cast<T*>(dashboard.findChild<QWidget*>(QString::fromLatin1(name)));
  }
  static ZQFanDashboard* dashboardOf(QWidget& view) { return part<ZQFanDashboard>(view, "dashboard"); }
  static ZQFanModeTabs* tabs(QWidget& dashboard) { return part<ZQFanModeTabs>(dashboard, "modeTabs"); }
  static QString text(QWidget& dashboard, const char* name) { return part<ZQToolText>(dashboard, name)->text(); }
  // A hidden label counts as no error whatever text it still holds, so the result can be compared
  // with the model's errorText, which is empty when there is nothing to tell.
  static QString errorText(QWidget& dashboard) {
    return part(dashboard, "errorLabel")->isHidden() ? QString() : text(dashboard, "errorText");
  }

  // That `dashboard` shows the page model of the window's rule made of what it follows now
  // (ZQFanPageModelTests holds what the model decides).
  void expectShowsItsModel(ZQFanDashboard& dashboard) {
    // The model is built from the tab now chosen, with System standing in when there is none, and
    // from the service and store as they are at this moment. Call this after settling, or the
    // widgets may still show the state before.
    const ZQFanPageModel model = zqFanPageModel(
        zqFanReadSources(*service, *store, chosenTab(&dashboard).value_or(ZQFanMode::system), zqFanMayMove(&dashboard)),
        ZQFanTabRule::movesAtOnce);
    // The model was given this choice and may replace it, for instance when a mode is not
    // available. Equality means the dashboard has already arrived at the choice the model settles
    // on.
    EXPECT_EQ(chosenTab(&dashboard), model.choice);
    for (ZQFanMode mode : ZQFanMode::allCases())
      EXPECT_EQ(tabs(dashboard)->tab(mode)->isEnabled(), model.tabEnabled(mode)) << mode.rawValue();
    EXPECT_EQ(tabs(dashboard)->accessibleName(), model.tabsAccessibleName);
    EXPECT_EQ(text(dashboard, "statusLine"), model.statusLine);
    EXPECT_EQ(text(dashboard, "uptimeLine"), model.uptimeLine);
    EXPECT_EQ(errorText(dashboard), model.errorText);
    // isHidden() asks whether the widget itself was hidden, not whether its window is on screen,
    // so these checks also hold for a dashboard that has not been shown.
    EXPECT_EQ(!part(dashboard, "noFanCard")->isHidden(), model.stateRow == ZQFanPanelPresenters::StateRow::noFans);
    EXPECT_EQ(!part(dashboard, "loadingRow")->isHidden(), model.stateRow == ZQFanPanelPresenters::StateRow::loading);
    EXPECT_EQ(std::size_t(fanCardCount(&dashboard)), model.fans.size());
    EXPECT_EQ(!part(dashboard, "curveCard")->isHidden(), model.curveShown);
    EXPECT_EQ(part<QAbstractButton>(dashboard, "applyCurve")->isEnabled(), model.applyEnabled);
  }

  std::unique_ptr<ZQFanPreferencesStore> store;
};

TEST_F(WindowTest, ConsumersFollowPagesVisibilityMinimisingAndTheWindowsEnd) {
  auto* fansView = new ZQFansView(*store, *service);
  auto* options = new ZQFanSettingsOptions(*store, *service);
  auto* root = new ZQToolStandaloneRoot("Ventora", "fanblades", fansView, options);
  auto window = std::make_unique<ZQToolWindow>("ConsumerTest", QSize(900, 700), root);
  ZQFanDashboard* dashboard = dashboardOf(*fansView);
  // Building the pages and the window registers nobody: sampling starts with the first appearance.
  EXPECT_FALSE(polling());

  window->show();
  ZQToolTest::settle(window->window());
  EXPECT_TRUE(consumer(dashboard)->shown());
  // The settings page exists already but is not the page on show, so its consumer must stay
  // withdrawn.
  EXPECT_FALSE(consumer(options)->shown());
  EXPECT_TRUE(polling());

  // The plan follows the mode in force at appearance only: a failed maximum keeps it on maximum.
  platform->statuses[current] = 0;
  // With the status at 0 the choice cannot take hold: the tab stays on maximum while the service
  // stays on system. That difference is what later tells an appearance, which copies the mode in
  // force, from an event that must leave the plan alone.
  choose(*dashboard, ZQFanMode::maximum);
  EXPECT_EQ(chosenTab(dashboard), ZQFanMode::maximum);
  EXPECT_EQ(service->mode(), ZQFanMode::system);

  // Minimising and restoring are not appearances.
  QHideEvent minimised;
  // Qt marks events from the window system as spontaneous, and a minimised window's hide event is
  // one. An event built here starts without the mark, so it would pass for a hide by the program.
  QSpontaneKeyEvent::setSpontaneous(&minimised);
  // notify() is called directly because sendEvent() clears the spontaneous mark before it delivers
  // the event.
  qApp->notify(dashboard, &minimised);
  QShowEvent restored;
  QSpontaneKeyEvent::setSpontaneous(&restored);
  qApp->notify(dashboard, &restored);
  EXPECT_TRUE(consumer(dashboard)->shown());
  EXPECT_EQ(chosenTab(dashboard), ZQFanMode::maximum);

  // The settings page: the dashboard withdraws, the settings register (re-reading the status).
  int reads = platform->statusReads;
  // The read count taken just before the click shows that the page change registers one consumer:
  // a second registration would read the status again and give reads + 2.
  root->switchButton()->click();
  EXPECT_FALSE(consumer(dashboard)->shown());
  EXPECT_TRUE(consumer(options)->shown());
  EXPECT_EQ(platform->statusReads, reads + 1);
  EXPECT_TRUE(polling());

  // The window's visibility value: false withdraws, an unchanged value calls nothing, true registers.
  window->visibility()->setVisible(false);
  EXPECT_FALSE(polling());
  // The count is taken afresh, since the checks above may have read the status. Setting false
  // twice must leave it unchanged, and setting true once must raise it by one.
  reads = platform->statusReads;
  window->visibility()->setVisible(false);
  EXPECT_EQ(platform->statusReads, reads);
  window->visibility()->setVisible(true);
  EXPECT_EQ(platform->statusReads, reads + 1);
  EXPECT_TRUE(polling());

  // Back to the dashboard: a real appearance copies the mode in force into the plan.
  root->switchButton()->click();
  EXPECT_TRUE(consumer(dashboard)->shown());
  // The tab still stood on maximum when the settings opened. The service never left system, so a
  // return that counts as an appearance has to end on system.
  EXPECT_EQ(chosenTab(dashboard), ZQFanMode::system);

  // Closing the window withdraws; destroying it while shown too.
  window->window()->close();
  ZQFanServiceTest::settle();
  EXPECT_FALSE(polling());
  // Shown again so that the next step destroys a window whose dashboard is registered. Without
  // this the closing above would already have withdrawn it and the destruction would prove
  // nothing.
  window->show();
  ZQToolTest::settle(window->window());
  EXPECT_TRUE(polling());
  window.reset();
  EXPECT_FALSE(polling());
}

TEST_F(WindowTest, FanCardsShowReadingsAndTheManualPlanOffersSliders) {
  // One fan for each kind of reading: an ordinary one, one with no speed, one whose upper limit is
  // too high for a slider, one running above its maximum, and one whose speed is not a number.
  ZQFanReading noSpeed = fan(1);
  noSpeed.rpm.reset();
  ZQFanReading unusable = fan(2, 3000, 1200, 40000);
  ZQFanReading fast = fan(3, 9000, 1199.9, 6000);
  ZQFanReading nan = fan(4, std::nan(""), 1200, 6000);
  publish(sample({fan(0, 1234.5), noSpeed, unusable, fast, nan}));
  ZQFansView view(*store, *service);
  view.resize(900, 900);
  ZQToolTest::settle(&view);
  ZQFanDashboard& dashboard = *dashboardOf(view);

  // The bar is compared as a number and the percentage as text, because the text is rounded and
  // the bar is not: 7.5 on the bar reads "8%".
  struct Case {
    std::int64_t id;
    const char* speed;
    const char* percent;
    double bar;
    const char* minimum;
  };
  // The percentage is the speed over the maximum. Fan 0: 1234.5 / 6000 = 20.575 %, shown as 21%,
  // with the speed rounded to 1235. Fan 2: 3000 / 40000 = 7.5 %. Fan 3: 9000 / 6000 would be 150 %
  // and stops at 100. Minimums are cut, not rounded, so 1199.9 reads 1,199. A missing speed and a
  // NaN both give dashes and an empty bar.
  const Case cases[] = {
      {0, "1235", "21%", 1234.5 / 60, "最低 1,200"},
      {1, "—", "—", 0, "最低 1,200"},
      {2, "3000", "8%", 7.5, "最低 1,200"},
      {3, "9000", "100%", 100, "最低 1,199"},
      {4, "—", "—", 0, "最低 1,200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FanCard card = fanCard(&dashboard, c.id);
    ASSERT_TRUE(card);
    EXPECT_EQ(card.text("fanSpeed"), q(c.speed));
    EXPECT_EQ(card.text("fanPercent"), q(c.percent));
    EXPECT_FALSE(card.showsSlider());
    EXPECT_DOUBLE_EQ(card.bar()->percent(), c.bar);
    EXPECT_EQ(card.text("fanMinimum"), q(c.minimum));
  }
  // Limits that rule out a slider are still shown as they were read.
  EXPECT_EQ(fanCard(&dashboard, 2).text("fanMaximum"), q("最高 40,000 RPM"));

  // The manual plan: sliders only for usable limits.
  FanCard first = fanCard(&dashboard, 0);
  // Kept to compare by address after the next sample: a rebuilt card or rotor would lose the
  // blades' position in mid-turn.
  ZQFanRotorAnimation* rotor = first.rotor();
  // 5 % of 6000 is 300 RPM, below this fan's minimum of 1200. The slider starts at 1200 / 6000 =
  // 20 %, so it has to show 20 and not the stored 5.
  service->setManualPercentage(0, 5);
  choose(dashboard, ZQFanMode::manual);
  ASSERT_TRUE(first.showsSlider());
  EXPECT_FALSE(fanCard(&dashboard, 2).showsSlider());

  // A new sample keeps the cards of the fans still present, with their rotors, and drops the rest.
  publish(sample({fan(0, 1234.5)}));
  EXPECT_EQ(fanCard(&dashboard, 0).card, first.card);
  EXPECT_EQ(first.rotor(), rotor);
  EXPECT_FALSE(fanCard(&dashboard, 2));
  // Empties the helper's record, so that what is taken below comes from the drag alone and not
  // from choosing the tab.
  platform->helper.take();
  EXPECT_DOUBLE_EQ(first.slider()->lower(), 20);
  EXPECT_DOUBLE_EQ(first.slider()->value(), 20);
  EXPECT_TRUE(first.slider()->isEnabled());

  // A drag stores every value at once; the release sends one manual command.
  emit first.slider()->editingChanged(true);
  // The slider's signals are emitted here without a mouse, in the order of a drag: editing begins,
  // values follow, editing ends. The store must hold the last value, 60, while the helper has
  // heard nothing yet.
  emit first.slider()->valueEdited(40);
  emit first.slider()->valueEdited(60);
  EXPECT_DOUBLE_EQ(service->manualPercentages().at(0), 60);
  EXPECT_TRUE(platform->helper.take().empty());
  emit first.slider()->editingChanged(false);
  ZQFanServiceTest::settle();
  const auto sent = platform->helper.take();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "apply"), 1);
  EXPECT_EQ(service->mode(), ZQFanMode::manual);

  // A status changed on the platform goes unnoticed until the service reads it again, which
  // registering a consumer brings about. The slider then stays in place but cannot be used.
  platform->statuses[current] = 0;
  service->observe("test", true);
  ZQFanServiceTest::settle();
  EXPECT_FALSE(first.slider()->isEnabled());
}

TEST_F(WindowTest, TheWorkspacesReduceMotionStopsRotorsTabsAndMarquee) {
  // Declared before the view that follows it, so it is destroyed after the view.
  NSWorkspace workspace;
  publish(sample({fan(0, 1234.5), fan(1, 2400)}));
  ZQFansView view(*store, *service);
  zqFanFollowWorkspace(&view, workspace);
  // A child of the view, so the motion setting reaches it the same way as the dashboard's parts.
  // At 40 wide the text does not fit, which is what makes the marquee run.
  auto* marquee = new ZQFanPickerText(&view);
  marquee->setGeometry(0, 0, 40, ZQFanPickerTextView::height);
  marquee->setText(QStringLiteral("A sensor name far too long for forty points"));
  view.resize(900, 900);
  ZQToolTest::settle(&view);
  ZQFanDashboard& dashboard = *dashboardOf(view);
  ZQFanTabFluidSliderView* selection = tabs(dashboard)->selectionView();
  // Everything has to be moving before the setting changes; a rotor or marquee that never started
  // would pass the checks for standing still.
  ASSERT_TRUE(fanCard(&dashboard, 0).rotor()->isRunning());
  ASSERT_TRUE(fanCard(&dashboard, 1).rotor()->isRunning());
  ASSERT_TRUE(marquee->timerRunning());
  // Changing the selection sets the highlight sliding. It is checked at once, with no event loop
  // between, since the slide ends by itself after a while.
  tabs(dashboard)->setSelection(ZQFanMode::maximum);
  ASSERT_TRUE(selection->isTicking());

  workspace.setReduceMotionOverride(true);
  EXPECT_FALSE(fanCard(&dashboard, 0).rotor()->isRunning());
  EXPECT_FALSE(fanCard(&dashboard, 1).rotor()->isRunning());
  EXPECT_FALSE(selection->animation());
  EXPECT_FALSE(marquee->timerRunning());
  // With both rotors and the tabs at rest nobody needs frames, so the shared source must stop too
  // and not go on waking the program.
  EXPECT_FALSE(ZQFanFrameSource::shared().isRunning());
  workspace.setReduceMotionOverride(false);
  EXPECT_TRUE(fanCard(&dashboard, 0).rotor()->isRunning());
}

TEST_F(WindowTest, TurningRotorsRepaintNothingOfTheCardsBeneathThem) {
  publish(sample({fan(0, 1234.5), fan(1, 2400)}));
  ZQFansView view(*store, *service);
  view.resize(900, 900);
  ZQToolTest::settle(&view);
  for (std::int64_t fan : {0, 1}) {
    SCOPED_TRACE(fan);
    ZQFanRotorAnimation* rotor = fanCard(&view, fan).rotor();
    // A rotor at rest paints nothing, so the zero below means something only while it turns.
    ASSERT_TRUE(rotor->isRunning());
    EXPECT_EQ(paintsBeneath(rotor), 0);
  }
}

// What a sample that changes no size costs: no layout anywhere, and paints of the texts that changed
// only. Every widget that asked for a layout or painted is named.
TEST_F(WindowTest, ASampleThatChangesNoSizeRelaysOutNothingAndRepaintsOnlyTheTextsThatChanged) {
  store->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = false; });  // still rotors paint nothing
  ZQFanSnapshot first = sample({fan(0, 2000), fan(1, 2400)});
  // A second sensor group, so that the temperature card has a row whose reading stays the same
  // while another row's changes.
  first.temperatures.push_back(ZQTemperatureReading{"TG0P", "GPU", ZQThermalGroup::gpu, 61});
  publish(first);
  ZQFansView view(*store, *service);
  view.resize(900, 900);
  ZQToolTest::settle(&view);
  ZQFanDashboard& dashboard = *dashboardOf(view);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();  // every layout of the first showing done

  // Watches the view's widgets without altering what they do. Layout requests are counted under
  // class and object name, so that a failure names the widget; painted areas are joined into one
  // region.
  struct Tally : QObject {
    QWidget* root = nullptr;
    std::map<std::string, int> layouts;
    QRegion painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* widget = static_cast<QWidget*>(watched);
      if (event->type() == QEvent::LayoutRequest)
        ++layouts[std::string(watched->metaObject()->className()) + "/" + watched->objectName().toStdString()];
      // A paint region is in its own widget's coordinates. It is moved into the root's, so that
      // regions of different widgets can be joined and compared with the expected rectangles.
      if (event->type() == QEvent::Paint)
        painted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(root, QPoint()));
      // False passes the event on; true would swallow the paints and layouts being measured.
      return false;
    }
  } tally;
  tally.root = &view;
  // The filter goes only on widgets that exist now, so it is installed after the first showing has
  // built the cards and finished its layouts.
  for (QWidget* widget : view.findChildren<QWidget*>()) widget->installEventFilter(&tally);

  // Same widths: digits of the same count, the same sensors.
  ZQFanSnapshot next = first;
  // 2000 to 2100 RPM keeps four digits, and the share goes from 33% to 35%, so neither label needs
  // another width. A change such as 999 to 1000 could rightly ask for a layout.
  next.fans[0].rpm = 2100;
  next.temperatures[0].celsius = 52;
  // The uptime moves on as it does in a real sample, but its line is not among the widgets allowed
  // to paint below: a step this small must not repaint it.
  next.uptime = 101;
  publish(next);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();

  EXPECT_EQ(fanCard(&dashboard, 0).text("fanSpeed"), "2100");
  EXPECT_TRUE(tally.layouts.empty()) << ::testing::PrintToString(tally.layouts);
  // Collects the whole rectangles of the widgets whose content changed, in the view's coordinates
  // like the tally. Any paint outside them counts as waste.
  QRegion changed;
  const auto add = [&](QWidget* widget) { changed += QRect(widget->mapTo(&view, QPoint()), widget->size()); };
  for (const char* name : {"fanSpeed", "fanPercent", "fanBar:0"})
    add(fanCard(&dashboard, 0).card->findChild<QWidget*>(QString::fromLatin1(name)));
  add(part(dashboard, "summary:CPU"));
  // Temperature rows are found by the new reading in their accessible name, so a row still showing
  // the old value would not be excused for painting.
  for (ZQFanTemperatureRow* row : view.findChildren<ZQFanTemperatureRow*>())
    if (row->accessibleName().contains("52")) add(row);
  // Without this the test would pass if nothing had been painted at all.
  EXPECT_TRUE(tally.painted.intersects(changed));
  // The bounding rectangle of the surplus goes into the failure message, which helps to find the
  // widget that painted needlessly.
  const QRect beyond = (tally.painted - changed).boundingRect();
  EXPECT_TRUE(beyond.isEmpty()) << beyond.x() << "," << beyond.y() << " " << beyond.width() << "x" << beyond.height();
}

TEST_F(WindowTest, AHiddenWindowFollowsNoSamplesAndCatchesUpWhenShown) {
  publish(sample({fan(0, 1234.5)}));
  ZQFansView view(*store, *service);
  view.resize(900, 900);
  ZQToolTest::settle(&view);
  ZQFanDashboard& dashboard = *dashboardOf(view);
  int syncs = 0;
  // Counts the service's announcements. It shows that the hidden view was told of the new sample
  // and left it alone, rather than that no sample came.
  QObject::connect(service.get(), &ZQFanService::snapshotChanged, &view, [&] { ++syncs; });
  ZQToolEnvironment::setVisible(&view, false);
  publish(sample({fan(0, 2000)}));
  ASSERT_GT(syncs, 0);
  EXPECT_FALSE(fanCard(&dashboard, 0).rotor()->isRunning());
  EXPECT_EQ(fanCard(&dashboard, 0).rotor()->rpm(), 1234.5);  // still the reading it had
  ZQToolEnvironment::setVisible(&view, true);
  // No sample is published after the view is shown again, so 2000 can only come from the view
  // reading the service's latest snapshot on its return.
  EXPECT_EQ(fanCard(&dashboard, 0).rotor()->rpm(), 2000);
}

TEST_F(WindowTest, ADragCutShortByUnusableLimitsOrABusyServiceSendsNothingAndTheSliderFollowsAgain) {
  publish(sample({fan(0)}));
  ZQFansView view(*store, *service);
  view.resize(900, 900);
  view.show();
  ZQToolTest::settle(&view);
  ZQFanDashboard& dashboard = *dashboardOf(view);
  choose(dashboard, ZQFanMode::manual);
  // Drops what choosing the manual tab sent, so that the counts below concern the drags.
  platform->helper.take();
  FanCard card = fanCard(&dashboard, 0);
  ASSERT_TRUE(card && card.showsSlider());
  ZQFanSlider* slider = card.slider();
  const int y = slider->height() / 2;

  // Each case cuts a drag short in its own way; the drag before it and the recovery after it are
  // the same for both.
  struct Case {
    const char* name;
    std::function<void()> interrupt;
  };
  // The first case makes the fan's limits unusable with a maximum of 40,000, the second keeps the
  // limits and takes the helper away with status 0.
  const Case cases[] = {
      {"limits unusable", [&] { publish(sample({fan(0, 2000, 1200, 40000)})); }},
      {"helper disabled", [&] { publish(sample({fan(0)}), 0); }},
  };
  // Starts at 90 and is 60 in the second round. Both differ from the drag's end at 70, so a slider
  // left where the drag stopped would be noticed.
  double stored = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // knobX turns a percentage into the knob's position, so the press lands on the track at 50 and
    // the move takes it to 70.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(slider->knobX(50)), y));
    QTest::mouseMove(slider, QPoint(int(slider->knobX(70)), y));
    ASSERT_TRUE(slider->editing());
    c.interrupt();
    // The interruption itself must end the drag: the mouse button is still down here.
    EXPECT_FALSE(slider->editing());
    const QPointF at(slider->knobX(70), y);
    // The button comes up only now, after the drag has been ended for it. A release normally sends
    // the manual command; this late one must not.
    QMouseEvent release(QEvent::MouseButtonRelease, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &release);
    ZQFanServiceTest::settle();
    const auto sent = platform->helper.take();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "apply"), 0);

    service->setManualPercentage(0, stored);
    // Usable limits and an enabled helper return. The same slider must come back enabled and show
    // the stored value, which proves that the ended drag no longer holds it.
    publish(sample({fan(0)}));
    ASSERT_TRUE(card.showsSlider());
    ASSERT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->value(), stored);
    // The target is the stored percentage of 6000 RPM, hence the factor 60: 90 gives 5400 RPM, and
    // 60 in the second round gives 3600.
    EXPECT_EQ(card.text("fanTarget").toStdString(), ZQFanLocalization::format("目标 %d RPM", {std::int64_t(stored * 60)}));
    platform->helper.take();
    stored -= 30;
  }
}

// Enabling from the dashboard's helper card: the service registers, the status turns to enabled and
// the card goes.
TEST_F(WindowTest, TheHelperCardEnablesTheServiceAndGoesOnceEnabled) {
  publish(sample({fan(0)}), 0);
  // Cleared so that the first entry checked below is the one made by the click.
  platform->registrations.clear();
  ZQFansView view(*store, *service);
  view.resize(900, 900);
  view.show();
  ZQToolTest::settle(&view);
  auto* card = view.findChild<ZQFanHelperCard*>(QStringLiteral("helperCard"));
  ASSERT_TRUE(card && card->isVisible());
  card->button()->click();
  // Lets through what still waits on the helper; the service reports itself enabled and the card
  // goes only after that.
  releaseHelper();
  ASSERT_FALSE(platform->registrations.empty());
  EXPECT_EQ(platform->registrations.front(), "register");
  EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::enabled);
  EXPECT_FALSE(card->isVisible());
}

// The dashboard shows its model (what the model decides is in ZQFanPageModelTests) through a failed sample, no
// fans, a fan forced by another program and the custom plan, and some things only its widgets do.
TEST_F(WindowTest, TheDashboardShowsItsModelThroughTheServicesStates) {
  ZQFansView view(*store, *service);
  ZQFanDashboard& dashboard = *dashboardOf(view);
  EXPECT_FALSE(part(dashboard, "loadingRow")->isHidden());  // before the first sample
  ZQToolTest::settle(&view);
  expectShowsItsModel(dashboard);

  ZQFanSnapshot failed;
  // The tags have to appear on screen as typed, which shows that a failure's text is displayed
  // plainly and not read as markup.
  failed.error = "<b>读取失败</b>";
  publish(failed);
  expectShowsItsModel(dashboard);
  EXPECT_EQ(errorText(dashboard), q("<b>读取失败</b>"));
  // Its orange follows a later change of appearance, as every other colour does.
  auto* errorLabel = dashboard.findChild<QWidget*>(QStringLiteral("errorLabel"));
  ASSERT_TRUE(errorLabel);
  // The orange is looked up for this widget's own palette, so the same call gives another value
  // after the palette changes. The drawn pixels are then searched for one and the other.
  const QRgb lightOrange = ZQFanPanelColor::orange(errorLabel).rgb();
  EXPECT_TRUE(ZQToolTest::colours(errorLabel).contains(lightOrange));
  view.setPalette(ZQToolTest::palette(true));
  QApplication::processEvents();
  const QRgb darkOrange = ZQFanPanelColor::orange(errorLabel).rgb();
  // If both appearances had the same orange, the next two checks could not tell a repainted label
  // from a stale one.
  ASSERT_NE(darkOrange, lightOrange);
  EXPECT_TRUE(ZQToolTest::colours(errorLabel).contains(darkOrange));
  EXPECT_FALSE(ZQToolTest::colours(errorLabel).contains(lightOrange));
  view.setPalette(ZQToolTest::palette(false));

  ZQFanSnapshot none = sample({});
  none.fanCount = 0;
  publish(none);
  EXPECT_TRUE(part(dashboard, "noFanCard")->isVisible());
  // Title and detail are a card each, one above the other.
  const auto noFanCards = part(dashboard, "noFanCard")->findChildren<ZQToolCard*>(Qt::FindDirectChildrenOnly);
  // Checked with ASSERT because the lines below index both cards; the direct-children search keeps
  // cards nested deeper out of the count.
  ASSERT_EQ(noFanCards.size(), 2);
  EXPECT_LT(noFanCards[0]->geometry().bottom(), noFanCards[1]->geometry().top());
  EXPECT_TRUE(noFanCards[1]->findChild<ZQToolText*>());
  expectShowsItsModel(dashboard);

  ZQFanReading forced = fan(0);
  // The fan reports manual control while the service's own mode is system. That contradiction is
  // how the dashboard knows that another program sets the speed.
  forced.manual = true;
  publish(sample({forced}));
  expectShowsItsModel(dashboard);
  EXPECT_EQ(text(dashboard, "statusLine"), q("未接管 · 外部程序正在调速"));

  // Custom shows the curve card and sends nothing; apply sends the curve with custom.
  platform->helper.take();
  // Custom is only a plan until the curve is applied: the tab and the card change, the service's
  // mode does not, and the helper's record must still be empty below.
  choose(dashboard, ZQFanMode::custom);
  expectShowsItsModel(dashboard);
  EXPECT_TRUE(part(dashboard, "curveCard")->isVisible());
  // The editor and the apply row are a card each.
  const auto curveCards = part(dashboard, "curveCard")->findChildren<ZQToolCard*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(curveCards.size(), 2);
  EXPECT_TRUE(curveCards[0]->findChild<ZQFanCurveEditor*>());
  EXPECT_TRUE(curveCards[1]->isAncestorOf(part<QAbstractButton>(dashboard, "applyCurve")));
  EXPECT_LT(curveCards[0]->geometry().bottom(), curveCards[1]->geometry().top());
  EXPECT_TRUE(platform->helper.take().empty());
  ASSERT_TRUE(part<QAbstractButton>(dashboard, "applyCurve")->isEnabled());
  // Applying is what sends the curve, so the mode and the status line change only from here on.
  part<QAbstractButton>(dashboard, "applyCurve")->click();
  ZQFanServiceTest::settle();
  EXPECT_EQ(service->mode(), ZQFanMode::custom);
  EXPECT_EQ(text(dashboard, "statusLine"), q("正在使用自定义调速"));
}

TEST_F(WindowTest, GridColumnsFollowTheWidthWithoutOverlap) {
  publish(sample({fan(0), fan(1), fan(2)}));
  ZQFansView view(*store, *service);
  ZQFanDashboard& dashboard = *dashboardOf(view);
  // A vertical scroll bar that appeared would take width from the grid and shift the column steps
  // tested here.
  dashboard.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // 563 and 564 lie on either side of the step from one column to two; 900 is wide enough for all
  // three fans.
  for (auto [width, columns] : {std::pair{563, 1}, std::pair{564, 2}, std::pair{900, 3}}) {
    SCOPED_TRACE(width);
    // The view is made 40 wider than the width meant for the grid, to leave room for what
    // surrounds it: 564 for the grid means a view of 604.
    view.resize(width + 40, 2400);
    ZQToolTest::settle(&view);
    EXPECT_EQ(static_cast<ZQFanAdaptiveGridLayout*>(part(dashboard, "fanGrid")->layout())->columnCount(), columns);
    // Starting b at a + 1 compares each pair once, 0 with 1, 0 with 2 and 1 with 2, and never a
    // card with itself.
    for (std::int64_t a = 0; a < 3; ++a)
      for (std::int64_t b = a + 1; b < 3; ++b)
        EXPECT_FALSE(fanCard(&dashboard, a).card->geometry().intersects(fanCard(&dashboard, b).card->geometry()));
  }
}

TEST_F(WindowTest, FahrenheitReachesEveryViewAndArabicMirrorsAllButTheCurveGraph) {
  publish(sample());
  ZQFansView view(*store, *service);
  ZQFanSettingsOptions options(*store, *service);
  ZQToolTest::settle(&view);
  ZQToolTest::settle(&options);
  EXPECT_EQ(text(view, "summary:CPU"), q("50°"));

  // The settings' unit picker writes the store, and every view follows.
  auto* unit = static_cast<ZQToolPicker<bool>*>(options.unitPicker());
  // The first click opens the list, and the list exists only from then on. Its second row is
  // Fahrenheit.
  QTest::mouseClick(unit, Qt::LeftButton);
  ASSERT_TRUE(unit->list());
  const auto rows = unit->list()->findChildren<QAbstractButton*>();
  ASSERT_EQ(rows.size(), 2);
  QTest::mouseClick(rows[1], Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(store->preferences().fahrenheit);
  // 50 °C × 9 / 5 + 32 = 122 °F. The summary shows whole degrees, the sensor rows below show one
  // decimal.
  EXPECT_EQ(text(view, "summary:CPU"), q("122°"));
  EXPECT_EQ(options.unitPicker()->toolTip(), q("华氏度 °F"));
  EXPECT_EQ(part<ZQFanWindowTemperatureCard>(view, "temperatureCard")->unitPicker()->toolTip(), q("华氏度 °F"));
  EXPECT_EQ(shownRows(part(view, "temperatureCard")).at(1)->entry().value, q("122.0 °F"));

  store->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::arabic; });
  // The views hear of a language change on the default centre.
  ZQNotificationCenter::defaultCenter().post(ZQFanLocalization::languageDidChangeNotification);
  ZQFanServiceTest::settle();
  EXPECT_EQ(view.layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(options.layoutDirection(), Qt::RightToLeft);
  // QLocale completes a bare language with a territory, so the expected name is taken from the
  // same constructor and not written as "ar".
  EXPECT_EQ(options.locale().name(), QLocale("ar").name());
  // The graph keeps its direction in a mirrored page: its axis runs from low to high temperature
  // in every language.
  EXPECT_EQ(part(options, "curveGraph")->layoutDirection(), Qt::LeftToRight);
}

TEST_F(WindowTest, NoTextOfEitherPageIsAChineseKeyInEnglishOrArabicAndEveryTextFollowsAtOnce) {
  publish(sample({fan(0), fan(1)}));
  // The real translations are loaded, so a string missing from the tables shows up as its Chinese
  // key in the check below.
  ZQFanStringTable table(tablesBundle());
  std::unique_ptr<ZQToolStandaloneRoot> root(zqFanWindowRoot(*store, *service, table));
  root->resize(900, 1300);
  ZQToolTest::settle(root.get());
  EXPECT_EQ(root->subtitle(), q("本地优先 · 自由使用"));
  EXPECT_FALSE(chineseTexts(root.get()).empty());  // the check reads the texts it is meant to
  EXPECT_EQ(scrollBarsWithArrows(root.get()), std::vector<QString>{});
  ZQFanWindowTemperatureCard* temperatures = part<ZQFanWindowTemperatureCard>(*root, "temperatureCard");

  for (ZQFanLanguage language : {ZQFanLanguage::english, ZQFanLanguage::arabic}) {
    SCOPED_TRACE(std::string(language.rawValue()));
    // No sample follows the choice: what the views show comes from the language change alone.
    store->editPreferences([&](ZQFanPreferences& p) { p.language = language; });
    ZQNotificationCenter::defaultCenter().post(ZQFanLocalization::languageDidChangeNotification);
    // The pages take the language in through events, so these must run before the texts are read.
    QApplication::processEvents();
    EXPECT_EQ(root->subtitle(), table.text("本地优先 · 自由使用", language));
    EXPECT_EQ(root->switchButton()->accessibleName(), table.text("偏好设置", language));
    EXPECT_EQ(temperatures->searchField()->field()->placeholderText(),
              QString::fromStdString(ZQFanLocalization::string("搜索传感器")));
    EXPECT_EQ(temperatures->unitPicker()->label(), QString::fromStdString(ZQFanLocalization::string("温度单位")));
    // Each page is shown in turn, because the search covers the texts on display; the button is
    // clicked only when the other page is up.
    for (bool settings : {false, true}) {
      SCOPED_TRACE(settings ? "settings" : "dashboard");
      if (root->showingSettings() != settings) root->switchButton()->click();
      ZQToolTest::settle(root.get());
      const auto chinese = chineseTexts(root.get());
      EXPECT_TRUE(chinese.empty()) << QStringList(chinese.begin(), chinese.end()).join(QStringLiteral("\n")).toStdString();
    }
    // The loop ended on the settings page, where the same button offers the way back. The click
    // below returns to the dashboard, where the next language's first checks expect to begin.
    EXPECT_EQ(root->switchButton()->accessibleName(), table.text("返回工具", language));
    root->switchButton()->click();
    // The chrome takes the language's side with the pages: the header's button is at its end.
    EXPECT_EQ(root->layoutDirection(), language.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    ZQToolTest::settle(root.get());
    // Both sides are booleans: the button must be in the left half exactly when the language runs
    // right to left.
    EXPECT_EQ(root->switchButton()->mapTo(root.get(), QPoint()).x() < root->width() / 2, language.isRightToLeft());
  }
  // A window made while the language is Arabic starts on its side.
  std::unique_ptr<ZQToolStandaloneRoot> later(zqFanWindowRoot(*store, *service, table));
  EXPECT_EQ(later->layoutDirection(), Qt::RightToLeft);
}

// A failed save is told in the interface language, as the store's words, never the failure's own text
// or the file's path; at the window's narrowest, the message wraps within the page on both pages.
TEST_F(WindowTest, AFailedSaveIsToldInTheInterfaceLanguageAndWrapsWithinTheNarrowestWindow) {
  publish(sample());
  ZQFanStringTable table(tablesBundle());
  std::unique_ptr<ZQToolStandaloneRoot> root(zqFanWindowRoot(*store, *service, table));
  // The least size a window can have is the hardest case for a long message.
  root->resize(ZQToolWindow::minimumSize);
  store->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::german; });
  ZQNotificationCenter::defaultCenter().post(ZQFanLocalization::languageDidChangeNotification);
  // A directory in the file's place makes every write to that path fail, whatever rights the test
  // runs with.
  std::filesystem::remove(folder / "preferences.json");
  std::filesystem::create_directory(folder / "preferences.json");
  // Any edit makes the store save. Flipping the value makes sure that there is a change to write.
  store->editPreferences([](ZQFanPreferences& p) { p.fahrenheit = !p.fahrenheit; });
  ZQFanServiceTest::settle();
  ASSERT_TRUE(store->error());
  // The store keeps its error as a source string and the views translate it, so the expected text
  // goes through the same lookup.
  const QString told = QString::fromStdString(ZQFanLocalization::string(*store->error()));
  EXPECT_TRUE(told.startsWith(QStringLiteral("Die Einstellungen konnten nicht gesichert werden."))) << told.toStdString();

  for (bool settings : {false, true}) {
    SCOPED_TRACE(settings ? "settings" : "dashboard");
    if (root->showingSettings() != settings) root->switchButton()->click();
    ZQToolTest::settle(root.get());
    // Each page tells the failure in a widget of its own name; the dashboard uses the label that
    // also shows sampling errors.
    QWidget* line = part(*root, settings ? "storeError" : "errorLabel");
    ASSERT_TRUE(line && line->isVisible());
    ZQToolText* text = nullptr;
    for (QWidget* child : line->findChildren<QWidget*>())
      if (auto* found = dynamic_cast<ZQToolText*>(child)) text = found;
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), told);
    // Taller than one line of its own font means that the text has broken into several.
    EXPECT_GT(text->height(), QFontMetrics(text->font()).height()) << "it wraps";
    // The line's right edge is measured in the root's coordinates, so margins and nested
    // containers count as well.
    EXPECT_LE(line->mapTo(root.get(), QPoint(line->width(), 0)).x(), root->width()) << "within the window";
  }
}

TEST_F(WindowTest, SettingsShowTheServiceRowAndBothErrors) {
  publish(sample(), 1);
  ZQFanSettingsOptions options(*store, *service);
  ZQToolTest::settle(&options);
  EXPECT_FALSE(part(options, "helperCard")->isVisible());
  EXPECT_TRUE(part(options, "enabledRow")->isVisible());
  EXPECT_TRUE(part<QAbstractButton>(options, "disableService")->isEnabled());

  // With status 0 the two parts change places: the card that offers to enable the service appears,
  // and the row with the disable button goes.
  publish(sample(), 0);
  EXPECT_TRUE(part(options, "helperCard")->isVisible());
  EXPECT_FALSE(part(options, "enabledRow")->isVisible());

  // The icon-only reading next to another is stored without it.
  store->editPreferences([](ZQFanPreferences& p) {
    p.setMenuDisplays({ZQFanMenuDisplay::iconOnly, ZQFanMenuDisplay::cpuTemperature});
  });
  EXPECT_EQ(store->preferences().menuDisplays().size(), 1u);

  // Both errors at once: the store's at the top, the service's in the service card.
  finish(service->select(ZQFanMode::maximum, ZQFanCurve{}));
  // The save fails because a directory stands where the file should be, while the service's error
  // comes from choosing a mode with the helper not enabled. Neither message may push the other
  // out.
  std::filesystem::remove(folder / "preferences.json");
  std::filesystem::create_directory(folder / "preferences.json");
  store->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = !p.animationEnabled; });
  ZQFanServiceTest::settle();
  EXPECT_FALSE(shownText(&options, "storeErrorText").isEmpty());
  EXPECT_FALSE(shownText(&options, "serviceError").isEmpty());
}


TEST_F(WindowTest, EachDisableButtonDisablesTheServiceOnceAndWaitsWhileBusy) {
  // make returns the widget that owns the button together with a bare pointer to it, so the
  // pointer is good for as long as the widget is kept.
  struct Surface {
    const char* name;
    std::function<std::pair<std::unique_ptr<QWidget>, QAbstractButton*>()> make;
  };
  // True opens the popover on its settings, where its disable button is.
  ZQBoolState showingSettings(true);
  const Surface surfaces[] = {
      {"popover", [&] {
         auto popover = std::make_unique<ZQFanMenuView>(*store, *service, showingSettings, [] {});
         QAbstractButton* button = popover->findChild<ZQFanPopoverControlSettings*>()->disableButton();
         // Moving the unique_ptr hands over ownership without moving the widget, so the button
         // found before is still the right one.
         return std::pair<std::unique_ptr<QWidget>, QAbstractButton*>(std::move(popover), button);
       }},
      {"window", [&] {
         auto options = std::make_unique<ZQFanSettingsOptions>(*store, *service);
         QAbstractButton* button = part<QAbstractButton>(*options, "disableService");
         return std::pair<std::unique_ptr<QWidget>, QAbstractButton*>(std::move(options), button);
       }},
  };
  for (const Surface& surface : surfaces) {
    SCOPED_TRACE(surface.name);
    // Published anew for each surface, because the round before ends with the helper unregistered.
    publish(sample(), 1);
    hold(ZQFanMode::maximum);  // the helper's replies are held from here on
    auto [widget, disable] = surface.make();
    ZQToolTest::settle(widget.get());
    ASSERT_TRUE(disable->isVisible());
    EXPECT_TRUE(disable->isEnabled());

    // The first click starts a restore of the system's control, and the service stays busy until
    // the held reply comes.
    QTest::mouseClick(disable, Qt::LeftButton);
    ZQFanServiceTest::settle();
    ASSERT_TRUE(service->busy());  // restoring, waiting for the helper
    EXPECT_FALSE(disable->isEnabled());
    // A second click during the wait must add nothing, which the exact lists below prove: one
    // "restore" and one "unregister".
    QTest::mouseClick(disable, Qt::LeftButton);
    ZQFanServiceTest::settle();

    releaseHelper();
    EXPECT_FALSE(service->busy());
    // The whole record is compared, so a repeated or unexpected command fails too. The service is
    // unregistered after the restore, since no helper would be left to give the fans back.
    EXPECT_EQ(platform->helper.take(), std::vector<std::string>{"restore"});
    EXPECT_EQ(platform->registrations, std::vector<std::string>{"unregister " + current});
    EXPECT_EQ(service->helperStatus(), ZQFanHelperStatus::notRegistered);
    EXPECT_FALSE(disable->isVisible());
  }
}

// Both settings surfaces show the same preference controls: a click on the animation switch writes
// the preference once, and the switch following a change made elsewhere writes nothing back.
TEST_F(WindowTest, EachAnimationSwitchWritesTheUsersClickAndNothingWhenItFollowsTheStore) {
  publish(sample(), 1);
  ZQBoolState showingSettings(true);
  const std::pair<const char*, std::function<std::unique_ptr<QWidget>()>> surfaces[] = {
      {"popover", [&] { return std::make_unique<ZQFanMenuView>(*store, *service, showingSettings, [] {}); }},
      {"window", [&] { return std::make_unique<ZQFanSettingsOptions>(*store, *service); }},
  };
  for (const auto& [name, make] : surfaces) {
    SCOPED_TRACE(name);
    // Both surfaces start from the switch turned on, whatever the preference was before.
    store->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = true; });
    std::unique_ptr<QWidget> surface = make();
    ZQToolTest::settle(surface.get());
    auto* animation = surface->findChild<QAbstractButton*>(QStringLiteral("animationSwitch"));
    ASSERT_TRUE(animation);
    for (const char* control : {"languagePicker", "unitPicker", "menuDisplayPicker"})
      EXPECT_TRUE(surface->findChild<QWidget*>(QString::fromLatin1(control))) << control;
    int writes = 0;
    // The surface is the connection's context, so the connection ends with it and the captured
    // counter is not touched in the next round.
    QObject::connect(store.get(), &ZQFanPreferencesStore::preferencesChanged, surface.get(), [&] { ++writes; });

    store->editPreferences([](ZQFanPreferences& p) { p.animationEnabled = false; });
    ZQFanServiceTest::settle();
    EXPECT_FALSE(animation->isChecked());
    // One write is the edit made here. A switch that answered its own update as if it were a click
    // would save again and make it two.
    EXPECT_EQ(writes, 1);

    QTest::mouseClick(animation, Qt::LeftButton);
    ZQFanServiceTest::settle();
    EXPECT_TRUE(store->preferences().animationEnabled);
    EXPECT_TRUE(animation->isChecked());
    // The click adds a single write, for two in all; the switch then following the store adds
    // none.
    EXPECT_EQ(writes, 2);
  }
}

// While the fans may still be forced, the popover and the window say so alike, in the interface's
// language, with System chosen, and each says what the fan service learns meanwhile.
TEST_F(WindowTest, BothPanelsSayWhyTheFansMayStillBeForced) {
  ZQFansView window(*store, *service);
  ZQBoolState showingSettings;
  ZQFanMenuView popover(*store, *service, showingSettings, [] {});
  popover.resize(360, 640);
  // Published after both panels are built, so each gets the sample through its own connection to
  // the service.
  publish(sample({fan(0), fan(1)}));
  ZQToolTest::settle(&window);
  ZQToolTest::settle(&popover);
  ZQFanDashboard& dashboard = *dashboardOf(window);
  auto* banner = popover.findChild<ZQFanPopoverErrorBanner*>(QStringLiteral("errorBanner"));
  auto* popoverTabs = popover.findChild<ZQFanModeTabs*>(QStringLiteral("modeTabs"));
  ASSERT_TRUE(banner && popoverTabs);
  using Said = std::pair<QString, QString>;  // the window's words, the popover's
  // Settles first and then reads both panels at the same moment, so a difference between them is a
  // real one and not a matter of timing. Hidden messages count as empty.
  const auto said = [&] {
    ZQFanServiceTest::settle();
    return Said{errorText(dashboard), banner->isHidden() ? QString() : banner->text()};
  };
  const auto words = [](std::string_view source) { return QString::fromStdString(ZQFanLocalization::string(source)); };

  // Maximum is in force with the helper's replies held. Neither panel has anything to say yet, so
  // the messages below come from the helper's end.
  hold(ZQFanMode::maximum);
  ASSERT_EQ(said(), Said());
  // The helper ends while the maximum is held; the launch-daemon manager will not start another one
  // from a bundle whose sealed files changed.
  platform->startRefusal = ZQLaunchdRefusal::signature;
  // The worker's check finds the fans still forced, which keeps the service from taking them as
  // given back.
  platform->worker->verifyFailure = "the controller shows the fans forced";
  platform->connections.back()->helperEnded();
  const QString lost = words("风扇控制连接中断，控制服务将交还系统调速。");
  EXPECT_EQ(said(), Said(lost, lost));
  EXPECT_EQ(tabs(dashboard)->selection(), ZQFanMode::system);
  EXPECT_EQ(popoverTabs->selection(), ZQFanMode::system);

  // The reach for a helper fails: both say why the fans may not be back.
  platform->helper.take();
  // Time has to pass before the service reaches for a helper again. Breaking the connection and
  // dropping the unanswered requests then leaves that attempt without a reply.
  platform->clock->advance(2s);
  platform->connections.back()->breakConnection();
  platform->helper.unanswered.clear();
  ZQFanServiceTest::settle();
  // The reason is asserted before the words, so a failure shows whether the service or the panels
  // went wrong.
  ASSERT_EQ(service->handBack(), ZQFanHandBack::sealBroken);
  const QString broken = words(*ZQFanHandBackText(ZQFanHandBack::sealBroken));
  EXPECT_EQ(said(), Said(broken, broken));
  // Were the two messages the same, the check above would pass on panels still showing the first.
  EXPECT_NE(broken, lost);
}

}  // namespace
}  // namespace ZQFanPanelTest
