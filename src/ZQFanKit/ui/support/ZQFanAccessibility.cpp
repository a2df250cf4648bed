/*
 * Describes the program's own widgets to assistive technology through Qt's accessibility
 * interfaces. `install` registers one factory, which picks an adapter by the widget's type and
 * falls back to a container adapter for plain widgets. The adapters keep no copy of names, values
 * or child lists; they read them from the widget at each request and so follow its changes. Rows
 * and texts that a widget paints itself get interfaces of their own, which find their data again
 * through the owner's adapter and an index. `combine` marks a container so that its children are
 * read as one element.
 */
#include "ZQFanAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusFrame>
#include <QMenu>
#include <QPointer>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "ZQFanControls.h"
#include "ZQFanMenuDisplayPicker.h"
#include "ZQFanPanelControls.h"
#include "ZQFanPickerText.h"
#include "ZQFanRotorAnimation.h"
#include "ZQFanStringTable.h"
#include "ZQFanTabFluidSlider.h"
#include "ZQFanTemperatureCards.h"
#include "ZQFanViewNumbers.h"

namespace {

// The mark is a dynamic property of the widget, read at each request, so a container adapter that
// already exists obeys it from the next call on. A widget that was never marked has no such
// property, which reads as false.
constexpr auto combinedProperty = "zqAccessibilityCombined";

bool combined(const QWidget* widget) { return widget->property(combinedProperty).toBool(); }

// The children Qt itself would list (no windows, menus, focus frames or its own helper widgets), less
// the decorative ones.
QList<QWidget*> listedChildren(const QWidget* widget) {
  // `childCount`, `child` and `indexOfChild` of the container all go through this one list, which
  // keeps their indexes in agreement; a filter added to just one of them would break that. Hidden
  // children stay in the list, and `collectNames` leaves them out itself. The order is that of
  // `children()`, not of the positions on screen.
  QList<QWidget*> listed;
  for (QObject* object : widget->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || child->isWindow() || qobject_cast<QMenu*>(child) || qobject_cast<QFocusFrame*>(child)) continue;
    const QString name = child->objectName();
    if (name == QLatin1String("qt_rubberband") || name == QLatin1String("qt_spinbox_lineedit")) continue;
    if (ZQFanAccessibility::decorative(child)) continue;
    listed.append(child);
  }
  return listed;
}

// What the visible children of `widget` say, in order: each child's name, or what its own children
// say when it has none.
void collectNames(const QWidget* widget, QStringList& names) {
  for (QWidget* child : listedChildren(widget)) {
    // `isHidden` is true for a child that was itself hidden, not for one whose parent is merely
    // not shown yet, so a name can be put together before the window appears.
    if (child->isHidden()) continue;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(child);
    const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
    // A child with a name ends the descent there, so its inner texts are not read a second time. A
    // label "CPU" followed by an unnamed box holding the labels "62" and "°C" gives three names,
    // which the container joins to "CPU 62 °C".
    if (!name.isEmpty()) names.append(name);
    else collectNames(child, names);
  }
}

// A plain widget: Qt's own interface for it, without decorative children, and with none at all when
// the widget is combined into one element.
class ContainerAccessible : public QAccessibleWidget {
 public:
  explicit ContainerAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

  QAccessible::Role role() const override {
    return combined(widget()) ? QAccessible::StaticText : QAccessibleWidget::role();
  }
  QString text(QAccessible::Text t) const override {
    QString text = QAccessibleWidget::text(t);
    // A name set on the widget wins; the children's texts are gathered just for a combined widget
    // without one.
    if (t == QAccessible::Name && text.isEmpty() && combined(widget())) {
      QStringList names;
      collectNames(widget(), names);
      text = names.join(QLatin1Char(' '));
    }
    return text;
  }
  // A combined widget must report no children here, in `child` and in `indexOfChild` alike.
  // Otherwise a screen reader would read the joined name and then each text again.
  int childCount() const override { return combined(widget()) ? 0 : int(listedChildren(widget()).size()); }
  QAccessibleInterface* child(int index) const override {
    if (combined(widget())) return nullptr;
    const QList<QWidget*> listed = listedChildren(widget());
    return index >= 0 && index < listed.size() ? QAccessible::queryAccessibleInterface(listed.at(index)) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || combined(widget())) return -1;
    // An interface without an object casts to null here, and since the list holds no null pointers
    // the answer is -1.
    return int(listedChildren(widget()).indexOf(qobject_cast<QWidget*>(child->object())));
  }
};

class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(ZQFanSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {
    // Assistive technology follows a value the user changes; a redraw from the model is no change of
    // the user's.
    QObject::connect(slider, &ZQFanSlider::valueEdited, slider, [slider](double value) {
      // Skips building the event while no assistive technology is listening. The slot captures the
      // slider and not this adapter, and the slider is also its context, so the connection ends
      // with the slider and does not depend on the adapter's lifetime.
      if (!QAccessible::isActive()) return;
      QAccessibleValueChangeEvent event(slider, value);
      QAccessible::updateAccessibility(&event);
    });
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return ZQFanViewNumbers::fixedText(slider()->value(), 0);
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return slider()->value(); }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A value that does not convert to a number is dropped, as is a request to a slider that is
    // disabled or not visible, so assistive technology cannot move what the user could not.
    if (ok && slider()->isEnabled() && slider()->isVisible()) slider()->adjust(number);
  }
  QVariant maximumValue() const override { return slider()->upper(); }
  QVariant minimumValue() const override { return slider()->lower(); }
  QVariant minimumStepSize() const override { return slider()->step(); }

 private:
  ZQFanSlider* slider() const { return static_cast<ZQFanSlider*>(widget()); }
};

class SpeedBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SpeedBarAccessible(ZQFanSpeedBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Value) return QAccessibleWidget::text(t);
    const QVariant given = widget()->property("accessibleValue");
    // A text set on the bar replaces the computed percentage. The test is whether the property
    // exists, so even an empty text set there is used.
    if (given.isValid()) return given.toString();
    return zqFanPercentText(*ZQFanViewNumbers::rounded(percent()));
  }

  QVariant currentValue() const override { return percent(); }
  // The bar shows a value and takes none: requests to change it are ignored.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  // Keeps the reported value within the stated minimum and maximum: 130 becomes 100, -5 becomes 0,
  // and a value that is not finite also becomes 0. The computed text starts from this same number.
  double percent() const {
    const double p = static_cast<ZQFanSpeedBar*>(widget())->percent();
    return std::isfinite(p) ? std::clamp(p, 0.0, 100.0) : 0.0;
  }
};

// One thing a widget paints rather than holds as a child: a row of a list, or a text of a row.
struct Part {
  QAccessible::Role role = QAccessible::StaticText;
  QString name;
  QString description;
  QRect rect;  // in the owner's coordinates
  // No value means that the part cannot be selected at all, while false means a selectable part
  // that is not selected at present; `state` reports the two differently.
  std::optional<bool> selected;  // set for parts that can be selected
  // Left empty for a part that cannot be pressed, which then offers no action.
  std::function<void()> press;
};

// The interface of a widget that paints its parts; it answers for them through `part`, and owns
// their interfaces, registered on first use.
class PaintingAccessible : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;
  // Registration hands the part interfaces to Qt's cache, which knows nothing of this owner, so
  // they have to be deleted by their ids here or they would outlive it. An id of 0 marks an index
  // that was never asked for.
  ~PaintingAccessible() override {
    for (QAccessible::Id id : parts_)
      if (id) QAccessible::deleteAccessibleInterface(id);
  }

  virtual int partCount() const = 0;
  virtual std::optional<Part> part(int index) const = 0;

  int childCount() const override { return partCount(); }
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;

 private:
  // Indexed like the parts, with 0 for those not registered yet. It grows and does not shrink:
  // when a list goes from 8 parts to 5, the interface for index 7 stays registered but reports
  // itself invalid, and it serves again once the list is long enough. Mutable because the const
  // `child` fills it.
  mutable std::vector<QAccessible::Id> parts_;
};

// A part knows just its owner and its index, and looks the rest up at each call. It therefore
// stands for a position, not for a particular item: after the list changes, the same interface
// describes whatever is now at that index.
class PartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  PartAccessible(QWidget* owner, int index) : owner_(owner), index_(index) {}

  bool isValid() const override { return owner_ && current().has_value(); }
  // There is no QObject behind a painted part, which is why the owner's `indexOfChild` compares
  // interface pointers and not objects.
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
    // Only the corner needs mapping to the screen; the size is the same in both coordinate
    // systems.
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
    s.disabled = !owner_->isEnabled();
    if (p->selected) {
      s.selectable = true;
      s.selected = *p->selected;
    }
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }
  QStringList actionNames() const override {
    const auto p = current();
    return p && p->press ? QStringList{pressAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    if (name != pressAction()) return;
    const auto p = current();
    // `p` is a copy of the part with its own `press`, so the function being run stays alive even
    // if the press makes the owner rebuild its items.
    if (p && p->press && owner_->isEnabled()) p->press();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Empty in three cases: the widget is gone (the QPointer has become null), its interface is not
  // a painting one, or the index is past the present end. The callers test for this before they
  // use a part or its owner.
  std::optional<Part> current() const {
    if (!owner_) return std::nullopt;
    auto* owner = dynamic_cast<PaintingAccessible*>(QAccessible::queryAccessibleInterface(owner_));
    return owner ? owner->part(index_) : std::nullopt;
  }

  QPointer<QWidget> owner_;
  int index_;
};

QAccessibleInterface* PaintingAccessible::child(int index) const {
  if (index < 0 || index >= partCount()) return nullptr;
  // Makes room up to this index with zeros, so asking for part 4 first leaves 0 to 3 unregistered
  // until they are wanted. Later calls for the same index return the same interface, which lets a
  // client compare and keep it.
  if (parts_.size() <= std::size_t(index)) parts_.resize(std::size_t(index) + 1, 0);
  QAccessible::Id& id = parts_[std::size_t(index)];
  if (!id) id = QAccessible::registerAccessibleInterface(new PartAccessible(widget(), index));
  return QAccessible::accessibleInterface(id);
}

int PaintingAccessible::indexOfChild(const QAccessibleInterface* child) const {
  // Only registered parts are searched, since a part that was never handed out cannot be asked
  // about. One that is registered but lies past the present count gives -1.
  for (std::size_t i = 0; i < parts_.size(); ++i)
    if (parts_[i] && QAccessible::accessibleInterface(parts_[i]) == child) return int(i) < partCount() ? int(i) : -1;
  return -1;
}

// A temperature row is one element reading the name and the value together, unless its list keeps
// them apart: then the row lists them as two texts.
class TemperatureRowAccessible : public PaintingAccessible {
 public:
  explicit TemperatureRowAccessible(ZQFanTemperatureRow* row) : PaintingAccessible(row) {}

  QAccessible::Role role() const override { return apart() ? QAccessible::Grouping : QAccessible::StaticText; }
  QString text(QAccessible::Text t) const override {
    // The two texts carry the name and the value, so the group itself stays unnamed; with a name
    // as well, they would be read twice.
    if (t == QAccessible::Name && apart()) return {};
    return PaintingAccessible::text(t);
  }
  int partCount() const override { return apart() ? 2 : 0; }
  std::optional<Part> part(int index) const override {
    if (index < 0 || index >= partCount()) return std::nullopt;
    const auto& entry = row()->entry();
    Part p;
    p.name = index == 0 ? entry.name : entry.value;
    // Both texts report the rectangle of the whole row, not the place where each is drawn.
    p.rect = row()->rect();
    return p;
  }

 private:
  ZQFanTemperatureRow* row() const { return static_cast<ZQFanTemperatureRow*>(widget()); }
  bool apart() const {
    // Title rows stay one element even in a list that keeps its texts apart.
    return row()->style().reading == ZQFanTemperatureRows::Reading::apart && !row()->entry().title;
  }
};

class PickerListAccessible : public PaintingAccessible {
 public:
  explicit PickerListAccessible(ZQFanMenuPickerList* list) : PaintingAccessible(list, QAccessible::List) {}

  int partCount() const override { return int(list()->items().size()); }
  std::optional<Part> part(int index) const override {
    if (index < 0 || index >= partCount()) return std::nullopt;
    using Kind = ZQFanMenuDisplayPickerModel::Item::Kind;
    const auto& item = list()->items()[std::size_t(index)];
    Part p;
    p.name = item.title;
    p.rect = list()->itemRect(index);
    // Only a row gets a selection state and an action; headings and the notice for no result are
    // plain text to a client.
    switch (item.kind) {
      case Kind::row: {
        p.role = QAccessible::ListItem;
        p.description = item.detail;
        p.selected = item.selected;
        QPointer<ZQFanMenuPickerList> owner = list();
        // The closure holds the list weakly and its own copy of `display`, so it does not look at
        // the items again. It emits the list's `rowClicked` signal, so whoever is connected to
        // that signal handles this press too.
        p.press = [owner, display = item.display] {
          if (owner) emit owner->rowClicked(display);
        };
        break;
      }
      case Kind::groupTitle: p.role = QAccessible::Heading; break;
      case Kind::noResult: p.role = QAccessible::StaticText; break;
    }
    return p;
  }

 private:
  ZQFanMenuPickerList* list() const { return static_cast<ZQFanMenuPickerList*>(widget()); }
};

// The display picker's button: "菜单栏显示" with the selection detail as its value. The summary it
// scrolls is decoration; the value says the same.
class DisplayPickerAccessible : public QAccessibleWidget {
 public:
  explicit DisplayPickerAccessible(ZQFanMenuDisplayPicker* picker) : QAccessibleWidget(picker, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    // The selection detail is kept as the widget's accessible description and is passed on here as
    // the value as well.
    if (t == QAccessible::Value) return widget()->accessibleDescription();
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }
  void doAction(const QString& name) override {
    // A press on a disabled button goes to the base class, which has no press action and ignores
    // it.
    if (name == pressAction() && widget()->isEnabled()) static_cast<ZQFanMenuDisplayPicker*>(widget())->click();
    else QAccessibleWidget::doAction(name);
  }
};

// Qt asks with the object's own class name first and then with each ancestor's until a factory
// answers, so null means "not under this name". A subclass of the slider with its own meta-object
// is declined under its own name and served when Qt comes to "ZQFanSlider".
QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (auto* slider = qobject_cast<ZQFanSlider*>(object); slider && className == QLatin1String("ZQFanSlider"))
    return new SliderAccessible(slider);
  if (auto* list = qobject_cast<ZQFanMenuPickerList*>(object); list && className == QLatin1String("ZQFanMenuPickerList"))
    return new PickerListAccessible(list);
  if (auto* picker = qobject_cast<ZQFanMenuDisplayPicker*>(object);
      picker && className == QLatin1String("ZQFanMenuDisplayPicker"))
    return new DisplayPickerAccessible(picker);
  // Classes without a meta-object of their own reach the factory under their first ancestor's name.
  if (className != QLatin1String("QWidget")) return nullptr;
  // Without meta-objects these types can be told apart by `dynamic_cast` alone. The container
  // adapter accepts whatever widget is left, so it has to come last.
  if (auto* bar = dynamic_cast<ZQFanSpeedBar*>(widget)) return new SpeedBarAccessible(bar);
  if (auto* row = dynamic_cast<ZQFanTemperatureRow*>(widget)) return new TemperatureRowAccessible(row);
  return new ContainerAccessible(widget);
}

}  // namespace

namespace ZQFanAccessibility {

void install() {
  // The initializer of a local static runs once, so repeated calls, including those from
  // `combine`, do not register the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(accessibleFactory);
    return true;
  }();
  (void)installed;
}

void combine(QWidget* widget) {
  // Only the container adapter understands the mark, so the factory is put in place first; a
  // caller need not have called `install`.
  install();
  widget->setProperty(combinedProperty, true);
}

// `listedChildren` drops such a widget before anything looks inside it, so whatever it contains is
// also missing from the child list and from a combined name. A null pointer gives false.
bool decorative(const QWidget* widget) {
  return dynamic_cast<const ZQFanRotorAnimation*>(widget) || dynamic_cast<const ZQFanTabFluidSliderView*>(widget) ||
         dynamic_cast<const ZQFanPickerTextView*>(widget);
}

}  // namespace ZQFanAccessibility
