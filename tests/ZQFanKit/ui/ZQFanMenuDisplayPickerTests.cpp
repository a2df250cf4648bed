/*
 * Checks the menu-bar display picker at two levels over one hand-made fan sample. The first tests
 * call the model's functions directly: summary text, list order, search, popover size and row
 * widths. The widget tests build a picker whose getter and setter are lambdas over a selection in
 * the test, click or type into it, then compare that selection, the write count and the painted
 * items. With no catalog loaded the Chinese source texts come back even in English, so most
 * expectations are written in Chinese. Widget tests open the popover before they use its list,
 * search field or done button.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "ToolTestSupport.h"
#include "ZQFanSliderAndSearchField.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanMenuDisplayPickerModel.h"
#include "ZQFanPickerText.h"
#include "ZQFanTestSupport.h"
#include "ZQNotificationCenter.h"
#include "ZQToolAnchoredPanel.h"
#include "ZQToolText.h"

namespace {

using namespace ZQFanMenuDisplayPickerModel;
using Kind = Item::Kind;

// The sample's own time. The model and widget tests read it with a clock one second later, so
// results do not depend on when the tests run.
const ZQDate sampled = ZQDate::fromUnixSeconds(1'800'000'000);

// Builds the shared sample out of order on purpose: fans come as ids 2, 0, 1 and the TC keys as
// TC10, TC1C, TC0P with a battery sensor between them. A list that merely kept the input order
// would fail the ordering test.
ZQFanSnapshot sample() {
  ZQFanSnapshot s;
  s.sampledAt = sampled;
  s.fanCount = 3;
  s.fans = {{2, "风扇 3", 2000.0, 1200.0, 6000.0, {}, false},
            {0, "左风扇", 1800.0, 1200.0, 6000.0, {}, false},
            {1, "右风扇", 1900.0, 1200.0, 6000.0, {}, false}};
  s.temperatures = {{"TC10", "CPU 核心 · TC10", ZQThermalGroup::cpu, 51},
                    {"Tb0T", "电池 · Tb0T", ZQThermalGroup::battery, 31},
                    {"TC1C", "CPU 核心 · TC1C", ZQThermalGroup::cpu, 52},
                    {"TC0P", "CPU 核心 · TC0P", ZQThermalGroup::cpu, 48.25}};
  return s;
}

// Turns raw values into a selection in the order given, which matters because the summary joins
// readings in that order. Each raw value must parse, since the result is dereferenced unchecked;
// "sensor:TZZZ" parses although the sample has no such sensor.
Selection sel(std::initializer_list<const char*> raws) {
  Selection result;
  for (const char* raw : raws) result.push_back(*ZQFanMenuDisplay::fromRawValue(raw));
  return result;
}

// Flattens items to marked strings so that a whole list compares in one expectation: "# " for a
// group title, "! " for the no-result text, "* " for a selected row.
std::vector<std::string> titles(const std::vector<Item>& items) {
  std::vector<std::string> result;
  for (const Item& item : items) {
    // The kind is tested before the selected flag, so a group title or the no-result text shows
    // its own mark whatever its flag says.
    const char* mark = item.kind == Kind::groupTitle ? "# " : item.kind == Kind::noResult ? "! " : item.selected ? "* " : "";
    result.push_back(mark + item.title.toStdString());
  }
  return result;
}

// Keeps the localization override alive for the whole test and fixes the number format to English,
// so a value such as "48.2 °C" has a decimal point on any machine.
class FanMenuPickerModelTest : public testing::Test {
 protected:
  ScopedLocalization localization_{std::nullopt, ZQFanLanguage::english};
  QLocale locale_{"en"};
  // Lists with a clock one second past the sample's time. An empty selection stands for the
  // icon-only choice, so the first row comes back selected.
  std::vector<Item> list(const Selection& s, const QString& search, const ZQFanSnapshot& snapshot = sample()) {
    return listItems(s, snapshot, false, search, sampled.addingTimeInterval(1), locale_);
  }
};

TEST_F(FanMenuPickerModelTest, SummaryDetailAndCountFollowTheSelection) {
  struct Case {
    Selection selection;
    std::string summary, detail, count;
  };
  // Nothing chosen gives the icon-only text three times. One reading gives its name and a count
  // without rotation. Several are joined with "、" and gain the 3-second rotation note. TZZZ is not
  // in the sample, so its name falls back to the key.
  const Case cases[] = {
      {{}, "仅显示图标", "仅显示图标", "仅显示图标"},
      {sel({"sensor:TC0P"}), "CPU 核心 · TC0P", "CPU 核心 · TC0P", "已选 1 项"},
      {sel({"fan:1", "cpu", "sensor:TZZZ"}), "右风扇转速、CPU 温度、传感器 · TZZZ",
       "右风扇转速、CPU 温度、传感器 · TZZZ · 每 3 秒轮播", "已选 3 项 · 每 3 秒轮播"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary(c.selection, sample()).toStdString(), c.summary);
    EXPECT_EQ(selectionDetail(c.selection, sample()).toStdString(), c.detail);
    EXPECT_EQ(countText(c.selection).toStdString(), c.count);
  }
}

TEST_F(FanMenuPickerModelTest, ListsOverviewFansBySortedIdAndSensorsByGroupAndNumericKey) {
  // Fans follow id and sensors follow group, then key with digit runs read as numbers: TC0P, TC1C,
  // TC10, because 0 < 1 < 10. A plain character comparison would put TC10 before TC1C, as "0"
  // sorts ahead of "C".
  EXPECT_EQ(titles(list({}, "")),
            (std::vector<std::string>{"* 仅显示图标", "CPU 温度", "GPU 温度", "风扇转速", "# 风扇", "左风扇转速", "右风扇转速",
                                      "风扇 3转速", "# CPU", "CPU 核心 · TC0P", "CPU 核心 · TC1C", "CPU 核心 · TC10",
                                      "# 电池", "电池 · Tb0T"}));
  // Indexes count group titles too: 0 is icon only, 3 the fan overview, 4 the fan title, 5 the
  // left fan, 8 the CPU title, 9 TC0P and 10 TC1C.
  const auto items = list(sel({"sensor:TC1C", "fans"}), "");
  EXPECT_FALSE(items[0].selected);
  EXPECT_TRUE(items[3].selected);
  EXPECT_TRUE(items[10].selected);
  // Details: every readout line of an overview choice, the first of a fan, the sensor's value.
  EXPECT_EQ(items[0].detail, "");
  // The expected detail is built from the reading's own readout lines joined with " / ", so this
  // test checks the joining and leaves the wording of the lines to the readout.
  std::string joined;
  for (const std::string& line : ZQFanMenuDisplay::fanSpeeds.readout(sample(), false, sampled.addingTimeInterval(1)).lines)
    joined += (joined.empty() ? "" : " / ") + line;
  // Without this, an empty readout and an empty detail would compare equal and prove nothing.
  EXPECT_FALSE(joined.empty());
  EXPECT_EQ(items[3].detail.toStdString(), joined);
  EXPECT_EQ(items[5].detail, "1800 rpm");
  // 48.25 is exact in binary, so it is a true tie at one decimal; the expected 48.2 shows the tie
  // going to the even digit.
  EXPECT_EQ(items[9].detail, "48.2 °C");
}

TEST_F(FanMenuPickerModelTest, SearchIsTrimmedCaseInsensitiveAndLiteral) {
  struct Case {
    QString search;
    std::vector<std::string> expected;
  };
  // "TC.0", "TC*" and "[T]" would find sensors if read as patterns, so their empty results show
  // the text is taken literally. Searching "风扇转速" also keeps the row "风扇 3转速", whose title has a 3
  // in between, so a fan row can match on more than its title.
  const Case cases[] = {
      {"tc0", {"# CPU", "CPU 核心 · TC0P"}},
      {"  Tc0P\n", {"# CPU", "CPU 核心 · TC0P"}},
      {"温度", {"CPU 温度", "GPU 温度"}},
      {"风扇转速", {"风扇转速", "# 风扇", "左风扇转速", "右风扇转速", "风扇 3转速"}},
      {"TC.0", {"! 没有找到对应传感器"}},
      {"TC*", {"! 没有找到对应传感器"}},
      {"[T]", {"! 没有找到对应传感器"}},
      {"nothing", {"! 没有找到对应传感器"}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(list({}, c.search)), c.expected) << c.search.toStdString();
  // Spaces only: the whole list and no no-result text.
  EXPECT_EQ(list({}, "   "), list({}, ""));
}

// Removes the fans and keeps just the first temperature, TC10, so the fan and battery titles must
// go with their rows. The overview choices stay, as they do not depend on what the sample holds.
// Fan id 7 is named "风扇 8", one more than its id.
TEST_F(FanMenuPickerModelTest, EmptyGroupsAndAMissingFanGroupAreLeftOut) {
  ZQFanSnapshot s = sample();
  s.fans.clear();
  s.temperatures.resize(1);
  EXPECT_EQ(titles(list({}, "", s)),
            (std::vector<std::string>{"* 仅显示图标", "CPU 温度", "GPU 温度", "风扇转速", "# CPU", "CPU 核心 · TC10"}));
  // A chosen reading the sample lacks stays in the summary but has no row.
  EXPECT_EQ(summary(sel({"fan:7"}), s).toStdString(), "风扇 8转速");
}

// "tc0p" and "TC0P" count as equal keys because case is ignored. The names b, a, c are unsorted,
// so an unstable sort or a tie-break by name would show up here.
TEST_F(FanMenuPickerModelTest, EqualKeysKeepTheSampleOrder) {
  ZQFanSnapshot s;
  s.temperatures = {{"tc0p", "b", ZQThermalGroup::cpu, 40}, {"TC0P", "a", ZQThermalGroup::cpu, 41},
                    {"TC0P", "c", ZQThermalGroup::cpu, 42}};
  const auto sensors = matchingSensors(s, "", locale_);
  ASSERT_EQ(sensors.size(), 3u);
  EXPECT_EQ(sensors[0].name, "b");
  EXPECT_EQ(sensors[1].name, "a");
  EXPECT_EQ(sensors[2].name, "c");
}

// 120 is raised to the 290 minimum and 400 is kept. A NaN width compares false with anything, so
// the minimum has to be what remains in that case rather than the NaN.
TEST(FanMenuPickerSize, PopoverIsAtLeast290WideAndAlways354High) {
  EXPECT_EQ(popoverSize(120), QSize(290, 354));
  EXPECT_EQ(popoverSize(400), QSize(400, 354));
  EXPECT_EQ(popoverSize(std::numeric_limits<double>::quiet_NaN()), QSize(290, 354));
}

// The gap is 19, passed by the loop below. With room 200 and detail 40 the title gets 200 - 19 -
// 40 = 141, which is 80 + 61. With room 100 there are 81 left: a long detail gets 81 / 2 = 40 and
// the title the other 41.
TEST(FanMenuPickerRow, TitleAndDetailShareTheRoomTheDetailKeepingHalfWhenShort) {
  const struct {
    int room, title, detail;
    RowWidths expected;
  } cases[] = {
      {200, 80, 40, {80 + 61, 40}},  // both fit: the title takes what is left after the gap
      {200, 0, 0, {200, 0}},         // no detail: no gap either
      {100, 150, 60, {41, 40}},      // too long: the detail keeps half of the 81 left after the gap
      {100, 150, 20, {61, 20}},      // a short detail needs less than half
      {100, 10, 200, {10, 71}},      // a short title leaves the detail the rest
      {10, 50, 50, {0, 0}},          // no room beyond the gap
  };
  for (const auto& c : cases) {
    const RowWidths widths = rowWidths(c.room, 19, c.title, c.detail);
    EXPECT_EQ(widths, c.expected) << c.room << " " << c.title << " " << c.detail << ": " << widths.title << "/"
                                  << widths.detail;
  }
}

// ---- The widget ----

struct PickerFixture {
  // Members are destroyed in reverse order, so the panel and the picker inside it go before the
  // selection, the write count and the localization that the picker's callbacks and texts use.
  // Keep the panel declared after them.
  ScopedLocalization localization{std::nullopt, ZQFanLanguage::english};
  Selection selection;
  int writes = 0;
  QWidget panel;
  // Not owned here: adding the picker to the panel's layout makes the panel its parent, and the
  // panel deletes it.
  ZQFanMenuDisplayPicker* picker;

  explicit PickerFixture(double width = ZQFanMenuDisplayPicker::controlWidth) {
    auto* column = new QVBoxLayout(&panel);
    // The getter and setter capture this fixture, so it must stay at one address while the picker
    // lives. Counting writes separately from the selection catches a write that changes nothing or
    // one that happens twice.
    picker = new ZQFanMenuDisplayPicker(
        {[this] { return selection; },
         [this](const Selection& s) {
           selection = s;
           ++writes;
         }},
        sample(), false, width, ZQFanMenuDisplayPickerModel::texts(), nullptr, [] { return sampled.addingTimeInterval(1); });
    column->addWidget(picker);
    ZQToolTest::settle(&panel);
  }

  // Clicks the middle of the row for a raw value, using the list's current geometry. The popover
  // must be open and the row must be listed under the present search.
  void clickRow(const char* raw) {
    ZQFanMenuDisplayList* list = picker->list();
    const int index = list->rowIndex(*ZQFanMenuDisplay::fromRawValue(raw));
    // A fatal failure in a helper leaves just the helper, so the calling test goes on to its own
    // checks without the click.
    ASSERT_GE(index, 0) << raw;
    QTest::mouseClick(list, Qt::LeftButton, {}, list->itemRect(index).center());
  }
};

// Five clicks make five writes: TC1C on, CPU on, TC1C off, then "none" twice. The second "none"
// finds the selection already empty and still counts as a write.
TEST(FanMenuDisplayPicker, RowsToggleTheirReadingWithOneWriteEach) {
  PickerFixture f;
  EXPECT_EQ(f.picker->size(), QSize(120, 26));
  QTest::mouseClick(f.picker, Qt::LeftButton);
  ASSERT_TRUE(f.picker->expanded());
  ASSERT_NE(f.picker->popover(), nullptr);
  // The control is 120 wide, below the popover's minimum, so the popover opens at 290.
  EXPECT_EQ(f.picker->popover()->contentRect().size(), QSize(290, 354));
  ZQToolTest::settle(f.picker->popover());
  f.clickRow("sensor:TC1C");
  f.clickRow("cpu");
  // The order of the clicks is kept, and the summary below names TC1C ahead of the CPU temperature
  // for that reason.
  EXPECT_EQ(f.selection, sel({"sensor:TC1C", "cpu"}));
  EXPECT_EQ(f.writes, 2);
  EXPECT_TRUE(f.picker->expanded());
  EXPECT_EQ(f.picker->popover()->findChild<ZQToolText*>(QStringLiteral("count"))->text().toStdString(), "已选 2 项 · 每 3 秒轮播");
  EXPECT_EQ(f.picker->summary().toStdString(), "CPU 核心 · TC1C、CPU 温度");
  EXPECT_EQ(f.picker->toolTip().toStdString(), "CPU 核心 · TC1C、CPU 温度 · 每 3 秒轮播");
  // The tool tip and the accessible description must be the same text, including the rotation note
  // that the painted summary leaves out.
  EXPECT_EQ(f.picker->accessibleDescription(), f.picker->toolTip());
  f.clickRow("sensor:TC1C");
  EXPECT_EQ(f.selection, sel({"cpu"}));
  f.clickRow("none");
  EXPECT_TRUE(f.selection.empty());
  f.clickRow("none");
  EXPECT_TRUE(f.selection.empty());
  EXPECT_EQ(f.writes, 5);
  // With nothing selected, the icon-only row at index 0 carries the mark again.
  EXPECT_TRUE(f.picker->list()->items()[0].selected);
  QTest::mouseClick(f.picker->doneButton(), Qt::LeftButton);
  EXPECT_FALSE(f.picker->expanded());
}

TEST(FanMenuDisplayPicker, TheButtonEmptiesTheSearchAndTheSummaryRestsWhileOpen) {
  PickerFixture f;
  // The selection changes behind the picker's back here, without its setter, so the refresh on the
  // next line is what makes it read the getter again. This also leaves the write count at 0 for
  // the last check.
  f.selection = sel({"fan:0", "fan:1", "fan:2", "sensor:TC0P"});
  f.picker->refresh();
  ZQFanPickerText* summary = f.picker->summaryText();
  ZQToolTest::settle(&f.panel);
  // Four readings do not fit a 120-wide control, so the summary scrolls. It must stop while the
  // popover is open and start again after it closes.
  EXPECT_TRUE(summary->timerRunning());
  f.picker->setExpanded(true);
  EXPECT_FALSE(summary->timerRunning());
  ZQToolTest::settle(f.picker->popover());
  QTest::keyClicks(f.picker->searchField()->field(), "tc0");
  EXPECT_EQ(f.picker->search(), "tc0");
  EXPECT_EQ(titles(f.picker->list()->items()), (std::vector<std::string>{"# CPU", "* CPU 核心 · TC0P"}));
  // Closing with "完成" keeps the text; the next press of the button empties it before opening.
  QTest::mouseClick(f.picker->doneButton(), Qt::LeftButton);
  EXPECT_EQ(f.picker->search(), "tc0");
  // The event loop has to turn once after the popover closes before the summary is expected to
  // scroll again.
  QApplication::processEvents();
  EXPECT_TRUE(summary->timerRunning());
  QTest::mouseClick(f.picker, Qt::LeftButton);
  EXPECT_EQ(f.picker->search(), "");
  // The search field is asked for again after reopening rather than kept from the first opening.
  ASSERT_NE(f.picker->searchField(), nullptr);
  EXPECT_EQ(f.picker->searchField()->field()->text(), "");
  // Opening, searching and closing do not touch the selection.
  EXPECT_EQ(f.writes, 0);
  f.picker->setExpanded(false);
}

// The hovered row must survive a new sample that arrives while the pointer rests on it, although
// the list gets new items then.
TEST(FanMenuDisplayPicker, HoverFollowsThePointerAcrossANewSample) {
  PickerFixture f(400);
  f.picker->setExpanded(true);
  ZQToolTest::settle(f.picker->popover());
  EXPECT_EQ(f.picker->popover()->contentRect().width(), 400);
  ZQFanMenuDisplayList* list = f.picker->list();
  const int cpu = list->rowIndex(ZQFanMenuDisplay::cpuTemperature);
  // The move is sent straight to the list, so the real pointer need not be there. Both the local
  // and the global position are filled in, and no button is held.
  QMouseEvent move(QEvent::MouseMove, QPointF(list->itemRect(cpu).center()), list->mapToGlobal(QPointF(list->itemRect(cpu).center())),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list, &move);
  EXPECT_EQ(list->hoveredIndex(), cpu);
  ZQFanSnapshot next = sample();
  // Changes one CPU sensor's value so the new sample differs from the first while the rows stay
  // the same.
  next.temperatures[0].celsius = 60;
  f.picker->setSnapshot(next);
  EXPECT_EQ(list->hoveredIndex(), cpu);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(list, &leave);
  EXPECT_EQ(list->hoveredIndex(), -1);
  f.picker->setExpanded(false);
}

// Uses a small catalog so English and French differ from the source texts. Setting the language
// and then handing over new texts must change the button, the done button and the open list
// together, without reopening.
TEST(FanMenuDisplayPicker, ALanguageChangeRetitlesTheButtonAndTheList) {
  const std::string catalog = R"({"version": 1, "translations": {
      "仅显示图标": {"en": "Icon only", "fr": "Icône seule"},
      "完成": {"en": "Done", "fr": "OK"}}})";
  ScopedLocalization localization(catalog, ZQFanLanguage::english);
  // Declared before the picker because the picker's callbacks refer to it until the picker is
  // destroyed.
  Selection selection;
  ZQFanMenuDisplayPicker picker({[&] { return selection; }, [&](const Selection& s) { selection = s; }}, sample(), false,
                                120, ZQFanMenuDisplayPickerModel::texts());
  EXPECT_EQ(picker.summary(), "Icon only");
  picker.setExpanded(true);
  EXPECT_EQ(picker.doneButton()->text(), "Done");
  localization.engine().setLanguage(ZQFanLanguage::french);
  picker.setTexts(ZQFanMenuDisplayPickerModel::texts());  // as its page does on the change
  EXPECT_EQ(picker.summaryText()->text(), "Icône seule");
  EXPECT_EQ(picker.doneButton()->text(), "OK");
  EXPECT_EQ(picker.list()->items()[0].title, "Icône seule");
  picker.setExpanded(false);
}


// The rows are painted rather than being widgets, so this test checks that the list answers for
// each as an accessible child with a role, name, state and screen position.
TEST(FanMenuDisplayPicker, AssistiveTechnologyReadsTheValueAndEachPaintedRow) {
  PickerFixture f;
  f.selection = sel({"cpu", "sensor:TC0P"});
  f.picker->refresh();
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(f.picker);
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name).toStdString(), "菜单栏显示");
  EXPECT_EQ(button->text(QAccessible::Value).toStdString(), "CPU 温度、CPU 核心 · TC0P · 每 3 秒轮播");
  EXPECT_EQ(button->childCount(), 0);  // the scrolling summary says what the value says

  QTest::mouseClick(f.picker, Qt::LeftButton);
  ZQToolTest::settle(f.picker->popover());
  ZQFanMenuDisplayList* list = f.picker->list();
  QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
  EXPECT_EQ(rows->role(), QAccessible::List);
  // Group titles count as children too, so a child's index is the same as its item's index.
  ASSERT_EQ(rows->childCount(), int(list->items().size()));
  const int cpu = list->rowIndex(*ZQFanMenuDisplay::fromRawValue("cpu"));
  const int fans = list->rowIndex(*ZQFanMenuDisplay::fromRawValue("fans"));
  const int battery = list->rowIndex(*ZQFanMenuDisplay::fromRawValue("sensor:Tb0T"));
  ASSERT_GE(cpu, 0);
  ASSERT_GE(fans, 0);
  // At least 1, because the row above is used below: Tb0T is the sole battery sensor, so the
  // battery title sits right before it.
  ASSERT_GE(battery, 1);
  struct Case {
    int index;
    QAccessible::Role role;
    std::string name;
    bool selectable, selected;
  };
  const Case cases[] = {
      {cpu, QAccessible::ListItem, "CPU 温度", true, true},
      {fans, QAccessible::ListItem, list->items()[std::size_t(fans)].title.toStdString(), true, false},
      {battery - 1, QAccessible::Heading, list->items()[std::size_t(battery - 1)].title.toStdString(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QAccessibleInterface* row = rows->child(c.index);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), c.role);
    EXPECT_EQ(row->text(QAccessible::Name).toStdString(), c.name);
    EXPECT_EQ(row->text(QAccessible::Description), list->items()[std::size_t(c.index)].detail);
    EXPECT_EQ(row->state().selectable, c.selectable);
    EXPECT_EQ(row->state().selected, c.selected);
    EXPECT_EQ(row->parent(), rows);
    EXPECT_EQ(rows->indexOfChild(row), c.index);
    // Accessible rectangles are in screen coordinates while the item's are the list's own, so the
    // corner is mapped and the size is kept.
    EXPECT_EQ(row->rect(), QRect(list->mapToGlobal(list->itemRect(c.index).topLeft()), list->itemRect(c.index).size()));
  }
  // A heading cannot be pressed, so it offers no action.
  EXPECT_TRUE(rows->child(battery - 1)->actionInterface()->actionNames().isEmpty());

  // Pressing a row toggles its reading as a click does.
  rows->child(fans)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(f.selection, sel({"cpu", "sensor:TC0P", "fans"}));
  EXPECT_EQ(f.writes, 1);
  EXPECT_TRUE(rows->child(fans)->state().selected);

  // A search leaves fewer rows; the parts past the end are no longer valid.
  QAccessibleInterface* last = rows->child(rows->childCount() - 1);
  // The list shrinks from 14 rows to 2, the CPU title and TC0P. The accessible object for the
  // former last row is still held, and must now report itself invalid.
  QTest::keyClicks(f.picker->searchField()->field(), "tc0p");
  EXPECT_EQ(rows->childCount(), int(list->items().size()));
  EXPECT_FALSE(last->isValid());
  f.picker->setExpanded(false);
}

}  // namespace

TEST(FanMenuDisplayPicker, GoingAwayOpenWithItsSearchFocusedReadsNothingHalfTornDown) {
  // Held by pointer so the whole fixture can be destroyed at a chosen point inside the test, with
  // the popover open.
  auto f = std::make_unique<PickerFixture>();
  f->picker->setExpanded(true);
  ZQToolAnchoredPanel* popover = f->picker->popover();
  ASSERT_NE(popover, nullptr);
  ZQToolTest::settle(popover);
  QLineEdit* field = f->picker->searchField()->field();
  popover->window()->activateWindow();
  // A line edit receives focus only in an active window. The two assertions make sure the teardown
  // really starts with a focused field, as otherwise no focus-out event would occur and the test
  // would pass for nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(popover->window()));
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  // The field loses its focus while its popover is torn down; the picker's filter sees that event.
  f.reset();
}
