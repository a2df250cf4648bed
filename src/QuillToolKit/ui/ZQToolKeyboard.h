#pragma once
// The keyboard's way through a panel: Tab and Shift-Tab visit the controls in reading order (the order
// of the panel's layouts, depth first, as a person reads the panel; the order widgets were made does
// not count), and the control reached is scrolled into view in every scroll view around it.
//
// A root opts in by answering its focusNextPrevChild with `focusNext`. A Tab stop is a widget whose
// focus policy takes Tab, that is enabled and shown, in the root's window; a widget that holds the
// focus without being a stop (a row keeping it for a control disabled a moment, the root itself)
// counts from its place in the reading order. Widgets that no layout holds follow their layout's items
// in the order they were added to their parent.
//
// Main thread only.

#include <QList>
#include <QWidget>

namespace ZQToolKeyboard {

// Every widget below `root` (itself excluded) in reading order, shown or not.
QList<QWidget*> readingOrder(const QWidget* root);
// The Tab stops of `root` now, in reading order.
QList<QWidget*> stops(const QWidget* root);
// Moves the focus to the next (or previous) stop of `root` after the widget that has the focus,
// wrapping around, with the reason Tab (or Backtab) so its focus ring shows. False when `root` has no
// stop.
bool focusNext(QWidget* root, bool next);
// Scrolls every scroll view around `widget` so that it shows whole, with `margin` points around it.
void reveal(QWidget* widget, int margin = 8);

}  // namespace ZQToolKeyboard
