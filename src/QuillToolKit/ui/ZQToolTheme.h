#pragma once
// The tool palette. Every tool view draws with these colours, so a tool looks the same in its own
// window, in a menu-bar popover and inside a host, in light and in dark appearance.
//
// `blue`, `softBlue` and `red` are fixed. The others follow the appearance and the inherited foreground, so
// they are resolved for a widget at paint time (never cached by the caller): a palette change repaints
// with the right colours without rebuilding anything. The appearance is read from the widget's
// palette: dark when its window colour is darker than its text colour, light otherwise (a palette
// that says neither is treated as light).
//
// The fixed colours are created once per process and may be read from any thread; the widget-bound
// colours read the widget's palette and belong to the main thread like the widget.

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace ZQToolTheme {

enum class Appearance { light, dark };

Appearance appearance(const QPalette& palette);
// The appearance of `widget`'s palette; the application palette for nullptr.
Appearance appearance(const QWidget* widget);

// sRGB (0.12, 0.46, 0.95): accent of headings, selected marks, action buttons.
QColor blue();
// `blue` at opacity 0.07: background of plain buttons and prompt panels.
QColor softBlue();
// sRGB (1.0, 0.23, 0.19), the platform's red: fill of destructive buttons.
QColor red();

// Page background: (0.95, 0.965, 0.985) light, (0.07, 0.09, 0.13) dark.
QColor background(Appearance appearance);
QColor background(const QWidget* widget);
// Card fill: white light, (0.105, 0.13, 0.18) dark.
QColor card(Appearance appearance);
QColor card(const QWidget* widget);

// The inherited foreground (the palette's window text, which the roots set to `ink`) at `opacity`.
// Primary content colour: text and fills that are "primary at opacity x" use this.
QColor primary(const QWidget* widget, qreal opacity = 1);
// The label colour: the palette's window text.
QColor ink(const QWidget* widget);
// The secondary label colour, also the secondary level of the inherited foreground: ink at 0.5.
QColor secondary(const QWidget* widget);
// Outlines of cards and grid lines: primary at 0.07.
QColor border(const QWidget* widget);

// The system font of the application at `pixelSize` logical pixels (the sizes views give in points)
// and `weight` (semibold is QFont::DemiBold). At the regular weight, Chinese, Japanese and Korean
// characters fall back to the light face of the CJK family where it is installed: its strokes have
// the colour of the interface font's regular ones, where the CJK regular face draws visibly bolder.
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// The application palette of an appearance: window and label colours of the desktop's light or dark
// menu bar and panels, the label colour at a quarter for disabled text, `blue` under white for
// selected items.
QPalette palette(Appearance appearance);

// The family every interface process and test draws with: light, regular, medium and semibold
// weights, and digits of one width without font features.
inline constexpr const char* applicationFontFamily = "Lato";
// Makes that family (13 px, falling back per character to the installed Noto and DejaVu families)
// the application font; false, leaving the font alone, when the family is not installed. Call it
// after the QApplication exists.
bool useApplicationFont();

}  // namespace ZQToolTheme
