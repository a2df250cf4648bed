#pragma once
// The layout of the status item's content: a 14-point fan icon, then the readout lines.
//
// From the lines alone it picks the font (light, digits of one width: 12 px for zero or one line,
// 9 px for two or more), the line height, and the width the status item needs. When every line is a
// speed ending in " rpm" (and none joins several with " · "), the numbers and the unit form two
// columns, so stacked speeds line up under one "rpm". `rows` returns the text runs for a rectangle
// without measuring anything. "Characters" are user-perceived characters (grapheme clusters).
//
// A value; building it measures text with the given measurer (by default Qt's font metrics, which
// need a QGuiApplication), so build it on the main thread.

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class ZQFanStatusGeometry {
 public:
  // The unrounded advance width of `text` set in `font`.
  using TextMeasurer = std::function<double(const QString& text, const QFont& font)>;
  static double measure(const QString& text, const QFont& font);

  struct Row {
    QString text;
    QRectF frame;  // top-left origin, in the content view's coordinates
    Qt::Alignment alignment;
  };

  explicit ZQFanStatusGeometry(const QStringList& lines = {}, const TextMeasurer& measurer = measure);

  // The runs to draw in `bounds`, line by line from the top; in the rpm column the number precedes
  // the unit.
  std::vector<Row> rows(const QRectF& bounds) const;

  // `text` without its last `count` user-perceived characters; empty when it has no more than that.
  static QString droppingLast(const QString& text, int count);

  QStringList lines;
  QFont font;
  double width = 22;
  bool rpmColumn = false;
  double numberWidth = 0;
  double unitWidth = 0;
  double lineHeight = 17;
  double inset = 6;
  double iconSize = 14;
  double gap = 5;
};
