#pragma once
// The tool kit's interface: theme, surfaces, card, button, alert, picker, settings sections and rows, the tool
// window and its roots. Include this header for all of them.
//
// How tool and fan views are written on Qt Widgets (every view of the kits follows these rules):
//
// - Structure comes from layouts, looks from painting. A view whose look is specified paints itself in
//   paintEvent; stacks are QVBoxLayout / QHBoxLayout with the exact spacing and margins, a flexible gap
//   is a stretch, a "full width" frame is a horizontally expanding size policy. Content that cannot
//   grow is placed with zqFlexibleAlignment (leading, centred, ...) instead of being stretched.
// - Sizes given in points are Qt logical pixels. Fonts come from ZQToolTheme::font(pixelSize, weight):
//   pixel sizes, never point sizes; semibold is QFont::DemiBold, medium QFont::Medium.
// - Colours that follow the appearance are resolved for the widget at paint time (ZQToolTheme), never
//   stored: dark or light is read from the widget's palette, so a palette change repaints correctly.
//   The inherited foreground is the palette's window text; "primary at opacity x" is
//   ZQToolTheme::primary(widget, x); the secondary level is ZQToolForeground::secondary().
// - Environment values travel down the widget tree (ZQToolEnvironment): a write holds for the subtree
//   and is announced to it; widgets re-read on that announcement and when re-parented
//   (ZQToolEnvironmentWatcher). Locale and layout direction use Qt's own propagation (setLocale,
//   setLayoutDirection); custom painting mirrors its geometry with QStyle::visualRect.
// - Rounded shapes have continuous corners from zqContinuousRoundedRect; borders are inside strokes
//   (zqStrokeBorder). Surfaces go through zqToolSurface so they clear while embedded.
// - System symbols are our own vector icons (ZQSymbolImage), looked up by the symbol's name, set in a
//   font size and weight, and tinted by the caller. ZQToolLabel is a symbol followed by a text.
// - Texts from outside (sensor names, error texts, file paths) are plain text: ZQToolText never
//   interprets markup. Where a QLabel is used, its text format is Qt::PlainText.
// - Popups that anchor to a control are Qt::Popup windows parented to the control (so they resolve its
//   palette and environment) with Qt::WA_NoMouseReplay, so the click that closes them is not replayed
//   onto the control.
// - Observed objects are QObjects with a change signal; views connect to it and update. Accessibility
//   names come from setAccessibleName; values and states a widget cannot express are given by a small
//   QAccessibleWidget subclass.
// - Tests run on the offscreen platform: build the widget, drive it with synthetic events, check
//   geometry and state, render it with grab() and sample pixels.

#include "ZQToolAlert.h"
#include "ZQToolButton.h"
#include "ZQToolCard.h"
#include "ZQToolEnvironment.h"
#include "ZQToolPicker.h"
#include "ZQToolSettings.h"
#include "ZQToolStandaloneRoot.h"
#include "ZQToolSurface.h"
#include "ZQToolText.h"
#include "ZQToolTheme.h"
#include "ZQToolWindow.h"
