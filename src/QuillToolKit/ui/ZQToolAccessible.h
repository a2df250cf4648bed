#pragma once
// Accessibility beside each control. A control that assistive technology should read or operate
// otherwise than Qt reads a widget of its kind answers for itself: its own source file holds its
// QAccessibleInterface and calls `ZQToolAccessible::install<Control, Interface>()` when a control is
// built. That installs, once, a factory that answers for that class (and its subclasses) and for
// nothing else; there is no factory that knows several controls. Qt asks the factories installed last
// first, and a class without a meta-object of its own reaches them under its nearest ancestor's name,
// so a factory matches by type, never by name.
//
// The pieces several controls share:
// - `ZQToolAccessibleButton`: a button whose actions do what a click does. Press (Toggle for a check
//   box) clicks it as the pointer would, where Qt's own button interface toggles a checkable button
//   without a click, so that a control reacting to clicks would not hear of it.
// - `ZQToolAccessiblePopupButton`: a button that lists the panel it opens as its child while open.
// - `ZQToolAccessibleGroup`: a widget whose children are listed less those its owner declared
//   decoration (`setDecorative`: a selection shape, a turning fan), which are no elements.
// - `ZQToolAccessibleParts`: a widget that paints its parts (rows, texts) instead of holding them as
//   child widgets and answers for each part as an element of its own (`ZQToolAccessiblePart`).
// - `clickOnReturn`: Return and Enter click a focused button, as Space does.
// - `setEnabledKeepingFocus`: a control disabled for a moment keeps its place in the keyboard's way.
// - `markOffscreen`: an element scrolled out of view is not showing. Every interface here applies it.
//
// Main thread only.

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ZQToolAccessible {

// Installs, once per pair, the factory that answers for every `Widget` with a new `Interface(widget)`.
template <class Widget, class Interface>
void install() {
  static const bool installed = [] {
    QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
      auto* widget = dynamic_cast<Widget*>(object);
      return widget ? new Interface(widget) : nullptr;
    });
    return true;
  }();
  (void)installed;
}

// Marks `widget` as decoration of the control it sits in: the control's group lists it not.
void setDecorative(QWidget* widget);
bool decorative(const QWidget* widget);

// Makes Return and Enter click `button` while it has the focus and is enabled.
void clickOnReturn(QAbstractButton* button);

// Enables or disables `control` without sending its keyboard focus on to the next control, as Qt does
// when it disables the focused widget: while the control is disabled `holder` (one of its ancestors)
// keeps the focus, and gives it back when the control is enabled again and the focus is still there.
// For controls disabled for a moment by what they started (a mode tab, a slider, while the service is
// busy).
void setEnabledKeepingFocus(QWidget* control, bool enabled, QWidget* holder);
// Whether `holder` keeps the focus for a disabled control now.
bool holdsFocus(const QWidget* holder);

// For an application: its own element (the root assistive technology lists it by) describes nothing,
// where Qt's describes it by the executable's path, which says nothing to a listener; and a plain widget
// that no control's interface answers for (a text, a card: Qt gives it a bare one) is not showing while
// it is scrolled out of view, as the controls' own interfaces here are not; a drawn button without an
// interface of its own gets ZQToolAccessibleButton. Call once, when the
// QApplication exists and before any widget is made, so that every control's own interface, installed
// later, is asked before the plain one.
void installApplication();

// Marks `state` offscreen (neither showing nor visible to assistive technology) while `widget` is
// shown but wholly clipped away by what holds it, as a control scrolled out of a scroll view is; the
// part `within` (in the widget's coordinates) when one is given.
void markOffscreen(const QWidget* widget, QAccessible::State& state, const QRect& within = {});

}  // namespace ZQToolAccessible

class ZQToolAccessibleButton : public QAccessibleWidget {
 public:
  explicit ZQToolAccessibleButton(QAbstractButton* button, QAccessible::Role role = QAccessible::Button);

  // The accessible name, else the button's text.
  QString text(QAccessible::Text t) const override;
  // Checkable and checked for a checkable button; pressed while held down.
  QAccessible::State state() const override;
  QStringList actionNames() const override;
  void doAction(const QString& action) override;

 protected:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
  // The action that clicks: Toggle for a check box, Press otherwise.
  QString clickAction() const;
};

// A button that opens a panel below itself (a list, a popover): while the panel is open it is the
// button's one child, where assistive technology looks for it (Qt leaves popups out of the
// application's windows). What the button draws inside is decoration: its name and value say it.
class ZQToolAccessiblePopupButton : public ZQToolAccessibleButton {
 public:
  // `panel` gives the open panel, or null while it is closed.
  ZQToolAccessiblePopupButton(QAbstractButton* button, std::function<QWidget*()> panel);

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;

 private:
  std::function<QWidget*()> panel_;
};

class ZQToolAccessibleGroup : public QAccessibleWidget {
 public:
  explicit ZQToolAccessibleGroup(QWidget* widget, QAccessible::Role role = QAccessible::Grouping);

  QAccessible::State state() const override;

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;

 protected:
  // The child widgets listed: Qt's own choice less decoration.
  virtual QList<QWidget*> listed() const;
};

// One thing a widget paints rather than holds as a child.
struct ZQToolPaintedPart {
  QAccessible::Role role = QAccessible::StaticText;
  QString name;
  QString description;
  QRect rect;                    // in the owner's coordinates
  std::optional<bool> selected;  // set for parts that can be selected
  std::function<void()> press;   // set for parts that act when pressed
};

class ZQToolAccessibleParts : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;
  ~ZQToolAccessibleParts() override;

  virtual int partCount() const = 0;
  virtual std::optional<ZQToolPaintedPart> part(int index) const = 0;
  // The part that has the keyboard focus, if any.
  virtual std::optional<int> focusedPart() const { return std::nullopt; }

  QAccessible::State state() const override;
  int childCount() const override { return partCount(); }
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* focusChild() const override;

  // Tells assistive technology that the part at `index` of `owner` took the focus.
  static void announceFocus(QWidget* owner, int index);

 private:
  mutable std::vector<QAccessible::Id> parts_;  // registered on first use; 0 where not yet
};
