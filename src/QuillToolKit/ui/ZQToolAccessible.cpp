/*
 * Exposes hand-drawn widgets to assistive technology through Qt's accessibility interfaces, and
 * adds small keyboard and focus helpers for controls. Buttons, popup buttons, groups and painted
 * widgets have their own interface classes, and a factory supplies interfaces for plain widgets
 * and bare buttons. A painted widget creates an interface for a part when that part is first asked
 * for and keeps its id. The part then goes back through its owner for its current data on each
 * query. The state methods share one clipping test that marks what is scrolled out of view.
 */
#include "ZQToolAccessible.h"

#include <QAccessibleObject>
#include <QApplication>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QVariant>

namespace {

constexpr auto decorativeProperty = "zqAccessibleDecoration";
constexpr auto heldFocusProperty = "zqFocusHeldFor";  // the control a holder keeps the focus for

// Return and Enter on a focused button: one click, as Space gives on its release.
class ReturnClicks : public QObject {
 public:
  using QObject::QObject;

 protected:
  // The cast to a button relies on clickOnReturn being the installer, since it accepts buttons
  // only. Returning false passes the key on to the button as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Enter on the numeric keypad carries KeypadModifier, so that one is masked out before the
    // test. Auto-repeat is passed over, so holding the key down gives one click, not a stream of
    // them.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) return false;
    auto* button = static_cast<QAbstractButton*>(watched);
    if (!button->isEnabled()) return false;
    button->click();
    // The key is consumed here, so it does not travel on to a parent that has its own use for
    // Return.
    return true;
  }
};

// A part of a painting widget, as an element of its own. It asks its owner for what it is each time, so
// it follows the owner's repaints and turns invalid when its part is gone.
class PartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  PartAccessible(QWidget* owner, int index) : owner_(owner), index_(index) {}

  bool isValid() const override { return owner_ && current().has_value(); }
  // A part has no QObject behind it, so Qt cannot tie its lifetime to one. The owner's interface
  // registers it by id and deletes it by that id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return owner_ ? QAccessible::queryAccessibleInterface(owner_) : nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    const auto p = current();
    if (!p) return {};
    if (t == QAccessible::Name) return p->name;
    if (t == QAccessible::Description) return p->description;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    const auto p = current();
    if (!p || !owner_) return {};
    return QRect(owner_->mapToGlobal(p->rect.topLeft()), p->rect.size());
  }
  QAccessible::Role role() const override {
    const auto p = current();
    return p ? p->role : QAccessible::NoRole;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const auto p = current();
    if (!p || !owner_) {
      s.invalid = true;
      return s;
    }
    s.invisible = !owner_->isVisible();
    // The part's rectangle is in the owner's coordinates, so a part can be offscreen while the
    // rest of its owner is in view.
    ZQToolAccessible::markOffscreen(owner_, s, p->rect);
    s.disabled = !owner_->isEnabled();
    if (p->selected) {
      s.selectable = true;
      s.selected = *p->selected;
    }
    if (p->press && owner_->focusPolicy() != Qt::NoFocus) {
      s.focusable = true;
      // owners() is not null here, because current() has just got its value through it.
      s.focused = owner_->hasFocus() && owners()->focusedPart() == index_;
    }
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }
  QStringList actionNames() const override {
    const auto p = current();
    return p && p->press && owner_->isEnabled() ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    if (name != pressAction()) return;
    const auto p = current();
    // Enabled and visible are tested again because the owner may have changed since the action
    // names were read. p is a local copy, so the callback survives a repaint that drops the part
    // while it runs.
    if (p && p->press && owner_->isEnabled() && owner_->isVisible()) p->press();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  ZQToolAccessibleParts* owners() const {
    return owner_ ? dynamic_cast<ZQToolAccessibleParts*>(QAccessible::queryAccessibleInterface(owner_)) : nullptr;
  }
  // Empty when the owner widget is gone, when its interface is not a ZQToolAccessibleParts, or
  // when the owner has no part at this index.
  std::optional<ZQToolPaintedPart> current() const {
    const ZQToolAccessibleParts* owner = owners();
    return owner ? owner->part(index_) : std::nullopt;
  }

  // Becomes null when the widget is destroyed, which a client still holding this interface can
  // outlast.
  QPointer<QWidget> owner_;
  int index_;
};

}  // namespace

namespace ZQToolAccessible {

void setDecorative(QWidget* widget) { widget->setProperty(decorativeProperty, true); }

bool decorative(const QWidget* widget) { return widget->property(decorativeProperty).toBool(); }

// The filter is a child of the button and is deleted with it.
void clickOnReturn(QAbstractButton* button) { button->installEventFilter(new ReturnClicks(button)); }

// Disabling a focused widget makes Qt take its focus away, so the focus is moved to the holder
// first. The property is set before that move, so holdsFocus is already true while the focus
// events are delivered.
void setEnabledKeepingFocus(QWidget* control, bool enabled, QWidget* holder) {
  if (!enabled && control->hasFocus()) {
    holder->setProperty(heldFocusProperty, QVariant::fromValue(static_cast<QObject*>(control)));
    holder->setFocus(Qt::OtherFocusReason);
  }
  control->setEnabled(enabled);
  // Enabling some other control leaves the record alone. The focus goes back after setEnabled,
  // since a disabled widget cannot take it, and only if the user has not moved it off the holder
  // meanwhile.
  if (enabled && holder->property(heldFocusProperty).value<QObject*>() == control) {
    // Setting an invalid QVariant removes the dynamic property.
    holder->setProperty(heldFocusProperty, QVariant());
    if (holder->hasFocus()) control->setFocus(Qt::OtherFocusReason);
  }
}

bool holdsFocus(const QWidget* holder) { return holder->property(heldFocusProperty).value<QObject*>() != nullptr; }

void markOffscreen(const QWidget* widget, QAccessible::State& state, const QRect& within) {
  // A hidden widget is left unmarked; being invisible is a separate state.
  if (!widget || !widget->isVisible()) return;
  // The widget (or its part) clipped by every widget around it, up to its window.
  QRect shown = within.isNull() ? widget->rect() : within & widget->rect();
  // Each step moves the rectangle into the parent's coordinates and cuts it to the parent. A 100
  // by 20 widget at (0, 300) in a parent 200 by 200 leaves nothing, so it is offscreen.
  for (const QWidget* w = widget; !shown.isEmpty() && !w->isWindow() && w->parentWidget(); w = w->parentWidget())
    shown = shown.translated(w->pos()) & w->parentWidget()->rect();
  if (shown.isEmpty()) state.offscreen = true;
}

namespace {

class ApplicationAccessible : public QAccessibleApplication {
 public:
  explicit ApplicationAccessible(QApplication*) {}
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Description ? QString() : QAccessibleApplication::text(t);
  }
};

// Qt's own interface for a plain widget, which knows when it is scrolled out of view.
class PlainAccessible : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    markOffscreen(widget(), s);
    return s;
  }
};

}  // namespace

void installApplication() {
  install<QApplication, ApplicationAccessible>();
  // The static initialiser runs once, so repeated calls do not stack up further factories.
  static const bool plain = [] {
    // Asked under the plain classes' names only (a bare widget, a drawn button): a kind Qt knows (a
    // field, a scroll view, a push button) is answered for under its own name before that.
    QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
      // Qt calls a factory with the object's class name and then with its base class names, so a
      // custom subclass arrives here under its base's name. Returning null lets the search go on.
      if (className == QLatin1String("QAbstractButton"))
        if (auto* button = qobject_cast<QAbstractButton*>(object)) return new ZQToolAccessibleButton(button);
      auto* widget = qobject_cast<QWidget*>(object);
      return widget && className == QLatin1String("QWidget") ? new PlainAccessible(widget) : nullptr;
    });
    return true;
  }();
  (void)plain;
}

}  // namespace ZQToolAccessible

// --- Button --------------------------------------------------------------------------------------

ZQToolAccessibleButton::ZQToolAccessibleButton(QAbstractButton* button, QAccessible::Role role)
    : QAccessibleWidget(button, role) {}

QString ZQToolAccessibleButton::text(QAccessible::Text t) const {
  QString text = QAccessibleWidget::text(t);
  // An accessible name set on the widget wins over the caption.
  if (t == QAccessible::Name && text.isEmpty()) text = button()->text();
  return text;
}

QAccessible::State ZQToolAccessibleButton::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  if (button()->isCheckable()) {
    s.checkable = true;
    s.checked = button()->isChecked();
  }
  s.pressed = button()->isDown();
  ZQToolAccessible::markOffscreen(widget(), s);
  return s;
}

// The role decides, not isCheckable(): a checkable button with another role still offers press.
// actionNames and doAction both use this, so the name offered is the name accepted.
QString ZQToolAccessibleButton::clickAction() const {
  return role() == QAccessible::CheckBox ? toggleAction() : pressAction();
}

QStringList ZQToolAccessibleButton::actionNames() const {
  QStringList names;
  if (button()->isEnabled()) names << clickAction();
  return names << QAccessibleWidget::actionNames();
}

void ZQToolAccessibleButton::doAction(const QString& action) {
  if (action != clickAction()) return QAccessibleWidget::doAction(action);
  // As a pointer can: an enabled button that is shown.
  if (button()->isEnabled() && button()->isVisible()) button()->click();
}

ZQToolAccessiblePopupButton::ZQToolAccessiblePopupButton(QAbstractButton* button, std::function<QWidget*()> panel)
    : ZQToolAccessibleButton(button), panel_(std::move(panel)) {}

int ZQToolAccessiblePopupButton::childCount() const { return panel_() ? 1 : 0; }

QAccessibleInterface* ZQToolAccessiblePopupButton::child(int index) const {
  QWidget* open = panel_();
  return index == 0 && open ? QAccessible::queryAccessibleInterface(open) : nullptr;
}

// Compares the widgets behind the interfaces, not the interface pointers.
int ZQToolAccessiblePopupButton::indexOfChild(const QAccessibleInterface* child) const {
  QWidget* open = panel_();
  return child && open && child->object() == open ? 0 : -1;
}

// --- Group ---------------------------------------------------------------------------------------

ZQToolAccessibleGroup::ZQToolAccessibleGroup(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

// Built afresh on each call and used for the count, the lookup and the index, so the three agree.
// With children A, a decorative label, a menu and B, the list is A, B and child(1) is B.
QList<QWidget*> ZQToolAccessibleGroup::listed() const {
  QList<QWidget*> children;
  for (QObject* object : widget()->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // The children Qt itself lists: no windows, menus or focus frames.
    if (!child || child->isWindow() || qobject_cast<QMenu*>(child) || qobject_cast<QFocusFrame*>(child)) continue;
    if (ZQToolAccessible::decorative(child)) continue;
    children.append(child);
  }
  return children;
}

QAccessible::State ZQToolAccessibleGroup::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  ZQToolAccessible::markOffscreen(widget(), s);
  return s;
}

int ZQToolAccessibleGroup::childCount() const { return int(listed().size()); }

QAccessibleInterface* ZQToolAccessibleGroup::child(int index) const {
  const QList<QWidget*> children = listed();
  return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index)) : nullptr;
}

int ZQToolAccessibleGroup::indexOfChild(const QAccessibleInterface* child) const {
  if (!child) return -1;
  // An interface without a widget casts to null, which the list does not contain, so the result is
  // -1.
  return int(listed().indexOf(qobject_cast<QWidget*>(child->object())));
}

// --- Painted parts -------------------------------------------------------------------------------

ZQToolAccessibleParts::~ZQToolAccessibleParts() {
  // An id of 0 marks a part that was not asked for, so there is nothing to delete.
  for (QAccessible::Id id : parts_)
    if (id) QAccessible::deleteAccessibleInterface(id);
}

QAccessible::State ZQToolAccessibleParts::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  ZQToolAccessible::markOffscreen(widget(), s);
  return s;
}

QAccessibleInterface* ZQToolAccessibleParts::child(int index) const {
  if (index < 0 || index >= partCount()) return nullptr;
  // Slots are filled on demand: child(2) on an empty list makes three slots, the first two still
  // 0.
  if (parts_.size() <= std::size_t(index)) parts_.resize(std::size_t(index) + 1, 0);
  QAccessible::Id& id = parts_[std::size_t(index)];
  // The id is stored through the reference, so later calls return the same interface, which the
  // pointer comparison in indexOfChild depends on.
  if (!id) id = QAccessible::registerAccessibleInterface(new PartAccessible(widget(), index));
  return QAccessible::accessibleInterface(id);
}

int ZQToolAccessibleParts::indexOfChild(const QAccessibleInterface* child) const {
  // The list does not shrink with the part count. With five slots and three parts left, the
  // interface in slot 4 gives -1.
  for (std::size_t i = 0; i < parts_.size(); ++i)
    if (parts_[i] && QAccessible::accessibleInterface(parts_[i]) == child) return int(i) < partCount() ? int(i) : -1;
  return -1;
}

QAccessibleInterface* ZQToolAccessibleParts::focusChild() const {
  const auto focused = focusedPart();
  return focused && widget()->hasFocus() ? child(*focused) : nullptr;
}

void ZQToolAccessibleParts::announceFocus(QWidget* owner, int index) {
  // Without an active accessibility client no interfaces are built, and a widget without the focus
  // has no focused part to report.
  if (!QAccessible::isActive() || !owner->hasFocus()) return;
  auto* parts = dynamic_cast<ZQToolAccessibleParts*>(QAccessible::queryAccessibleInterface(owner));
  QAccessibleInterface* part = parts ? parts->child(index) : nullptr;
  if (!part) return;
  // The event is made from the interface, as a part has no object to make it from.
  QAccessibleEvent event(part, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}
