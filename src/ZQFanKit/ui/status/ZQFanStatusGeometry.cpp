/*
 * Fixes the item's width once, at construction, and turns it into placed text runs on request. The
 * constructor must choose the font before it measures, and keeps the measured widths for `rows`.
 * Both round the column widths up in the same way, so the drawn number and unit fit the width the
 * item was given.
 */
#include "ZQFanStatusGeometry.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "ZQToolTheme.h"

namespace {
const QString unitSuffix = QStringLiteral(" rpm");
const QString unit = QStringLiteral("rpm");
const QString separator = QStringLiteral(" \u00B7 ");
constexpr double unitGap = 3;
constexpr double rightMargin = 6;
}  // namespace

double ZQFanStatusGeometry::measure(const QString& text, const QFont& font) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

QString ZQFanStatusGeometry::droppingLast(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.toEnd();
  for (int i = 0; i < count; ++i) {
    // `toPreviousBoundary` gives 0 at the start of the text and -1 beyond it, so a text of `count`
    // characters or fewer ends up empty. "1200 rpm" less 4 leaves "1200".
    if (finder.toPreviousBoundary() <= 0) return {};
  }
  return text.left(finder.position());
}

ZQFanStatusGeometry::ZQFanStatusGeometry(const QStringList& lines, const TextMeasurer& measurer) : lines(lines) {
  const bool several = lines.size() >= 2;
  font = ZQToolTheme::font(several ? 9 : 12, QFont::Light);
  lineHeight = several ? 10 : 17;

  // `all_of` is true for an empty list, hence the separate check.
  rpmColumn = !lines.isEmpty() && std::all_of(lines.begin(), lines.end(), [](const QString& line) {
    return line.endsWith(unitSuffix) && !line.contains(separator);
  });

  double widest = 0;
  for (const QString& line : lines) {
    numberWidth = std::max(numberWidth, measurer(droppingLast(line, 4), font));
    widest = std::max(widest, measurer(line, font));
  }
  unitWidth = measurer(unit, font);

  if (lines.isEmpty()) {
    width = 22;
    return;
  }
  // A number 27.2 wide and a unit 20.5 wide give 28 + 3 + 21 = 52; adding 6 + 14 + 5 + 6 makes the
  // item 83 wide.
  const double textWidth = rpmColumn ? std::ceil(numberWidth) + unitGap + std::ceil(unitWidth) : std::ceil(widest);
  width = std::ceil(textWidth + inset + iconSize + gap + rightMargin);
}

std::vector<ZQFanStatusGeometry::Row> ZQFanStatusGeometry::rows(const QRectF& bounds) const {
  std::vector<Row> result;
  const double x = bounds.left() + inset + iconSize + gap;
  const double n = lines.size();
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignAbsolute;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Centres the block: two lines of height 10 in bounds from 0 to 22 start at 1 and 11.
    const double top = bounds.center().y() - n * lineHeight / 2 + double(i) * lineHeight;
    if (rpmColumn) {
      const double number = std::ceil(numberWidth);
      result.push_back({droppingLast(lines[i], 4), QRectF(x, top, number, lineHeight), left});
      result.push_back({unit, QRectF(x + number + unitGap, top, std::ceil(unitWidth), lineHeight), left});
    } else {
      result.push_back({lines[i], QRectF(x, top, width - x - inset, lineHeight), left});
    }
  }
  return result;
}
