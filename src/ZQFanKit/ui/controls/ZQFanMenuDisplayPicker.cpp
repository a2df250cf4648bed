/*
 * Presents the chosen readings as a button and edits them in a popover whose painted list toggles
 * one reading per click. Data runs one way: the binding, sample, unit, search text and clock go
 * through the functions in `texts_` to the summary, count and list items, and the list turns its
 * items into placed rectangles that painting reads. A click returns as `rowClicked`, `toggle`
 * writes the binding, and `sync` computes everything again. `content_` is set only from `open`
 * until `popoverClosed`, so code that reaches into the popover must test it first.
 */
#include "ZQFanMenuDisplayPicker.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ZQFanSliderAndSearchField.h"
#include "ZQFanLocalization.h"
#include "ZQFanViewKit.h"
#include "ZQFanMenuCarousel.h"
#include "ZQFanPickerText.h"
#include "ZQSymbolImage.h"
#include "ZQToolAccessible.h"
#include "ZQToolAnchoredPanel.h"
#include "ZQToolButton.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

constexpr int horizontalPadding = 10;
constexpr int labelSpacing = 8;
constexpr int rowPadding = 9;
constexpr int rowSpacing = 7;
constexpr int spacerMinimum = 5;
constexpr ZQToolCheckedRowStyle rowStyle{rowPadding, rowSpacing};

// Measuring in `itemHeight` and `place` and drawing in `paintEvent` take their fonts from these
// three functions. A different font in only one of those places would let text outgrow the
// rectangle it was cut for.
QFont titleFont() { return ZQToolTheme::font(12); }
QFont detailFont() { return ZQToolTheme::font(10); }
QFont groupFont() { return ZQToolTheme::font(10, QFont::DemiBold); }

// "完成": a small prominent button, white on blue.
class DoneButton : public QAbstractButton {
 public:
  // Used both for the size hint and for the margins when painting. If the two differed, the label
  // would no longer fit the button exactly.
  static constexpr int padding = 8;
  explicit DoneButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(ZQToolTheme::font(11, QFont::Medium));
    setFocusPolicy(Qt::TabFocus);
    setObjectName("done");
    ZQToolAccessible::clickOnReturn(this);
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    // The text width is rounded up so a fractional advance is not cut: a label 23.4 wide gives 24
    // + 2 * 8 = 40.
    return {qCeil(metrics.horizontalAdvance(text())) + 2 * padding, 20};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    zqPaintTextButton(painter, QRectF(rect()), text(), font(), QMargins(padding, 0, padding, 0), 5, ZQToolTheme::blue(),
                      Qt::white, isDown() ? 0.75 : 1);
    zqPaintFocusRing(painter, this, QRectF(rect()), 5);
  }
};

// The list: each row (with its selected state and a Press that toggles it), group title and
// no-result text is an element; the row with the keyboard focus is the focused one.
class PickerListAccessible : public ZQToolAccessibleParts {
 public:
  explicit PickerListAccessible(ZQFanMenuDisplayList* list) : ZQToolAccessibleParts(list, QAccessible::List) {}

  int partCount() const override { return int(list()->items().size()); }
  std::optional<ZQToolPaintedPart> part(int index) const override {
    // An index kept from before a rebuild may be past the end of the new items, so it is answered
    // with nothing.
    if (index < 0 || index >= partCount()) return std::nullopt;
    using Kind = ZQFanMenuDisplayPickerModel::Item::Kind;
    const auto& item = list()->items()[std::size_t(index)];
    ZQToolPaintedPart p;
    p.name = item.title;
    p.rect = list()->itemRect(index);
    switch (item.kind) {
      case Kind::row: {
        p.role = QAccessible::ListItem;
        p.description = item.detail;
        p.selected = item.selected;
        // The press can be held longer than the list or its present items live. It therefore
        // guards the list with a QPointer and carries its own copy of the reading instead of an
        // index, then takes the same signal path as a mouse click.
        QPointer<ZQFanMenuDisplayList> owner = list();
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
  std::optional<int> focusedPart() const override {
    const int current = list()->currentIndex();
    return current >= 0 ? std::optional<int>(current) : std::nullopt;
  }

 private:
  // The cast holds because the constructor accepts nothing but a ZQFanMenuDisplayList.
  ZQFanMenuDisplayList* list() const { return static_cast<ZQFanMenuDisplayList*>(widget()); }
};

// The picker's button: "菜单栏显示" with the selection detail as its value, and its popover as its child
// while open. The summary it scrolls is decoration; the value says the same.
class DisplayPickerAccessible : public ZQToolAccessiblePopupButton {
 public:
  explicit DisplayPickerAccessible(ZQFanMenuDisplayPicker* picker)
      : ZQToolAccessiblePopupButton(picker, [picker]() -> QWidget* { return picker->popover(); }) {}
  QString text(QAccessible::Text t) const override {
    // `sync` stores the selection detail as the accessible description, so the value read here
    // follows each sync without being computed again.
    if (t == QAccessible::Value) return widget()->accessibleDescription();
    return ZQToolAccessiblePopupButton::text(t);
  }
};

}  // namespace

// ---- The list ----

ZQFanMenuDisplayList::ZQFanMenuDisplayList(QWidget* parent) : QWidget(parent) {
  ZQToolAccessible::install<ZQFanMenuDisplayList, PickerListAccessible>();
  // The keyboard reaches the list by Tab or the down arrow from the search; a click does not focus it.
  setFocusPolicy(Qt::TabFocus);
  // Without tracking, Qt delivers mouse moves only while a button is held, and the hover would not
  // follow the pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  setFont(ZQToolTheme::font(12));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Replaces the items while keeping hover and keyboard row meaningful. The old focused reading is
// copied before the move, because afterwards `items_` no longer holds it. `current_` is then
// written directly, so a rebuild neither scrolls the list nor announces a focus change.
void ZQFanMenuDisplayList::setItems(std::vector<ZQFanMenuDisplayPickerModel::Item> items) {
  // A sample that changes no visible item ends here, without layout or repaint.
  if (items == items_) return;
  // The focused row stays the same reading when it is still listed; else the nearest row.
  const std::optional<ZQFanMenuDisplay> focused =
      current_ >= 0 && current_ < int(items_.size()) ? std::optional(items_[std::size_t(current_)].display) : std::nullopt;
  items_ = std::move(items);
  updateGeometry();
  resize(width(), heightForWidth(width()));
  // Called explicitly because `resize` brings no immediate resize event when the size is unchanged
  // or the list is hidden. `paintEvent` uses an index into `placed_` for `items_` as well, so both
  // must have the same length before the next paint.
  place();
  // Rows can move under a resting pointer, which sends no mouse event, so the hover is found again
  // from the remembered position.
  setHovered(pointer_ ? itemAt(*pointer_) : -1);
  if (current_ >= 0) {
    const int kept = focused ? rowIndex(*focused) : -1;
    // If the reading is gone, the search starts at the old index, held to the new end: from 7 in a
    // list cut to 4 items it starts at 3, goes up, then down. An empty list starts at -1 and
    // yields -1.
    current_ = kept >= 0 ? kept : nearestRow(std::min(current_, int(items_.size()) - 1), -1);
  }
  update();
}

// Accepts any index, including -1 and one past the end, so callers can pass the result of a step
// or search unchecked.
bool ZQFanMenuDisplayList::isRow(int index) const {
  return index >= 0 && index < int(items_.size()) && items_[std::size_t(index)].kind == ZQFanMenuDisplayPickerModel::Item::Kind::row;
}

// `direction` must be 1 or -1; with 0 the loop would never leave an item that is not a row. With
// title, row, row, title, starting at 3 with -1 finds 2, while starting at 0 with -1 runs off the
// front and the second loop finds 1.
int ZQFanMenuDisplayList::nearestRow(int from, int direction) const {
  for (int i = from; i >= 0 && i < int(items_.size()); i += direction)
    if (isRow(i)) return i;
  for (int i = from; i >= 0 && i < int(items_.size()); i -= direction)
    if (isRow(i)) return i;
  return -1;
}

void ZQFanMenuDisplayList::setCurrentIndex(int index) {
  // Titles, the no-result text and -1 are ignored, so this cannot clear the current row. Setting
  // the same row again neither scrolls nor announces.
  if (!isRow(index) || index == current_) return;
  current_ = index;
  // A QScrollArea puts its widget inside a viewport, so the scroll area is the grandparent. A list
  // used without one simply skips the scrolling.
  if (auto* scroll = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr)) {
    const QRect r = itemRect(index);
    // The centre is made visible with a margin of half a row plus the inset, 28 / 2 + 5 = 19,
    // which brings the whole row and the gap beside it into view.
    scroll->ensureVisible(r.center().x(), r.center().y(), 0, r.height() / 2 + inset);
  }
  update();
  ZQToolAccessibleParts::announceFocus(this, index);
}

void ZQFanMenuDisplayList::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Shift+Tab comes from below and starts at the last row; other ways in start at the first. This
  // matters only when no row is current, since a remembered one is kept. That row is announced
  // directly, because `setCurrentIndex` returns early for an unchanged index.
  const int from = event->reason() == Qt::BacktabFocusReason ? int(items_.size()) - 1 : 0;
  if (!isRow(current_)) setCurrentIndex(nearestRow(from, event->reason() == Qt::BacktabFocusReason ? -1 : 1));
  else ZQToolAccessibleParts::announceFocus(this, current_);
  update();
}

void ZQFanMenuDisplayList::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // The highlight of the current row depends on `hasFocus`, so losing the focus needs a repaint
  // although `current_` stays.
  update();
}

void ZQFanMenuDisplayList::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const int direction = event->key() == Qt::Key_Up ? -1 : 1;
      // The loop that follows steps over titles. With no current row, Down starts at 0 and Up goes
      // straight to `leftUpwards`. Down on the last row does nothing, but the key is still
      // accepted, so the scroll area around does not act on it.
      int next = current_ + direction;
      while (next >= 0 && next < int(items_.size()) && !isRow(next)) next += direction;
      if (isRow(next)) setCurrentIndex(next);
      else if (direction < 0) emit leftUpwards();
      break;
    }
    case Qt::Key_Home: setCurrentIndex(nearestRow(0, 1)); break;
    case Qt::Key_End: setCurrentIndex(nearestRow(int(items_.size()) - 1, -1)); break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A held key toggles the reading once. The repeats are still accepted below, so they do not
      // travel on to the parents.
      if (event->isAutoRepeat()) break;
      if (isRow(current_)) emit rowClicked(items_[std::size_t(current_)].display);
      break;
    // Returns before the `accept` below, so keys the list does not use, such as Escape, go on to
    // the parent widgets.
    default: return QWidget::keyPressEvent(event);
  }
  event->accept();
}

// Heights depend on the kind and the font, not on the width, which is why `heightForWidth` can
// ignore its argument. The margins here, 10 + 4 for a title and 12 + 12 for the no-result text,
// must match the 14 and 24 that `place` takes off again.
int ZQFanMenuDisplayList::itemHeight(const ZQFanMenuDisplayPickerModel::Item& item) const {
  using Kind = ZQFanMenuDisplayPickerModel::Item::Kind;
  switch (item.kind) {
    case Kind::row: return rowHeight;
    case Kind::groupTitle: return 10 + qCeil(QFontMetricsF(groupFont()).height()) + 4;
    case Kind::noResult: return 12 + qCeil(QFontMetricsF(titleFont()).height()) + 12;
  }
  return 0;
}

// Adds up the heights of the items before it, starting below the inset: after two rows of 28,
// index 2 begins at 5 + 28 + 28 = 61. An index outside the items gives an empty rectangle, and a
// list narrower than its insets gives width 0, not a negative one.
QRect ZQFanMenuDisplayList::itemRect(int index) const {
  if (index < 0 || index >= int(items_.size())) return {};
  int y = inset;
  for (int i = 0; i < index; ++i) y += itemHeight(items_[std::size_t(i)]);
  return {inset, y, std::max(0, width() - 2 * inset), itemHeight(items_[std::size_t(index)])};
}

// Must walk the same heights as `itemRect`, or clicks would land beside what is painted. The
// ranges are half open, so neighbours never share a pixel: with two rows at the top, y 5 to 32 is
// the first and 33 to 60 the second. Titles, the no-result text and the inset around the items
// give -1.
int ZQFanMenuDisplayList::itemAt(const QPoint& point) const {
  if (point.x() < inset || point.x() >= width() - inset) return -1;
  int y = inset;
  for (int i = 0; i < int(items_.size()); ++i) {
    const int h = itemHeight(items_[std::size_t(i)]);
    if (point.y() >= y && point.y() < y + h) return items_[std::size_t(i)].kind == ZQFanMenuDisplayPickerModel::Item::Kind::row ? i : -1;
    y += h;
  }
  return -1;
}

int ZQFanMenuDisplayList::rowIndex(const ZQFanMenuDisplay& display) const {
  for (int i = 0; i < int(items_.size()); ++i)
    if (items_[std::size_t(i)].kind == ZQFanMenuDisplayPickerModel::Item::Kind::row && items_[std::size_t(i)].display == display) return i;
  return -1;
}

int ZQFanMenuDisplayList::heightForWidth(int) const {
  int h = 2 * inset;
  for (const auto& item : items_) h += itemHeight(item);
  return h;
}

QSize ZQFanMenuDisplayList::sizeHint() const { return {280, heightForWidth(280)}; }

void ZQFanMenuDisplayList::setHovered(int index) {
  // Moves within one row arrive often; they cause no repaint.
  if (index == hovered_) return;
  hovered_ = index;
  update();
}

void ZQFanMenuDisplayList::mouseMoveEvent(QMouseEvent* event) {
  // The position is stored, not just the row, so that `setItems` can look up the hover again after
  // the items change.
  pointer_ = event->position().toPoint();
  setHovered(itemAt(*pointer_));
  QWidget::mouseMoveEvent(event);
}

void ZQFanMenuDisplayList::leaveEvent(QEvent* event) {
  pointer_.reset();
  setHovered(-1);
  QWidget::leaveEvent(event);
}

void ZQFanMenuDisplayList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const int index = itemAt(event->position().toPoint());
  // `itemAt` yields only rows, so a release over a title or the inset emits nothing and the index
  // needs no further check.
  if (index >= 0) emit rowClicked(items_[std::size_t(index)].display);
}

// Computes rectangles and shortened texts once per change of items, size or direction, so that
// painting on each hover does no text measuring. Rectangles are written relative to their item for
// left-to-right reading, and `visual` turns them into list coordinates for the actual direction.
void ZQFanMenuDisplayList::place() {
  using Kind = ZQFanMenuDisplayPickerModel::Item::Kind;
  placed_.clear();
  placed_.reserve(items_.size());
  for (int i = 0; i < int(items_.size()); ++i) {
    const auto& item = items_[std::size_t(i)];
    Placed placed;
    placed.rect = itemRect(i);
    const QRect& r = placed.rect;
    const auto visual = [&](const QRect& logical) { return ZQToolCheckedRowStyle::place(this, r, logical); };
    switch (item.kind) {
      case Kind::groupTitle: {
        // The text starts below the 10 pixels above it; 14 is those 10 plus the 4 below, as in
        // `itemHeight`.
        const QRect text(rowPadding, 10, r.width() - 2 * rowPadding, r.height() - 14);
        placed.title = visual(text);
        placed.titleText = QFontMetrics(groupFont()).elidedText(item.title, Qt::ElideRight, text.width());
        break;
      }
      case Kind::noResult: {
        const QRect text(12, 12, r.width() - 24, r.height() - 24);
        placed.title = visual(text);
        placed.titleText = QFontMetrics(titleFont()).elidedText(item.title, Qt::ElideRight, text.width());
        break;
      }
      case Kind::row: {
        // Both natural widths are rounded up, so a text that is given its full natural width is
        // not shortened for a lost fraction of a pixel.
        const int detailNatural =
            item.detail.isEmpty() ? 0 : qCeil(QFontMetricsF(detailFont()).horizontalAdvance(item.detail));
        const int titleNatural = qCeil(QFontMetricsF(titleFont()).horizontalAdvance(item.title));
        // The text room is shared between title and detail, with 5 + 2 * 7 = 19 pixels named as
        // the space between them. The widths returned are used both for the rectangles and for the
        // eliding below, which keeps the two in agreement.
        const auto widths = ZQFanMenuDisplayPickerModel::rowWidths(
            rowStyle.textRoom(r.size()), spacerMinimum + 2 * rowSpacing, titleNatural, detailNatural);
        const int markLeft = rowStyle.markRect(r.size()).left();
        placed.title = visual(QRect(rowPadding, 0, widths.title, r.height()));
        placed.titleText = QFontMetrics(titleFont()).elidedText(item.title, Qt::ElideRight, widths.title);
        // The detail ends one `rowSpacing` before the checkmark, whether or not the row is
        // selected, so details line up. If the mark began at 250 and the detail got 60, it would
        // start at 250 - 7 - 60 = 183.
        placed.detail = visual(QRect(markLeft - rowSpacing - widths.detail, 0, widths.detail, r.height()));
        // With no width, the text stays empty and so does the rectangle, which `paintEvent` tests
        // before drawing.
        if (widths.detail > 0)
          placed.detailText = QFontMetrics(detailFont()).elidedText(item.detail, Qt::ElideRight, widths.detail);
        break;
      }
    }
    placed_.push_back(std::move(placed));
  }
}

void ZQFanMenuDisplayList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The shortened texts were cut for the old width, so a resize needs a new layout and not only a
  // repaint.
  place();
}

void ZQFanMenuDisplayList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A change of direction does not alter the size, so no resize event would mirror the stored
  // rectangles.
  if (event->type() == QEvent::LayoutDirectionChange) place();
}

void ZQFanMenuDisplayList::paintEvent(QPaintEvent*) {
  using Kind = ZQFanMenuDisplayPickerModel::Item::Kind;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Qt::LayoutDirection direction = layoutDirection();
  for (int i = 0; i < int(placed_.size()); ++i) {
    // `placed_` and `items_` run in parallel; the loop is bounded by `placed_` and relies on
    // `setItems` having laid out the new items.
    const auto& item = items_[std::size_t(i)];
    const Placed& placed = placed_[std::size_t(i)];
    switch (item.kind) {
      case Kind::groupTitle:
        painter.setFont(groupFont());
        painter.setPen(ZQToolTheme::blue());
        zqDrawText(painter, placed.title, Qt::AlignLeading | Qt::AlignVCenter, placed.titleText, direction);
        break;
      case Kind::noResult:
        painter.setFont(titleFont());
        painter.setPen(ZQToolTheme::secondary(this));
        zqDrawText(painter, placed.title, Qt::AlignLeading | Qt::AlignVCenter, placed.titleText, direction);
        break;
      case Kind::row:
        // Selection, hover and keyboard row share one highlight. It is painted before the texts,
        // which it would otherwise cover.
        if (item.selected || i == hovered_ || (i == current_ && hasFocus())) rowStyle.paintHighlight(painter, this, placed.rect);
        painter.setFont(titleFont());
        painter.setPen(ZQToolTheme::primary(this));
        zqDrawText(painter, placed.title, Qt::AlignLeading | Qt::AlignVCenter, placed.titleText, direction);
        if (!placed.detail.isEmpty()) {
          painter.setFont(detailFont());
          painter.setPen(ZQToolTheme::secondary(this));
          zqDrawText(painter, placed.detail, Qt::AlignTrailing | Qt::AlignVCenter, placed.detailText, direction);
        }
        if (item.selected) rowStyle.paintCheckmark(painter, this, placed.rect);
        break;
    }
  }
}

// ---- The popover's content ----

class ZQFanMenuDisplayPicker::Popover : public QWidget {
 public:
  explicit Popover(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    search = new ZQFanSearchField(ZQFanSearchField::Kind::list, this);
    column->addWidget(search);
    column->addWidget(new ZQFanDivider(this));
    list = new ZQFanMenuDisplayList;
    list->setObjectName("menuDisplayList");
    scroll = new ZQToolScrollArea(list, ZQToolScrollArea::Indicator::always, this);
    // QScrollArea takes the focus by default, which would add a Tab stop between the search field
    // and the list.
    scroll->setFocusPolicy(Qt::NoFocus);
    column->addWidget(scroll, 1);
    column->addWidget(new ZQFanDivider(this));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 8, 12, 8);
    count = new ZQToolText(QString(), ZQToolTheme::font(10), ZQToolForeground::secondary(), ZQToolText::Wrap::none);
    count->setObjectName("count");
    // The stretch gives the count the spare width, which keeps the button at the trailing edge.
    footer->addWidget(count, 1);
    done = new DoneButton(this);
    footer->addWidget(done);
    column->addLayout(footer);
  }

  ZQFanSearchField* search;
  QScrollArea* scroll;
  ZQFanMenuDisplayList* list;
  ZQToolText* count;
  DoneButton* done;
};

// ---- The picker ----

ZQFanMenuDisplayPicker::ZQFanMenuDisplayPicker(ZQToolBinding<Selection> selection, ZQFanSnapshot snapshot, bool fahrenheit,
                                               double width, const Texts& texts, QWidget* parent, WallClock now)
    : QAbstractButton(parent),
      selection_(std::move(selection)),
      snapshot_(std::move(snapshot)),
      fahrenheit_(fahrenheit),
      texts_(texts),
      width_(std::isfinite(width) ? std::clamp(int(std::lround(width)), 1, 100000) : int(controlWidth)),
      now_(std::move(now)) {
  ZQToolAccessible::install<ZQFanMenuDisplayPicker, DisplayPickerAccessible>();
  ZQToolAccessible::clickOnReturn(this);
  // `width_` has been rounded and held between 1 and 100000: 119.6 becomes 120 and 0 becomes 1. A
  // width that is not finite falls back to `controlWidth`.
  setFixedSize(width_, buttonHeight);
  setFont(ZQToolTheme::font(12));
  setFocusPolicy(Qt::TabFocus);
  summaryText_ = new ZQFanPickerText(this);
  summaryText_->setObjectName("summary");
  // A widget not yet shown gets its resize event later, so the summary is given its place here.
  summaryText_->setGeometry(summaryRect());
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Cleared first because `open` copies `search_` into the new field.
    search_.clear();
    setExpanded(!expanded_);
  });
  applyTexts();
  // Comes last because it writes into `summaryText_` and reads the members set above.
  sync();
}

ZQFanMenuDisplayPicker::~ZQFanMenuDisplayPicker() {
  // The popover is a child; keep its hide from reaching a half-destroyed picker.
  if (popover_) {
    popover_->disconnect(this);
    // Deleted here because Qt's own clean-up of children runs only after the picker's members are
    // gone.
    delete popover_.data();
  }
}

void ZQFanMenuDisplayPicker::setSnapshot(const ZQFanSnapshot& snapshot) {
  snapshot_ = snapshot;
  sync();
}

void ZQFanMenuDisplayPicker::setFahrenheit(bool fahrenheit) {
  if (fahrenheit == fahrenheit_) return;
  fahrenheit_ = fahrenheit;
  sync();
}

void ZQFanMenuDisplayPicker::refresh() { sync(); }
void ZQFanMenuDisplayPicker::setTexts(const Texts& texts) {
  texts_ = texts;
  applyTexts();
  sync();
}

void ZQFanMenuDisplayPicker::applyTexts() {
  setAccessibleName(texts_.name);
  // While closed, only the accessible name exists to be set. `open` calls this again once the
  // popover's widgets have been made.
  if (!content_) return;
  content_->search->setTexts(texts_.searchPlaceholder);
  content_->search->field()->setAccessibleName(texts_.searchName);
  content_->done->setText(texts_.done);
  // The button's size hint follows its text, so the footer has to be laid out again after a change
  // of language.
  content_->done->updateGeometry();
}

QString ZQFanMenuDisplayPicker::summary() const { return texts_.summary(selection_.get(), snapshot_); }
QString ZQFanMenuDisplayPicker::selectionDetail() const { return texts_.detail(selection_.get(), snapshot_); }
// This accessor and the two after it give null while the popover is closed, and their pointers
// must not be kept beyond closing.
ZQFanSearchField* ZQFanMenuDisplayPicker::searchField() const { return content_ ? content_->search : nullptr; }
ZQFanMenuDisplayList* ZQFanMenuDisplayPicker::list() const { return content_ ? content_->list : nullptr; }
QAbstractButton* ZQFanMenuDisplayPicker::doneButton() const { return content_ ? content_->done : nullptr; }

QSize ZQFanMenuDisplayPicker::sizeHint() const { return {width_, buttonHeight}; }

void ZQFanMenuDisplayPicker::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  if (expanded) {
    open();
  } else if (popover_) {
    // Only asks the panel to close. `expanded_` changes when `closed` arrives in `popoverClosed`,
    // so closing from the button, the footer or the panel itself ends on one path.
    popover_->close();
  }
}

// Builds a fresh popover each time and fills it before showing it, so the panel opens with its
// texts, count and rows in place.
void ZQFanMenuDisplayPicker::open() {
  auto* popover = new ZQToolAnchoredPanel(this, ZQFanMenuDisplayPickerModel::popoverSize(width_));
  popover->setObjectName("menuDisplayPopover");
  popover_ = popover;
  content_ = new Popover(popover);
  content_->setGeometry(popover->contentRect());
  // Set before `textChanged` is connected, so the starting text does not cause an extra rebuild of
  // the list.
  content_->search->field()->setText(search_);
  connect(content_->search->field(), &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text == search_) return;
    search_ = text;
    syncList();
  });
  connect(content_->list, &ZQFanMenuDisplayList::rowClicked, this, &ZQFanMenuDisplayPicker::toggle);
  // The field is the context object of this connection, so the connection ends with it and the
  // captured pointer is not used after the field is gone.
  connect(content_->list, &ZQFanMenuDisplayList::leftUpwards, content_->search->field(),
          [field = content_->search->field()] { field->setFocus(Qt::BacktabFocusReason); });
  content_->search->field()->installEventFilter(this);
  connect(content_->done, &QAbstractButton::clicked, this, [this] { setExpanded(false); });
  connect(popover, &ZQToolAnchoredPanel::closed, this, &ZQFanMenuDisplayPicker::popoverClosed);
  // Set before `sync`, which stops the summary from scrolling while the popover is open, and
  // before the panel opens, since `popoverClosed` ignores a closing that arrives while this is
  // false.
  expanded_ = true;
  applyTexts();
  sync();
  popover->open();
  content_->search->field()->setFocus();
  emit expandedChanged(true);
}

void ZQFanMenuDisplayPicker::popoverClosed() {
  // A second `closed` for the same popover ends here, so the signal below goes out once per
  // opening.
  if (!expanded_) return;
  expanded_ = false;
  // Cleared before `sync`, which would otherwise write into a popover that is on its way out.
  content_ = nullptr;
  // The panel may still be inside its own `closed` signal, so it is deleted from the event loop
  // rather than at once.
  if (popover_) popover_->deleteLater();
  popover_ = nullptr;
  sync();
  emit expandedChanged(false);
}

void ZQFanMenuDisplayPicker::toggle(const ZQFanMenuDisplay& display) {
  // `display` can refer to an item inside the list, and `sync` replaces those items. It must not
  // be read after the new selection has been computed here.
  selection_.set(ZQFanMenuCarousel::toggling(display, selection_.get()));
  sync();
}

void ZQFanMenuDisplayPicker::sync() {
  const Selection selection = selection_.get();
  const QString detail = texts_.detail(selection, snapshot_);
  summaryText_->setText(texts_.summary(selection, snapshot_));
  summaryText_->setActive(!expanded_);
  // A new sample that leaves the detail unchanged does not touch the description or the tooltip.
  if (accessibleDescription() != detail) {
    setAccessibleDescription(detail);
    setToolTip(zqPlainToolTip(detail));
  }
  if (content_) {
    content_->count->setText(texts_.count(selection));
    syncList();
  }
}

void ZQFanMenuDisplayPicker::syncList() {
  if (!content_) return;
  // The clock is read at each rebuild, so the items are computed for the present time and not for
  // when the popover was opened.
  content_->list->setItems(texts_.items(selection_.get(), snapshot_, fahrenheit_, search_, now_()));
}

QRect ZQFanMenuDisplayPicker::summaryRect() const {
  // At a width of 120 this leaves 120 - 2 * 10 - 8 = 92, less the side of the chevron. A button
  // too narrow for its fixed parts gets a summary of width 0.
  const int available = std::max(0, width() - 2 * horizontalPadding - labelSpacing - zqPickerChevronSide());
  const QRect logical(horizontalPadding, (height() - ZQFanPickerTextView::height) / 2, available, ZQFanPickerTextView::height);
  return QStyle::visualRect(layoutDirection(), rect(), logical);
}

void ZQFanMenuDisplayPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Only the face is painted here; the summary text is a child widget lying on top of it.
  zqDrawPickerFace(painter, this, horizontalPadding);
}

void ZQFanMenuDisplayPicker::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  summaryText_->setGeometry(summaryRect());
}

bool ZQFanMenuDisplayPicker::eventFilter(QObject* watched, QEvent* event) {
  // The down arrow in the search goes on into the list. The event's type is looked at first: the field
  // also sends events while its popover is torn down (a focus-out), when `content_` is no longer whole.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && content_ &&
      watched == content_->search->field()) {
    // The Tab reason makes the list's `focusInEvent` begin at the first row when none is current.
    // Returning true keeps the key from the field.
    content_->list->setFocus(Qt::TabFocusReason);
    return true;
  }
  return QAbstractButton::eventFilter(watched, event);
}

void ZQFanMenuDisplayPicker::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // The summary swaps sides with the chevron, and no resize event comes with a change of
  // direction.
  if (event->type() == QEvent::LayoutDirectionChange) summaryText_->setGeometry(summaryRect());
}
