// The tool kit's controls from assistive technology and the keyboard: the picker's Press and its list
// below it, the list driven by keys, Return on the buttons.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "ToolTestSupport.h"
#include "ZQToolAlert.h"
#include "ZQToolButton.h"
#include "ZQToolPicker.h"
#include "ZQToolTheme.h"

namespace {

// Stands behind the picker's binding. Counting the writes tells choosing the same value again from
// choosing nothing.
struct Model {
  QString selection;
  int writes = 0;
};

// The binding holds a reference to the model, so the model must outlive the picker. A parent must
// already have a layout, while a null parent leaves the picker on its own. Labels and values
// differ on purpose: "Option 1" stands for "v1".
std::unique_ptr<ZQToolPicker<QString>> makePicker(Model& model, QWidget* parent) {
  std::vector<ZQToolOption<QString>> options;
  for (int i = 0; i < 4; ++i) options.emplace_back(QString("Option %1").arg(i), QString("v%1").arg(i));
  auto picker = std::make_unique<ZQToolPicker<QString>>(
      "Sensor",
      ZQToolBinding<QString>{[&model] { return model.selection; },
                             [&model](const QString& v) {
                               model.selection = v;
                               ++model.writes;
                             }},
      std::move(options), 160);
  if (parent) parent->layout()->addWidget(picker.get());
  return picker;
}

// The first interface below `node` (itself included) that `accept` takes.
QAccessibleInterface* findBelow(QAccessibleInterface* node, const std::function<bool(QAccessibleInterface*)>& accept) {
  // Depth first, with a node tried before its children. A null node or no match gives null.
  if (!node) return nullptr;
  if (accept(node)) return node;
  for (int i = 0; i < node->childCount(); ++i)
    if (QAccessibleInterface* found = findBelow(node->child(i), accept)) return found;
  return nullptr;
}

// Gives null when no list item bears the name, so the tests assert on the result before they use
// it.
QAccessibleInterface* item(QAccessibleInterface* under, const QString& name) {
  return findBelow(under, [&](QAccessibleInterface* node) {
    return node->role() == QAccessible::ListItem && node->text(QAccessible::Name) == name;
  });
}

// A window holding the picker, shown, with the focus on the picker.
struct Window {
  // The selection starts at "v1", so "Option 1" is the chosen row when the list first opens.
  Model model{"v1"};
  QWidget window;
  // Declared last and so destroyed first: the picker leaves the window before the window deletes
  // its remaining children, and the model it refers to is still there.
  std::unique_ptr<ZQToolPicker<QString>> picker;
  Window() {
    // The layout must exist before makePicker, which adds the picker to it.
    new QVBoxLayout(&window);
    picker = makePicker(model, &window);
    window.resize(300, 200);
    ZQToolTest::settle(&window);
    // The window is activated before the focus is set, since a widget holds the keyboard focus
    // only in the active window; the events are then processed so that the change takes effect.
    window.activateWindow();
    picker->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
  }
  // Closes a list that a test left open while the window and the model still exist.
  ~Window() { picker->setExpanded(false); }
  QWidget* focus() const { return QApplication::focusWidget(); }
};

TEST(ToolAccess, APickersPressOpensItsListBelowItAndARowsPressChooses) {
  Window w;
  QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(w.picker.get());
  EXPECT_EQ(picker->role(), QAccessible::Button);
  EXPECT_EQ(picker->childCount(), 0) << "the face and its label are no elements";
  ASSERT_TRUE(picker->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

  picker->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(w.picker->expanded());
  // The list is a child of the picker only while it is open; after a choice the count is back to
  // 0.
  ASSERT_EQ(picker->childCount(), 1);
  QAccessibleInterface* list = picker->child(0);
  EXPECT_EQ(list->parent(), picker);
  EXPECT_EQ(picker->indexOfChild(list), 0);
  EXPECT_EQ(list->text(QAccessible::Name), "Sensor");
  EXPECT_NE(findBelow(list, [](QAccessibleInterface* node) { return node->role() == QAccessible::List; }), nullptr);
  QAccessibleInterface* chosen = item(list, "Option 1");
  ASSERT_NE(chosen, nullptr);
  EXPECT_TRUE(chosen->state().selected);

  QAccessibleInterface* row = item(list, "Option 3");
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->state().selected);
  ASSERT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // One press does the whole choice: it writes once through the binding and closes the list.
  row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(w.model.selection, "v3");
  EXPECT_EQ(w.model.writes, 1);
  EXPECT_FALSE(w.picker->expanded());
  EXPECT_EQ(picker->childCount(), 0);
  // The value read out is the option's label, not the stored "v3".
  EXPECT_EQ(picker->text(QAccessible::Value), "Option 3");
}

TEST(ToolAccess, TheKeyboardOpensTheListMovesWithinItChoosesAndEscapeCloses) {
  Window w;
  ASSERT_EQ(w.focus(), w.picker.get());
  QTest::keyClick(w.picker.get(), Qt::Key_Space);
  ASSERT_TRUE(w.picker->expanded());
  // The focus is looked at only after pending events have run, so a focus change that was queued
  // counts too.
  QApplication::processEvents();
  ASSERT_NE(w.focus(), nullptr);
  EXPECT_EQ(w.focus()->accessibleName(), "Option 1") << "the chosen row has the focus";

  struct Step {
    Qt::Key key;
    const char* focused;
  };
  // Starts on "Option 1". The third Down stays on "Option 3" and the Up after Home stays on
  // "Option 0": the list stops at its ends and does not wrap around.
  for (const Step& step : {Step{Qt::Key_Down, "Option 2"}, Step{Qt::Key_Down, "Option 3"}, Step{Qt::Key_Down, "Option 3"},
                           Step{Qt::Key_Home, "Option 0"}, Step{Qt::Key_Up, "Option 0"}, Step{Qt::Key_End, "Option 3"},
                           Step{Qt::Key_Up, "Option 2"}}) {
    // The focus is fetched anew for each key, because it moves from row to row and the next key
    // must go to the row that now has it.
    QTest::keyClick(w.focus(), step.key);
    EXPECT_EQ(w.focus()->accessibleName(), step.focused) << QKeySequence(step.key).toString().toStdString();
  }
  EXPECT_EQ(w.model.writes, 0) << "moving chooses nothing";

  QTest::keyClick(w.focus(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(w.picker->expanded()) << "Escape closes the list";
  EXPECT_EQ(w.model.writes, 0);
  EXPECT_EQ(w.focus(), w.picker.get()) << "and the focus is back on the picker";

  QTest::keyClick(w.picker.get(), Qt::Key_Return);
  ASSERT_TRUE(w.picker->expanded()) << "Return opens it too";
  QApplication::processEvents();
  // The moves before Escape ended on "Option 2", but the list opens again on the chosen "Option
  // 1", so one Down and Return give "v2". Had the old position been kept, the result would be
  // "v3".
  QTest::keyClick(w.focus(), Qt::Key_Down);
  QTest::keyClick(w.focus(), Qt::Key_Return);
  EXPECT_EQ(w.model.selection, "v2");
  EXPECT_EQ(w.model.writes, 1);
  EXPECT_FALSE(w.picker->expanded());

  QTest::keyClick(w.picker.get(), Qt::Key_Space);
  QApplication::processEvents();
  // The focused row is already the chosen one. Choosing it again leaves "v2" in place but still
  // writes, which takes the count from 1 to 2.
  QTest::keyClick(w.focus(), Qt::Key_Space);
  EXPECT_EQ(w.model.selection, "v2") << "Space chooses the focused row";
  EXPECT_EQ(w.model.writes, 2);
}

TEST(ToolAccess, ReturnAndEnterClickAFocusedButtonOnce) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* button = new ZQToolButton("Apply", ZQToolButton::Prominence::prominent);
  column->addWidget(button);
  int clicks = 0;
  QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
  ZQToolTest::settle(&window);
  // Space serves as the button's ordinary key beside the other two. Three keys must give three
  // clicks, so a key that clicked on both press and release would show up in the count.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(button, key);
  EXPECT_EQ(clicks, 3);
  button->setEnabled(false);
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(clicks, 3) << "a disabled button does not react";
}

// The focus ring marks the keyboard's focus only: a button reached with Tab, and the cancel button of
// an alert opened over a window the keyboard is used in; not a button the pointer gave the focus, nor
// the cancel of an alert opened with the pointer.
TEST(ToolAccess, AButtonReachedFromTheKeyboardShowsAFocusRingAndAClickedOneDoesNot) {
  struct Case {
    const char* name;
    bool keyboard;  // the window's focus was moved with Tab
    bool alert;     // the button is the cancel of an alert opened over the window
  } cases[] = {
      {"clicked", false, false},
      {"reached with Tab", true, false},
      {"an alert opened with the pointer", false, true},
      {"an alert opened from the keyboard", true, true},
  };
  // The ring runs inside the button's edge; the plain button's own fill is almost white there.
  const auto ring = [](QAbstractButton* button) {
    // Samples one pixel, one in from the left edge at half height, where the ring passes clear of
    // the label. The tolerance leaves room for blending at the edge.
    const QImage image = ZQToolTest::render(button, Qt::white);
    return ZQToolTest::near(image.pixelColor(1, image.height() / 2), ZQToolTheme::blue(), 60);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* first = new ZQToolButton("Back", ZQToolButton::Prominence::plain);
    auto* button = new ZQToolButton("Apply", ZQToolButton::Prominence::plain);
    column->addWidget(first);
    column->addWidget(button);
    ZQToolTest::settle(&window);
    window.activateWindow();
    if (c.keyboard) {
      // The first button gets its focus as if from the pointer, so the Tab key that follows is the
      // keyboard's only part in moving it.
      first->setFocus(Qt::MouseFocusReason);
      QTest::keyClick(first, Qt::Key_Tab);
    } else {
      button->setFocus(Qt::MouseFocusReason);
    }
    QApplication::processEvents();
    ASSERT_TRUE(button->hasFocus());
    QAbstractButton* focused = button;
    // Declared after the window and so destroyed before it; as the window's child it would
    // otherwise be deleted twice.
    std::unique_ptr<ZQToolAlert> alert;
    if (c.alert) {
      alert = std::make_unique<ZQToolAlert>("Quit?", "The fans go back to the system.", &window);
      focused = alert->addButton("Cancel", ZQToolAlert::Role::cancel);
      alert->addButton("Quit", ZQToolAlert::Role::destructive);
      alert->open();
      ZQToolTest::settle(alert.get());
      // The cancel button must have taken the focus by itself when the alert opened; the test
      // never sets it there.
      ASSERT_TRUE(focused->hasFocus());
    }
    // The same flag that chose how the focus was moved is the expected result, with or without an
    // alert: the alert's button follows how the window below was used.
    EXPECT_EQ(ring(focused), c.keyboard) << "the ring shows the keyboard's focus only";
    // Without focus the blue must be gone in all four cases, which shows that the sampled pixel
    // was the ring and not the button's own fill.
    focused->clearFocus();
    EXPECT_FALSE(ring(focused));
  }
}

}  // namespace
