#pragma once
// The platform's orange and green as both panels draw them, light or dark.

#include <QColor>
#include <QWidget>

#include "ZQToolText.h"

namespace ZQFanPanelColor {
// The platform's orange (errors, hot readings) and green (enabled service), light or dark.
QColor orange(const QWidget* widget);
QColor green(const QWidget* widget);
// The same colours for texts and symbols, following a later change of appearance.
ZQToolForeground orangeForeground();
ZQToolForeground greenForeground();
}  // namespace ZQFanPanelColor
