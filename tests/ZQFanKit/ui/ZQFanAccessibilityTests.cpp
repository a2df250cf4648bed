// What assistive technology reads from the popover and the window: decorative views left out, the
// sliders and bars with values, the tiles and rows read as the views intend.

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QSignalSpy>

#include <functional>
#include <vector>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanHelperIdentity.h"
#include "ZQFanLanguageEvents.h"
#include "ZQFanMenuView.h"
#include "ZQFanModeTabs.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPanelTestFixture.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanTemperatureRows.h"
#include "ZQFanWindowViews.h"

namespace ZQFanPanelTest {
namespace {

using namespace ZQFanServiceTest;

// Every interface reachable from `widget` through the children each one lists.
std::vector<QAccessibleInterface*> reachable(QWidget* widget) {
  // Walks depth first, so the root's own interface comes first and a child follows its parent. The
  // walk also checks the tree as it goes: a null child is recorded as a failure and skipped, and a
  // child has to be found again by its parent at the index it was listed under.
  std::vector<QAccessibleInterface*> found;
  // A std::function held by name, because the lambda has to call itself through the captured
  // reference.
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    found.push_back(node);
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      EXPECT_NE(child, nullptr);
      if (!child) continue;
      EXPECT_EQ(node->indexOfChild(child), i);
      walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(widget));
  return found;
}

// Compares the QObject behind each node, not the interface pointer. A false result means that no
// listed child leads to the object; the object may still have an interface of its own when it is
// queried directly.
bool reaches(const std::vector<QAccessibleInterface*>& tree, const QObject* object) {
  return std::any_of(tree.begin(), tree.end(), [object](QAccessibleInterface* node) { return node->object() == object; });
}

QAccessibleInterface* accessible(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }

// Fixture for the tests that need a store, a service and real views. The views are built on its
// members, so a test keeps them as locals, which are gone before the fixture is torn down.
class AccessibilityTest : public PanelTest {
 protected:
  AccessibilityTest() : store(makeStore()), events(&localization.center()) {
    // The expected names and values below are Chinese literals, so the language is fixed before a
    // view is built.
    store->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::simplifiedChinese; });
    platform->statuses[std::string(ZQFanHelperIdentity::plist)] = 1;
  }

  // Brings the service to a known snapshot. The worker gets the snapshot first, since the
  // observation and the refresh that follow may both read it. The tests call this before they
  // build a view, so the cards, tiles and rows they look up are there from the start.
  void publish(ZQFanSnapshot snapshot) {
    platform->worker->next = std::move(snapshot);
    service->observe("test", true);
    service->observe("test", false);
    answerEverything();
    finish(service->refresh());
    ZQFanServiceTest::settle();
  }

  // Sized and settled before it is returned, so that a test can look up children and query
  // interfaces at once. The caller owns the view.
  std::unique_ptr<ZQFanMenuView> popover() {
    auto view = std::make_unique<ZQFanMenuView>(*store, *service, showingSettings, [] {}, [] {}, &events);
    view->resize(360, 640);
    ZQToolTest::settle(view.get());
    return view;
  }

  std::unique_ptr<ZQFanPreferencesStore> store;
  ZQFanLanguageEvents events;
  ZQBoolState showingSettings;
};

TEST_F(AccessibilityTest, RotorsAndTheSelectionShapeAreLeftOutOfBothTrees) {
  publish(sample({fan(0), fan(1)}));
  auto menu = popover();
  ZQFansView window(*store, *service);
  window.resize(900, 900);
  ZQToolTest::settle(&window);

  const auto menuTree = reachable(menu.get());
  // The false expectations would also hold for an empty tree; the true ones after them, on the
  // same tree, prove that the walk got as far as the cards and tabs.
  EXPECT_FALSE(reaches(menuTree, fanCard(menu.get(), 0).rotor()));
  EXPECT_FALSE(reaches(menuTree, menu->findChild<ZQFanModeTabs*>(QStringLiteral("modeTabs"))->selectionView()));
  // Their neighbours stay: the tabs, the card's bar and the tiles.
  EXPECT_TRUE(reaches(menuTree, menu->findChild<ZQFanModeTabs*>(QStringLiteral("modeTabs"))->tab(ZQFanMode::maximum)));
  EXPECT_TRUE(reaches(menuTree, fanCard(menu.get(), 0).bar()));
  EXPECT_TRUE(reaches(menuTree, menu->findChild<QWidget*>(QStringLiteral("temperatureTile:CPU"))));

  const auto windowTree = reachable(&window);
  // The second fan's card is checked here and the first one's in the popover, which is why two
  // fans are published.
  EXPECT_FALSE(reaches(windowTree, fanCard(&window, 1).rotor()));
  EXPECT_FALSE(reaches(windowTree, window.findChild<ZQFanModeTabs*>(QStringLiteral("modeTabs"))->selectionView()));
  EXPECT_TRUE(reaches(windowTree, fanCard(&window, 1).bar()));
  EXPECT_TRUE(reaches(windowTree, window.findChild<ZQFanModeTabs*>(QStringLiteral("modeTabs"))->tab(ZQFanMode::custom)));
}

// A bar the user cannot move reads its percentage and offers nothing to do: Qt's bridge would give any
// value interface Increase and Decrease, which would answer with a success and change nothing.
TEST_F(AccessibilityTest, BarsReadTheirPercentageAndOfferNoAction) {
  ZQFanReading unread = fan(1);
  // A fan without a speed is the edge case: its bar has to read as text saying so, not as 0%.
  unread.rpm.reset();
  publish(sample({fan(0, 2520), unread}));
  auto menu = popover();
  ZQFansView window(*store, *service);
  ZQToolTest::settle(&window);

  // One row per bar: the name labels a failure, and the value is the UTF-8 text expected both as
  // the value and as the description.
  struct Case {
    const char* name;
    ZQFanSpeedBar* bar;
    const char* value;
  };
  const Case cases[] = {
      {"popover, read", fanCard(menu.get(), 0).bar(), "42%"},
      {"popover, unread", fanCard(menu.get(), 1).bar(), "未读取"},
      {"window, read", fanCard(&window, 0).bar(), "42%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QAccessibleInterface* bar = accessible(c.bar);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    // Compares the ending alone, so whatever the view puts in front of the label is left open.
    EXPECT_TRUE(bar->text(QAccessible::Name).endsWith(q("实际转速占比")));
    EXPECT_EQ(bar->text(QAccessible::Value), q(c.value));
    EXPECT_EQ(bar->text(QAccessible::Description), q(c.value));
    EXPECT_TRUE(bar->state().readOnly);
    // The bridge offers the actions of these two interfaces.
    EXPECT_EQ(bar->valueInterface(), nullptr);
    // Asserted, not merely expected, because the next line dereferences it. The interface has to
    // exist and list nothing.
    ASSERT_NE(bar->actionInterface(), nullptr);
    EXPECT_TRUE(bar->actionInterface()->actionNames().isEmpty());
  }
}

TEST_F(AccessibilityTest, PopoverTilesAndRowsReadTogetherAndWindowRowsApart) {
  publish(sample({fan(0)}));
  auto menu = popover();
  ZQFansView window(*store, *service);
  ZQToolTest::settle(&window);

  // A tile is one static text with no children, so label, number and unit are heard in one go and
  // not as separate stops.
  QAccessibleInterface* tile = accessible(menu->findChild<QWidget*>(QStringLiteral("temperatureTile:CPU")));
  EXPECT_EQ(tile->role(), QAccessible::StaticText);
  EXPECT_EQ(tile->childCount(), 0);
  EXPECT_EQ(tile->text(QAccessible::Name), q("CPU 最高温度 50 °C"));
  // The published sample gives the GPU tile no number: a dash takes its place, and the label and
  // unit stay.
  EXPECT_EQ(accessible(menu->findChild<QWidget*>(QStringLiteral("temperatureTile:GPU")))->text(QAccessible::Name), q("GPU 最高温度 — °C"));

  // The rows are collected after the header has been clicked, because shownRows looks at what is
  // on show at that moment.
  menu->findChild<QAbstractButton*>(QStringLiteral("sensorHeader"))->click();
  const auto menuRows = shownRows(menu->findChild<QWidget*>(QStringLiteral("sensorCard")));
  // Stops the test here if the count is off, since both rows are indexed below.
  ASSERT_EQ(menuRows.size(), 2u);
  EXPECT_EQ(accessible(menuRows[0])->text(QAccessible::Name), menuRows[0]->entry().name);
  QAccessibleInterface* menuRow = accessible(menuRows[1]);
  EXPECT_EQ(menuRow->role(), QAccessible::StaticText);
  EXPECT_EQ(menuRow->childCount(), 0);
  // Rows carry one decimal, 50.0, where the tile above reads the same temperature as 50.
  EXPECT_EQ(menuRow->text(QAccessible::Name), q("CPU 50.0 °C"));

  const auto windowRows = shownRows(window.findChild<QWidget*>(QStringLiteral("temperatureCard")));
  // A lower bound, since the window may list further rows; the first two are the ones examined.
  ASSERT_GE(windowRows.size(), 2u);
  QAccessibleInterface* title = accessible(windowRows[0]);
  EXPECT_EQ(title->childCount(), 0);
  EXPECT_EQ(title->text(QAccessible::Name), windowRows[0]->entry().name);
  QAccessibleInterface* windowRow = accessible(windowRows[1]);
  ASSERT_EQ(windowRow->childCount(), 2);
  // In the window the row itself has no name and its two children carry the name and the value. A
  // name on the row as well would repeat what the children say.
  EXPECT_TRUE(windowRow->text(QAccessible::Name).isEmpty());
  EXPECT_EQ(windowRow->child(0)->text(QAccessible::Name), q("CPU"));
  EXPECT_EQ(windowRow->child(1)->text(QAccessible::Name), q("50.0 °C"));
  EXPECT_EQ(windowRow->child(1)->role(), QAccessible::StaticText);
  // The value's links are checked both ways: the row finds it at index 1, and it names the row as
  // its parent.
  EXPECT_EQ(windowRow->indexOfChild(windowRow->child(1)), 1);
  EXPECT_EQ(windowRow->child(1)->parent(), windowRow);
}

TEST(FanAccessibility, TheSliderReadsItsValueAndIsSetAsAKeyPressWould) {
  ZQFanSlider slider;
  slider.setRange(30, 100);
  slider.setStep(1);
  slider.setValue(40);
  // The slider has to be shown before values are set through the interface; the end of this test
  // checks that a hidden one ignores them.
  slider.show();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&slider);
  EXPECT_EQ(accessible->role(), QAccessible::Slider);
  QAccessibleValueInterface* value = accessible->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 40);
  EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 30);
  EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 100);
  EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), 1);
  EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("40"));

  std::vector<std::string> log;
  QObject::connect(&slider, &ZQFanSlider::editingChanged, [&](bool on) { log.push_back(on ? "began" : "ended"); });
  QObject::connect(&slider, &ZQFanSlider::valueEdited, [&](double v) { log.push_back(std::to_string(int(v))); });
  // With a step of 1, 57.4 becomes 57. It is reported like a complete edit: began, the value,
  // ended.
  value->setCurrentValue(57.4);
  EXPECT_EQ(log, (std::vector<std::string>{"began", "57", "ended"}));
  // The log casts to int and would show 57 for 57.4 too, so the slider's own value proves the
  // rounding.
  EXPECT_DOUBLE_EQ(slider.value(), 57);
  value->setCurrentValue(250);  // kept within the range
  EXPECT_DOUBLE_EQ(slider.value(), 100);

  // Setting 250 was logged as well, so the log is emptied before the cases that must leave no
  // entry.
  log.clear();
  slider.setEnabled(false);
  value->setCurrentValue(60);
  // Enabled again before hiding, so that being hidden is the one reason left for the second call
  // to be ignored. The value stays at 100 from the clamped edit.
  slider.setEnabled(true);
  slider.hide();
  value->setCurrentValue(60);
  EXPECT_TRUE(log.empty());
  EXPECT_DOUBLE_EQ(slider.value(), 100);
}

}  // namespace
}  // namespace ZQFanPanelTest
