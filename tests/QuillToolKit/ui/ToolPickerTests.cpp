/*
 * Drives a picker the way a user does, by opening its list and clicking rows, and checks what
 * reaches the model behind it. The picker reads and writes the selection through a binding of two
 * closures over Model, so a test can change the model directly, see which value was written and
 * count the writes. The list exists only while the picker is expanded: a test opens it, settles it
 * so that the rows have their places, and fetches the rows anew after each opening. The later
 * tests cover the popup's mouse handling, custom labels, and the direction, locale and palette an
 * open list takes from its surroundings.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "ToolTestSupport.h"
#include "ZQToolAnchoredPanel.h"
#include "ZQToolPicker.h"
#include "ZQToolTheme.h"

namespace {

// Holds the selection outside the picker. The binding captures it by reference, so it has to be
// alive whenever the picker reads or writes.
struct Model {
  QString selection;
  int writes = 0;
};

// Numbers titles and values alike, from 0: options(3) gives "Option 0" to "Option 2" with the
// values v0 to v2. An index, a title and a value can thus be converted into each other in the
// tests.
std::vector<ZQToolOption<QString>> options(int count) {
  std::vector<ZQToolOption<QString>> result;
  for (int i = 0; i < count; ++i) result.emplace_back(QString("Option %1").arg(i), QString("v%1").arg(i));
  return result;
}

std::unique_ptr<ZQToolPicker<QString>> makePicker(Model& model, int count, qreal width = 160,
                                                  ZQToolPickerBase::LabelFactory label = {}) {
  return std::make_unique<ZQToolPicker<QString>>(
      "Sensor",
      ZQToolBinding<QString>{[&model] { return model.selection; },
                             [&model](const QString& v) {
                               // Counts each write, even one that stores the value already there,
                               // so the tests can tell a repeated choice from no choice.
                               model.selection = v;
                               ++model.writes;
                             }},
      options(count), width, std::move(label));
}

// Empty while the list is closed. While it is open the buttons come in the order of the options,
// and the tests rely on that when they index them. The pointers are of no use once the list has
// closed.
QList<QAbstractButton*> rows(const ZQToolPickerBase& picker) {
  return picker.list() ? picker.list()->findChildren<QAbstractButton*>() : QList<QAbstractButton*>();
}

// Notes each state the picker reports instead of drawing it. The vector belongs to the test and
// has to outlive the label.
class RecordingLabel : public ZQToolPickerLabel {
 public:
  explicit RecordingLabel(std::vector<std::pair<QString, bool>>* states) : states_(states) {}
  void setState(const QString& title, bool active) override { states_->emplace_back(title, active); }

 private:
  std::vector<std::pair<QString, bool>>* states_;
};

}  // namespace

// With options v0 to v2, neither v9 nor an empty selection matches. The face then falls back to
// the label, but the accessible value stays empty, so a screen reader is not told that "Sensor" is
// selected.
TEST(ToolPicker, ShowsTheMatchingTitleElseItsLabel) {
  struct Case {
    QString selection, title, value;
  } cases[] = {{"v1", "Option 1", "Option 1"}, {"v9", "Sensor", ""}, {"", "Sensor", ""}};
  for (const Case& c : cases) {
    Model model{c.selection};
    auto picker = makePicker(model, 3);
    EXPECT_EQ(picker->size(), QSize(160, 26));
    EXPECT_EQ(picker->selectedTitle(), c.title);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(picker.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Sensor");
    EXPECT_EQ(accessible->text(QAccessible::Value), c.value);
  }
  // The picker keeps no copy: a change made elsewhere shows on the next read.
  Model model{"v0"};
  auto picker = makePicker(model, 3);
  // Written past the binding, so nothing notifies the picker. Only a fresh read can find the new
  // title.
  model.selection = "v2";
  EXPECT_EQ(picker->selectedTitle(), "Option 2");
}

// Each option adds 26 to a base of 10: 3 options give 3 * 26 + 10 = 88 and 12 give 322. The height
// stops there, so the 13th option makes the list scroll. The width follows the picker but is at
// least 180, as the pickers of 120 and 160 show.
TEST(ToolPicker, ListSizeFollowsTheOptionsAndTheWidth) {
  struct Case {
    int count, width;
    QSize size;
    bool scrolls;
  } cases[] = {{0, 160, {180, 10}, false}, {12, 160, {180, 322}, false}, {13, 120, {180, 322}, true},
               {3, 240, {240, 88}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " options, width " << c.width);
    Model model{"v0"};
    auto picker = makePicker(model, c.count, c.width);
    ZQToolTest::settle(picker.get());
    picker->setExpanded(true);
    ASSERT_NE(picker->list(), nullptr);
    ZQToolTest::settle(picker->list());
    auto* scroll = picker->list()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->size(), c.size);
    EXPECT_EQ(picker->size(), QSize(c.width, 26));
    // A scroll bar whose maximum is 0 has nothing to scroll, so this tells whether the rows exceed
    // the visible height.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls);
    // There is a row for each option, including those scrolled out of sight.
    EXPECT_EQ(rows(*picker).size(), c.count);
    picker->setExpanded(false);
  }
}

TEST(ToolPicker, ChoosingARowWritesThroughTheBindingAndCloses) {
  Model model{"v1"};
  auto picker = makePicker(model, 4);
  ZQToolTest::settle(picker.get());
  QTest::mouseClick(picker.get(), Qt::LeftButton);
  ASSERT_TRUE(picker->expanded());
  // The rows need their final geometry first: a simulated click is aimed at the centre of the
  // widget.
  ZQToolTest::settle(picker->list());

  const auto list = rows(*picker);
  ASSERT_EQ(list.size(), 4);
  // Exactly one row is marked as selected for assistive technology, the one whose value v1 the
  // model holds.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(QAccessible::queryAccessibleInterface(list[i])->state().selected, i == 1) << i;

  // Choosing the row that is already selected writes it again and closes the list.
  QTest::mouseClick(list[1], Qt::LeftButton);
  EXPECT_EQ(model.writes, 1);
  EXPECT_EQ(model.selection, "v1");
  EXPECT_FALSE(picker->expanded());
  EXPECT_EQ(picker->list(), nullptr);

  QTest::mouseClick(picker.get(), Qt::LeftButton);
  // The first list is gone, so the new one has to settle and its rows be looked up again. The
  // earlier pointers must not be clicked.
  ZQToolTest::settle(picker->list());
  QTest::mouseClick(rows(*picker)[3], Qt::LeftButton);
  EXPECT_EQ(model.selection, "v3");
  EXPECT_EQ(picker->selectedTitle(), "Option 3");
  EXPECT_FALSE(picker->expanded());
}

TEST(ToolPicker, AClickOnTheButtonWhileOpenClosesTheListForGood) {
  Model model{"v0"};
  QWidget window;
  window.resize(300, 200);
  auto* column = new QVBoxLayout(&window);
  // The layout makes the window the picker's parent while the unique_ptr owns it too. Declared
  // after the window, the picker is destroyed first and leaves its parent, so it is not deleted
  // twice.
  auto picker = makePicker(model, 5);
  column->addWidget(picker.get());
  column->addStretch(1);
  ZQToolTest::settle(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // The events go to the native window and not to the picker, so they pass through Qt's popup
  // handling. Events sent straight to the widget would bypass the step under test.
  QWindow* handle = window.windowHandle();
  const QPoint onButton = picker->mapTo(&window, picker->rect().center());
  QTest::mouseClick(handle, Qt::LeftButton, {}, onButton);
  ASSERT_TRUE(picker->expanded());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker->list()));

  // The press outside the popup closes it; it is not replayed onto the button, so the release does
  // not toggle the list open again.
  // (Events posted between the press and the release run first, as they would on a desktop.)
  // Window systems that replay the closing press do so only for popups without Qt::WA_NoMouseReplay;
  // the offscreen platform never replays, so the attribute is checked as well.
  EXPECT_TRUE(picker->list()->testAttribute(Qt::WA_NoMouseReplay));
  int presses = 0;
  // Connected after the click that opened the list, so a count above 0 can only come from the
  // press that closes it.
  QObject::connect(picker.get(), &QAbstractButton::pressed, [&presses] { ++presses; });
  QTest::mousePress(handle, Qt::LeftButton, {}, onButton);
  QApplication::processEvents();
  QTest::mouseRelease(handle, Qt::LeftButton, {}, onButton);
  QApplication::processEvents();
  EXPECT_FALSE(picker->expanded());
  EXPECT_EQ(picker->list(), nullptr);
  EXPECT_EQ(presses, 0);

  // A further click opens it as usual.
  QTest::mouseClick(handle, Qt::LeftButton, {}, onButton);
  EXPECT_TRUE(picker->expanded());
  picker->setExpanded(false);
}

// The flag passed to the label is true while the list is closed and false while it is open. The
// value "none" matches no option, so the title is the picker's label until a row is chosen.
TEST(ToolPicker, ACustomLabelIsToldTheTitleAndWhetherTheListIsClosed) {
  std::vector<std::pair<QString, bool>> states;
  Model model{"none"};
  auto picker = makePicker(model, 2, 160, [&states] { return new RecordingLabel(&states); });
  ZQToolTest::settle(picker.get());
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), std::make_pair(QString("Sensor"), true));
  picker->setExpanded(true);
  EXPECT_EQ(states.back(), std::make_pair(QString("Sensor"), false));
  ZQToolTest::settle(picker->list());
  QTest::mouseClick(rows(*picker)[1], Qt::LeftButton);
  // One click has both changed the title and closed the list, and the last state reported must
  // carry the two together.
  EXPECT_EQ(states.back(), std::make_pair(QString("Option 1"), true));
}

TEST(ToolPicker, ReplacedOptionsAndLabelReachTheFaceAndTheCustomLabel) {
  std::vector<std::pair<QString, bool>> states;
  // v7 is missing from the first two options but present among the eight set later, so replacing
  // the options alone turns the fallback into a real title.
  Model model{"v7"};
  auto picker = makePicker(model, 2, 160, [&states] { return new RecordingLabel(&states); });
  EXPECT_EQ(picker->selectedTitle(), "Sensor");
  picker->setLabel("Capteur");
  EXPECT_EQ(states.back(), std::make_pair(QString("Capteur"), true));
  EXPECT_EQ(picker->accessibleName(), "Capteur");
  picker->setOptions(options(8));
  EXPECT_EQ(picker->optionCount(), 8);
  EXPECT_EQ(picker->selectedTitle(), "Option 7");
  EXPECT_EQ(states.back(), std::make_pair(QString("Option 7"), true));
  // Replacing options or the label only changes what is shown. The selection must not be written
  // back.
  EXPECT_EQ(model.writes, 0);
  // Options replaced while the list is open: a row of the open list still writes its own value.
  picker->setExpanded(true);
  ZQToolTest::settle(picker->list());
  // The list was opened with eight options and keeps its rows, although only two options remain.
  // Row 5 must still write v5, so a row cannot look its value up by index in the new options.
  picker->setOptions(options(2));
  QTest::mouseClick(rows(*picker)[5], Qt::LeftButton);
  EXPECT_EQ(model.selection, "v5");
  EXPECT_EQ(model.writes, 1);
}

// The panel around the picker sets direction, locale and palette on itself only; nothing is set
// application-wide, so the list can only have them from the picker.
TEST(ToolPicker, TheListOpensInThePanelsDirectionLocaleAndPalette) {
  // A precondition: if the application itself ran from right to left, the list would have that
  // direction without the picker passing it on.
  ASSERT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
  QWidget panel;
  panel.setLayoutDirection(Qt::RightToLeft);
  panel.setLocale(QLocale("ar"));
  QPalette palette = ZQToolTest::palette(true);
  panel.setPalette(palette);
  auto* column = new QVBoxLayout(&panel);
  Model model{"v1"};
  auto* picker = new ZQToolPicker<QString>(
      "Sensor", ZQToolBinding<QString>{[&model] { return model.selection; }, [&model](const QString& v) { model.selection = v; }},
      options(3), 160);
  column->addWidget(picker);
  ZQToolTest::settle(&panel);
  picker->setExpanded(true);
  QWidget* list = picker->list();
  ASSERT_NE(list, nullptr);
  ZQToolTest::settle(list);
  EXPECT_EQ(list->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(list->locale().language(), QLocale::Arabic);
  // Compared by role rather than as whole palettes, because inheritance may resolve other parts of
  // a palette differently.
  EXPECT_EQ(list->palette().color(QPalette::Window), palette.color(QPalette::Window));
  const auto listRows = rows(*picker);
  ASSERT_EQ(listRows.size(), 3);
  EXPECT_EQ(listRows[0]->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(listRows[0]->palette().color(QPalette::WindowText), palette.color(QPalette::WindowText));
  picker->setExpanded(false);
}

// An appearance switched while the list is open reaches the list at once, by the application's
// palette (the desktop's light or dark) and by a palette set around the picker (a host's): its card
// is painted in the new colours without closing and opening it again.
TEST(ToolPicker, AnOpenListTakesAnAppearanceSwitchedWhileItIsOpen) {
  // The two ways an appearance can change. Each is run through the same steps: light, dark while
  // the list is open, and light again.
  struct Route {
    const char* name;
    std::function<void(QWidget& panel, bool dark)> set;
  } routes[] = {
      {"application", [](QWidget&, bool dark) { QApplication::setPalette(ZQToolTest::palette(dark)); }},
      {"panel", [](QWidget& panel, bool dark) { panel.setPalette(ZQToolTest::palette(dark)); }},
  };
  // The application's palette is shared by the whole test program. A destructor puts the light one
  // back even when a failed ASSERT leaves the test early.
  struct Restore {
    ~Restore() { QApplication::setPalette(ZQToolTest::palette(false)); }
  } restore;
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    QWidget panel;
    // Sets light before the picker exists, so the later switch to dark is a real change on either
    // route.
    route.set(panel, false);
    auto* column = new QVBoxLayout(&panel);
    Model model{"v1"};
    auto picker = makePicker(model, 3);
    column->addWidget(picker.get());
    ZQToolTest::settle(&panel);
    picker->setExpanded(true);
    auto* list = static_cast<ZQToolAnchoredPanel*>(picker->list());
    ASSERT_NE(list, nullptr);
    ZQToolTest::settle(list);
    // Below the last row, inside the card's inset.
    const QPoint inCard(list->contentRect().center().x(), list->contentRect().bottom() - 2);
    // Renders the list anew at each call, so the same expression serves before and after each
    // switch.
    const auto card = [&] { return ZQToolTest::render(list).pixelColor(inCard); };
    ASSERT_TRUE(ZQToolTest::near(card(), ZQToolTheme::card(ZQToolTheme::Appearance::light))) << card().name().toStdString();

    route.set(panel, true);
    // Lets the palette change and the updates it posts reach the popup before its colour is read.
    QApplication::processEvents();
    ASSERT_TRUE(list->isVisible()) << "the list stays open";
    EXPECT_EQ(ZQToolTheme::appearance(list), ZQToolTheme::Appearance::dark);
    EXPECT_EQ(rows(*picker).at(0)->palette().color(QPalette::WindowText), ZQToolTest::palette(true).color(QPalette::WindowText));
    EXPECT_TRUE(ZQToolTest::near(card(), ZQToolTheme::card(ZQToolTheme::Appearance::dark))) << card().name().toStdString();

    // Switching back shows that the list follows each change and not only the first one after
    // opening.
    route.set(panel, false);
    QApplication::processEvents();
    EXPECT_TRUE(ZQToolTest::near(card(), ZQToolTheme::card(ZQToolTheme::Appearance::light))) << "and back";
    picker->setExpanded(false);
  }
}

