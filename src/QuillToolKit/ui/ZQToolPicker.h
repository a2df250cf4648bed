#pragma once
// The compact choice control: a fixed-width button, `width` x 26, that shows the chosen option's title
// and a chevron, and opens a list of all options below it. Choosing a row writes the choice through the
// binding and closes the list.
//
// Button: the title (the first option whose value equals the selection, else the picker's own label)
// in the system font at 12 pt on one line, cut at its end, inset 10 left and right; at least 21 pt
// from it (8 + a 5-pt gap + 8) the "chevron.down" symbol at 9 pt semibold in the secondary level of the
// foreground; behind it a continuous rounded rectangle of radius 6 in the primary colour at 0.06.
// A custom label may replace the title; it is told the title and whether the list is closed.
//
// List: a popup anchored below the button, max(width, 180) wide and min(26 n + 10, 322) high (so 12
// options show without scrolling and a 13th scrolls), rows 26 high inset 5 in a scroll view. A row
// shows its title cut at its end, inset 9, and a 10-pt "checkmark" that is opaque when the row is
// selected and transparent otherwise (it keeps its place, so titles line up); a continuous rounded
// rectangle of radius 4 in the primary colour at 0.07 lies behind a hovered or selected row.
// The popup closes on a click outside it and does not replay that click, so a click on the button
// while the list is open closes it and does not open it again.
//
// Accessibility: the button's name is the label and its value the matched title (empty when nothing
// matches); Press opens or closes the list, which the button lists as its child while it is open; a row
// is a list item, selected when it is the chosen one, and Press chooses it.
//
// Keyboard: Space or Return opens the list; the chosen row (else the first) has the focus, the arrow
// keys (Home and End) move it, Space or Return choose, Escape closes the list and the focus returns to
// the button. A list opened by the pointer marks its focused row only once an arrow key is used.
//
// The picker keeps no copy of the selection: `refresh()` reads the binding again (call it when the
// selection changes elsewhere); opening the list and choosing read it too. `setOptions` and `setLabel`
// refresh by themselves. The list is a ZQToolAnchoredPanel: it opens in the picker's layout direction,
// locale and palette. Main thread only.

#include <QAbstractButton>
#include <QPointer>
#include <QRect>
#include <QString>

class QPainter;

#include <functional>
#include <utility>
#include <vector>

// The face every picker button shares: the rounded fill of the whole button and the trailing chevron,
// `inset` from the trailing edge (mirrored in right-to-left layouts). `chevronSide` is its square.
void zqDrawPickerFace(QPainter& painter, const QWidget* button, int inset);
int zqPickerChevronSide();

// A row of a list of choices, as every picker's list draws it: a continuous rounded rectangle of radius
// 4 in the primary colour at 0.07 behind the row while it is highlighted (hovered, chosen or focused),
// its texts from `inset` at the leading edge, and at the trailing edge, `inset` in, a 10-pt semibold
// "checkmark" shown while the row is chosen and keeping its place otherwise, `spacing` after the texts.
// Geometry is in the row's own left-to-right terms; painting mirrors it in right-to-left layouts.
struct ZQToolCheckedRowStyle {
  int inset = 9;
  int spacing = 8;

  // The mark's square in a row of `size`.
  QRect markRect(QSize size) const;
  // How wide the texts may be in a row of `size`: from the leading inset to `spacing` before the mark.
  int textRoom(QSize size) const;
  // `logical` (in the row's terms) where `row` lies in `widget`, mirrored as the widget's direction asks.
  static QRect place(const QWidget* widget, const QRect& row, const QRect& logical);
  // The highlight behind `row` and, when `checked`, the mark, as `widget` shows them.
  void paintHighlight(QPainter& painter, const QWidget* widget, const QRect& row) const;
  void paintCheckmark(QPainter& painter, const QWidget* widget, const QRect& row) const;
};

// A custom label of a picker. The picker owns it and lays it over the title area; it is told the title
// to show and whether the picker's list is closed (true) or open (false).
class ZQToolPickerLabel : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void setState(const QString& title, bool active) = 0;
};

// The picker over option indexes; ZQToolPicker<Value> binds it to values.
class ZQToolPickerBase : public QAbstractButton {
  Q_OBJECT
 public:
  using LabelFactory = std::function<ZQToolPickerLabel*()>;

  static constexpr int buttonHeight = 26;
  static constexpr int rowHeight = 26;
  static constexpr int listInset = 5;
  static constexpr int listMinimumWidth = 180;
  static constexpr int listMaximumHeight = 322;

  ~ZQToolPickerBase() override;

  QString label() const { return label_; }
  // Replaces the label (a new language, say); the face and the custom label follow at once.
  void setLabel(const QString& label);
  // The title shown: the first selected option's title, else the label.
  QString selectedTitle() const;
  // The accessibility value: the first selected option's title, else empty.
  QString accessibleValue() const;

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  // The open list (a popup window), or null while closed.
  QWidget* list() const { return list_; }
  static QSize listSize(int optionCount, int width);

  void refresh();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  virtual int optionCount() const = 0;
  virtual QString optionTitle(int index) const = 0;
  virtual bool optionSelected(int index) const = 0;

 signals:
  void expandedChanged(bool expanded);

 protected:
  ZQToolPickerBase(const QString& label, qreal width, LabelFactory labelContent, QWidget* parent);

  // Writes the option at `index` of the open list through the binding.
  virtual void choose(int index) = 0;
  // The list is about to be built from the current options.
  virtual void listOpening() {}

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  friend class ZQToolPickerList;
  QRect titleRect() const;
  void placeCustomLabel();
  void openList(bool showsFocus);
  void listClosed();
  void chooseRow(int index);

  QString label_;
  int width_;
  ZQToolPickerLabel* customLabel_ = nullptr;
  bool expanded_ = false;
  bool pointerRelease_ = false;  // while a pointer's release clicks the button
  QPointer<QWidget> list_;
};

template <class Value>
struct ZQToolOption {
  ZQToolOption(QString title, Value value) : title(std::move(title)), value(std::move(value)) {}
  const Value& id() const { return value; }
  QString title;
  Value value;
};

// A two-way binding to a value the caller owns.
template <class Value>
struct ZQToolBinding {
  std::function<Value()> get;
  std::function<void(const Value&)> set;
};

template <class Value>
class ZQToolPicker : public ZQToolPickerBase {
 public:
  ZQToolPicker(const QString& label, ZQToolBinding<Value> selection, std::vector<ZQToolOption<Value>> options,
               qreal width, LabelFactory labelContent = {}, QWidget* parent = nullptr)
      : ZQToolPickerBase(label, width, std::move(labelContent), parent),
        selection_(std::move(selection)),
        options_(std::move(options)) {
    refresh();
  }

  const std::vector<ZQToolOption<Value>>& options() const { return options_; }
  // Replaces the options (a new sample, a new language). The face and the custom label follow at once;
  // an open list keeps the options it opened with, and choosing a row of it writes that row's value.
  void setOptions(std::vector<ZQToolOption<Value>> options) {
    options_ = std::move(options);
    refresh();
  }

  int optionCount() const override { return static_cast<int>(options_.size()); }
  QString optionTitle(int index) const override { return options_.at(index).title; }
  bool optionSelected(int index) const override { return options_.at(index).value == selection_.get(); }

 protected:
  void listOpening() override { listed_ = options_; }
  void choose(int index) override {
    if (index >= 0 && index < static_cast<int>(listed_.size())) selection_.set(listed_[static_cast<std::size_t>(index)].value);
  }

 private:
  ZQToolBinding<Value> selection_;
  std::vector<ZQToolOption<Value>> options_;
  std::vector<ZQToolOption<Value>> listed_;  // as the open list shows them
};
