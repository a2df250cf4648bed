/*
 * Holds a light and a dark value of two accent colours: the widget functions pick one by the
 * widget's appearance at the time of the call, while the foreground functions pass on both values,
 * leaving the choice open.
 */
#include "ZQFanPanelColor.h"

#include "ZQToolTheme.h"

namespace ZQFanPanelColor {
namespace {
const QColor lightOrange(255, 149, 0), darkOrange(255, 159, 10);
const QColor lightGreen(52, 199, 89), darkGreen(48, 209, 88);
bool dark(const QWidget* widget) { return ZQToolTheme::appearance(widget) == ZQToolTheme::Appearance::dark; }
}  // namespace
QColor orange(const QWidget* widget) { return dark(widget) ? darkOrange : lightOrange; }
QColor green(const QWidget* widget) { return dark(widget) ? darkGreen : lightGreen; }
ZQToolForeground orangeForeground() { return ZQToolForeground::color(lightOrange, darkOrange); }
ZQToolForeground greenForeground() { return ZQToolForeground::color(lightGreen, darkGreen); }
}  // namespace ZQFanPanelColor
