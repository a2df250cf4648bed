/*
 * Draws and measures the lines of a sensor list and keeps a run of them matched to a list of
 * entries. show() trims or extends the row widgets, then passes each one its entry through set(),
 * which stores it and asks for a new layout only when the size may differ. Measuring, painting and
 * the accessibility object all read that stored entry. The measuring and painting code must agree
 * on fonts, paddings and wrapping, or text no longer fits the height the layout gave it.
 */
#include "ZQFanTemperatureRows.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "ZQFanPanelColor.h"
#include "ZQToolAccessible.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"

namespace {

constexpr int rowPadding = 2;

// A reading's row is one element reading the name and the value together, unless its list keeps them
// apart: then the row lists them as two texts. A group title is one text.
class TemperatureRowAccessible : public ZQToolAccessibleParts {
 public:
  explicit TemperatureRowAccessible(ZQFanTemperatureRow* row) : ZQToolAccessibleParts(row) {}

  QAccessible::Role role() const override { return apart() ? QAccessible::Grouping : QAccessible::StaticText; }
  QString text(QAccessible::Text t) const override {
    // set() stores name and value joined as the accessible name, so it is withheld here; otherwise
    // both would be read again beside the two parts.
    if (t == QAccessible::Name && apart()) return {};
    return ZQToolAccessibleParts::text(t);
  }
  int partCount() const override { return apart() ? 2 : 0; }
  std::optional<ZQToolPaintedPart> part(int index) const override {
    if (index < 0 || index >= partCount()) return std::nullopt;
    const auto& entry = row()->entry();
    ZQToolPaintedPart p;
    p.name = index == 0 ? entry.name : entry.value;
    p.rect = row()->rect();
    return p;
  }

 private:
  ZQFanTemperatureRow* row() const { return static_cast<ZQFanTemperatureRow*>(widget()); }
  bool apart() const {
    return row()->style().reading == ZQFanTemperatureRows::Reading::apart && !row()->entry().title;
  }
};

}  // namespace

// --- Rows ----------------------------------------------------------------------------------------

ZQFanTemperatureRow::ZQFanTemperatureRow(const ZQFanTemperatureRows::Style& style, QWidget* parent)
    : QWidget(parent), style_(style) {
  ZQToolAccessible::install<ZQFanTemperatureRow, TemperatureRowAccessible>();
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Only a wrapped name makes the height depend on the width; this must agree with
  // hasHeightForWidth().
  policy.setHeightForWidth(!style.middleElision);
  setSizePolicy(policy);
}

void ZQFanTemperatureRow::set(const ZQFanTemperatureRows::Entry& entry) {
  if (entry.title == entry_.title && entry.name == entry_.name && entry.value == entry_.value && entry.hot == entry_.hot)
    return;
  // The size follows the name and the value's width: a new reading as wide lays nothing out again.
  const bool sameSize = entry.title == entry_.title && entry.name == entry_.name;
  // Measured before entry_ is replaced, because valueWidth() reads entry_; the call after the
  // assignment gives the new width to compare.
  const int width = valueWidth();
  entry_ = entry;
  setAccessibleName(entry.title ? entry.name : entry.name + QLatin1Char(' ') + entry.value);
  if (!sameSize || valueWidth() != width) updateGeometry();
  update();
}

QFont ZQFanTemperatureRow::nameFont() const {
  return entry_.title ? ZQToolTheme::font(10, QFont::DemiBold) : ZQToolTheme::font(11);
}

QFont ZQFanTemperatureRow::valueFont() const { return ZQToolTheme::font(style_.valueSize, QFont::Medium); }

int ZQFanTemperatureRow::valueWidth() const {
  return entry_.title ? 0 : QFontMetrics(valueFont()).horizontalAdvance(entry_.value) + 1;
}

QRect ZQFanTemperatureRow::nameRect(int width) const {
  const int gap = entry_.title ? 0 : style_.nameValueGap;
  // With a width of 200, a value of 40 and a gap of 8, the name gets 152. The height stays 0
  // because callers supply their own.
  return QRect(0, 0, std::max(0, width - valueWidth() - gap), 0);
}

bool ZQFanTemperatureRow::hasHeightForWidth() const { return !style_.middleElision; }

int ZQFanTemperatureRow::heightForWidth(int width) const {
  const int top = entry_.title ? style_.titleTopPadding : rowPadding;
  const int bottom = entry_.title ? 0 : rowPadding;
  const QFontMetrics name(nameFont());
  int height = name.height();
  // nameRect() has no height, so the rectangle is extended by 65536 to leave room for every
  // wrapped line. Two lines measuring 28 give a row of 2 + 28 + 2 = 32.
  if (!style_.middleElision && !entry_.title)
    height = name.boundingRect(nameRect(width).adjusted(0, 0, 0, 1 << 16), Qt::TextWordWrap, entry_.name).height();
  if (!entry_.title) height = std::max(height, QFontMetrics(valueFont()).height());
  return top + height + bottom;
}

QSize ZQFanTemperatureRow::sizeHint() const {
  // Taking the gap and value off this width again leaves a reading's name its full advance plus
  // one pixel, so it fits on one line.
  const int width = QFontMetrics(nameFont()).horizontalAdvance(entry_.name) + 1 + style_.nameValueGap + valueWidth();
  return {width, heightForWidth(width)};
}

QSize ZQFanTemperatureRow::minimumSizeHint() const {
  return {valueWidth() + style_.nameValueGap + 20, heightForWidth(valueWidth() + style_.nameValueGap + 20)};
}

void ZQFanTemperatureRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int top = entry_.title ? style_.titleTopPadding : rowPadding;
  const QRect content = rect().adjusted(0, top, 0, entry_.title ? 0 : -rowPadding);
  const Qt::LayoutDirection direction = layoutDirection();
  if (entry_.title) {
    painter.setFont(nameFont());
    painter.setPen(style_.blueTitles ? ZQToolTheme::blue() : ZQToolTheme::secondary(this));
    zqDrawText(painter, content, Qt::AlignLeading | Qt::AlignVCenter, entry_.name, direction);
    return;
  }
  const QRect logicalName(content.left(), content.top(), nameRect(width()).width(), content.height());
  // The name is placed as if left-to-right, then mirrored: 150 wide in a content of 200, it starts
  // at 50 when right-to-left.
  const QRect name = QStyle::visualRect(direction, content, logicalName);
  painter.setFont(nameFont());
  painter.setPen(ZQToolTheme::ink(this));
  if (style_.middleElision) {
    const QString shown = QFontMetrics(nameFont()).elidedText(entry_.name, Qt::ElideMiddle, name.width());
    zqDrawText(painter, name, Qt::AlignLeading | Qt::AlignVCenter, shown, direction);
  } else {
    zqDrawText(painter, name, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap, entry_.name, direction);
  }
  painter.setFont(valueFont());
  painter.setPen(entry_.hot ? ZQFanPanelColor::orange(this) : ZQToolTheme::ink(this));
  // The value may use the whole content rectangle, since nameRect() has already kept its width and
  // the gap free at the trailing end.
  zqDrawText(painter, content, Qt::AlignTrailing | Qt::AlignVCenter, entry_.value, direction);
}

ZQFanTemperatureRows::ZQFanTemperatureRows(QVBoxLayout* column, int firstIndex, Style style)
    : column_(column), firstIndex_(firstIndex), style_(style) {}

void ZQFanTemperatureRows::show(const std::vector<Entry>& entries) {
  while (rows_.size() > entries.size()) {
    // Deleting the widget also takes it out of the layout. It happens at once, so a pointer
    // obtained from row() must not be kept across a show() that shortens the list.
    delete rows_.back();
    rows_.pop_back();
  }
  while (rows_.size() < entries.size()) {
    auto* row = new ZQFanTemperatureRow(style_);
    // With firstIndex_ 2 and three rows present, the new one goes in at 5, right after them. This
    // holds only while the number of items ahead of the run stays the same.
    column_->insertWidget(firstIndex_ + int(rows_.size()), row);
    rows_.push_back(row);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) rows_[i]->set(entries[i]);
}
