// The fan views' controls from assistive technology and the keyboard: each action does what a click
// does, the keys move and act as the controls say.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include "NSStatusBar.h"
#include "ToolTestSupport.h"
#include "ZQFanSliderAndSearchField.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanModeTabs.h"
#include "ZQFanSwitchSpeedBarSpinner.h"
#include "ZQFanPanelTestFixture.h"
#include "ZQFanPreferenceControls.h"
#include "ZQFanTestSupport.h"
#include "ZQFanWindowViews.h"

namespace {

using ZQFanPanelTest::PanelTest;

// The literals are UTF-8 and hold Chinese text, so they are converted explicitly.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Does what assistive technology does: the action has to be listed before it is invoked. The
// asserts end this helper and not the calling test, which goes on to its own checks; they also
// require the function to return void.
void press(QAccessibleInterface* element, const QString& action = QAccessibleActionInterface::pressAction()) {
  ASSERT_NE(element, nullptr);
  ASSERT_TRUE(element->actionInterface()->actionNames().contains(action)) << action.toStdString();
  element->actionInterface()->doAction(action);
}

// Tabs in a shown window, recording the presses; which tabs are enabled is the caller's.
struct Tabs {
  // The window owns the tabs once the layout has taken them in, so the raw pointer below is valid
  // as long as this struct lives.
  QWidget window;
  std::vector<ZQFanMode> pressed;
  // Looked up through the struct at each call, so a test can assign a new rule at any time. The
  // tabs show it after refreshEnabled, or after another call that makes them ask again.
  std::function<bool(ZQFanMode)> enabled = [](ZQFanMode) { return true; };
  ZQFanModeTabs* tabs;
  explicit Tabs(Qt::LayoutDirection direction = Qt::LeftToRight) {
    auto* row = new QHBoxLayout(&window);
    // The callbacks capture this struct: the first answers from the current rule, the second
    // records the press and leaves the selection alone.
    tabs = new ZQFanModeTabs(
        ZQFanMode::system, ZQFanModeTabs::Style::menu, ZQFanModeTabs::Motion::jumps, ZQFanPanelPresenters::modeTabTexts(),
        [this](ZQFanMode m) { return enabled(m); }, [this](ZQFanMode m) { pressed.push_back(m); });
    row->addWidget(tabs);
    // Set on the window, from which the tabs inherit it, as a page's direction would reach them.
    window.setLayoutDirection(direction);
    window.resize(320, 60);
    ZQToolTest::settle(&window);
    // QApplication::focusWidget() is null unless a window of the application is active, so the
    // window is activated and the events are handled before a test sends keys.
    window.activateWindow();
    QApplication::processEvents();
  }
  QAbstractButton* tab(ZQFanMode mode) const { return tabs->tab(mode); }
  QWidget* focus() const { return QApplication::focusWidget(); }
};

TEST(FanControlAccess, ATabReadsAsAPageTabAndItsPressIsAClick) {
  Tabs t;
  QAccessibleInterface* row = QAccessible::queryAccessibleInterface(t.tabs);
  EXPECT_EQ(row->role(), QAccessible::PageTabList);
  ASSERT_EQ(row->childCount(), 4) << "the four tabs, not the selection shape";
  // The children have to come in the order of allCases, with each one backed by the tab button
  // itself.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(row->child(i)->object(), t.tab(ZQFanMode::allCases()[i])) << i;

  QAccessibleInterface* custom = QAccessible::queryAccessibleInterface(t.tab(ZQFanMode::custom));
  EXPECT_EQ(custom->role(), QAccessible::PageTab);
  EXPECT_FALSE(custom->state().selected);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(t.tab(ZQFanMode::system))->state().selected);
  press(custom);
  EXPECT_EQ(t.pressed, std::vector<ZQFanMode>{ZQFanMode::custom}) << "the press reaches the caller";
  EXPECT_EQ(t.tabs->selection(), ZQFanMode::system) << "and claims no mode by itself";
  // The caller confirms the mode, as a page does once it is in force; from then on the tab reads
  // as selected.
  t.tabs->setSelection(ZQFanMode::custom);
  EXPECT_TRUE(custom->state().selected);

  // A disabled tab must not list the press action at all, so that it isn't offered.
  t.enabled = [](ZQFanMode m) { return m != ZQFanMode::maximum; };
  t.tabs->refreshEnabled();
  QAccessibleInterface* maximum = QAccessible::queryAccessibleInterface(t.tab(ZQFanMode::maximum));
  EXPECT_FALSE(maximum->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // Invoked directly, because press() would fail on an action that isn't listed. The count stays
  // at 1, from the press on custom above.
  maximum->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(t.pressed.size(), 1u) << "a disabled tab does not react";
}

// Runs the same steps in both layout directions. Left and right swap with the layout, while up and
// down keep their meaning.
TEST(FanControlAccess, ArrowsMoveBetweenTheTabsWithoutChoosingAndSpaceOrReturnChoose) {
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
    Tabs t(direction);
    t.enabled = [](ZQFanMode m) { return m != ZQFanMode::manual; };
    t.tabs->refreshEnabled();
    t.tab(ZQFanMode::system)->setFocus(Qt::TabFocusReason);
    // Forward is the arrow that points along the reading direction: right in a left-to-right row,
    // left in a right-to-left one.
    const Qt::Key forward = direction == Qt::LeftToRight ? Qt::Key_Right : Qt::Key_Left;
    const Qt::Key back = direction == Qt::LeftToRight ? Qt::Key_Left : Qt::Key_Right;
    // Each step starts where the one before it ended, so the order of the table matters. From
    // system: back stays, forward goes to maximum, then to custom, then stays; up returns to
    // maximum and down goes to custom again.
    struct Step {
      Qt::Key key;
      ZQFanMode focused;
    };
    // Manual cannot be pressed: the arrows pass over it; the ends hold.
    for (const Step& step : {Step{back, ZQFanMode::system}, Step{forward, ZQFanMode::maximum},
                             Step{forward, ZQFanMode::custom}, Step{forward, ZQFanMode::custom},
                             Step{Qt::Key_Up, ZQFanMode::maximum}, Step{Qt::Key_Down, ZQFanMode::custom}}) {
      // Sent to whichever widget has the focus now, since the focus moves with each key.
      QTest::keyClick(t.focus(), step.key);
      EXPECT_EQ(t.focus(), t.tab(step.focused)) << step.focused.rawValue();
    }
    EXPECT_TRUE(t.pressed.empty()) << "moving the focus chooses nothing";
    // The focus is on custom when Return is pressed; one step back puts it on maximum for Space.
    // That gives the two recorded presses, in that order.
    QTest::keyClick(t.focus(), Qt::Key_Return);
    QTest::keyClick(t.focus(), back);
    QTest::keyClick(t.focus(), Qt::Key_Space);
    EXPECT_EQ(t.pressed, (std::vector<ZQFanMode>{ZQFanMode::custom, ZQFanMode::maximum}));
  }
}

TEST(FanControlAccess, APressedTabKeepsTheFocusWhileTheServiceIsBusy) {
  Tabs t;
  t.tab(ZQFanMode::maximum)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(t.focus(), Qt::Key_Space);
  // Busy: every tab disabled, as the pages decide; then the mode is in force and they are enabled.
  t.enabled = [](ZQFanMode) { return false; };
  // Disabling the focused button would make Qt move the focus elsewhere, and a keyboard user would
  // lose their place; the row has to take it instead.
  t.tabs->refreshEnabled();
  EXPECT_EQ(t.focus(), t.tabs) << "the row holds the focus";
  t.enabled = [](ZQFanMode) { return true; };
  // No refreshEnabled follows here: setSelection alone has to ask for the enabled states again and
  // return the focus.
  t.tabs->setSelection(ZQFanMode::maximum);
  EXPECT_EQ(t.focus(), t.tab(ZQFanMode::maximum)) << "and gives it back to the tab";
  // Shows that the returned focus is usable: an arrow moves on from the pressed tab, not from the
  // start of the row.
  QTest::keyClick(t.focus(), Qt::Key_Left);
  EXPECT_EQ(t.focus(), t.tab(ZQFanMode::system));
}

TEST(FanControlAccess, AManualSliderSteppedFromTheKeyboardKeepsTheFocusWhileTheServiceIsBusy) {
  ZQFanWindowFanCard card(0);
  ZQFanSpeedCard* content = card.speedCard();
  // Shared by all three syncs below, so that nothing but the control state changes between them.
  const ZQFanReading reading{0, "左风扇", 1800.0, 1200.0, 6000.0, {}, false};
  const auto texts = ZQFanPanelPresenters::fanCardTexts(reading);
  // Between the syncs the value goes from 50 to 51 and the third field changes: true while the
  // slider can be moved, false while the service is busy.
  content->sync({reading, {true, 50, true, false}, texts});
  card.resize(320, 220);
  ZQToolTest::settle(&card);
  card.activateWindow();
  auto* slider = card.findChild<ZQFanSlider*>();
  ASSERT_NE(slider, nullptr);
  slider->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  int edits = 0;
  QObject::connect(content, &ZQFanSpeedCard::manualEdited, [&edits] { ++edits; });

  QTest::keyClick(slider, Qt::Key_Right);
  // The test plays the page's part here: after an edit the page syncs the card with the stepped
  // value and the controls off, which disables the focused slider.
  content->sync({reading, {true, 51, false, false}, texts});  // the step applies the mode: busy
  EXPECT_EQ(QApplication::focusWidget(), content) << "the card keeps the focus";
  // The key goes to the card, which holds the focus for the slider. It must be neither applied nor
  // kept for later, so the count at the end is 2: the step before and the step after the busy
  // spell.
  QTest::keyClick(content, Qt::Key_Right);
  content->sync({reading, {true, 51, true, false}, texts});
  EXPECT_EQ(QApplication::focusWidget(), slider) << "and gives it back";
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(edits, 2) << "a step while busy edits nothing";
}

// Uses the language the expected names are written in. The store has its initializer below, so it
// exists before the constructor body edits it.
class PreferenceAccessTest : public PanelTest {
 protected:
  PreferenceAccessTest() {
    store->editPreferences([](ZQFanPreferences& p) { p.language = ZQFanLanguage::simplifiedChinese; });
  }
  std::unique_ptr<ZQFanPreferencesStore> store = makeStore();
};

TEST_F(PreferenceAccessTest, TheAnimationSwitchsToggleAndKeysAreStoredAsItsClickIs) {
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  ZQFanPreferenceControls controls(ZQFanPanelPresenters::preferenceTexts());
  // The window owns all four, and hands their requests to the store and the store's values back to
  // them, as a page does.
  for (QWidget* control : std::initializer_list<QWidget*>{controls.languagePicker(), controls.unitPicker(),
                                                          controls.animationSwitch(), controls.displayPicker()})
    row->addWidget(control);
  // Closes the loop a page would have: a control asks for an edit, the store applies it and
  // announces the change, and the sync puts the stored value back into the controls. Without the
  // second connection the switch would not be told what was stored.
  QObject::connect(&controls, &ZQFanPreferenceControls::edited, store.get(),
                   [this](const ZQFanPreferencesEdit& edit) { store->editPreferences(edit); });
  QObject::connect(store.get(), &ZQFanPreferencesStore::preferencesChanged, &controls,
                   [&] { controls.sync(store->preferences(), ZQFanSnapshot{}); });
  controls.setTexts(ZQFanPanelPresenters::preferenceTexts());
  // The store announces changes, not its starting values, so the first sync is made by hand.
  controls.sync(store->preferences(), ZQFanSnapshot{});
  ZQToolTest::settle(&window);
  // The starting point for the three toggles below: on, then off by the action, on by Return, off
  // by Space.
  ASSERT_TRUE(store->preferences().animationEnabled);

  QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(controls.animationSwitch());
  EXPECT_EQ(toggle->role(), QAccessible::CheckBox);
  EXPECT_EQ(toggle->text(QAccessible::Name), q("风扇动画"));
  EXPECT_TRUE(toggle->state().checked);
  // A check box is asked for Toggle, not Press; the result is then read from the store as well as
  // from the interface.
  press(toggle, QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(store->preferences().animationEnabled) << "Toggle is stored";
  EXPECT_FALSE(toggle->state().checked);
  QTest::keyClick(controls.animationSwitch(), Qt::Key_Return);
  EXPECT_TRUE(store->preferences().animationEnabled) << "Return is stored";
  QTest::keyClick(controls.animationSwitch(), Qt::Key_Space);
  EXPECT_FALSE(store->preferences().animationEnabled) << "Space is stored";
}

TEST(FanControlAccess, TheDisplayPickersListWorksFromTheKeyboard) {
  // This test has no fixture to set the language, so the scoped object does it for the length of
  // the test.
  ScopedLocalization localization(std::nullopt, ZQFanLanguage::simplifiedChinese);
  // Declared before the window, which owns the picker: the picker's callbacks refer to these two,
  // so they have to outlive it.
  ZQFanMenuDisplayPicker::Selection selection;
  int writes = 0;
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  ZQFanSnapshot snapshot;
  snapshot.fanCount = 1;
  snapshot.fans = {{0, "左风扇", 1800.0, 1200.0, 6000.0, {}, false}};
  // The picker reads and writes the selection through the two callbacks. Counting the writes shows
  // that moving through the list stores nothing.
  auto* picker = new ZQFanMenuDisplayPicker(
      {[&] { return selection; },
       [&](const ZQFanMenuDisplayPicker::Selection& s) {
         selection = s;
         ++writes;
       }},
      snapshot, false, 120, ZQFanMenuDisplayPickerModel::texts());
  row->addWidget(picker);
  ZQToolTest::settle(&window);
  window.activateWindow();
  picker->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();

  QTest::keyClick(picker, Qt::Key_Space);
  ASSERT_TRUE(picker->expanded());
  // The focus moves into the opened popover through the event loop, so pending events are handled
  // before it is checked.
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), picker->searchField()->field()) << "the search has the focus";
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(picker);
  ASSERT_EQ(button->childCount(), 1) << "the popover is listed below the button";

  ZQFanMenuDisplayList* list = picker->list();
  QTest::keyClick(picker->searchField()->field(), Qt::Key_Down);
  ASSERT_EQ(QApplication::focusWidget(), list) << "the down arrow goes on into the list";
  // Nothing has been chosen yet, and the list starts on the icon-only row.
  EXPECT_EQ(list->currentIndex(), list->rowIndex(ZQFanMenuDisplay::iconOnly));
  QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
  // Asserted because the next lines read the current row through it. The list keeps the keyboard
  // focus itself and reports the row as its focused child.
  ASSERT_NE(rows->focusChild(), nullptr);
  EXPECT_EQ(rows->focusChild()->text(QAccessible::Name), q("仅显示图标"));
  EXPECT_TRUE(rows->focusChild()->state().focused);

  // Three steps down from the icon-only row reach the fan speeds. A group title comes next, and
  // the fourth step has to pass over it to the first fan.
  for (int i = 0; i < 3; ++i) QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex(), list->rowIndex(ZQFanMenuDisplay::fanSpeeds));
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex(), list->rowIndex(ZQFanMenuDisplay::fan(0))) << "over the group title";
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(selection, (ZQFanMenuDisplayPicker::Selection{ZQFanMenuDisplay::fan(0)}));
  // Up crosses the same title in the other direction, back to the fan speeds. Return then adds
  // that row to the selection and keeps the fan chosen with Space, which makes two writes in all.
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(selection, (ZQFanMenuDisplayPicker::Selection{ZQFanMenuDisplay::fan(0), ZQFanMenuDisplay::fanSpeeds}));
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(list->currentIndex(), list->rowIndex(ZQFanMenuDisplay::fanSpeeds)) << "a new list keeps the row";

  // Home goes to the first row, so the next Up has no row left to go to and leaves the list for
  // the search field.
  QTest::keyClick(list, Qt::Key_Home);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), picker->searchField()->field()) << "up from the first row is the search";
  // Sent to the search field, which has the focus after the step up, so Escape has to work from
  // there.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(picker->expanded()) << "Escape closes the popover";
}

TEST(FanControlAccess, TheStatusButtonIsOneNamedElementWhosePressAndShowMenuAreItsClicks) {
  NSStatusBarButton button;
  button.setAccessibleName("Ventora");
  button.setToolTip("Ventora · 风扇转速\n左风扇 1800 RPM");
  // A visible child widget, which Qt would normally list below the button; the child count of 0
  // further down shows that it is left out.
  auto* drawing = new QWidget(&button);
  drawing->show();
  button.resize(60, 24);
  button.show();
  QSignalSpy clicks(&button, &QAbstractButton::clicked);
  QSignalSpy secondary(&button, &NSStatusBarButton::secondaryClicked);

  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&button);
  EXPECT_EQ(element->role(), QAccessible::Button);
  EXPECT_EQ(element->text(QAccessible::Name), "Ventora");
  EXPECT_EQ(element->text(QAccessible::Description), button.toolTip());
  EXPECT_EQ(element->childCount(), 0);
  press(element);
  // Show Menu has to arrive as the secondary click and leave the primary count at 1.
  press(element, QAccessibleActionInterface::showMenuAction());
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(secondary.count(), 1);
  // A real right click raises the same signal as the action did, taking its count from 1 to 2, and
  // is not counted as a plain click.
  QTest::mouseClick(&button, Qt::RightButton);
  EXPECT_EQ(secondary.count(), 2);
  EXPECT_EQ(clicks.count(), 1);
}

}  // namespace
