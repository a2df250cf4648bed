/*
 * Lays widgets out in equal columns, as many as fit the width, and wraps them into rows. Measuring
 * and placing share one routine, `arrange`, so the height reported for a width matches the rows
 * later placed at that width. Empty items, such as hidden widgets, take no cell, and those after
 * them move up.
 */
#include "ZQFanAdaptiveGridLayout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

ZQFanAdaptiveGridLayout::ZQFanAdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget* parent)
    : QLayout(parent), minimumColumnWidth_(std::max(1, minimumColumnWidth)), gap_(std::max(0, spacing)) {
  setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items only; the widgets belong to their parent widget.
ZQFanAdaptiveGridLayout::~ZQFanAdaptiveGridLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

int ZQFanAdaptiveGridLayout::columns(int width, int minimumColumnWidth, int spacing) {
  // n columns need n * minimum + (n - 1) * spacing, so adding one spacing to the width lets a
  // plain division count them. With minimum 200 and spacing 10, width 620 gives 630 / 210 = 3 and
  // width 619 gives 2; a width too small for one column still gives 1.
  return std::max(1, (width + spacing) / std::max(1, minimumColumnWidth + spacing));
}

void ZQFanAdaptiveGridLayout::insertWidget(int index, QWidget* widget) {
  // Gives the widget the layout's parent widget and takes it out of a layout it was in before.
  addChildWidget(widget);
  // An index out of range inserts at the nearest end.
  items_.insert(std::clamp(index, 0, int(items_.size())), new QWidgetItem(widget));
  invalidate();
}

void ZQFanAdaptiveGridLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

QLayoutItem* ZQFanAdaptiveGridLayout::takeAt(int index) {
  // Null past the end is what stops loops that take items until none is left, such as the
  // destructor's. A returned item belongs to the caller.
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

int ZQFanAdaptiveGridLayout::indexOf(const QWidget* widget) const {
  for (int i = 0; i < items_.size(); ++i)
    if (items_[i]->widget() == widget) return i;
  return -1;
}

int ZQFanAdaptiveGridLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize ZQFanAdaptiveGridLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  // The preferred size is that of a single column at its minimum width.
  const int width = minimumColumnWidth_ + m.left() + m.right();
  return {width, heightForWidth(width)};
}

QSize ZQFanAdaptiveGridLayout::minimumSize() const {
  const QMargins m = contentsMargins();
  int width = 0;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) width = std::max(width, item->minimumSize().width());
  // The width must hold the widest item, since `arrange` never makes an item narrower than its
  // minimum; the height is left at 0.
  return {width + m.left() + m.right(), 0};
}

void ZQFanAdaptiveGridLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int ZQFanAdaptiveGridLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int columnCount = columns(area.width(), minimumColumnWidth_, gap_);
  // Stored only when placing, so that measuring a trial width does not change the column count in
  // use.
  if (apply) columns_ = columnCount;
  // The division drops a remainder: 621 wide with three columns and gaps of 10 gives 601 / 3 =
  // 200, and the spare pixel stays at the trailing edge.
  const int cellWidth = std::max(0, (area.width() - (columnCount - 1) * gap_) / columnCount);

  QList<QLayoutItem*> shown;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) shown.append(item);
  const auto heightOf = [cellWidth](QLayoutItem* item) {
    // Measured at the width the item will really get, because a wrapped text's height depends on
    // it. Placing below must use the same clamp, or the row height would not fit.
    const int width = std::clamp(cellWidth, item->minimumSize().width(), item->maximumSize().width());
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
  };

  int y = area.top();
  for (int first = 0; first < shown.size(); first += columnCount) {
    const int last = std::min<int>(first + columnCount, shown.size());
    int rowHeight = 0;
    for (int i = first; i < last; ++i) rowHeight = std::max(rowHeight, heightOf(shown[i]));
    if (apply) {
      for (int i = first; i < last; ++i) {
        const int column = i - first;
        const int width = std::clamp(cellWidth, shown[i]->minimumSize().width(), shown[i]->maximumSize().width());
        const int height = heightOf(shown[i]);
        QRect cell(area.left() + column * (cellWidth + gap_), y, cellWidth, rowHeight);
        // Cells are numbered from the leading edge.
        cell = QStyle::visualRect(parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight, area, cell);
        // An item narrower or lower than its cell is centred in it, for example 160 in a cell of
        // 200 starts 20 in.
        shown[i]->setGeometry(QRect(cell.left() + (cellWidth - width) / 2, cell.top() + (rowHeight - height) / 2, width, height));
      }
    }
    // The gap goes between rows, not after the last: rows of 40 and 60 with a gap of 10 end at
    // 110.
    y += rowHeight + (last < shown.size() ? gap_ : 0);
  }
  const QMargins m = contentsMargins();
  return y - area.top() + m.top() + m.bottom();
}
