#pragma once
// Shared by the tool kit's widget tests: the application (offscreen), palettes for both appearances
// and rendering a widget onto a known background.

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QSet>
#include <QWidget>

namespace ZQToolTest {

QPalette palette(bool dark);
// Shows `widget` (offscreen) and lets pending layout and paint events run.
void settle(QWidget* widget);
// `widget` and its children painted over `background`, without the widget's own window background.
QImage render(QWidget* widget, const QColor& background = QColor(255, 0, 255));
// Every colour of `render(widget, background)`.
QSet<QRgb> colours(QWidget* widget, const QColor& background = Qt::white);
// Whether two colours match within `tolerance` per channel (alpha included).
bool near(const QColor& a, const QColor& b, int tolerance = 2);
// `top` composed over opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom);
// The text a tool tip shows: Qt reads a tool tip that looks like markup as rich text.
QString shownToolTip(const QString& toolTip);

}  // namespace ZQToolTest
