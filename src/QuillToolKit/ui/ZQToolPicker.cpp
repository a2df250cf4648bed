/*
 * Runs a button of fixed size and the popup list that it builds anew at each opening. A click on
 * the button leads to openList; a click on a row leads back to chooseRow, which writes the choice
 * and asks the panel to close. The panel's closed signal then reaches listClosed, which resets the
 * shared state, expanded_ and list_. Rows find their list through their window, and options are
 * known here by index alone, through the virtual methods of the picker.
 */
#include "ZQToolPicker.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "ZQSymbolImage.h"
#include "ZQToolAccessible.h"
#include "ZQToolAnchoredPanel.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

// Declared outside the unnamed namespace so that it names the same class the header makes a
// friend; inside, it would be a different one without access to the picker's private members.
class ZQToolPickerList;

namespace {

constexpr int labelInset = 10;
constexpr int titleToChevron = 8 + 5 + 8;  // stack spacing, the gap's minimum, stack spacing
constexpr qreal chevronPoints = 9;
constexpr qreal buttonRadius = 6;
constexpr qreal checkmarkPoints = 10;
constexpr qreal rowRadius = 4;

// One row of the open list. It takes the keyboard focus (the list gives it to the chosen row when it
// opens), moves it to the row above or below with the arrow keys, and is chosen by a click, Space or
// Return.
class ZQToolPickerRow : public QAbstractButton {
 public:
  // The selected flag is a snapshot taken when the list is built; a row does not follow later
  // changes of the selection.
  ZQToolPickerRow(const QString& title, bool selected, QWidget* parent) : QAbstractButton(parent), selected_(selected) {
    setText(title);
    setAccessibleName(title);
    setFont(ZQToolTheme::font(12));
    setFixedHeight(ZQToolPickerBase::rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With this policy a mouse click chooses the row without moving the keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
    ZQToolAccessible::clickOnReturn(this);
  }

  bool selected() const { return selected_; }
  bool hovered() const { return hovered_; }
  // Whether the row shows that it has the focus (see ZQToolPickerList::showsFocus).
  bool showsFocus() const;

 protected:
  void enterEvent(QEnterEvent* event) override {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override {
    update();
    QAbstractButton::focusOutEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override;

  void paintEvent(QPaintEvent*) override {
    static constexpr ZQToolCheckedRowStyle style;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The three states share one fill. The colour is translucent, so painting it once per state
    // would make a row that is both hovered and selected darker.
    if (hovered_ || selected_ || showsFocus()) style.paintHighlight(painter, this, rect());
    const QRect textRect(style.inset, 0, style.textRoom(size()), height());
    painter.setPen(ZQToolTheme::primary(this));
    painter.setFont(font());
    zqDrawText(painter, ZQToolCheckedRowStyle::place(this, rect(), textRect), Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width()), layoutDirection());
    if (selected_) style.paintCheckmark(painter, this, rect());
  }

 private:
  ZQToolPickerList* list() const;

  bool selected_;
  bool hovered_ = false;
};

// The rows of the open list, as one list for assistive technology.
class ZQToolPickerRows : public QWidget {
 public:
  using QWidget::QWidget;
};

// The picker: a button that reads the chosen title as its value and lists its open list.
class PickerAccessible : public ZQToolAccessiblePopupButton {
 public:
  // The list is looked up at each call of the function, not stored, so the answer follows each
  // opening and is null while the picker is closed.
  explicit PickerAccessible(ZQToolPickerBase* picker)
      : ZQToolAccessiblePopupButton(picker, [picker] { return picker->list(); }) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return picker()->accessibleValue();
    return ZQToolAccessiblePopupButton::text(t);
  }

 private:
  ZQToolPickerBase* picker() const { return static_cast<ZQToolPickerBase*>(widget()); }
};

// Presents a row as a list item instead of a plain button and adds the selection to the button's
// own state.
class RowAccessible : public ZQToolAccessibleButton {
 public:
  explicit RowAccessible(ZQToolPickerRow* row) : ZQToolAccessibleButton(row, QAccessible::ListItem) {}
  QAccessible::State state() const override {
    QAccessible::State s = ZQToolAccessibleButton::state();
    s.selectable = true;
    s.selected = static_cast<ZQToolPickerRow*>(widget())->selected();
    return s;
  }
};

class RowsAccessible : public QAccessibleWidget {
 public:
  explicit RowsAccessible(ZQToolPickerRows* rows) : QAccessibleWidget(rows, QAccessible::List) {}
};

}  // namespace

// The open list: an anchored panel below the picker, rebuilt each time it opens. It gives the keyboard
// focus to the chosen row (the first when none is chosen); the focused row shows it once the keyboard
// has a part in it: the list was opened otherwise than by the pointer, or an arrow key moved the focus.
class ZQToolPickerList : public ZQToolAnchoredPanel {
 public:
  // Titles, selection and panel size are read from the picker once, here. Options replaced while
  // the list is open do not alter its rows.
  ZQToolPickerList(ZQToolPickerBase* picker, bool showsFocus)
      : ZQToolAnchoredPanel(picker, ZQToolPickerBase::listSize(picker->optionCount(), picker->width_)),
        showsFocus_(showsFocus) {
    auto* rows = new ZQToolPickerRows;
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(ZQToolPickerBase::listInset, ZQToolPickerBase::listInset, ZQToolPickerBase::listInset,
                               ZQToolPickerBase::listInset);
    layout->setSpacing(0);
    for (int i = 0; i < picker->optionCount(); ++i) {
      auto* row = new ZQToolPickerRow(picker->optionTitle(i), picker->optionSelected(i), rows);
      // The captured index counts the options as they were at opening, which is why
      // ZQToolPicker::choose looks it up in listed_ and not in options_.
      QObject::connect(row, &QAbstractButton::clicked, picker, [picker, i] { picker->chooseRow(i); });
      layout->addWidget(row);
      rows_.push_back(row);
    }
    // Takes up any spare height, so the rows of fixed height stay together at the top.
    layout->addStretch(1);

    scroll_ = new ZQToolScrollArea(rows, ZQToolScrollArea::Indicator::asNeeded, this);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setGeometry(contentRect());
    // Naming the picker as the receiver ends the connection with the picker's life, so the lambda
    // cannot run on a destroyed one.
    connect(this, &ZQToolAnchoredPanel::closed, picker, [picker] { picker->listClosed(); });
  }

  QScrollArea* scrollArea() const { return scroll_; }
  bool showsFocus() const { return showsFocus_; }

  // After the panel is shown: the chosen row, else the first, takes the focus.
  void focusChosenRow() {
    if (rows_.empty()) return;
    const auto chosen = std::find_if(rows_.begin(), rows_.end(), [](ZQToolPickerRow* row) { return row->selected(); });
    (chosen == rows_.end() ? rows_.front() : *chosen)->setFocus(Qt::PopupFocusReason);
  }

  // Moves the focus from `row` to the row the key names, staying within the list.
  void moveFocus(ZQToolPickerRow* row, int key) {
    const auto at = std::find(rows_.begin(), rows_.end(), row);
    // A row that is not in this list moves nothing.
    if (at == rows_.end()) return;
    const std::ptrdiff_t last = std::ptrdiff_t(rows_.size()) - 1;
    const std::ptrdiff_t here = at - rows_.begin();
    // Clamping stops the focus at the ends instead of wrapping: with 4 rows, Down on row 3 stays
    // at 3 and Up on row 0 stays at 0. A key other than Home, End and Up counts as Down, so the
    // caller must filter the keys first.
    const std::ptrdiff_t index = key == Qt::Key_Home ? 0
                                 : key == Qt::Key_End ? last
                                                      : std::clamp<std::ptrdiff_t>(here + (key == Qt::Key_Up ? -1 : 1), 0, last);
    // Set before the focus moves, so the repaint of the newly focused row already shows the mark.
    // It then stays set for the life of this list.
    showsFocus_ = true;
    // At either end the target is the row itself, and setting the focus where it already is sends
    // no focus event. Without this update the mark would not appear on the first arrow key.
    row->update();
    rows_[std::size_t(index)]->setFocus(Qt::TabFocusReason);
  }

 private:
  QScrollArea* scroll_;
  // In option order, so a position here is also the option's index. The rows widget owns them as
  // its children.
  std::vector<ZQToolPickerRow*> rows_;
  bool showsFocus_;
};

namespace {

// The popup is the row's top-level window, so no back pointer is needed. The result is null when
// the row sits in some other window, and callers check for that. The cast needs the complete list
// class, hence the definition down here.
ZQToolPickerList* ZQToolPickerRow::list() const { return dynamic_cast<ZQToolPickerList*>(window()); }

bool ZQToolPickerRow::showsFocus() const {
  const ZQToolPickerList* open = list();
  return hasFocus() && open && open->showsFocus();
}

void ZQToolPickerRow::focusInEvent(QFocusEvent* event) {
  // Opening the list and moving by arrow key both give the focus through setFocus, so scrolling
  // here serves both.
  if (ZQToolPickerList* open = list()) open->scrollArea()->ensureWidgetVisible(this, 0, 0);
  update();
  QAbstractButton::focusInEvent(event);
}

void ZQToolPickerRow::keyPressEvent(QKeyEvent* event) {
  ZQToolPickerList* open = list();
  const int key = event->key();
  // The base class handles Space and has its own use for the arrow keys, so the four navigation
  // keys are taken here before it sees them.
  if (!open || (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End))
    return QAbstractButton::keyPressEvent(event);
  open->moveFocus(this, key);
  event->accept();
}

}  // namespace

// The width is rounded to whole pixels and is at least 1, so 150.5 gives 151 and 0 gives 1.
// refresh() is not called here because it needs the pure virtual option methods; the ZQToolPicker
// constructor calls it once its binding and options are in place.
ZQToolPickerBase::ZQToolPickerBase(const QString& label, qreal width, LabelFactory labelContent, QWidget* parent)
    : QAbstractButton(parent), label_(label), width_(std::max(1, qRound(width))) {
  ZQToolAccessible::install<ZQToolPickerBase, PickerAccessible>();
  ZQToolAccessible::install<ZQToolPickerRow, RowAccessible>();
  ZQToolAccessible::install<ZQToolPickerRows, RowsAccessible>();
  ZQToolAccessible::clickOnReturn(this);
  setFixedSize(width_, buttonHeight);
  setFont(ZQToolTheme::font(12));
  setAccessibleName(label_);
  setFocusPolicy(Qt::TabFocus);
  // Both an empty factory and one that returns null leave customLabel_ null, and paintEvent then
  // draws the title itself.
  if (labelContent) {
    customLabel_ = labelContent();
    if (customLabel_) {
      customLabel_->setParent(this);
      // Lets clicks on the label through to the button beneath it.
      customLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
      placeCustomLabel();
    }
  }
  // pointerRelease_ is set while a mouse release causes the click, so that list opens without a
  // focus mark. A click by key or by assistive technology finds it false and opens the list with
  // the mark shown.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (expanded_) setExpanded(false);
    else openList(!pointerRelease_);
  });
}

ZQToolPickerBase::~ZQToolPickerBase() {
  // The list is a child; keep its hide from calling back into a half-destroyed picker.
  expanded_ = false;
  // Deleted while the picker's members still exist; the base destructor would reach this child
  // only after they are gone. When the picker is closed the pointer is null and the delete does
  // nothing.
  delete list_.data();
}

QString ZQToolPickerBase::selectedTitle() const {
  for (int i = 0; i < optionCount(); ++i)
    if (optionSelected(i)) return optionTitle(i);
  return label_;
}

QString ZQToolPickerBase::accessibleValue() const {
  for (int i = 0; i < optionCount(); ++i)
    if (optionSelected(i)) return optionTitle(i);
  return {};
}

QSize ZQToolPickerBase::listSize(int optionCount, int width) {
  // The height is 26 per row plus 10 for the insets: 3 options give 88, 12 give exactly 322, and
  // 13 would give 348 but are held at 322 and scroll. No options, or a negative count, leave 10.
  return {std::max(width, listMinimumWidth), std::min(rowHeight * std::max(0, optionCount) + 2 * listInset, listMaximumHeight)};
}

// Does not touch expanded_ itself: openList sets it, and listClosed clears it when the panel
// reports that it has closed. Asking for the present state does nothing.
void ZQToolPickerBase::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  if (expanded) {
    openList(false);
  } else if (list_) {
    list_->close();
  }
}

void ZQToolPickerBase::setLabel(const QString& label) {
  label_ = label;
  setAccessibleName(label_);
  refresh();
}

void ZQToolPickerBase::refresh() {
  // The label is told the opposite of expanded_, so callers must change that flag before they call
  // refresh, as openList and listClosed do.
  if (customLabel_) customLabel_->setState(selectedTitle(), !expanded_);
  QAccessibleValueChangeEvent event(this, accessibleValue());
  if (QAccessible::isActive()) QAccessible::updateAccessibility(&event);
  update();
}

QSize ZQToolPickerBase::sizeHint() const { return {width_, buttonHeight}; }

QRect ZQToolPickerBase::titleRect() const {
  // With a 200-wide button and a chevron 9 wide, the title gets 200 - 20 - 9 - 21 = 150. A button
  // too narrow for any title gets width 0, not a negative one.
  const QRect logical(labelInset, 0, std::max(0, width() - 2 * labelInset - zqPickerChevronSide() - titleToChevron), height());
  return QStyle::visualRect(layoutDirection(), rect(), logical);
}

void zqDrawPickerFace(QPainter& painter, const QWidget* button, int inset) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect bounds = button->rect();
  painter.fillPath(zqContinuousRoundedRect(QRectF(bounds), buttonRadius), ZQToolTheme::primary(button, 0.06));
  const int chevron = zqPickerChevronSide();
  // Worked out left to right, then mirrored: in a 200 x 26 button with inset 10 and a chevron of 9
  // it lies at x 181, y 8, and at x 10 in a right-to-left layout.
  const QRect chevronRect = QStyle::visualRect(
      button->layoutDirection(), bounds, QRect(bounds.width() - inset - chevron, (bounds.height() - chevron) / 2, chevron, chevron));
  ZQSymbolImage::draw(painter, "chevron.down", chevronRect, QFont::DemiBold, ZQToolTheme::secondary(button));
  zqPaintFocusRing(painter, button, QRectF(bounds), buttonRadius);
  painter.restore();
}

// Rounded up, so a symbol of fractional width still fits its square.
int zqPickerChevronSide() { return qCeil(ZQSymbolImage::size(chevronPoints).width()); }

QRect ZQToolCheckedRowStyle::markRect(QSize size) const {
  const int mark = qCeil(ZQSymbolImage::size(checkmarkPoints).width());
  return {size.width() - inset - mark, (size.height() - mark) / 2, mark, mark};
}

// In a row 170 wide with a mark of 10, the mark starts at 170 - 9 - 10 = 151, which leaves 151 - 8
// - 9 = 134 for the texts.
int ZQToolCheckedRowStyle::textRoom(QSize size) const { return std::max(0, markRect(size).left() - spacing - inset); }

// The rectangle is first moved to the row's corner, then mirrored within the row. A text from 9 to
// 143 in a row 170 wide lands at 27 to 161 right to left, again 9 from its leading edge.
QRect ZQToolCheckedRowStyle::place(const QWidget* widget, const QRect& row, const QRect& logical) {
  return QStyle::visualRect(widget->layoutDirection(), row, logical.translated(row.topLeft()));
}

void ZQToolCheckedRowStyle::paintHighlight(QPainter& painter, const QWidget* widget, const QRect& row) const {
  painter.fillPath(zqContinuousRoundedRect(QRectF(row), rowRadius), ZQToolTheme::primary(widget, 0.07));
}

void ZQToolCheckedRowStyle::paintCheckmark(QPainter& painter, const QWidget* widget, const QRect& row) const {
  ZQSymbolImage::draw(painter, "checkmark", place(widget, row, markRect(row.size())), QFont::DemiBold,
                      ZQToolTheme::primary(widget));
}

void ZQToolPickerBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  zqDrawPickerFace(painter, this, labelInset);
  const QRect title = titleRect();
  // A custom label is a child lying over this area, so painting the title as well would show
  // through behind it.
  if (!customLabel_) {
    painter.setPen(ZQToolTheme::primary(this));
    painter.setFont(font());
    zqDrawText(painter, title, Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(selectedTitle(), Qt::ElideRight, title.width()), layoutDirection());
  }
}

void ZQToolPickerBase::placeCustomLabel() {
  if (customLabel_) customLabel_->setGeometry(titleRect());
}

void ZQToolPickerBase::resizeEvent(QResizeEvent* event) {
  placeCustomLabel();
  QAbstractButton::resizeEvent(event);
}

void ZQToolPickerBase::changeEvent(QEvent* event) {
  // The title area is mirrored with the chevron in a right-to-left layout.
  if (event->type() == QEvent::LayoutDirectionChange) placeCustomLabel();
  QAbstractButton::changeEvent(event);
}

// The base class emits clicked from inside its release handler, so the flag must be up around that
// call for the click handler to see it.
void ZQToolPickerBase::mouseReleaseEvent(QMouseEvent* event) {
  pointerRelease_ = true;
  QAbstractButton::mouseReleaseEvent(event);
  pointerRelease_ = false;
}

// The order matters. listOpening comes first so that the derived picker's copy of the options
// matches the rows about to be built. The focus is given after open() because the panel must be
// shown by then, and refresh comes last so that the label sees the open state.
void ZQToolPickerBase::openList(bool showsFocus) {
  listOpening();
  auto* list = new ZQToolPickerList(this, showsFocus);
  list_ = list;
  expanded_ = true;
  list->open();
  list->focusChosenRow();
  emit expandedChanged(true);
  refresh();
}

void ZQToolPickerBase::listClosed() {
  // Makes a second report of the same close harmless, and silences the one that the destructor may
  // cause.
  if (!expanded_) return;
  expanded_ = false;
  // This runs inside the panel's own closed signal, so the panel must outlive the call and is
  // deleted later. Clearing list_ right after makes list() return null at once.
  if (list_) list_->deleteLater();
  list_ = nullptr;
  emit expandedChanged(false);
  refresh();
}

// The choice is written before the list closes, so a refresh caused by the close already reads the
// new selection.
void ZQToolPickerBase::chooseRow(int index) {
  choose(index);
  setExpanded(false);
  refresh();
}
